#pragma once
// What the host pushed to the audio thread, as the tests compare it.

#include <vector>

#include <pel/audio/transport.hpp>

namespace pel::test {

inline std::vector<AudioCommand::Kind> kinds(const std::vector<AudioCommand>& cmds) {
    std::vector<AudioCommand::Kind> k;
    for (const auto& c : cmds) k.push_back(c.kind);
    return k;
}

/// The transport's whole configuration, in the order it is pushed.
inline const std::vector<AudioCommand::Kind> full_config = {
    AudioCommand::Kind::SetRegion,    AudioCommand::Kind::SetSpeed,
    AudioCommand::Kind::SetPitchCents, AudioCommand::Kind::SetEqEnabled,
    AudioCommand::Kind::SetEqBand,    AudioCommand::Kind::SetEqBand,
    AudioCommand::Kind::SetEqBand,    AudioCommand::Kind::SetEqBand,
    AudioCommand::Kind::SetEqBand,    AudioCommand::Kind::SetLoop,
    AudioCommand::Kind::SetLoopDelay, AudioCommand::Kind::SetHold};

} // namespace pel::test
