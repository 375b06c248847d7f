// A practice session as a person has it: open a track through the file dialog, play it, slow it
// down, raise it an octave, stop, quit; then open it again from the recent list and hear the
// saved speed and pitch come back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <pel/core/file_settings.hpp>

#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

constexpr double rate = 44100;

void press(Desktop& desk, const std::string& keys, int times = 1) {
    for (int i = 0; i < times; ++i) {
        desk.xdotool({"key", "--clearmodifiers", keys});
        // One frame per press at least, so every press is its own event.
        std::this_thread::sleep_for(60ms);
    }
}

// The track's stored record: its text and what it reads as.
std::optional<std::pair<std::string, FileSettings>> saved_settings(Desktop& desk, const fs::path& track) {
    std::ifstream in(desk.home() / ".config" / "pellorin" / "settings.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find("settings." + track.string());
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    std::string text;
    for (const auto& b : *it) text += static_cast<char>(b.get<int>());
    auto record = FileSettings::from_json(text);
    if (!record) return std::nullopt;
    return std::make_pair(text, *record);
}

// Which recent list file there is at this moment: every load replaces it with a new one.
std::pair<ino_t, std::int64_t> recent_identity(Desktop& desk) {
    struct stat st {};
    if (::stat((desk.home() / ".config" / "pellorin" / "recent_files.json").c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Waits until the track's saved record satisfies `done`: the app has applied what was sent.
bool saved_until(Desktop& desk, const fs::path& track, const std::function<bool(const FileSettings&)>& done) {
    return wait_for(
        [&] {
            const auto saved = saved_settings(desk, track);
            return saved && done(saved->second);
        },
        20s);
}

TEST(EndToEnd, PracticeSessionAndItsRestore) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = desk.home() / "Music" / "tone-and-clicks.mp3";
    fs::create_directories(track.parent_path());
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*440*t)+0.6*lt(mod(t\\,0.5)\\,0.003)*sin(2*PI*3000*t):s=44100:d=20",
                   "-ac", "2", "-b:a", "192k", track.string()})
                  .exit_code,
              0);

    {
        auto app = desk.start_app(PEL_APP_BINARY);
        const auto window = desk.wait_window(30s);
        ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n" << desk.app_log();
        std::this_thread::sleep_for(1s); // the first frames settle the layout
        desk.xdotool({"windowfocus", "--sync", *window});
        desk.keep_screenshot(*window, "session-empty.png");

        // The real file dialog: Ctrl+O, then the location entry, the path and Enter.
        ASSERT_TRUE(desk.open_by_dialog(track)) << "no file dialog";
        ASSERT_TRUE(wait_for(
            [&] {
                return desk.xdotool({"search", "--onlyvisible", "--name", "^Open audio file$"}).exit_code != 0;
            },
            20s))
            << "the file dialog did not take the typed path";
        std::this_thread::sleep_for(1s); // the load finishes on a worker
        desk.xdotool({"windowfocus", "--sync", *window});

        press(desk, "space");
        auto x = record_sound(desk, 3.0);
        ASSERT_FALSE(x.empty()) << "no sound after Space\n" << desk.app_log();
        EXPECT_NEAR(dominant_frequency(x, rate, 200, 2000), 440, 440 * 0.01);
        EXPECT_NEAR(median_gap(click_times(x, rate)), 0.5, 0.02);
        desk.keep_screenshot(*window, "session-practice-light.png");

        // A loaded machine draws a frame per press slowly: the presses are applied well after
        // they are sent. The saved record says when all of them are; the sound follows.
        press(desk, "Down", 10); // 100 % in steps of 5 → 50 %
        EXPECT_TRUE(saved_until(desk, track, [](const FileSettings& s) { return s.speed == 50; }))
            << "the speed never reached 50 %\n" << desk.app_log();
        x = listen_until(desk, 4.0, [](const std::vector<float>& w) {
            return std::abs(median_gap(click_times(w, rate)) - 1.0) <= 0.04;
        });
        EXPECT_NEAR(dominant_frequency(x, rate, 200, 2000), 440, 440 * 0.01);
        EXPECT_NEAR(median_gap(click_times(x, rate)), 1.0, 0.04);

        press(desk, "ctrl+Up", 12); // +12 semitones
        EXPECT_TRUE(saved_until(desk, track, [](const FileSettings& s) { return s.pitch == 1200; }))
            << "the pitch never reached +12 semitones\n" << desk.app_log();
        x = listen_until(desk, 2.0, [](const std::vector<float>& w) {
            return std::abs(dominant_frequency(w, rate, 200, 2000) - 880) <= 880 * 0.01;
        });
        EXPECT_NEAR(dominant_frequency(x, rate, 200, 2000), 880, 880 * 0.01);

        press(desk, "ctrl+r");
        x = listen_until(desk, 1.0, [](const std::vector<float>& w) { return rms(w) < 0.002; });
        EXPECT_LT(rms(x), 0.002) << "still sounding after Ctrl+R";

        ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
        ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
    }

    const auto saved = saved_settings(desk, track);
    ASSERT_TRUE(saved) << "no readable settings for the track";
    const auto& [text, record] = *saved;
    FileSettings expected;
    expected.region_end = record.region_end; // the decoded length of the MP3
    expected.speed = 50;
    expected.pitch = 1200;
    EXPECT_EQ(record, expected);
    EXPECT_NEAR(record.region_end, 20.0, 0.1);
    EXPECT_EQ(text, expected.to_json()); // the compact form, fields in order

    // The second run in the dark theme, for its screenshot.
    {
        std::ofstream ui(desk.home() / ".config" / "pellorin" / "ui_settings.json");
        ui << R"({"themePreference":"dark"})";
    }

    {
        auto app = desk.start_app(PEL_APP_BINARY);
        const auto window = desk.wait_window(30s);
        ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                            << desk.app_log();
        std::this_thread::sleep_for(1s);
        desk.xdotool({"windowfocus", "--sync", *window});
        // The first Recent files link of the empty state.
        const auto before = recent_identity(desk);
        desk.xdotool({"mousemove", "--window", *window, PEL_RECENT_LINK_X, PEL_RECENT_LINK_Y, "click", "1"});
        // A finished load rewrites the recent list: until then Space has nothing to play.
        EXPECT_TRUE(wait_for([&] { return recent_identity(desk) != before; }, 30s))
            << "the track from Recent did not load\n" << desk.app_log();
        press(desk, "space");
        auto x = record_sound(desk, 4.0);
        ASSERT_FALSE(x.empty()) << "no sound after reopening from Recent";
        EXPECT_NEAR(dominant_frequency(x, rate, 200, 2000), 880, 880 * 0.01);
        EXPECT_NEAR(median_gap(click_times(x, rate)), 1.0, 0.04);
        desk.keep_screenshot(*window, "session-practice-dark.png");

        // Draw a region right to left across the waveform strip (x 24..1176 spans the track).
        desk.xdotool({"mousemove", "--window", *window, "900", "160"});
        std::this_thread::sleep_for(200ms);
        desk.xdotool({"mousedown", "1"});
        std::this_thread::sleep_for(100ms);
        desk.xdotool({"mousemove", "--window", *window, "700", "160"});
        std::this_thread::sleep_for(100ms);
        desk.xdotool({"mousemove", "--window", *window, "400", "160"});
        std::this_thread::sleep_for(200ms);
        desk.xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(1s); // past the 300 ms save delay
        ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
        ASSERT_TRUE(app.wait_exit(20s));
    }
    const auto redrawn = saved_settings(desk, track);
    ASSERT_TRUE(redrawn);
    constexpr double strip_seconds = 20.0 / 1152.0; // the track's length over the strip's width
    EXPECT_NEAR(redrawn->second.region_start, (400 - 24) * strip_seconds, 0.15);
    EXPECT_NEAR(redrawn->second.region_end, (900 - 24) * strip_seconds, 0.15);
}

} // namespace
} // namespace pel::e2e
