// Stem mode and downloads as a person has them, in the real window with real sound: separate a
// track (through stub uv and a stub separation script), mute its drums, quit, and find the
// drums still muted when the track is opened again from Recent; and open a track from a web
// address (through a stub downloader) and hear it play.
#include "e2e_support.hpp"
#include "window_layout.hpp"
#include "x11_close.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pel/sidecar/stems.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace pel::e2e {
namespace {

constexpr double rate = 44100;
// The fixture and the stub's stems: a 440 Hz tone (the guitar) and a click every half second
// (the drums).
constexpr const char* tone = "0.3*sin(2*PI*440*t)";
constexpr const char* clicks = "0.6*lt(mod(t\\,0.5)\\,0.003)*sin(2*PI*3000*t)";

bool make_track(const fs::path& path, const std::string& expr, int seconds) {
    fs::create_directories(path.parent_path());
    return run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=" + expr + ":s=44100:d=" + std::to_string(seconds), "-ac", "2", "-b:a",
                "192k", path.string()})
               .exit_code == 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The desktop's environment with the stub programs first on PATH and their call log.
std::map<std::string, std::string> stub_env(Desktop& desk) {
    auto env = desk.env();
    const char* path = std::getenv("PATH");
    env["PATH"] = std::string(PEL_STUBS_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    env["PEL_STUB_LOG"] = (desk.dir() / "stubs.log").string();
    return env;
}

Spawned start(Desktop& desk, const std::map<std::string, std::string>& env) {
    return Spawned({PEL_APP_BINARY}, env, desk.dir() / "app.log");
}

// The stub calls so far, one JSON object each.
std::vector<nlohmann::json> stub_calls(Desktop& desk, const std::string& program) {
    std::vector<nlohmann::json> calls;
    std::istringstream lines(slurp(desk.dir() / "stubs.log"));
    for (std::string line; std::getline(lines, line);) {
        auto call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_object() && call.value("program", "") == program) calls.push_back(call);
    }
    return calls;
}

fs::path store(Desktop& desk, const std::string& name) {
    const fs::path folder = desk.home() / ".config" / "pellorin";
    fs::create_directories(folder);
    return folder / name;
}

// Which recent list file there is at this moment: every finished load writes a new one.
std::pair<ino_t, std::int64_t> recent_identity(Desktop& desk) {
    struct stat st {};
    if (::stat(store(desk, "recent_files.json").c_str(), &st) != 0) return {0, 0};
    return {st.st_ino,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The stored stem session of `track`: the JSON array kept as bytes, or null.
nlohmann::json saved_stems(Desktop& desk, const fs::path& track) {
    const auto doc =
        nlohmann::json::parse(slurp(store(desk, "stem_sessions.json")), nullptr, false);
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find("stemSession." + track.string());
    if (it == doc.end() || !it->is_array()) return nullptr;
    std::string text;
    for (const auto& b : *it)
        text += static_cast<char>(b.get<int>());
    return nlohmann::json::parse(text, nullptr, false);
}

bool drums_muted(const nlohmann::json& session) {
    if (!session.is_array()) return false;
    for (const auto& s : session)
        if (s.value("key", "") == "drums") return s.value("isMuted", false);
    return false;
}

void press(Desktop& desk, const std::string& keys) {
    desk.xdotool({"key", "--clearmodifiers", keys});
    std::this_thread::sleep_for(60ms);
}

void click(Desktop& desk, const std::string& window, const Spot& at) {
    desk.xdotool({"mousemove", "--window", window, at.sx(), at.sy()});
    std::this_thread::sleep_for(100ms); // a frame that sees the pointer there before the press
    desk.xdotool({"click", "1"});
    std::this_thread::sleep_for(100ms);
}

// The pointer off every widget, so no hover look is left in a capture.
void pointer_away(Desktop& desk, const std::string& window) {
    desk.xdotool({"mousemove", "--window", window, "1190", "850"});
    std::this_thread::sleep_for(300ms);
}

std::string capture(Desktop& desk, const std::string& window, const Area& a) {
    return desk.pixels(window, a.x, a.y, a.w, a.h).value_or(std::string());
}

// Waits until `area` no longer looks as it did (something opened over it) and then holds still
// for a moment (a window that sizes itself has moved into place).
bool wait_changed(Desktop& desk, const std::string& window, const Area& area,
                  const std::string& before) {
    std::string last;
    return wait_for(
        [&] {
            const std::string now = capture(desk, window, area);
            const bool settled = !now.empty() && now != before && now == last;
            last = now;
            if (!settled) std::this_thread::sleep_for(100ms);
            return settled;
        },
        20s);
}

Area around(const Spot& s, int w, int h) {
    return {s.x - w / 2, s.y - h / 2, w, h};
}

// Sharp steps in the signal, at least 0.1 s apart: a step stands far above a tone's first
// difference, whose peak is only about √2 times its median.
std::vector<double> steps(const std::vector<float>& x) {
    std::vector<float> d;
    for (std::size_t i = 1; i < x.size(); ++i)
        d.push_back(std::abs(x[i] - x[i - 1]));
    if (d.empty()) return {};
    std::vector<float> sorted(d);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float threshold = std::max(3.0f * sorted[sorted.size() / 2], 0.01f);
    std::vector<double> at;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d[i] > threshold && (at.empty() || i / rate - at.back() >= 0.1)) at.push_back(i / rate);
    return at;
}
// The drums stem's beat: how many successive steps lie half a second apart. A gap in the sound
// (an output that fell behind on a loaded machine) makes a step or two, and may break the run,
// but two of them half a second apart by chance are rare.
int drum_beats(const std::vector<float>& x) {
    const auto at = steps(x);
    int beats = 0;
    for (std::size_t i = 1; i < at.size(); ++i)
        if (std::abs(at[i] - at[i - 1] - 0.5) <= 0.03) ++beats;
    return beats;
}
bool has_clicks(const std::vector<float>& x) {
    return drum_beats(x) >= 2;
}
bool tone_only(const std::vector<float>& x) {
    return rms(x) > 0.02 && drum_beats(x) < 2 &&
           std::abs(dominant_frequency(x, rate, 300, 1000) - 440) <= 440 * 0.01;
}
bool silent(const std::vector<float>& x) {
    return rms(x) < 0.002;
}

// Pixels of the light theme's error text, (157,0,6), where its glyphs are solid; the primary
// button's orange has far more green.
std::size_t error_text_pixels(const std::string& rgb) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = static_cast<unsigned char>(rgb[i]);
        const int g = static_cast<unsigned char>(rgb[i + 1]);
        const int b = static_cast<unsigned char>(rgb[i + 2]);
        if (r > 110 && g < 50 && b < 50) ++n;
    }
    return n;
}

// Opens the only recent file from the empty state; true once its load has finished.
bool open_recent(Desktop& desk, const std::string& window, const StemsLayout& layout) {
    const auto before = recent_identity(desk);
    click(desk, window, layout.recent_link);
    return wait_for([&] { return recent_identity(desk) != before; }, 30s);
}

TEST(StemModeEndToEnd, SeparatedDrumsStayMutedAcrossARestart) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = desk.home() / "Music" / "tone-and-clicks.mp3";
    ASSERT_TRUE(make_track(track, std::string(tone) + "+" + clicks, 20));
    const StemsLayout layout = measure_stems_layout(track);
    for (const Spot& s :
         {layout.recent_link, layout.mute_instruments, layout.separate, layout.drums})
        ASSERT_TRUE(s.found()) << "not drawn in the headless frames: " << layout.missing;
    const auto env = stub_env(desk);
    std::ofstream(store(desk, "recent_files.json"))
        << nlohmann::json{{"recentFiles", {track.string()}}}.dump();

    std::string card_in_stem_mode;
    {
        auto app = start(desk, env);
        const auto window = desk.wait_window(30s);
        ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                            << desk.app_log();
        std::this_thread::sleep_for(1s); // the first frames settle the layout
        desk.xdotool({"windowfocus", "--sync", *window});
        ASSERT_TRUE(open_recent(desk, *window, layout)) << "the track did not load\n"
                                                        << desk.app_log();

        press(desk, "space");
        auto x = record_sound(desk, 3.0);
        ASSERT_FALSE(x.empty()) << "no sound after Space\n" << desk.app_log();
        EXPECT_NEAR(dominant_frequency(x, rate, 300, 1000), 440, 440 * 0.01);
        EXPECT_TRUE(has_clicks(x)) << "drum beats " << drum_beats(x);

        // "Mute Instruments" has nothing saved or on disk to use: it asks to separate.
        const Area sheet_button = around(layout.separate, 90, 30);
        const std::string no_sheet = capture(desk, *window, sheet_button);
        click(desk, *window, layout.mute_instruments);
        ASSERT_TRUE(wait_changed(desk, *window, sheet_button, no_sheet))
            << "no Separate Stems sheet";
        EXPECT_TRUE(stub_calls(desk, "python3").empty());
        click(desk, *window, layout.separate);

        // Installing the stems stops playback: silence says they are in.
        x = listen_until(desk, 0.5, silent, 60s);
        ASSERT_TRUE(silent(x)) << "the stems never replaced the track\n"
                               << slurp(desk.dir() / "stubs.log") << desk.app_log();
        ASSERT_EQ(stub_calls(desk, "python3").size(), 1u);
        const auto venv_calls = stub_calls(desk, "uv");
        ASSERT_EQ(venv_calls.size(), 2u) << "the environment is made and filled once";
        EXPECT_EQ(venv_calls[0]["args"][0], "venv");
        EXPECT_EQ(venv_calls[1]["args"][0], "pip");
        const auto session = saved_stems(desk, track);
        ASSERT_TRUE(session.is_array() && session.size() == 6) << session.dump();
        EXPECT_EQ(session[0]["key"], "vocals");
        // The default stems folder, under the home folder the app was given.
        const fs::path drums_file = session[1].value("filePath", "");
        EXPECT_EQ(drums_file.parent_path().parent_path().parent_path().parent_path(),
                  desk.home() / ".pellorin" / "stems")
            << drums_file;
        EXPECT_TRUE(fs::is_regular_file(drums_file)) << drums_file;
        EXPECT_FALSE(drums_muted(session));

        // Before muting, the drums stem's clicks are heard over the guitar's tone.
        press(desk, "space");
        x = record_sound(desk, 3.0);
        ASSERT_FALSE(x.empty()) << "no sound from the stems\n" << desk.app_log();
        EXPECT_NEAR(dominant_frequency(x, rate, 300, 1000), 440, 440 * 0.01);
        EXPECT_TRUE(has_clicks(x)) << "drum beats " << drum_beats(x);

        click(desk, *window, layout.drums);
        EXPECT_TRUE(wait_for([&] { return drums_muted(saved_stems(desk, track)); }, 20s))
            << "muting the drums was not saved: " << saved_stems(desk, track).dump();
        x = listen_until(desk, 2.0, tone_only);
        EXPECT_NEAR(dominant_frequency(x, rate, 300, 1000), 440, 440 * 0.01);
        EXPECT_FALSE(has_clicks(x)) << "clicks with the drums muted; drum beats " << drum_beats(x);
        EXPECT_TRUE(tone_only(x)) << "drum beats " << drum_beats(x) << ", rms " << rms(x);

        // How the card looks in stem mode with the drums muted, to know it again after the
        // restart.
        pointer_away(desk, *window);
        ASSERT_TRUE(wait_for(
            [&] {
                const std::string a = capture(desk, *window, layout.stems_card);
                std::this_thread::sleep_for(100ms);
                card_in_stem_mode = capture(desk, *window, layout.stems_card);
                return !a.empty() && a == card_in_stem_mode;
            },
            10s));

        ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
        ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
    }

    {
        auto app = start(desk, env);
        const auto window = desk.wait_window(30s);
        ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                            << desk.app_log();
        std::this_thread::sleep_for(1s);
        desk.xdotool({"windowfocus", "--sync", *window});
        ASSERT_TRUE(open_recent(desk, *window, layout)) << "the track did not load\n"
                                                        << desk.app_log();
        pointer_away(desk, *window);
        // Stem mode comes back by itself once its stems are loaded, drums muted as left.
        const bool back = wait_for(
            [&] { return capture(desk, *window, layout.stems_card) == card_in_stem_mode; }, 30s);
        if (!back) desk.keep_screenshot(*window, "stems-not-restored.png");
        ASSERT_TRUE(back) << "the Stems card never showed stem mode again\n" << desk.app_log();

        press(desk, "space");
        const auto x = record_sound(desk, 3.0);
        ASSERT_FALSE(x.empty()) << "no sound after reopening from Recent\n" << desk.app_log();
        EXPECT_TRUE(tone_only(x)) << "drum beats " << drum_beats(x) << ", rms " << rms(x)
                                  << ", frequency " << dominant_frequency(x, rate, 300, 1000);
        EXPECT_EQ(stub_calls(desk, "python3").size(), 1u) << "separated again instead of restored";
        EXPECT_EQ(stub_calls(desk, "uv").size(), 2u) << "the environment was set up again";

        ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
        ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
    }
}

TEST(StemModeEndToEnd, CancellingASeparationEndsItsScriptAndLeavesNothingBehind) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path track = desk.home() / "Music" / "tone-and-clicks.mp3";
    ASSERT_TRUE(make_track(track, std::string(tone) + "+" + clicks, 5));
    const StemsLayout layout = measure_stems_layout(track);
    for (const Spot& s :
         {layout.recent_link, layout.mute_instruments, layout.separate, layout.working_cancel})
        ASSERT_TRUE(s.found()) << "not drawn in the headless frames: " << layout.missing;
    auto env = stub_env(desk);
    // The script stops at 40 % until told to go on, which nobody does here.
    const fs::path hold = desk.dir() / "hold";
    fs::create_directories(hold);
    std::ofstream(hold / "setup").flush(); // the environment is set up without a stop
    env["PEL_STUB_HOLD_DIR"] = hold.string();
    std::ofstream(store(desk, "recent_files.json"))
        << nlohmann::json{{"recentFiles", {track.string()}}}.dump();

    auto app = start(desk, env);
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                        << desk.app_log();
    std::this_thread::sleep_for(1s);
    desk.xdotool({"windowfocus", "--sync", *window});
    ASSERT_TRUE(open_recent(desk, *window, layout)) << "the track did not load\n" << desk.app_log();
    // Nothing opens over where the running sheet's Cancel will be; this is how it looks bare.
    pointer_away(desk, *window);
    const Area cancel_area = around(layout.working_cancel, 90, 30);
    const std::string bare = capture(desk, *window, cancel_area);

    const Area sheet_button = around(layout.separate, 90, 30);
    const std::string no_sheet = capture(desk, *window, sheet_button);
    click(desk, *window, layout.mute_instruments);
    ASSERT_TRUE(wait_changed(desk, *window, sheet_button, no_sheet)) << "no Separate Stems sheet";
    click(desk, *window, layout.separate);
    ASSERT_TRUE(wait_for([&] { return fs::exists(hold / "working.reached"); }, 60s))
        << "the separation never got under way\n"
        << slurp(desk.dir() / "stubs.log") << desk.app_log();
    const auto scripts = stub_calls(desk, "python3");
    ASSERT_EQ(scripts.size(), 1u);
    const pid_t script = scripts[0].value("pid", -1);
    const fs::path output =
        pel::stems::output_directory(desk.home() / ".pellorin" / "stems", track);
    EXPECT_TRUE(fs::is_directory(output)) << output;
    ASSERT_TRUE(wait_changed(desk, *window, cancel_area, bare)) << "no running sheet";

    click(desk, *window, layout.working_cancel);
    // Killed and reaped: no such process any more, not even a zombie.
    EXPECT_TRUE(wait_for([&] { return ::kill(script, 0) != 0 && errno == ESRCH; }, 20s))
        << "the separation script " << script << " still runs after Cancel";
    EXPECT_TRUE(wait_for([&] { return capture(desk, *window, cancel_area) == bare; }, 20s))
        << "the sheet stayed open after the job ended";
    EXPECT_FALSE(fs::exists(output)) << "a cancelled run left its partial stems in " << output;
    EXPECT_TRUE(saved_stems(desk, track).is_null()) << saved_stems(desk, track).dump();

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
}

TEST(DownloadEndToEnd, AnOpenedAddressIsDownloadedAndPlays) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    // What the address "serves": a 660 Hz tone, so its sound tells it from anything else.
    const fs::path remote = desk.dir() / "remote" / "Night Song.mp3";
    ASSERT_TRUE(make_track(remote, "0.3*sin(2*PI*660*t)", 10));
    const StemsLayout layout = measure_stems_layout(remote);
    for (const Spot& s : {layout.open_from_url, layout.url_field, layout.download_and_open})
        ASSERT_TRUE(s.found()) << "not drawn in the headless frames: " << layout.missing;
    std::ofstream(desk.home() / ".config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    auto env = stub_env(desk);
    env["PEL_STUB_DOWNLOAD_FILE"] = remote.string();

    auto app = start(desk, env);
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                        << desk.app_log();
    std::this_thread::sleep_for(1s);
    desk.xdotool({"windowfocus", "--sync", *window});

    const Area button = around(layout.download_and_open, 120, 30);
    const std::string no_sheet = capture(desk, *window, button);
    click(desk, *window, layout.open_from_url);
    ASSERT_TRUE(wait_changed(desk, *window, button, no_sheet)) << "no Open from URL sheet";
    click(desk, *window, layout.url_field);
    desk.xdotool({"type", "--delay", "20", "  https://example.com/night-song  "});
    std::this_thread::sleep_for(300ms);
    const auto before = recent_identity(desk);
    click(desk, *window, layout.download_and_open);

    const fs::path downloaded = desk.home() / "Downloads" / "Night Song.mp3";
    ASSERT_TRUE(wait_for([&] { return recent_identity(desk) != before; }, 30s))
        << "the download was not opened\n"
        << slurp(desk.dir() / "stubs.log") << desk.app_log();
    EXPECT_TRUE(fs::is_regular_file(downloaded));
    const auto calls = stub_calls(desk, "yt-dlp");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"].back(), "https://example.com/night-song")
        << "the address is trimmed";
    const auto recent =
        nlohmann::json::parse(slurp(store(desk, "recent_files.json")), nullptr, false);
    EXPECT_EQ(recent.value("recentFiles", nlohmann::json::array()),
              nlohmann::json::array({downloaded.string()}));

    press(desk, "space");
    const auto x = record_sound(desk, 2.0);
    ASSERT_FALSE(x.empty()) << "no sound from the downloaded track\n" << desk.app_log();
    EXPECT_NEAR(dominant_frequency(x, rate, 300, 1000), 660, 660 * 0.01);

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
}

TEST(DownloadEndToEnd, AFailedDownloadShowsItsErrorAndOpensNothing) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path remote = desk.dir() / "remote" / "Night Song.mp3";
    ASSERT_TRUE(make_track(remote, "0.3*sin(2*PI*660*t)", 3));
    const StemsLayout layout = measure_stems_layout(remote);
    for (const Spot& s : {layout.open_from_url, layout.url_field, layout.download_and_open})
        ASSERT_TRUE(s.found()) << "not drawn in the headless frames: " << layout.missing;
    auto env = stub_env(desk);
    env["PEL_STUB_DOWNLOAD_FAIL"] = "Unsupported URL: https://example.com/nothing";

    auto app = start(desk, env);
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n"
                        << desk.app_log();
    std::this_thread::sleep_for(1s);
    desk.xdotool({"windowfocus", "--sync", *window});

    const Area button = around(layout.download_and_open, 120, 30);
    const std::string no_sheet = capture(desk, *window, button);
    click(desk, *window, layout.open_from_url);
    ASSERT_TRUE(wait_changed(desk, *window, button, no_sheet)) << "no Open from URL sheet";
    const Area sheet{300, 250, 600, 360};
    const auto before = capture(desk, *window, sheet);
    EXPECT_EQ(error_text_pixels(before), 0u);
    click(desk, *window, layout.url_field);
    desk.xdotool({"type", "--delay", "20", "https://example.com/nothing"});
    std::this_thread::sleep_for(300ms);
    click(desk, *window, layout.download_and_open);

    // The downloader's message in the error colour, once it has run.
    EXPECT_TRUE(
        wait_for([&] { return error_text_pixels(capture(desk, *window, sheet)) > 100; }, 30s))
        << "no error shown\n"
        << slurp(desk.dir() / "stubs.log") << desk.app_log();
    EXPECT_EQ(stub_calls(desk, "yt-dlp").size(), 1u);
    EXPECT_FALSE(fs::exists(store(desk, "recent_files.json"))) << "something was opened";

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    ASSERT_TRUE(app.wait_exit(20s)) << "the window did not close";
}

} // namespace
} // namespace pel::e2e
