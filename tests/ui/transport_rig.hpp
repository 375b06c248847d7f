#pragma once
// A transport on a real command queue, with the audio thread's end drained into readable text.

#include <fmt/core.h>
#include <memory>
#include <pel/audio/shared.hpp>
#include <pel/audio/transport.hpp>
#include <string>
#include <variant>
#include <vector>

namespace pel::ui::test {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

inline std::string describe(const AudioCommand& command) {
    return std::visit(
        Overloaded{
            [](const cmd::LoadSingle&) -> std::string { return "LoadSingle"; },
            [](const cmd::LoadStems&) -> std::string { return "LoadStems"; },
            [](const cmd::SetStemMuted& c) {
                return fmt::format("SetStemMuted {} {}", c.index, c.muted);
            },
            [](const cmd::SetRegion& c) { return fmt::format("SetRegion {} {}", c.start, c.end); },
            [](const cmd::SetHold& c) {
                return fmt::format("SetHold {} {} {}", c.on, c.start, c.length);
            },
            [](const cmd::SetSpeed& c) { return fmt::format("SetSpeed {}", c.percent); },
            [](const cmd::SetPitchCents& c) { return fmt::format("SetPitchCents {}", c.cents); },
            [](const cmd::SetLoop& c) { return fmt::format("SetLoop {}", c.on); },
            [](const cmd::SetLoopDelay& c) { return fmt::format("SetLoopDelay {}", c.seconds); },
            [](const cmd::SetEqEnabled& c) { return fmt::format("SetEqEnabled {}", c.on); },
            [](const cmd::SetEqBand& c) { return fmt::format("SetEqBand {} {}", c.index, c.gain_db); },
            [](const cmd::Play& c) { return fmt::format("Play {}", c.position); },
            [](const cmd::Pause&) -> std::string { return "Pause"; },
            [](const cmd::Stop&) -> std::string { return "Stop"; },
        },
        command);
}

/// A silent mono track `seconds` long at 100 frames per second: only its length matters.
inline SharedAudio silence(double seconds) {
    auto a = std::make_shared<DecodedAudio>();
    a->channels = {std::vector<float>(static_cast<std::size_t>(seconds * 100))};
    a->sample_rate = 100;
    return a;
}

struct Rig {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    Transport t{channel.sink, shared};

    /// A loaded track with a region, paused at the region start, nothing queued. Without a
    /// duration nothing is loaded.
    Rig(double duration = 0.0, double start = 0.0, double end = 0.0) {
        if (duration > 0.0) t.install_file(cmd::LoadSingle{silence(duration)});
        if (start != 0.0 || end != 0.0) t.set_region(start, end);
        t.seek(start);
        drain();
    }

    /// Playing from `seconds` (kept in the region), nothing queued.
    void play_from(double seconds) {
        if (t.playing()) t.toggle_play_pause();
        t.seek(seconds);
        t.toggle_play_pause();
        drain();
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
