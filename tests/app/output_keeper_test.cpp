// What the host does when the output is lost: pause where the sound stopped, say so, and get
// the output back without ever waiting for it.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <pel/host/audio_host.hpp>
#include <pel/audio/scheduler.hpp>

#include "commands.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using pel::AudioCommand;
using pel::test::Kind;
using pel::test::full_config;
using pel::test::kinds;

namespace {

// A host on a queue the test reads in place of the audio thread, with an output that is gone:
// its scheduler (on a queue of its own) waits for a reopen.
struct LostRig {
    using Clock = std::chrono::steady_clock;
    pel::CommandChannel channel = pel::make_command_channel();
    std::shared_ptr<pel::SharedPlayback> shared = std::make_shared<pel::SharedPlayback>();
    pel::CommandChannel device_channel = pel::make_command_channel();
    pel::AudioHost host;
    Clock::time_point t0 = Clock::now();

    explicit LostRig(pel::Reopen reopen = pel::stream::reopen)
        : host(pel::Transport(std::move(channel.sink), shared),
               pel::stream::Handle::without_device(pel::Scheduler(
                   std::move(device_channel.source), std::make_shared<pel::SharedPlayback>())),
               std::move(reopen)) {}

    pel::Transport& t() { return host.transport(); }
    void watch(Clock::duration after) { host.watch_output(t0 + after); }
    std::vector<AudioCommand> drain() {
        std::vector<AudioCommand> out;
        AudioCommand c;
        while (channel.source.pop(c)) out.push_back(std::move(c));
        return out;
    }
    // Playing at `at` seconds of a 10 s track, as the audio thread would publish it.
    void play_at(double at) {
        auto track = std::make_shared<pel::DecodedAudio>();
        track->channels = {std::vector<float>(1000)};
        track->sample_rate = 100;
        t().install_file(pel::cmd::LoadSingle{track});
        t().seek(at);
        t().toggle_play_pause();
        shared->set_position(at);
        shared->publish({1, true}); // the Play applied
        drain();
    }
};

const std::string removed_line =
    "Audio output lost: the output device was removed. Reconnecting\xE2\x80\xA6";

TEST(OutputLoss, PlaybackPausesWhereTheSoundStoppedAndTheLineSaysWhy) {
    LostRig rig;
    rig.play_at(2.5);
    rig.shared->set_position(3.25); // where the audio thread froze
    rig.watch(0s);
    EXPECT_FALSE(rig.t().playing());
    EXPECT_DOUBLE_EQ(rig.t().position(), 3.25);
    EXPECT_EQ(kinds(rig.drain()), std::vector<Kind>{Kind{"Pause"}});
    ASSERT_TRUE(rig.host.output_problem());
    EXPECT_EQ(*rig.host.output_problem(), removed_line);
    // Nothing is due before the first retry.
    EXPECT_EQ(rig.host.output_next_check(rig.t0 + 1s), std::chrono::steady_clock::duration(2s));
}

// Attempts run on a worker: every 3 s, never two at once, and one that hangs is reported at the
// deadline while the frames go on.
TEST(OutputLoss, RetriesEveryThreeSecondsOneAttemptAtATime) {
    struct Gate {
        std::atomic<int> calls{0};
        std::promise<void> release;
        std::shared_future<void> open = release.get_future().share();
    };
    auto gate = std::make_shared<Gate>();
    LostRig rig([gate](pel::stream::Handle h) {
        ++gate->calls;
        gate->open.wait();
        return pel::stream::Reopened{std::move(h), std::string("no default output device")};
    });
    rig.watch(0s);
    rig.watch(2900ms);
    // An attempt takes the stream over the moment it starts.
    EXPECT_TRUE(rig.host.stream()) << "tried before the retry interval";
    rig.watch(3s);
    EXPECT_FALSE(rig.host.stream());
    ASSERT_TRUE(pel::test::eventually([&] { return gate->calls == 1; }));
    EXPECT_EQ(*rig.host.output_problem(), removed_line);

    for (auto at : {6s, 7s, 9s, 12s}) rig.watch(at);
    EXPECT_EQ(*rig.host.output_problem(),
              "Audio output lost: the sound server did not answer within 5 seconds. "
              "Reconnecting\xE2\x80\xA6");

    gate->release.set_value();
    ASSERT_TRUE(pel::test::eventually([&] {
        rig.watch(13s);
        return rig.host.output_problem()->find("no default output device") != std::string::npos;
    }));
    // Another attempt started while the first hung would have passed the open gate by now.
    EXPECT_EQ(gate->calls, 1) << "a second attempt while the first hangs";
    EXPECT_EQ(*rig.host.output_problem(),
              "Audio output lost: no default output device. Reconnecting\xE2\x80\xA6");
    rig.watch(15s);
    EXPECT_TRUE(rig.host.stream()) << "tried again before the retry interval";
    rig.watch(16s);
    EXPECT_TRUE(pel::test::eventually([&] { return gate->calls == 2; }));
}

// The real reopen on SDL's dummy driver: the output comes back, the whole configuration goes
// out again, and playback starts only when Play was pressed while the output was away.
TEST(OutputLoss, TheOutputComesBackWithTheWholeConfigurationAndPlaysOnlyIfAsked) {
    pel::test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    for (const bool pressed_play : {false, true}) {
        SCOPED_TRACE(pressed_play ? "Play pressed while lost" : "retry");
        LostRig rig;
        rig.play_at(4.0);
        rig.watch(0s);
        rig.t().set_speed(55);
        rig.t().set_pitch(-300);
        rig.drain();

        auto after = 3s;
        if (pressed_play) {
            rig.t().toggle_play_pause();
            after = 1s; // no need to wait for the retry
        }
        rig.watch(after);
        EXPECT_FALSE(rig.t().playing()) << "playing while nothing can sound";
        auto held = kinds(rig.drain());
        if (pressed_play) {
            ASSERT_FALSE(held.empty());
            EXPECT_EQ(held.back(), Kind{"Pause"});
        }

        testing::internal::CaptureStderr();
        ASSERT_TRUE(pel::test::eventually([&] {
            rig.watch(after + 100ms);
            return !rig.host.output_problem();
        })) << *rig.host.output_problem();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("audio output reopened: "), std::string::npos) << err;
        ASSERT_TRUE(rig.host.stream());
        EXPECT_FALSE(rig.host.stream()->lost());

        const auto sent = rig.drain();
        std::vector<Kind> expected = full_config;
        if (pressed_play)
            expected.insert(expected.end(), {Kind{"SetHold"}, Kind{"SetRegion"}, Kind{"Play"}});
        EXPECT_EQ(kinds(sent), expected);
        EXPECT_EQ(std::get<pel::cmd::SetSpeed>(sent[1]).percent, 55.0);
        EXPECT_EQ(std::get<pel::cmd::SetPitchCents>(sent[2]).cents, -300.0);
        if (pressed_play) {
            EXPECT_DOUBLE_EQ(std::get<pel::cmd::Play>(sent.back()).position, 4.0);
        }
        EXPECT_EQ(rig.t().playing(), pressed_play);
    }
}

} // namespace
