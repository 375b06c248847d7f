// The sound server dies while a track plays: the app stays up, says so once, stops its clock
// and shows why; when the server is back, Space plays again, through a fresh connection.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "display_hold.hpp"
#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

// The rate of the left channel that Desktop::record returns, and the rate dominant_frequency needs
// to turn bins into hertz.
constexpr double rate = 44100;

// Reads the whole file; a file that cannot be opened reads as empty, so the waits below simply
// poll again.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Steps one character past each hit, so overlapping matches count too: "aa" in "aaa" gives 2.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Elapsed seconds on the steady clock, for the printed figures.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(EndToEnd, ALostSoundServerStopsTheClockAndSpacePlaysAgainOnceItIsBack) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const DisplayHold hold(desk.env().at("DISPLAY"));
    ASSERT_TRUE(hold.held()) << "the display never took a connection\n" << desk.app_log();
    const fs::path track = desk.home() / "Music" / "tone.wav";
    fs::create_directories(track.parent_path());
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=60:sample_rate=44100", "-ac", "2", track.string()})
                  .exit_code,
              0);
    // Opened from the recent list of the empty state.
    fs::create_directories(desk.home() / ".config" / "pellorin");
    // The recent list holds only this track, so clicking the link at PEL_RECENT_LINK_X/Y in the
    // empty state opens it without the file dialog.
    std::ofstream(desk.home() / ".config" / "pellorin" / "recent_files.json")
        << R"({"recentFiles":[")" << track.string() << R"("]})";
    // The app's own messages are looked for here: the loss line, the reopen line and their counts
    // at the end.
    const fs::path log = desk.dir() / "app.log";

    auto app = desk.start_app(PEL_APP_BINARY);
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window; the app is " << app.describe() << "\n" << desk.app_log();
    std::this_thread::sleep_for(1s);
    desk.xdotool({"windowfocus", "--sync", *window});
    desk.xdotool(
        {"mousemove", "--window", *window, PEL_RECENT_LINK_X, PEL_RECENT_LINK_Y, "click", "1"});
    std::this_thread::sleep_for(1s); // the load finishes on a worker
    desk.xdotool({"key", "space"});
    // record_sound waits until the sink is loud, so a late start after Space does not eat into the
    // two seconds analysed.
    auto x = record_sound(desk, 2.0);
    ASSERT_FALSE(x.empty()) << "no sound after Space\n" << desk.app_log();
    EXPECT_NEAR(dominant_frequency(x, rate, 200, 2000), 440, 440 * 0.01);

    // The play position text of the transport row, wherever the row sits.
    const auto clock = [&] { return desk.pixels(*window, 180, 250, 240, 70).value_or(""); };
    // The band of the lost-output line, above the waveform card.
    const auto line_band = [&] {
        return red_pixels(desk.pixels(*window, 0, 45, 1200, 35).value_or(""));
    };
    {
        // A running position redraws its text, so the pixels taken one second apart differ; a
        // stopped one leaves them byte for byte equal.
        const auto a = clock();
        std::this_thread::sleep_for(1s);
        EXPECT_NE(a, clock()) << "the clock does not run while playing";
    }
    // Below 100 red pixels counts as no line and above 400 as a line, so anti-aliased edges of
    // other text cannot pass for either.
    EXPECT_LT(line_band(), 100u) << "an error line while all is well";

    ASSERT_GT(desk.pulse_pid(), 0);
    // Taken just before the kill, so the printed figures show how long the app takes to notice and
    // to draw the line.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk.kill_sound());
    // The trailing newline is part of the match, so the count at the end counts whole lines.
    const std::string removed = "audio stream error: the output device was removed\n";
    ASSERT_TRUE(wait_for([&] { return slurp(log).find(removed) != std::string::npos; }, 10s))
        << desk.app_log();
    std::cout << "[ figure ] loss line " << seconds_since(killed) << " s after the kill\n";
    ASSERT_TRUE(wait_for([&] { return line_band() > 400; }, 10s)) << "no lost-output line";
    std::cout << "[ figure ] line on screen " << seconds_since(killed) << " s after the kill\n";
    EXPECT_TRUE(app.running()) << desk.app_log();
    {
        // Once the output is lost the position must freeze.
        const auto a = clock();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(a, clock()) << "the clock runs on while nothing sounds";
    }
    desk.keep_screenshot(*window, "session-output-lost.png");
    // Half a second of the new sink's monitor must be near silent: RMS under 0.002.
    x = desk.record(0.5);
    EXPECT_LT(rms(x), 0.002) << "sound while lost?";

    // True only once pactl info answers.
    ASSERT_TRUE(desk.restart_sound()) << "PulseAudio did not come back";
    const auto pressed = std::chrono::steady_clock::now();
    // Space after the restart is what makes the app reopen its output and log the reopen line.
    desk.xdotool({"key", "space"});
    const std::string back = "audio output reopened: ";
    ASSERT_TRUE(wait_for([&] { return slurp(log).find(back) != std::string::npos; }, 10s))
        << desk.app_log();
    std::cout << "[ figure ] output back " << seconds_since(pressed) << " s after Space\n";
    x = record_sound(desk, 2.0);
    ASSERT_FALSE(x.empty()) << "no sound after the server came back\n" << desk.app_log();
    EXPECT_NEAR(dominant_frequency(x, rate, 200, 2000), 440, 440 * 0.01);
    EXPECT_GT(rms(x), 0.05);
    // Polled, since the line is taken down on a later frame than the reopen.
    EXPECT_TRUE(wait_for([&] { return line_band() < 100; }, 5s))
        << "the line stays after the reopen";
    {
        const auto a = clock();
        std::this_thread::sleep_for(1s);
        EXPECT_NE(a, clock()) << "the clock does not run after the reopen";
    }

    const std::string out = slurp(log);
    // Exactly one of each: the loss is reported once and a single reopen happened.
    EXPECT_EQ(count(out, removed), 1u) << out;
    EXPECT_EQ(count(out, back), 1u) << out;
    // The window id from xdotool is decimal text, hence stoul; a clean close must end with exit
    // code 0.
    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    const auto code = app.wait_exit(20s);
    ASSERT_TRUE(code) << "the window did not close\n" << desk.app_log();
    EXPECT_EQ(*code, 0) << desk.app_log();
}

} // namespace
} // namespace pel::e2e
