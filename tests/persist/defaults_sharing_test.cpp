// Two running copies of the program on one store folder: every write merges with what the
// other wrote, so neither erases the other's saves.
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <pel/persist/defaults.hpp>
#include <pel/persist/defaults_json.hpp>
#include <pel/persist/recent_files.hpp>
#include <pel/persist/settings_store.hpp>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pel::Defaults;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

using pel::persist::set_json;

namespace {

TEST(SharedStore, TwoCopiesKeepEachOthersChanges) {
    TempDir dir;
    const auto path = dir / "store.json";
    write_file(path, R"({"gone":0,"kept":0,"shared":0})");
    auto a = Defaults::open(path);
    auto b = Defaults::open(path);

    set_json(a, "from a", 1);
    set_json(b, "from b", 2);
    EXPECT_EQ(read_file(path), R"({"from a":1,"from b":2,"gone":0,"kept":0,"shared":0})");
    // A write also brings the other copy's keys into memory.
    ASSERT_NE(pel::persist::find(b, "from a"), nullptr);
    EXPECT_EQ(*pel::persist::find(b, "from a"), 1);

    // A removal survives the other copy's next write, which still held the key.
    a.remove("gone");
    set_json(b, "kept", 5);
    EXPECT_EQ(read_file(path), R"({"from a":1,"from b":2,"kept":5,"shared":0})");
    EXPECT_EQ(pel::persist::find(b, "gone"), nullptr);

    // Both set one key: the later writer wins, and stays the winner when the earlier one
    // writes something else.
    set_json(a, "shared", "a");
    set_json(b, "shared", "b");
    set_json(a, "more", 1);
    EXPECT_EQ(read_file(path), R"({"from a":1,"from b":2,"kept":5,"more":1,"shared":"b"})");
    EXPECT_EQ(a.string("shared"), "b");

    // Removing many keys at once is merged the same way.
    b.remove_all(std::vector<std::string>{"from a", "from b"});
    set_json(a, "last", true);
    EXPECT_EQ(read_file(path), R"({"kept":5,"last":true,"more":1,"shared":"b"})");
}

TEST(SharedStore, AnUnchangedFileIsNotReadAgain) {
    // The file is changed behind the store's back in place with the same size. When its
    // identity still matches, the store trusts its memory; when the time moved, it reads.
    struct Case {
        const char* name;
        long long mtime_shift_ns;
        const char* expected;
    };
    const Case cases[] = {
        {"same identity", 0, R"({"a":1,"b":2})"},
        {"newer time", 1, R"({"a":7,"b":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "store.json";
        auto store = Defaults::open(path);
        set_json(store, "a", 1);
        const long long written = pel::test::mtime_ns(path);
        {
            std::FILE* f = std::fopen(path.c_str(), "r+");
            ASSERT_NE(f, nullptr);
            std::fputs(R"({"a":7})", f);
            std::fclose(f);
        }
        const long long t = written + c.mtime_shift_ns;
        const timespec times[2] = {{t / 1'000'000'000, t % 1'000'000'000},
                                   {t / 1'000'000'000, t % 1'000'000'000}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        set_json(store, "b", 2);
        EXPECT_EQ(read_file(path), c.expected);
    }
}

TEST(SharedStore, AVanishedFileIsWrittenAgainFromMemory) {
    TempDir dir;
    const auto path = dir / "store.json";
    auto store = Defaults::open(path);
    set_json(store, "a", 1);
    std::filesystem::remove(path);
    set_json(store, "b", 2);
    EXPECT_EQ(read_file(path), R"({"a":1,"b":2})");
}

TEST(SharedStore, TwoProcessesWritingAtOnceLoseNothing) {
    TempDir dir;
    const auto path = dir / "store.json";
    constexpr int keys_each = 80;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int id = 0; id < 2; ++id) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) > 0) { // returns 0 once the parent opens the gate
            }
            auto store = Defaults::open(path);
            for (int i = 0; i < keys_each; ++i)
                set_json(store, fmt::format("p{}.{:03}", id, i), i);
            _exit(store.write_error() ? 1 : 0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]); // both start now
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const auto text = read_file(path);
    ASSERT_TRUE(text);
    const auto parsed = json::parse(*text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << *text;
    EXPECT_EQ(parsed.size(), 2u * keys_each);
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < keys_each; ++i)
            EXPECT_EQ(parsed.value(fmt::format("p{}.{:03}", id, i), -1), i) << id << " " << i;
}

TEST(SharedStore, SettingsOfTwoTracksSavedByTwoCopiesBothSurvive) {
    TempDir dir;
    const auto file = dir / "settings.json";
    pel::SettingsStore a(Defaults::open(file));
    pel::SettingsStore b(Defaults::open(file));
    pel::FileSettings slow, fast;
    slow.speed = 50;
    fast.speed = 150;
    a.save(slow, "/music/one.mp3");
    b.save(fast, "/music/two.mp3");
    a.save(slow, "/music/one.mp3");

    pel::SettingsStore reopened(Defaults::open(file));
    EXPECT_EQ(reopened.load("/music/one.mp3"), slow);
    EXPECT_EQ(reopened.load("/music/two.mp3"), fast);
    EXPECT_EQ(a.load("/music/two.mp3"), fast);
}

TEST(SharedStore, RecentFilesOfTwoCopiesMergeIntoOneList) {
    TempDir dir;
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"})
        write_file(dir / name, "");
    const auto file = dir / "recent_files.json";
    pel::RecentFilesStore a(Defaults::open(file));
    pel::RecentFilesStore b(Defaults::open(file));
    a.push(dir / "one.mp3");
    b.push(dir / "two.mp3");
    a.push(dir / "three.mp3");
    const std::vector<fs::path> expected{dir / "three.mp3", dir / "two.mp3", dir / "one.mp3"};
    EXPECT_EQ(b.all(), expected);
    EXPECT_EQ(pel::RecentFilesStore(Defaults::open(file)).all(), expected);
}

} // namespace
