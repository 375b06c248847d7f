#pragma once
// What the host pushed to the audio thread, as the tests compare it.

#include <string_view>
#include <vector>

#include <pel/audio/transport.hpp>

namespace pel::test {

/// A command by its name ("SetRegion").
using Kind = std::string_view;

inline std::vector<Kind> kinds(const std::vector<AudioCommand>& cmds) {
    std::vector<Kind> k;
    for (const auto& c : cmds) k.push_back(command_name(c));
    return k;
}

/// The transport's whole configuration, in the order it is pushed.
inline const std::vector<Kind> full_config = {
    "SetRegion",    "SetSpeed",  "SetPitchCents", "SetEqEnabled", "SetEqBand",
    "SetEqBand",    "SetEqBand", "SetEqBand",     "SetEqBand",    "SetLoop",
    "SetLoopDelay", "SetHold"};

} // namespace pel::test
