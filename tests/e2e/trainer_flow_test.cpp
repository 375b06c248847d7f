// The speed trainer and the count-in heard through the real app: a file opened from the command
// line comes back with its region, its trainer and its count-in, and Space plays them.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <pel/core/file_settings.hpp>
#include <pel/persist/defaults.hpp>
#include <pel/persist/practice_store.hpp>
#include <pel/persist/settings_store.hpp>

#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::trainer_flow_test {
namespace {

using namespace pel::e2e;
constexpr double rate = 44100;

fs::path make_track(Desktop& desk, const std::string& name, const std::string& expression) {
    const fs::path track = desk.home() / "Music" / name;
    fs::create_directories(track.parent_path());
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", expression, "-ac", "2",
                   track.string()})
                  .exit_code,
              0);
    return track;
}

// What the app finds for the track when it opens it: the region and speed, the practice tools.
void seed(Desktop& desk, const fs::path& track, double start, double end, double speed,
          const TrainerSettings& trainer, const CountInSettings& count_in) {
    const fs::path folder = desk.home() / ".config" / "pellorin";
    fs::create_directories(folder);
    FileSettings s;
    s.region_start = start;
    s.region_end = end;
    s.speed = speed;
    SettingsStore(Defaults::open(folder / "settings.json")).save(s, track);
    PracticeRecord r;
    r.trainer = trainer;
    r.count_in = count_in;
    PracticeStore(Defaults::open(folder / "practice.json")).save(r, track);
}

// Starts the app on the track and presses Space once it has loaded.
Spawned play(Desktop& desk, const fs::path& track) {
    auto app = desk.start_app(PEL_APP_BINARY, {track.string()});
    const auto window = desk.wait_window(30s);
    EXPECT_TRUE(window) << app.describe() << "\n" << desk.app_log();
    if (!window) return app;
    // The title names the file once it has loaded.
    const std::string name = track.filename().string();
    EXPECT_TRUE(wait_for(
        [&] {
            return desk.xdotool({"getwindowname", *window}).out.find(name) != std::string::npos;
        },
        30s))
        << "the track did not load\n" << desk.app_log();
    std::this_thread::sleep_for(500ms);
    desk.xdotool({"windowfocus", "--sync", *window});
    desk.xdotool({"key", "--clearmodifiers", "space"});
    return app;
}

std::vector<double> gaps_of(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
}

std::string listed(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += std::to_string(x) + " ";
    return s;
}

// Clicks every half second of the file, a quarter second off the region's edges, over a low tone.
TEST(EndToEnd, TheTrainerSpeedsUpExactlyAtEachLoopSeam) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = make_track(
        desk, "clicks.wav",
        "aevalsrc=0.2*sin(2*PI*220*t)+0.6*lt(mod(t+0.25\\,0.5)\\,0.003)*sin(2*PI*3000*t):s=44100:d=4");
    seed(desk, track, 0.0, 2.0, 100.0, TrainerSettings{true, 50.0, 60.0, 5.0, 1, false},
         CountInSettings{});
    auto app = play(desk, track);
    const auto x = record_sound(desk, 14.0);
    ASSERT_FALSE(x.empty()) << "no sound after Space\n" << desk.app_log();

    // A pass at speed s spaces the clicks 0.5 / s; the gap across a seam is half at the speed
    // that ends and half at the next, which only holds if the speed changes at the seam itself.
    const double at50 = 1.0, at55 = 0.5 / 0.55, at60 = 0.5 / 0.6;
    const double seam1 = 0.25 / 0.5 + 0.25 / 0.55, seam2 = 0.25 / 0.55 + 0.25 / 0.6;
    const std::vector<double> gaps = gaps_of(click_times(x, rate));
    std::size_t first_seam = gaps.size();
    for (std::size_t i = 0; i < gaps.size(); ++i)
        if (std::abs(gaps[i] - seam1) < 0.015) {
            first_seam = i;
            break;
        }
    ASSERT_LT(first_seam + 8, gaps.size()) << "gaps: " << listed(gaps);
    ASSERT_GE(first_seam, 1u) << "gaps: " << listed(gaps);
    const std::vector<double> expected{at50, seam1, at55, at55, at55, seam2, at60, at60, at60, at60};
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(gaps[first_seam - 1 + k], expected[k], 0.015)
            << "gap " << k << " of " << listed(gaps);

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*desk.wait_window(5s))));
    ASSERT_TRUE(app.wait_exit(20s));
}

// Power of one frequency in a stretch of samples.
double power_at(const float* x, std::size_t n, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

struct Click {
    double at = 0.0;     ///< seconds into the recording
    bool accent = false; ///< the higher click of the first beat
};

// Where the count-in's own clicks (880 Hz, 1760 Hz for the first beat) start, read in 2 ms
// steps over 10 ms windows; the track's tone is far below both.
std::vector<Click> count_in_clicks(const std::vector<float>& x) {
    const auto window = static_cast<std::size_t>(rate * 0.01);
    const auto hop = static_cast<std::size_t>(rate * 0.002);
    std::vector<double> level;
    double peak = 0.0;
    for (std::size_t i = 0; i + window <= x.size(); i += hop) {
        level.push_back(power_at(&x[i], window, 880) + power_at(&x[i], window, 1760));
        peak = std::max(peak, level.back());
    }
    std::vector<Click> clicks;
    std::size_t quiet = 50;
    for (std::size_t j = 0; j < level.size(); ++j) {
        if (level[j] > peak * 0.1) {
            if (quiet >= 50) {
                const std::size_t i = j * hop;
                const std::size_t n = std::min(window * 2, x.size() - i);
                clicks.push_back({double(i) / rate,
                                  power_at(&x[i], n, 1760) > power_at(&x[i], n, 880)});
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return clicks;
}

TEST(EndToEnd, FourCountInClicksInTempoBeforeEveryPass) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = make_track(desk, "tone.wav", "aevalsrc=0.2*sin(2*PI*440*t):s=44100:d=3");
    seed(desk, track, 1.0, 2.0, 100.0, TrainerSettings{}, CountInSettings{true, 4, 120.0});
    auto app = play(desk, track);
    const auto x = record_sound(desk, 8.0);
    ASSERT_FALSE(x.empty()) << "no sound after Space\n" << desk.app_log();

    // Count-in, pass, count-in, pass: 4 beats of 0.5 s, then the 1 s region one beat later.
    const std::vector<Click> clicks = count_in_clicks(x);
    std::vector<double> times;
    for (const Click& c : clicks) times.push_back(c.at);
    std::size_t first = clicks.size();
    for (std::size_t i = 0; i < clicks.size(); ++i)
        if (clicks[i].accent) {
            first = i;
            break;
        }
    ASSERT_LE(first + 8, clicks.size()) << "clicks at " << listed(times);
    for (std::size_t group = 0; group < 2; ++group) {
        const std::size_t g = first + 4 * group;
        EXPECT_TRUE(clicks[g].accent) << "group " << group << ": " << listed(times);
        for (std::size_t k = 1; k < 4; ++k) {
            EXPECT_FALSE(clicks[g + k].accent) << "group " << group << " beat " << k;
            EXPECT_NEAR(clicks[g + k].at - clicks[g + k - 1].at, 0.5, 0.01)
                << "group " << group << " beat " << k << ": " << listed(times);
        }
    }
    EXPECT_NEAR(clicks[first + 4].at - clicks[first + 3].at, 1.5, 0.02) << listed(times);
    // The region sounds between the groups, from one beat after the last click.
    const auto from = static_cast<std::size_t>((clicks[first + 3].at + 0.6) * rate);
    const std::vector<float> pass(x.begin() + from, x.begin() + from + std::size_t(0.3 * rate));
    EXPECT_NEAR(dominant_frequency(pass, rate, 200, 2000), 440, 440 * 0.01);

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*desk.wait_window(5s))));
    ASSERT_TRUE(app.wait_exit(20s));
}

} // namespace
} // namespace pel::trainer_flow_test
