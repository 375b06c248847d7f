#pragma once
// A transport on a real command queue, with the audio thread's end drained into readable text.

#include <fmt/core.h>
#include <memory>
#include <pel/audio/shared.hpp>
#include <pel/audio/transport.hpp>
#include "command_text.hpp"
#include <string>
#include <variant>
#include <vector>

namespace pel::ui::test {

using pel::test::describe;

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
