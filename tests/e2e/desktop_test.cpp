// The real app on a private session bus, heard through the null sink: a file on the command
// line, a second start that hands its file over, and the media-player calls of a desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "e2e_support.hpp"

namespace pel::e2e {
namespace {

constexpr double rate = 44100;

fs::path tone(Desktop& desk, const std::string& name, const std::string& expr, int seconds = 10) {
    const fs::path p = desk.home() / "Music" / name;
    fs::create_directories(p.parent_path());
    const auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "aevalsrc=" + expr + ":s=44100:d=" + std::to_string(seconds), "-ac", "2",
                        p.string()});
    EXPECT_EQ(r.exit_code, 0) << name;
    return p;
}

// The pitch of one second of sound; 0 for silence.
double pitch_of(const std::vector<float>& x) {
    if (rms(x) < 0.01) return 0.0;
    return dominant_frequency(x, rate, 150, 1500);
}

// The pitch heard once a command has reached the sound: the first second within `tolerance`
// of `expected` counts, else the last one heard. The app applies the command on a later frame
// and the output's buffers still hold what played before; on a loaded machine both take long.
double pitch_heard(Desktop& desk, double expected, double tolerance = 0.0) {
    return pitch_of(listen_until(desk, 1.0, [&](const std::vector<float>& x) {
        return std::abs(pitch_of(x) - expected) <= tolerance;
    }));
}

bool loaded(Desktop& desk, const std::string& name) {
    return wait_for([&] { return desk.player_property("Metadata").find("'" + name + "'") != std::string::npos; },
                    30s);
}

double position_of(Desktop& desk) {
    const std::string p = desk.player_property("Position");
    const auto at = p.find("int64 ");
    return at == std::string::npos ? -1.0 : std::stod(p.substr(at + 6)) / 1e6;
}

std::string status_of(Desktop& desk) {
    const std::string s = desk.player_property("PlaybackStatus");
    const auto a = s.find('\'');
    const auto b = s.rfind('\'');
    return a == std::string::npos || a == b ? s : s.substr(a + 1, b - a - 1);
}

TEST(EndToEnd, AFileOnTheCommandLineAndASecondStartPlayInTheFirstCopy) {
    Desktop desk(true, true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path low = tone(desk, "low.wav", "0.4*sin(2*PI*330*t)");
    const fs::path high = tone(desk, "high.wav", "0.4*sin(2*PI*550*t)");

    auto first = desk.start_app(PEL_APP_BINARY, {low.string()});
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << first.describe() << "\n" << desk.app_log();
    ASSERT_TRUE(loaded(desk, "low.wav")) << desk.app_log();
    desk.xdotool({"windowfocus", "--sync", *window});
    desk.xdotool({"key", "--clearmodifiers", "space"});
    const auto heard = record_sound(desk, 1.0);
    ASSERT_FALSE(heard.empty()) << "Space played nothing\n" << desk.app_log();
    EXPECT_NEAR(dominant_frequency(heard, rate, 150, 1500), 330.0, 8.0);

    auto second = desk.start_app(PEL_APP_BINARY, {high.string()});
    const auto code = second.wait_exit(30s);
    ASSERT_TRUE(code) << "the second start did not end: " << second.describe();
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(loaded(desk, "high.wav")) << "the first copy did not open the file\n" << desk.app_log();
    EXPECT_FALSE(desk.wait_window(1500ms, *window)) << "a second window appeared";
    if (status_of(desk) != "Playing") {
        ASSERT_TRUE(desk.player("Play"));
    }
    EXPECT_NEAR(pitch_heard(desk, 550.0, 8.0), 550.0, 8.0);
    EXPECT_TRUE(first.running());
}

TEST(EndToEnd, MediaPlayerCallsChangeWhatIsHeardAndReadBack) {
    Desktop desk(true, true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    // 330 Hz for the first five seconds, 660 Hz after: the pitch says where playback is. Long
    // enough that playback never loops back into the low part while the test listens.
    const fs::path steps = tone(desk, "steps.wav", "0.4*sin(2*PI*if(lt(t\\,5)\\,330\\,660)*t)", 120);
    auto app = desk.start_app(PEL_APP_BINARY, {steps.string()});
    ASSERT_TRUE(desk.wait_window(30s)) << app.describe() << "\n" << desk.app_log();
    ASSERT_TRUE(loaded(desk, "steps.wav")) << desk.app_log();
    EXPECT_EQ(status_of(desk), "Stopped");
    const std::string meta = desk.player_property("Metadata");
    const auto at = meta.find("objectpath '");
    ASSERT_NE(at, std::string::npos) << meta;
    const std::string track = meta.substr(at + 12, meta.find('\'', at + 12) - at - 12);

    ASSERT_TRUE(desk.player("PlayPause"));
    EXPECT_NEAR(pitch_heard(desk, 330.0, 8.0), 330.0, 8.0);
    EXPECT_EQ(status_of(desk), "Playing");

    ASSERT_TRUE(desk.player("SetPosition", {track, "6000000"}));
    EXPECT_NEAR(pitch_heard(desk, 660.0, 12.0), 660.0, 12.0);
    const double beyond = position_of(desk);
    EXPECT_GT(beyond, 6.0);

    // Back from there to about one second: before the step, and still before it once heard.
    // Listening takes long on a loaded machine, so how far back depends on where playback is now.
    // The call returns once queued; the next frame applies it and publishes the position.
    const auto back = static_cast<long long>((beyond - 1.0) * 1e6);
    ASSERT_TRUE(desk.player("Seek", {"int64 -" + std::to_string(back)}));
    EXPECT_TRUE(wait_for([&] { return position_of(desk) < 5.0; }, 10s)) << position_of(desk);
    EXPECT_NEAR(pitch_heard(desk, 330.0, 8.0), 330.0, 8.0);

    ASSERT_TRUE(desk.player("PlayPause"));
    EXPECT_EQ(pitch_heard(desk, 0.0), 0.0) << "paused, still sounding";
    EXPECT_EQ(status_of(desk), "Paused");
    const double paused_at = position_of(desk);
    EXPECT_GT(paused_at, 0.0);
    EXPECT_EQ(position_of(desk), paused_at);

    ASSERT_TRUE(desk.player("Stop"));
    EXPECT_TRUE(wait_for([&] { return status_of(desk) == "Stopped"; }, 10s));
    EXPECT_EQ(position_of(desk), 0.0);
    ASSERT_TRUE(desk.player("Play"));
    EXPECT_NEAR(pitch_heard(desk, 330.0, 8.0), 330.0, 8.0) << "Stop went back to the start";
}

TEST(EndToEnd, WithoutASessionBusTwoCopiesBothRun) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path low = tone(desk, "low.wav", "0.4*sin(2*PI*330*t)");
    auto one = desk.start_app(PEL_APP_BINARY, {low.string()});
    const auto first = desk.wait_window(30s);
    ASSERT_TRUE(first) << one.describe() << "\n" << desk.app_log();
    auto two = desk.start_app(PEL_APP_BINARY, {low.string()});
    EXPECT_TRUE(desk.wait_window(30s, *first)) << "no second window: " << two.describe();
    EXPECT_TRUE(one.running());
    EXPECT_TRUE(two.running());
}

} // namespace
} // namespace pel::e2e
