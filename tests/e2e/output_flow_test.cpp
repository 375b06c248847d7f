// The output choices in the real app: the volume and channel mode kept in "ui_settings.json"
// are what the next start plays with, measured in the null sink's recording; a kept device that
// is not there plays on the default device and says so, one that is there plays quietly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include "display_hold.hpp"
#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e::output_flow_test {
namespace {

constexpr double rate = 44100;

// A steady 1 kHz tone, the same on both channels, at -18 dBFS (ffmpeg's sine level): +6 dB
// still stays clear of full scale.
fs::path tone(Desktop& desk) {
    const fs::path track = desk.home() / "Music" / "steady tone.wav";
    fs::create_directories(track.parent_path());
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "sine=frequency=1000:duration=60:sample_rate=44100", "-ac", "2",
                   track.string()})
                  .exit_code,
              0);
    return track;
}

std::string fmt_volume(double set) {
    return "{\"outputVolumeDb\":" + std::to_string(set) + "}";
}

double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

struct Heard {
    std::vector<float> sound; // the left channel, once the sound has settled
    bool clock_ran = false;   // the play position moved: it plays, heard or not
    std::size_t line_pixels = 0; // error-coloured pixels above the waveform card
};

// Starts the app with `ui_settings` as its "ui_settings.json" and `track` on the command line,
// presses Space and listens. With `silent` the app is expected to play without sound.
Heard play_with(Desktop& desk, const fs::path& track, const std::string& ui_settings,
                bool silent = false) {
    Heard h;
    const fs::path config = desk.home() / ".config" / "pellorin";
    fs::create_directories(config);
    std::ofstream(config / "ui_settings.json") << ui_settings;
    std::error_code ec;
    fs::remove(config / "recent_files.json", ec);

    auto app = desk.start_app(PEL_APP_BINARY, {track.string()});
    const auto window = desk.wait_window(30s);
    EXPECT_TRUE(window) << "no window; the app is " << app.describe() << "\n" << desk.app_log();
    if (!window) return h;
    // A finished load writes the recent list: until then Space has nothing to play.
    EXPECT_TRUE(wait_for([&] { return fs::exists(config / "recent_files.json"); }, 30s))
        << "the track did not load\n" << desk.app_log();
    desk.xdotool({"windowfocus", "--sync", *window});
    std::this_thread::sleep_for(300ms);
    desk.xdotool({"key", "space"});

    if (silent) {
        std::this_thread::sleep_for(1500ms);
        h.sound = desk.record(1.5);
    } else {
        h.sound = record_sound(desk, 1.5);
        EXPECT_FALSE(h.sound.empty()) << "no sound after Space\n" << desk.app_log();
    }
    // parec's first moments may hold what the sink had before: keep the last second.
    if (h.sound.size() > static_cast<std::size_t>(rate))
        h.sound.erase(h.sound.begin(), h.sound.end() - static_cast<std::ptrdiff_t>(rate));

    const auto clock = [&] { return desk.pixels(*window, 180, 250, 240, 70).value_or(""); };
    const std::string before = clock();
    std::this_thread::sleep_for(1s);
    h.clock_ran = !before.empty() && clock() != before;
    h.line_pixels = red_pixels(desk.pixels(*window, 0, 45, 1200, 35).value_or(""));
    EXPECT_TRUE(app.running()) << desk.app_log();

    EXPECT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    EXPECT_TRUE(app.wait_exit(20s)) << "the window did not close";
    return h;
}

TEST(EndToEnd, TheKeptVolumeChangesTheRecordedLevelByItsDecibels) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const DisplayHold hold(desk.env().at("DISPLAY"));
    ASSERT_TRUE(hold.held()) << "the display never took a connection";
    const fs::path track = tone(desk);

    const Heard unity = play_with(desk, track, R"({"outputVolumeDb":0})");
    ASSERT_FALSE(unity.sound.empty());
    EXPECT_NEAR(dominant_frequency(unity.sound, rate, 200, 4000), 1000, 10);
    for (const double set : {-6.0, 3.0}) {
        SCOPED_TRACE(set);
        const Heard h = play_with(desk, track, fmt_volume(set));
        ASSERT_FALSE(h.sound.empty());
        const double measured = db(rms(h.sound) / rms(unity.sound));
        std::cout << "[ figure ] volume " << set << " dB measured " << measured << " dB\n";
        EXPECT_NEAR(measured, set, 0.1);
    }
}

TEST(EndToEnd, CentreRemovalCancelsATonePlayedTheSameOnBothSides) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const DisplayHold hold(desk.env().at("DISPLAY"));
    ASSERT_TRUE(hold.held()) << "the display never took a connection";
    const fs::path track = tone(desk);

    const Heard stereo = play_with(desk, track, R"({"outputChannelMode":"stereo"})");
    ASSERT_FALSE(stereo.sound.empty());
    const Heard removed =
        play_with(desk, track, R"({"outputChannelMode":"centreRemoved"})", true);
    EXPECT_TRUE(removed.clock_ran) << "not playing: silence proves nothing";
    const double measured = db(rms(removed.sound) / rms(stereo.sound));
    std::cout << "[ figure ] centre removed " << measured << " dB relative to stereo\n";
    EXPECT_LT(measured, -60.0);
}

TEST(EndToEnd, AKeptDeviceThatIsNotThereFallsBackToTheDefaultAndSaysSo) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const DisplayHold hold(desk.env().at("DISPLAY"));
    ASSERT_TRUE(hold.held()) << "the display never took a connection";
    const fs::path track = tone(desk);

    const Heard h = play_with(desk, track, R"j({"outputDevice":"Studio Monitors (unplugged)"})j");
    ASSERT_FALSE(h.sound.empty()) << "the default device does not play";
    EXPECT_NEAR(dominant_frequency(h.sound, rate, 200, 4000), 1000, 10);
    EXPECT_GT(h.line_pixels, 400u) << "no line about the missing device";

    // The name SDL lists for the null sink opens that device, without a line.
    const Heard listed = play_with(desk, track, R"({"outputDevice":"Null Output"})");
    ASSERT_FALSE(listed.sound.empty()) << "the named device does not play";
    EXPECT_LT(listed.line_pixels, 100u) << "a line although the device is there";
}

} // namespace
} // namespace pel::e2e::output_flow_test
