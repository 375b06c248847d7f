// Two practice faults heard through the real app: a region drawn while playing must take over
// the sound at once, and a file opened through the file dialog must come back with the region
// saved for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <pel/core/file_settings.hpp>

#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

constexpr double rate = 44100;
constexpr double track_seconds = 40;

// 440 Hz for the first half and 880 Hz for the second: which half is playing is plain to hear.
fs::path make_tone_pair(Desktop& desk) {
    const fs::path track = desk.home() / "Music" / "tone pair.wav";
    fs::create_directories(track.parent_path());
    EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*if(lt(t\\,20)\\,440\\,880)*t):s=44100:d=40", "-ac", "2",
                   track.string()})
                  .exit_code,
              0);
    return track;
}

// The waveform strip of the 1200-wide window spans x 24..1176 at y 160.
std::string strip_x(double seconds) {
    return std::to_string(static_cast<int>(std::lround(24 + seconds / track_seconds * 1152)));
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

enum class Heard { Silence, Low, High, Both };

// The recording in 50 ms pieces: which half of the track each one holds.
std::vector<Heard> pieces(const std::vector<float>& x) {
    const std::size_t n = static_cast<std::size_t>(rate * 0.05);
    std::vector<Heard> out;
    for (std::size_t at = 0; at + n <= x.size(); at += n) {
        const std::vector<float> piece(x.begin() + static_cast<long>(at),
                                       x.begin() + static_cast<long>(at + n));
        if (rms(piece) < 0.02) {
            out.push_back(Heard::Silence);
            continue;
        }
        const double low = power_at(piece.data(), n, 440), high = power_at(piece.data(), n, 880);
        out.push_back(high > 10 * low ? Heard::High : low > 10 * high ? Heard::Low : Heard::Both);
    }
    return out;
}

void press(Desktop& desk, const std::string& keys) {
    desk.xdotool({"key", "--clearmodifiers", keys});
    std::this_thread::sleep_for(60ms);
}

std::pair<ino_t, std::int64_t> recent_identity(Desktop& desk) {
    struct stat st {};
    if (::stat((desk.home() / ".config" / "pellorin" / "recent_files.json").c_str(), &st) != 0)
        return {0, 0};
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The window's title as the window manager reads it (_NET_WM_NAME, UTF-8).
std::string window_title(Desktop& desk, const std::string& window) {
    Display* d = XOpenDisplay(desk.env().at("DISPLAY").c_str());
    if (!d) return {};
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, std::stoul(window), XInternAtom(d, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(d, "UTF8_STRING", False), &type, &format, &items,
                           &left, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
    }
    XCloseDisplay(d);
    return title;
}

fs::path settings_file(Desktop& desk) { return desk.home() / ".config" / "pellorin" / "settings.json"; }

// Stores `s` for `track` as the app stores it: the compact JSON text as an array of bytes.
void save_settings(Desktop& desk, const fs::path& track, const FileSettings& s) {
    fs::create_directories(settings_file(desk).parent_path());
    nlohmann::json bytes = nlohmann::json::array();
    for (unsigned char c : s.to_json()) bytes.push_back(static_cast<int>(c));
    nlohmann::json doc;
    doc["settings." + track.string()] = bytes;
    std::ofstream(settings_file(desk)) << doc.dump();
}

std::optional<FileSettings> load_settings(Desktop& desk, const fs::path& track) {
    std::ifstream in(settings_file(desk));
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find("settings." + track.string());
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    std::string text;
    for (const auto& b : *it) text += static_cast<char>(b.get<int>());
    return FileSettings::from_json(text);
}

TEST(EndToEnd, ARegionDrawnFarFromThePlayPositionTakesOverTheSound) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = make_tone_pair(desk);
    auto app = desk.start_app(PEL_APP_BINARY, {track.string()});
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                        << desk.app_log();
    desk.xdotool({"windowfocus", "--sync", *window});
    // The title names the file once it is open; the load also fills the recent list.
    const std::string title = "Pellorin \xE2\x80\x94 tone pair.wav";
    ASSERT_TRUE(wait_for([&] { return window_title(desk, *window) == title; }, 30s))
        << "title: " << window_title(desk, *window) << "\n" << desk.app_log();

    press(desk, "space");
    const auto first = record_sound(desk, 0.5);
    ASSERT_FALSE(first.empty()) << "no sound after Space\n" << desk.app_log();
    ASSERT_NEAR(dominant_frequency(first, rate, 300, 1000), 440, 440 * 0.01);

    // Record across the gesture: a new region over the second half, drawn while the first
    // half plays near its start.
    auto recording = std::async(std::launch::async, [&] { return desk.record(8.0); });
    std::this_thread::sleep_for(700ms);
    desk.xdotool({"mousemove", "--window", *window, strip_x(25), "160"});
    std::this_thread::sleep_for(100ms);
    desk.xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(100ms);
    desk.xdotool({"mousemove", "--window", *window, strip_x(27.5), "160"});
    std::this_thread::sleep_for(100ms);
    desk.xdotool({"mousemove", "--window", *window, strip_x(30), "160"});
    // Released only once the app has the whole region (its autosave says so): a move that
    // arrives with the release in one frame would be lost to the drag.
    EXPECT_TRUE(wait_for(
        [&] {
            const auto s = load_settings(desk, track);
            return s && std::abs(s->region_end - 30) < 0.2;
        },
        20s))
        << "the drag never reached 0:30";
    desk.xdotool({"mouseup", "1"});
    const std::vector<Heard> heard = pieces(recording.get());

    std::string seen; // one letter per piece, for the failure messages
    for (Heard h : heard) seen += "-LHB"[static_cast<int>(h)];
    const auto first_high = std::find(heard.begin(), heard.end(), Heard::High);
    ASSERT_NE(first_high, heard.end()) << "the new region was never heard: " << seen << "\n"
                                       << desk.app_log();
    EXPECT_NE(std::find(heard.begin(), first_high, Heard::Low), first_high)
        << "the first half was playing when the region was drawn: " << seen;
    EXPECT_EQ(std::find(first_high, heard.end(), Heard::Low), heard.end())
        << "the old place went on sounding after the switch: " << seen;
    const auto last_low = std::find(std::make_reverse_iterator(first_high), heard.rend(), Heard::Low);
    // For the record: how many 50 ms pieces lie between the two halves (not a pass mark).
    std::printf("switch: %td pieces of 50 ms between the last 440 Hz and the first 880 Hz (%s)\n",
                (first_high - heard.begin()) - (heard.rend() - last_low), seen.c_str());

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    ASSERT_TRUE(app.wait_exit(20s));
    const auto saved = load_settings(desk, track);
    ASSERT_TRUE(saved);
    EXPECT_NEAR(saved->region_start, 25, 0.2);
    EXPECT_NEAR(saved->region_end, 30, 0.2);
}

TEST(EndToEnd, AFileOpenedByTheDialogComesBackWithItsSavedRegion) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = make_tone_pair(desk);
    FileSettings before;
    before.region_start = 26;
    before.region_end = 32;
    before.loop_delay_milliseconds = 250;
    save_settings(desk, track, before);

    auto app = desk.start_app(PEL_APP_BINARY);
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                        << desk.app_log();
    std::this_thread::sleep_for(1s);
    desk.xdotool({"windowfocus", "--sync", *window});

    // The real file dialog: Ctrl+O, then the location entry, the path and Enter.
    const auto loaded_before = recent_identity(desk);
    ASSERT_TRUE(desk.open_by_dialog(track)) << "no file dialog";
    ASSERT_TRUE(wait_for([&] { return recent_identity(desk) != loaded_before; }, 30s))
        << "the chosen file did not load\n" << desk.app_log();
    desk.xdotool({"windowfocus", "--sync", *window});
    desk.keep_screenshot(*window, "session-dialog-restored.png");

    // Play starts at the saved region's start, in the second half.
    press(desk, "space");
    const auto x = record_sound(desk, 1.0);
    ASSERT_FALSE(x.empty()) << "no sound after Space\n" << desk.app_log();
    EXPECT_NEAR(dominant_frequency(x, rate, 300, 1000), 880, 880 * 0.01)
        << "playback did not start in the saved region";

    // A change, then quit: the record keeps the region and the pause it was opened with.
    press(desk, "Down");
    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    ASSERT_TRUE(app.wait_exit(20s));
    const auto after = load_settings(desk, track);
    ASSERT_TRUE(after);
    FileSettings want = before;
    want.speed = 95;
    EXPECT_EQ(*after, want);
}

} // namespace
} // namespace pel::e2e
