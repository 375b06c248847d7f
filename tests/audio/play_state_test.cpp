// The play state crossing threads: the interface starts, pauses, seeks and stops as fast as it
// can while a real scheduler applies the commands on its own thread, and every frame's reading
// of the shared record is checked against what the audio thread can have published.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

#include <pel/audio/transport.hpp>

#include "playback_helpers.hpp"

namespace pel {
namespace {

// The seek-related commands in the order the audio thread applied them.
enum class Seek : std::uint8_t { Play, Pause, Stop };

/// Every (generation, playing) the scheduler can publish after applying `log` in order. With
/// loop on and a region as long as the file it never stops by itself, so these are all.
std::set<std::pair<std::uint64_t, bool>> reachable(const std::vector<Seek>& log) {
    std::set<std::pair<std::uint64_t, bool>> states{{0, false}};
    std::uint64_t generation = 0;
    for (Seek s : log) {
        bool playing = false;
        switch (s) {
        case Seek::Play: ++generation, playing = true; break;
        case Seek::Stop: ++generation; break;
        case Seek::Pause: break;
        }
        states.insert({generation, playing});
    }
    return states;
}

TEST(PlayState, EveryReadingIsAStateTheAudioThreadPublishedAndNoStartIsTakenForAStop) {
    constexpr int ops = 3000;
    constexpr int burst = 50; // at most 3 commands each: the 256-slot queue never fills

    // The interface's queue ends in a relay on the audio thread that notes the seek commands
    // before the scheduler gets them.
    CommandChannel to_relay = make_command_channel();
    CommandChannel to_scheduler = make_command_channel();
    auto shared = std::make_shared<SharedPlayback>();
    auto stats = std::make_shared<playtest::PassThroughStretcher::Stats>();
    Scheduler scheduler(std::move(to_scheduler.source), shared,
                        std::make_unique<playtest::PassThroughStretcher>(stats));
    Transport t(std::move(to_relay.sink), shared);

    constexpr std::uint32_t rate = 8000;
    auto track = playtest::make_audio({playtest::sine(200.0, 1.0, rate)}, rate);
    t.install_file(cmd::LoadSingle{track, playtest::EngineMaker{stats}(Engine::shape_of(track))});
    ASSERT_TRUE(t.loop_enabled());

    std::vector<Seek> log(3 * ops + 8);
    std::atomic<std::size_t> logged{0};
    std::atomic<std::uint64_t> emptied{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        AudioCommand c;
        std::vector<float> buffer(64);
        const std::span<float> views[] = {buffer};
        std::size_t n = 0;
        std::uint32_t seed = 777;
        while (!done.load()) {
            // A few commands per pass, so that the interface's changes reach the scheduler at
            // all sorts of moments relative to each other, as they do across device buffers.
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t budget = 1 + (seed >> 16) % 3;
            bool empty = false;
            for (std::uint32_t k = 0; k < budget && !empty; ++k) {
                if (!to_relay.source.pop(c)) {
                    empty = true;
                    break;
                }
                if (std::holds_alternative<cmd::Play>(c)) log[n++] = Seek::Play;
                if (std::holds_alternative<cmd::Pause>(c)) log[n++] = Seek::Pause;
                if (std::holds_alternative<cmd::Stop>(c)) log[n++] = Seek::Stop;
                logged.store(n, std::memory_order_release);
                to_scheduler.sink.push(std::move(c));
            }
            scheduler.render(views, buffer.size());
            if (empty) emptied.fetch_add(1);
            // The next pass waits for a frame that began after this one ended, so the
            // interface reads every state this thread passes through.
            const std::uint64_t f = frames.load();
            for (std::uint64_t v = f; !done.load() && v < f + 2; v = frames.load())
                frames.wait(v);
        }
    });

    std::vector<PlayState> readings;
    int wrong_stops = 0;
    // One frame: follow the audio thread, and read the record as the frame did.
    auto frame = [&] {
        const bool before = t.playing();
        t.sync();
        if (before && !t.playing()) ++wrong_stops;
        readings.push_back(shared->state());
        frames.fetch_add(1);
        frames.notify_one();
    };
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < ops; ++i) {
        if (i % burst == 0) {
            // Let the audio thread take everything queued so far: of two passes that find the
            // queue empty after this point, the second looked after it.
            const std::uint64_t seen = emptied.load();
            while (emptied.load() < seen + 2) frame();
        }
        const std::uint32_t pick = next() % 8;
        if (pick < 3)
            t.toggle_play_pause();
        else if (pick < 5)
            t.seek(static_cast<double>(next() % 1000) / 1000.0);
        else if (pick == 5)
            t.step_forward();
        else if (pick == 6)
            t.go_to_region_start();
        else if (next() % 4 == 0)
            t.stop();
        else
            t.step_back();
        frame();
    }
    done.store(true);
    frames.fetch_add(1);
    frames.notify_one();
    audio.join();

    EXPECT_EQ(wrong_stops, 0) << "the interface showed paused while a start was on its way";
    log.resize(logged.load());
    const auto valid = reachable(log);
    std::size_t torn = 0;
    for (const PlayState& r : readings) torn += !valid.contains({r.seek_generation, r.playing});
    EXPECT_EQ(torn, 0u) << "readings that pair a generation with another moment's flag";
    EXPECT_GT(log.size(), static_cast<std::size_t>(ops / 4)) << "the commands never arrived";
}

} // namespace
} // namespace pel
