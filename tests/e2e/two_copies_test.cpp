// Two running copies of the app share one store folder: each one's saves survive the other's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <pel/core/file_settings.hpp>

#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

// Checks that two running copies of the app, sharing one settings.json, each keep their own saved
// entries. The test makes two tone files. It starts a copy that opens the first file from its
// recent list and raises the speed. It then starts a second copy on the other file and raises its
// pitch, and has the first copy save once more. Both windows are closed, and the test reads the
// file back, expecting both edits. A parse that fails yields a discarded value rather than
// throwing, so `stored` treats it like an empty store.
nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str(), nullptr, false);
}

// Each track's settings sit under "settings." plus its path, as an array of integers, one per
// character. They are joined back into text before FileSettings parses them, and nullopt comes
// back for a non-object document or a missing or non-array entry.
std::optional<FileSettings> stored(const nlohmann::json& doc, const fs::path& track) {
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find("settings." + track.string());
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    std::string text;
    for (const auto& b : *it) text += static_cast<char>(b.get<int>());
    return FileSettings::from_json(text);
}

// Replaces the whole recent list, so the given track becomes the first recent link of the copy
// started next.
void write_recent(const fs::path& config, const std::vector<fs::path>& tracks) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : tracks) list.push_back(t.string());
    std::ofstream(config / "recent_files.json") << nlohmann::json{{"recentFiles", list}}.dump();
}

struct Copy {
    Spawned app;
    std::string window;
};

TEST(EndToEnd, TwoRunningCopiesKeepEachOthersSaves) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path config = desk.home() / ".config" / "pellorin";
    fs::create_directories(config);
    const fs::path one = desk.home() / "one.wav";
    const fs::path two = desk.home() / "two.wav";
    for (const auto& t : {one, two})
        ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                       "sine=frequency=330:duration=4", "-ac", "2", t.string()})
                      .exit_code,
                  0);

    const auto key = [&](const Copy& c, const std::string& keys, int times) {
        desk.xdotool({"windowfocus", "--sync", c.window});
        for (int i = 0; i < times; ++i) {
            desk.xdotool({"key", "--clearmodifiers", keys});
            std::this_thread::sleep_for(60ms);
        }
        std::this_thread::sleep_for(800ms); // past the 300 ms save delay
    };
    // Opens the first recent file of a freshly started copy.
    const auto start = [&](const fs::path& track, const std::string& other_than) -> Copy {
        write_recent(config, {track});
        Copy c{desk.start_app(PEL_APP_BINARY), {}};
        // The first copy's window is passed here so that its already open window is not taken for
        // the new one.
        const auto window = desk.wait_window(30s, other_than);
        if (!window) return c;
        c.window = *window;
        std::this_thread::sleep_for(1s);
        desk.xdotool({"windowfocus", "--sync", c.window});
        desk.xdotool({"mousemove", "--window", c.window, PEL_RECENT_LINK_X, PEL_RECENT_LINK_Y,
                      "click", "1"});
        // Loaded once the title names the file: keys pressed before that would be undone by
        // the saved settings the load brings back.
        const std::string title = "Pellorin \xE2\x80\x94 " + track.filename().string();
        // A match only counts at position 0, so the title must begin with the app name and file.
        // The result of the wait is not checked; a copy that never loads fails the asserts at the
        // end instead.
        wait_for([&] { return desk.xdotool({"getwindowname", c.window}).out.find(title) == 0; },
                 30s);
        return c;
    };

    Copy a = start(one, {});
    ASSERT_FALSE(a.window.empty()) << "no window for the first copy\n" << desk.app_log();
    // Each Up adds 5 %: 100 + 2 × 5 = 110, and the later single press gives 115.
    key(a, "Up", 2); // 110 %
    ASSERT_TRUE(stored(read_json(config / "settings.json"), one)) << desk.app_log();

    Copy b = start(two, a.window);
    ASSERT_FALSE(b.window.empty()) << "no window for the second copy\n" << desk.app_log();
    key(b, "ctrl+Up", 3); // +3 semitones
    // The first copy saves again after the second one did.
    key(a, "Up", 1); // 115 %

    // Each copy is asked to close through X11 and must exit within 20 s, so the file read below
    // holds their final writes.
    for (Copy* c : {&a, &b}) {
        ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(c->window)));
        ASSERT_TRUE(c->app.wait_exit(20s)) << "a window did not close\n" << desk.app_log();
    }

    const auto doc = read_json(config / "settings.json");
    const auto first = stored(doc, one);
    const auto second = stored(doc, two);
    ASSERT_TRUE(first) << doc.dump() << "\n" << desk.app_log();
    ASSERT_TRUE(second) << doc.dump() << "\n" << desk.app_log();
    // If either copy had written its whole file over the other's save, one of these entries would
    // be missing or would hold an older value.
    EXPECT_EQ(first->speed, 115);
    EXPECT_EQ(first->pitch, 0);
    EXPECT_EQ(second->speed, 100);
    EXPECT_EQ(second->pitch, 300);
}

} // namespace
} // namespace pel::e2e
