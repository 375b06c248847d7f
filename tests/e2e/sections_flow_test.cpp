// Markers in the real app: put with M at the cursor, still there after a restart, and `]` and
// `[` move playback to them, read back from the position the app publishes on the session bus
// and heard through the null sink.
#include "e2e_support.hpp"
#include "x11_close.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace pel::e2e::sections_flow_test {
namespace {

// Must match the `s=44100` of the generated track, since `dominant_frequency` turns sample counts
// into hertz with it.
constexpr double rate = 44100;

// 330 Hz for the first ten seconds, 660 Hz after: the pitch says which side of 10 s plays.
fs::path make_steps(Desktop& desk) {
    const fs::path p = desk.home() / "Music" / "steps.wav";
    fs::create_directories(p.parent_path());
    // EXPECT rather than ASSERT, because ASSERT needs a void function: a failed ffmpeg run is
    // recorded and the path is still returned.
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=0.4*sin(2*PI*if(lt(t\\,10)\\,330\\,660)*t):s=44100:d=30", "-ac", "2",
                   p.string()})
                  .exit_code,
              0);
    return p;
}

void press(Desktop& desk, const std::string& key) {
    desk.xdotool({"key", "--clearmodifiers", key});
    std::this_thread::sleep_for(60ms);
}

// The property text holds microseconds after "int64 ", so "int64 4000000" reads as 4.0 s. Without
// that token it gives -1, which is at least 1 s from any non-negative target and so never passes
// `position_becomes`.
double position_of(Desktop& desk) {
    const std::string p = desk.player_property("Position");
    const auto at = p.find("int64 ");
    return at == std::string::npos ? -1.0 : std::stod(p.substr(at + 6)) / 1e6;
}

// Polls for up to 10 s until the published position lies within 20 ms of `seconds`.
bool position_becomes(Desktop& desk, double seconds) {
    return wait_for([&] { return std::abs(position_of(desk) - seconds) < 0.02; }, 10s);
}

// The load counts as done once the metadata names the file in quotes.
bool loaded(Desktop& desk) {
    return wait_for(
        [&] { return desk.player_property("Metadata").find("'steps.wav'") != std::string::npos; },
        30s);
}

// The marker positions "practice.json" holds for the track.
std::vector<double> stored_markers(Desktop& desk, const fs::path& track) {
    std::ifstream in(desk.home() / ".config" / "pellorin" / "practice.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    std::vector<double> out;
    if (!doc.is_object()) return out;
    const auto record = doc.find("practice." + track.string());
    // A missing or unreadable file, or a record with no "markers", gives an empty list, so the
    // wait for two markers simply keeps polling.
    if (record == doc.end() || !record->contains("markers")) return out;
    // Entries without a numeric position are skipped and file order is kept, which is why the
    // check after the restart compares against {4.0, 12.0} in that order.
    for (const auto& m : (*record)["markers"])
        if (m.contains("position") && m["position"].is_number())
            out.push_back(m["position"].get<double>());
    return out;
}

// Returns 0.0 when the recording is quieter than rms 0.01, so silence fails the 8 Hz check instead
// of reporting some noise frequency.
double pitch_heard(Desktop& desk, double expected) {
    const auto x = listen_until(desk, 1.0, [&](const std::vector<float>& w) {
        return rms(w) > 0.01 && std::abs(dominant_frequency(w, rate, 150, 1500) - expected) <= 8.0;
    });
    return rms(x) > 0.01 ? dominant_frequency(x, rate, 150, 1500) : 0.0;
}

TEST(EndToEnd, MarkersPutWithMComeBackAfterARestartAndTheBracketsJumpToThem) {
    Desktop desk(true, true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = make_steps(desk);

    {
        auto app = desk.start_app(PEL_APP_BINARY, {track.string()});
        const auto window = desk.wait_window(30s);
        ASSERT_TRUE(window) << app.describe() << "\n" << desk.app_log();
        ASSERT_TRUE(loaded(desk)) << desk.app_log();
        desk.xdotool({"windowfocus", "--sync", *window});
        const std::string meta = desk.player_property("Metadata");
        const auto at = meta.find("objectpath '");
        ASSERT_NE(at, std::string::npos) << meta;
        // "objectpath '" is 12 characters long: the id is the text from there up to the next
        // quote, and SetPosition needs it.
        const std::string id = meta.substr(at + 12, meta.find('\'', at + 12) - at - 12);

        // Paused, the cursor goes where the desktop asks; M marks it.
        for (const char* micros : {"4000000", "12000000"}) {
            ASSERT_TRUE(desk.player("SetPosition", {id, micros}));
            ASSERT_TRUE(position_becomes(desk, std::stod(micros) / 1e6)) << position_of(desk);
            press(desk, "m");
        }
        EXPECT_TRUE(wait_for([&] { return stored_markers(desk, track).size() == 2; }, 10s))
            << "the markers were not saved\n"
            << desk.app_log();
        ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
        ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
    }
    EXPECT_EQ(stored_markers(desk, track), (std::vector<double>{4.0, 12.0}));

    auto app = desk.start_app(PEL_APP_BINARY, {track.string()});
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << app.describe() << "\n" << desk.app_log();
    ASSERT_TRUE(loaded(desk)) << desk.app_log();
    desk.xdotool({"windowfocus", "--sync", *window});
    // A fresh start sits at 0, so `]` reaches 4 s, a second `]` reaches 12 s and `[` goes back to
    // 4 s.
    EXPECT_EQ(position_of(desk), 0.0);

    press(desk, "bracketright");
    EXPECT_TRUE(position_becomes(desk, 4.0)) << position_of(desk);
    press(desk, "bracketright");
    EXPECT_TRUE(position_becomes(desk, 12.0)) << position_of(desk);
    press(desk, "bracketleft");
    EXPECT_TRUE(position_becomes(desk, 4.0)) << position_of(desk);

    // Playing from the first marker, before the step; `]` takes playback past it.
    press(desk, "space");
    // Playing from 4 s lies before the 10 s step, so 330 Hz is heard. The next `]` jumps to 12 s,
    // past the step, so 660 Hz is heard.
    EXPECT_NEAR(pitch_heard(desk, 330.0), 330.0, 8.0) << desk.app_log();
    press(desk, "bracketright");
    EXPECT_NEAR(pitch_heard(desk, 660.0), 660.0, 8.0) << "] did not move playback to 12 s";
    // GE and not NEAR, because playback has moved on from 12 s by the time it is read.
    EXPECT_GE(position_of(desk), 12.0);
    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    EXPECT_TRUE(app.wait_exit(20s));
}

} // namespace
} // namespace pel::e2e::sections_flow_test
