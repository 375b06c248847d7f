// Practice tools on the audio thread: the region pass counter, the speed trainer stepping only
// where a pass ends, and the count-in's clicks before Play and before each loop repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <pel/audio/transport.hpp>

#include "playback_helpers.hpp"

// A namespace of its own: the test files of this folder are compiled together in some builds.
namespace pel::practice_test {
namespace {

using playtest::make_audio;

// A file whose every sample holds its own frame number: what comes out of the pass-through
// stretcher tells which source frame played, and so the speed and where each pass began.
constexpr std::uint32_t ramp_rate = 8000;
SharedAudio frame_numbers(double seconds) {
    std::vector<float> v(static_cast<std::size_t>(seconds * ramp_rate));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
    return make_audio({std::move(v)}, ramp_rate);
}
// The region the trainer and counter tests loop: frames 4000 to 6000.
constexpr double ramp_from = 0.5, ramp_to = 0.75;
constexpr double ramp_low = 4000.0, ramp_high = 6000.0;

// Output frames where a new pass begins: the source frame falls back near the region start
// after having been near its end. The first pass begins at 0.
std::vector<std::size_t> pass_starts(const std::vector<float>& out) {
    std::vector<std::size_t> starts{0};
    bool high = false;
    const double span = ramp_high - ramp_low;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] > ramp_high - span / 4) high = true;
        if (high && out[i] < ramp_low + span / 4) {
            starts.push_back(i);
            high = false;
        }
    }
    return starts;
}

// Speed in percent over output frames [from, to): source frames per output frame.
double speed_over(const std::vector<float>& out, std::size_t from, std::size_t to) {
    return 100.0 * double(out[to] - out[from]) / double(to - from);
}

struct TrainerCase {
    const char* what;
    cmd::SetTrainer trainer;
    std::vector<double> speeds; // pass by pass
};

TEST(SpeedTrainer, ChangesTheSpeedRungByRungOnlyWherePassesEnd) {
    const TrainerCase cases[] = {
        {"up by 5 every 2 passes",
         {true, 60, 100, 5, 2, false},
         {60, 60, 65, 65, 70, 70, 75, 75, 80, 80, 85, 85, 90, 90, 95, 95, 100, 100, 100, 100}},
        {"down by 10 every pass", {true, 100, 70, 10, 1, false}, {100, 90, 80, 70, 70, 70}},
        {"the last step is shorter", {true, 80, 95, 10, 3, false},
         {80, 80, 80, 90, 90, 90, 95, 95, 95, 95}},
        {"through normal speed", {true, 90, 115, 5, 1, false}, {90, 95, 100, 105, 110, 115, 115}},
        {"kept within 5 to 300 %", {true, 1, 500, 150, 1, false}, {5, 155, 300, 300}},
        {"no step stays at the start", {true, 70, 90, 0, 1, false}, {70, 70, 70}},
        {"a negative step still heads for the target", {true, 60, 80, -10, 1, false},
         {60, 70, 80, 80}},
        {"no passes per rung counts as one", {true, 100, 120, 10, 0, false}, {100, 110, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playtest::Rig rig(0);
        rig.push(rig.load_single(frame_numbers(2.0)));
        rig.push(cmd::SetRegion{ramp_from, ramp_to});
        rig.push(cmd::SetTrainer{c.trainer});
        rig.push(cmd::Play{ramp_from});

        // Every expected pass and a little of the next, so that the last one has its end.
        std::vector<float> out;
        std::vector<float> block(500);
        std::span<float> views[] = {block};
        while (rig.shared->progress().passes < c.speeds.size() && out.size() < 2'000'000) {
            rig.scheduler.render(views, block.size());
            out.insert(out.end(), block.begin(), block.end());
        }
        for (int i = 0; i < 4; ++i) {
            rig.scheduler.render(views, block.size());
            out.insert(out.end(), block.begin(), block.end());
        }

        const std::vector<std::size_t> starts = pass_starts(out);
        ASSERT_GT(starts.size(), c.speeds.size());
        // Where each pass's steady part, traced back, leaves the region start: the frame the
        // pass began at that speed.
        std::vector<double> began;
        for (std::size_t k = 0; k < c.speeds.size(); ++k) {
            // Two stretches of the pass, clear of its seams: the same speed in both means it
            // did not change inside the pass.
            const std::size_t b = starts[k], len = starts[k + 1] - starts[k];
            const double early = speed_over(out, b + len / 4, b + len / 2);
            const double late = speed_over(out, b + len / 2, b + 3 * len / 4);
            EXPECT_NEAR(early, c.speeds[k], 1.0) << "pass " << k + 1;
            EXPECT_NEAR(late, c.speeds[k], 1.0) << "pass " << k + 1;
            const std::size_t at = b + len / 4;
            began.push_back(double(at) - (out[at] - ramp_low) * 100.0 / early);
        }
        // Each whole pass, its first frames too, took as long as its speed says: the speed
        // changed right at the seam. (The first pass starts at Play, with no seam.)
        for (std::size_t k = 1; k + 1 < began.size(); ++k) {
            const double expected = (ramp_high - ramp_low) * 100.0 / c.speeds[k];
            EXPECT_NEAR(began[k + 1] - began[k], expected, 0.002 * expected) << "pass " << k + 1;
        }
    }
}

TEST(SpeedTrainer, StopsAtTheTargetWhenAskedAfterItsLastRung) {
    playtest::Rig rig(0);
    rig.push(rig.load_single(frame_numbers(2.0)));
    rig.push(cmd::SetRegion{ramp_from, ramp_to});
    rig.push(cmd::SetTrainer{true, 70, 80, 10, 2, true});
    rig.push(cmd::Play{ramp_from});
    std::vector<Progress> seen;
    rig.render(60000, 1, 500, [&](std::size_t, double) { seen.push_back(rig.shared->progress()); });

    EXPECT_FALSE(rig.scheduler.playing());
    EXPECT_FALSE(rig.shared->is_playing());
    const Progress last = rig.shared->progress();
    EXPECT_EQ(last.passes, 4u);
    EXPECT_DOUBLE_EQ(last.position, ramp_from);
    EXPECT_EQ(last.speed, 80.0);

    // What the interface shows on the way: rung and passes left, counting down.
    struct Shown {
        std::uint32_t rung, left;
        double speed;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown;
    for (const Progress& p : seen) {
        EXPECT_EQ(p.rungs, 2u);
        const Shown s{p.rung, p.passes_left, p.speed};
        if (shown.empty() || !(shown.back() == s)) shown.push_back(s);
    }
    EXPECT_EQ(shown, (std::vector<Shown>{{1, 2, 70}, {1, 1, 70}, {2, 2, 80}, {2, 1, 80},
                                          {2, 0, 80}}));
}

// The interface's speed follows the trainer, so that what is saved is what plays; turning the
// trainer off leaves it where the trainer took it, there and on the audio thread.
TEST(SpeedTrainer, TheTransportsSpeedFollowsAndStaysWhenTurnedOff) {
    playtest::Rig rig(0);
    Transport t(std::move(rig.channel.sink), rig.shared);
    t.install_file(std::get<cmd::LoadSingle>(rig.load_single(frame_numbers(2.0))));
    t.set_region(ramp_from, ramp_to);
    t.set_trainer({true, 60, 90, 10, 1, false});
    EXPECT_EQ(t.speed(), 60.0) << "the start speed at once";
    t.toggle_play_pause();

    std::vector<double> speeds;
    auto play = [&](std::size_t frames) {
        rig.render(frames, 1, 500, [&](std::size_t, double) {
            t.sync();
            if (speeds.empty() || speeds.back() != t.speed()) speeds.push_back(t.speed());
            EXPECT_EQ(t.speed(), rig.scheduler.speed());
            EXPECT_EQ(t.passes(), rig.scheduler.passes());
        });
    };
    // Into the third pass (70 %, after the 60 % pass and the 70 % one began).
    play(3334 + 2857 + 1000);
    EXPECT_EQ(speeds, (std::vector<double>{60, 70, 80}));
    EXPECT_EQ(t.trainer_rung(), 3u);
    EXPECT_EQ(t.trainer_rungs(), 4u);
    EXPECT_EQ(t.trainer_passes_left(), 1u);

    t.set_trainer({false, 60, 90, 10, 1, false});
    play(20000); // several more passes
    EXPECT_EQ(speeds, (std::vector<double>{60, 70, 80}));
    EXPECT_EQ(t.settings().speed, 80.0);
    EXPECT_EQ(t.trainer_rung(), 0u);
    EXPECT_GE(t.passes(), 6u);
}

struct CounterCase {
    const char* what;
    std::vector<cmd::SetLoop> loop;
    double delay;
    std::vector<cmd::SetCountIn> count_in;
    std::vector<cmd::SetHold> hold;
    std::uint64_t passes; // after 1.1 s of a 0.25 s region
    bool playing;
};

// A pass ends at the region end when it loops, with or without a pause or a count-in, and when
// playback stops there; hold repeats a window that is not the region and counts nothing.
TEST(PassCounter, CountsRegionPassesSincePlay) {
    const CounterCase cases[] = {
        {"loop", {{true}}, 0.0, {}, {}, 4, true},
        {"loop with a 0.1 s pause", {{true}}, 0.1, {}, {}, 3, true},
        {"loop with one 0.25 s count-in beat", {{true}}, 0.0, {{true, 1, 240}}, {}, 2, true},
        {"loop off", {{false}}, 0.0, {}, {}, 1, false},
        {"hold", {{true}}, 0.0, {}, {{true, 0.55, 0.05}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playtest::Rig rig(0);
        rig.push(rig.load_single(frame_numbers(2.0)));
        rig.push(cmd::SetRegion{ramp_from, ramp_to});
        for (const auto& command : c.loop) rig.push(command);
        rig.push(cmd::SetLoopDelay{c.delay});
        for (const auto& command : c.count_in) rig.push(command);
        for (const auto& command : c.hold) rig.push(command);
        rig.push(cmd::Play{ramp_from});
        rig.render(8800);
        EXPECT_EQ(rig.shared->progress().passes, c.passes);
        EXPECT_EQ(rig.shared->is_playing(), c.playing);

        rig.push(cmd::Play{ramp_from});
        rig.render(0);
        EXPECT_EQ(rig.shared->progress().passes, 0u) << "Play starts the count again";
        rig.render(8800);
        EXPECT_EQ(rig.shared->progress().passes, c.passes) << "and it counts as before";
    }
}

// Each published count goes with the position of the same moment: within a pass the position
// only moves on, and the count goes up exactly where the position goes back to the start.
TEST(PassCounter, AReadingPairsEachCountWithItsOwnPosition) {
    playtest::Rig rig(300); // the heard position trails the read position
    rig.push(rig.load_single(frame_numbers(2.0)));
    rig.push(cmd::SetRegion{ramp_from, ramp_to});
    rig.push(cmd::SetSpeed{80.0});
    rig.push(cmd::Play{ramp_from});
    Progress before;
    std::size_t wraps = 0;
    rig.render(40000, 1, 300, [&](std::size_t, double) {
        const Progress now = rig.shared->progress();
        if (now.passes == before.passes) {
            EXPECT_GE(now.position, before.position) << "an older count with a newer pass";
        } else {
            EXPECT_EQ(now.passes, before.passes + 1);
            EXPECT_LT(now.position, (ramp_from + ramp_to) / 2) << "a newer count, an old pass";
            ++wraps;
        }
        before = now;
    });
    EXPECT_GE(wraps, 5u);
}

// The interface reads while the audio thread publishes: a reading never mixes two publishes.
// The writer publishes until the reader has watched many publishes go by.
TEST(PassCounter, AReaderNeverSeesHalfAPublish) {
    SharedPlayback shared;
    std::atomic<bool> enough{false};
    std::thread writer([&] {
        for (std::uint64_t k = 1; !enough.load(std::memory_order_relaxed); ++k) {
            Progress p;
            p.position = double(k) / 8.0;
            p.passes = k;
            p.speed = double(k % 1000);
            p.trainer_on = true;
            p.rung = static_cast<std::uint32_t>(k % 1000);
            p.rungs = static_cast<std::uint32_t>(k % 997);
            p.passes_left = static_cast<std::uint32_t>(k % 991);
            p.trainer_commands = k;
            shared.publish_progress(p);
        }
    });
    std::uint64_t mixed = 0, changes = 0, last = 0;
    bool backwards = false;
    while (changes < 20000) {
        const Progress p = shared.progress();
        const std::uint64_t k = p.passes;
        if (k == last) continue;
        ++changes;
        if (p.position != double(k) / 8.0 || p.speed != double(k % 1000) || p.rung != k % 1000 ||
            p.rungs != k % 997 || p.passes_left != k % 991 || p.trainer_commands != k)
            ++mixed;
        backwards = backwards || k < last;
        last = k;
    }
    enough = true;
    writer.join();
    EXPECT_EQ(mixed, 0u) << "of " << changes << " readings";
    EXPECT_FALSE(backwards);
}

// --- count-in ---------------------------------------------------------------------------------

constexpr std::uint32_t click_rate = 44100;

struct Heard {
    std::vector<float> out;
    std::vector<std::size_t> onsets; // clicks and the music's bursts
};

// Onsets at least 0.1 s apart: the clicks are far shorter, and the music is one burst per pass.
Heard listen(playtest::Rig& rig, double seconds,
             const std::function<void(std::size_t, double)>& after_block = {}) {
    Heard h;
    h.out = rig.render(static_cast<std::size_t>(seconds * click_rate), 1, 441,
                       [&](std::size_t end, double pos) {
                           if (after_block) after_block(end, pos);
                       })[0];
    h.onsets = playtest::onsets(h.out, 0.02f, click_rate / 10);
    return h;
}

// Largest magnitude, and frequency, of the 30 ms from `at`.
float peak_at(const std::vector<float>& x, std::size_t at) {
    float peak = 0.0f;
    for (std::size_t i = at; i < std::min(x.size(), at + click_rate * 3 / 100); ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}
double frequency_at(const std::vector<float>& x, std::size_t at) {
    const std::size_t n = std::min<std::size_t>(x.size() - at, click_rate * 3 / 100);
    return playtest::measure_frequency(std::span(x).subspan(at, n), click_rate);
}

struct CountInCase {
    const char* what;
    double speed;
    std::uint32_t beats;
    double bpm;
    double beat_seconds; // expected spacing
    bool rubber_band;
};

// The beats come in tempo at the speed playing, the first higher and louder, and the music
// (a burst at the Play position) starts one beat after the last click. Meanwhile the position
// stays where Play asked.
TEST(CountIn, ClicksInTempoThenTheMusicOnTheNextBeat) {
    const CountInCase cases[] = {
        {"120 BPM at 100 %", 100, 4, 120, 0.5, false},
        {"at 50 % the beat doubles", 50, 4, 120, 1.0, false},
        {"3 beats at 90 BPM at 150 %", 150, 3, 90, 60.0 / 135.0, false},
        {"one beat", 100, 1, 100, 0.6, false},
        {"at 50 % through Rubber Band", 50, 2, 120, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = c.rubber_band ? std::make_unique<playtest::Rig>()
                                 : std::make_unique<playtest::Rig>(0);
        rig->push(cmd::SetCountIn{true, c.beats, c.bpm});
        rig->load_and_play(make_audio({playtest::clicks({1.0}, 3.0, click_rate)}, click_rate),
                           c.speed, 0.0, 0.5, 2.5);
        rig->push(cmd::Play{1.0});
        const double count_in = c.beats * c.beat_seconds;
        bool still = true;
        const Heard h = listen(*rig, count_in + 0.3, [&](std::size_t end, double) {
            if (double(end) >= count_in * click_rate) return;
            const Progress p = rig->shared->progress();
            still = still && p.position == 1.0 && p.passes == 0 && rig->shared->is_playing();
        });
        EXPECT_TRUE(still) << "position at the Play position during the count-in";

        ASSERT_EQ(h.onsets.size(), c.beats + 1);
        const double slack = 0.002 * click_rate;
        for (std::size_t k = 0; k <= c.beats; ++k)
            EXPECT_NEAR(double(h.onsets[k]), k * c.beat_seconds * click_rate,
                        k < c.beats ? slack : 0.008 * click_rate)
                << (k < c.beats ? "click " : "music after click ") << k;
        if (c.beats > 1) {
            EXPECT_GT(peak_at(h.out, h.onsets[0]), 1.4f * peak_at(h.out, h.onsets[1]));
            EXPECT_GT(frequency_at(h.out, h.onsets[0]), 1.5 * frequency_at(h.out, h.onsets[1]));
        }
    }
}

// With count-in on, each repeat is preceded by the clicks instead of the loop pause, with the
// position at the region start and the finished pass already counted.
TEST(CountIn, PrecedesEachLoopRepeatInPlaceOfThePause) {
    playtest::Rig rig(0);
    rig.push(cmd::SetCountIn{true, 2, 120});
    rig.push(cmd::SetLoopDelay{0.3});
    rig.load_and_play(make_audio({playtest::clicks({0.5}, 3.0, click_rate)}, click_rate), 100,
                      0.0, 0.5, 0.7);
    std::vector<Progress> second_count_in;
    const Heard h = listen(rig, 2.4, [&](std::size_t end, double) {
        if (end > 1.25 * click_rate && end < 2.15 * click_rate)
            second_count_in.push_back(rig.shared->progress());
    });
    const std::vector<double> expected = {0.0, 0.5, 1.0, 1.2, 1.7, 2.2};
    ASSERT_EQ(h.onsets.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(double(h.onsets[k]), expected[k] * click_rate, 0.002 * click_rate) << k;
    EXPECT_GT(peak_at(h.out, h.onsets[3]), 1.4f * peak_at(h.out, h.onsets[4]))
        << "the repeat's first click is accented too";
    ASSERT_FALSE(second_count_in.empty());
    for (const Progress& p : second_count_in) {
        EXPECT_EQ(p.position, 0.5);
        EXPECT_EQ(p.passes, 1u);
    }
}

// Hold repeats a short window from wherever it is moved to, each move a Play: it sounds at
// once, with no clicks before it.
TEST(CountIn, HoldPlaysWithoutIt) {
    playtest::Rig rig(0);
    rig.push(cmd::SetCountIn{true, 4, 120});
    rig.push(rig.load_single(make_audio({playtest::sine(440.0, 3.0, click_rate)}, click_rate)));
    rig.push(cmd::SetHold{true, 1.0, 0.08});
    rig.push(cmd::Play{1.0});
    const Heard h = listen(rig, 0.2);
    for (std::size_t at = 0; at + click_rate * 3 / 100 <= h.out.size(); at += click_rate * 3 / 100)
        EXPECT_GT(peak_at(h.out, at), 0.3f) << "sound from frame " << at;
}

// The clicks are added after the stretcher and the equaliser: slowed down, shifted an octave
// and cut by every band, they come out sample for sample as at normal speed with nothing on.
// Each starts and ends softly, so that it does not click.
TEST(CountIn, ClicksAreNeitherStretchedNorEqualised) {
    auto first_two = [](playtest::Rig& rig, double speed, double cents, bool eq) {
        rig.push(cmd::SetCountIn{true, 2, 120});
        rig.push(cmd::SetEqEnabled{eq});
        for (std::uint32_t band = 0; band < 5; ++band) rig.push(cmd::SetEqBand{band, -12.0});
        rig.load_and_play(make_audio({playtest::sine(440.0, 3.0, click_rate)}, click_rate), speed,
                          cents, 0.5, 2.5);
        const std::size_t beat = static_cast<std::size_t>(0.5 * click_rate * 100.0 / speed);
        const Heard h = listen(rig, 2.2 * 0.5 * 100.0 / speed);
        const std::size_t n = click_rate * 3 / 100;
        return std::pair(std::vector<float>(h.out.begin(), h.out.begin() + n),
                         std::vector<float>(h.out.begin() + beat, h.out.begin() + beat + n));
    };
    playtest::Rig plain(0), through_everything;
    const auto [accent, click] = first_two(plain, 100.0, 0.0, false);
    const auto [accent_b, click_b] = first_two(through_everything, 50.0, 1200.0, true);
    EXPECT_EQ(accent, accent_b);
    EXPECT_EQ(click, click_b);

    for (const auto* c : {&accent, &click}) {
        const float peak = peak_at(*c, 0);
        ASSERT_GT(peak, 0.1f);
        // The first fifth of a millisecond, where a tone switched on at once is already loud.
        EXPECT_LT(peak_at(std::vector<float>(c->begin(), c->begin() + 9), 0), 0.15f * peak);
        // The last sound before the silence that follows.
        auto last = std::find_if(c->rbegin(), c->rend(), [](float v) { return v != 0.0f; });
        ASSERT_NE(last, c->rend());
        EXPECT_LT(std::abs(*last), 0.01f * peak);
    }
}

} // namespace
} // namespace pel::practice_test
