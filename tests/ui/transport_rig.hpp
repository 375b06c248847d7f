#pragma once
// A transport on a real command queue, with the audio thread's end drained into readable text.

#include <fmt/core.h>
#include <memory>
#include <pel/audio/shared.hpp>
#include <pel/audio/transport.hpp>
#include <string>
#include <vector>

namespace pel::ui::test {

inline std::string describe(const AudioCommand& c) {
    using K = AudioCommand::Kind;
    switch (c.kind) {
    case K::LoadSingle:
        return "LoadSingle";
    case K::LoadStems:
        return "LoadStems";
    case K::SetStemMuted:
        return fmt::format("SetStemMuted {} {}", c.index, c.on);
    case K::SetRegion:
        return fmt::format("SetRegion {} {}", c.a, c.b);
    case K::SetHold:
        return fmt::format("SetHold {} {} {}", c.on, c.a, c.b);
    case K::SetSpeed:
        return fmt::format("SetSpeed {}", c.a);
    case K::SetPitchCents:
        return fmt::format("SetPitchCents {}", c.a);
    case K::SetLoop:
        return fmt::format("SetLoop {}", c.on);
    case K::SetLoopDelay:
        return fmt::format("SetLoopDelay {}", c.a);
    case K::SetEqEnabled:
        return fmt::format("SetEqEnabled {}", c.on);
    case K::SetEqBand:
        return fmt::format("SetEqBand {} {}", c.index, c.a);
    case K::Play:
        return fmt::format("Play {}", c.a);
    case K::Pause:
        return "Pause";
    case K::Stop:
        return "Stop";
    }
    return "?";
}

struct Rig {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    Transport t{channel.sink, shared};

    /// A loaded track with a region, paused at the region start.
    Rig(double duration = 0.0, double start = 0.0, double end = 0.0) {
        t.duration = duration;
        t.region_start = start;
        t.region_end = end;
        t.position = start;
    }

    /// Everything the interface pushed since the last drain, in order.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        AudioCommand c;
        while (channel.source.pop(c))
            out.push_back(describe(c));
        return out;
    }
};

} // namespace pel::ui::test
