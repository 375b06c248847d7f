// Store files that cannot be read are kept aside, never written over; failed writes say why.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <pel/persist/defaults.hpp>
#include <pel/persist/defaults_json.hpp>

#include "child_process.hpp"
#include "strict.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using pel::Defaults;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using pel::persist::set_json;

namespace {

// Sorted names of every entry directly in `dir`, including the lock file and any set-aside copies,
// so a test can compare the whole folder exactly.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Names of the set-aside copies of `name` in `dir`, sorted.
std::vector<std::string> kept_copies(const fs::path& dir, const std::string& name) {
    std::vector<std::string> out;
    for (auto& n : listing(dir))
        if (n.starts_with(name + ".unreadable-")) out.push_back(n);
    return out;
}

// True when `copy` is `name` followed by ".unreadable-", eight digits, "T", six digits, "Z" and an
// optional "-N" counter. For example, "store.json.unreadable-20000101T000000Z-2" matches, but
// "store.json.unreadable-notes.txt" does not.
bool is_copy_name(const std::string& name, const std::string& copy) {
    static const std::regex stamp(R"(\.unreadable-\d{8}T\d{6}Z(-\d+)?)");
    return copy.starts_with(name) && std::regex_match(copy.substr(name.size()), stamp);
}

// The exact stderr line expected when a store is set aside; tests compare it byte for byte.
std::string notice(const std::string& name, const std::string& copy) {
    return fmt::format("pellorin: {} could not be read; kept it as {}\n", name, copy);
}

// Files that parse as a JSON object, and files that do not exist or are empty, must never produce
// a copy or a notice. After the writes the folder must hold only the store and its lock.
TEST(UnreadableStore, ReadableMissingAndEmptyFilesAreNeverSetAside) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        const char* written;
    };
    const Case cases[] = {
        {"missing", std::nullopt, R"({"k":1})"},
        {"empty", "", R"({"k":1})"},
        {"empty object", "{}", R"({"k":1})"},
        {"laid out object", "{\n  \"a\": [1, 2],\n  \"k\": 0\n}\n", R"({"a":[1,2],"k":1})"},
    };
    // The laid-out case also shows that the file is rewritten compact with only "k" changed: "k":
    // 0 becomes "k":1 and "a" keeps its array.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "store.json";
        if (c.content) write_file(path, *c.content);
        CaptureStderr();
        auto store = Defaults::open(path);
        set_json(store, "k", 1);
        // Writing the same value a second time checks that the repeat also sets nothing aside and
        // prints nothing.
        set_json(store, "k", 1);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(read_file(path), c.written);
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"store.json", "store.json.lock"}));
    }
}

TEST(UnreadableStore, IsKeptAsideOnceBeforeTheFirstWriteAndSaidSo) {
    // Each entry is something the store cannot load: truncated JSON, JSON that is not an object,
    // whitespace only, and raw bytes that do not parse as a store.
    const std::string damaged[] = {
        R"({"settings./a.mp3":[123,34)", "[]", R"("text")", " \n", "{\"a\":\"\xff\"}", "\x01\x02",
    };
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        const auto path = dir / "store.json";
        write_file(path, bytes);

        CaptureStderr();
        auto store = Defaults::open(path);
        // The damaged file opens as an empty store, but it is only set aside once the first write
        // is about to replace it.
        EXPECT_TRUE(store.empty());
        EXPECT_EQ(read_file(path), bytes); // loading alone moves nothing
        set_json(store, "a", 1);
        const std::string said = GetCapturedStderr();

        const auto copies = kept_copies(dir.path(), "store.json");
        // Exactly one copy is made, it holds the original bytes unchanged, and the notice names
        // that very copy.
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(is_copy_name("store.json", copies[0])) << copies[0];
        EXPECT_EQ(read_file(dir / copies[0]), bytes);
        EXPECT_EQ(said, notice("store.json", copies[0]));
        EXPECT_EQ(read_file(path), R"({"a":1})");

        // The file is ours now: later writes keep nothing more aside and say nothing.
        CaptureStderr();
        set_json(store, "b", 2);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(kept_copies(dir.path(), "store.json"), copies);
    }
}

// Here the content is fine, but the file has mode 0 and cannot be opened at all. The folder gets
// mode 0777 so that the unprivileged child can still create the copy and the new file in it.
TEST(UnreadableStore, AFileWithoutReadPermissionIsKeptAside) {
    TempDir dir;
    const auto path = dir / "stem_settings.json";
    write_file(path, R"({"stemsDirectory":"/music/stems"})");
    ::chmod(path.c_str(), 0);
    ::chmod(dir.path().c_str(), 0777);

    // Root reads anything, so the reading is done as an ordinary user.
    CaptureStderr();
    const auto report = pel::test::run_in_child(
        [&]() -> std::string {
            // The child drops to uid and gid 65534 so that the mode-0 file really cannot be read.
            // If that fails, or the folder is not writable for that user, the reason is returned
            // and the parent hands it to PEL_SKIP_OR_FAIL.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return "cannot drop root";
            if (::access(dir.path().c_str(), W_OK | X_OK) != 0) return "folder out of reach";
            return {};
        },
        [&] {
            auto store = Defaults::open(path);
            const bool empty = store.empty();
            set_json(store, "stemsDirectory", "/elsewhere");
            // Findings come back to the parent as key=value lines; "error" is empty when the write
            // succeeded.
            return fmt::format("empty={}\nerror={}\n", empty, store.write_error().value_or(""));
        });
    const std::string said = GetCapturedStderr();
    if (report.unavailable) PEL_SKIP_OR_FAIL(*report.unavailable);
    EXPECT_EQ(report.findings.at("empty"), "true");
    EXPECT_EQ(report.findings.at("error"), "");
    const auto copies = kept_copies(dir.path(), "stem_settings.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(said, notice("stem_settings.json", copies[0]));
    ::chmod((dir / copies[0]).c_str(), 0600); // the copy keeps the file's own permissions
    EXPECT_EQ(read_file(dir / copies[0]), R"({"stemsDirectory":"/music/stems"})");
    EXPECT_EQ(read_file(path), R"({"stemsDirectory":"/elsewhere"})");
}

// The store writes once, then another program truncates the file. The next write reads the file
// again, sees it is broken, sets it aside, and writes only what memory holds: "a" and "c", never
// the half-written "b".
TEST(UnreadableStore, AFileDamagedWhileRunningIsKeptAsideAndMemoryWritten) {
    TempDir dir;
    const auto path = dir / "store.json";
    auto store = Defaults::open(path);
    set_json(store, "a", 1);
    write_file(path, "{\"a\":1,\"b\""); // another program broke it

    CaptureStderr();
    set_json(store, "c", 3);
    const std::string said = GetCapturedStderr();
    const auto copies = kept_copies(dir.path(), "store.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(said, notice("store.json", copies[0]));
    EXPECT_EQ(read_file(dir / copies[0]), "{\"a\":1,\"b\"");
    EXPECT_EQ(read_file(path), R"({"a":1,"c":3})");
}

// Five old copies exist before two new ones are made. Counters compare as numbers, so "-10" is
// newer than "-9" and "-2". The newest three are "-10" and the two new copies; the rest are
// deleted. Names with another prefix, or without a stamp, are left alone.
TEST(UnreadableStore, OnlyTheThreeNewestCopiesOfAStoreAreKept) {
    TempDir dir;
    const std::vector<std::string> old_copies{
        "store.json.unreadable-19991231T235959Z", "store.json.unreadable-20000101T000000Z",
        "store.json.unreadable-20000101T000000Z-2", "store.json.unreadable-20000101T000000Z-9",
        "store.json.unreadable-20000101T000000Z-10"};
    const std::vector<std::string> others{"other.json.unreadable-19990101T000000Z",
                                          "store.json.unreadable-notes.txt",
                                          "xstore.json.unreadable-19990101T000000Z"};
    for (const auto& n : old_copies)
        write_file(dir / n, "old");
    for (const auto& n : others)
        write_file(dir / n, "other");

    // Two damaged versions in a row, likely within one second: the second must not
    // replace the first.
    std::vector<std::string> made;
    // Each round puts new damaged bytes in the store, opens a fresh store and writes once, so each
    // round sets aside one copy. The copy is found by its content.
    for (const char* bytes : {"first", "second"}) {
        write_file(dir / "store.json", bytes);
        CaptureStderr();
        {
            auto store = Defaults::open(dir / "store.json");
            set_json(store, "a", 1);
        }
        GetCapturedStderr();
        for (const auto& n : kept_copies(dir.path(), "store.json"))
            if (read_file(dir / n) == bytes) made.push_back(n);
    }
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0], made[1]);
    // When both stamps fall in the same second, the second copy gets the counter "-2" instead of
    // overwriting the first.
    if (made[1].starts_with(made[0])) {
        EXPECT_EQ(made[1], made[0] + "-2");
    }

    auto expected = others;
    expected.insert(expected.end(),
                    {"store.json", "store.json.lock", "store.json.unreadable-20000101T000000Z-10",
                     made[0], made[1]});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(dir.path()), expected);
}

// Failed writes.

TEST(WriteError, ReadOnlyAndFullFileSystems) {
    // Each case breaks the child's 64k tmpfs after a first good write (`fault`) and then repairs
    // it (`mend`). `error` is the message that write_error must report.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fault, mend;
        const char* error;
    };
    // Remounts the child's private tmpfs with the given flags and keeps its 64k size; flags 0 make
    // a read-only mount writable again.
    auto remount = [](unsigned long flags) {
        return [flags](const fs::path& dir) {
            ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | flags, "size=64k");
        };
    };
    const Case cases[] = {
        {"read-only", remount(MS_RDONLY), remount(0), "Read-only file system"},
        {"full",
         [](const fs::path& dir) {
             // Writes 4096-byte blocks until a write fails, so the tmpfs has no room left for the
             // store's next write.
             const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             const std::string block(4096, 'f');
             while (::write(fd, block.data(), block.size()) > 0) {
             }
             ::close(fd);
         },
         [](const fs::path& dir) { fs::remove(dir / "filler"); }, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "settings.json";
        // The exact file text that the first write must produce; the failed write must leave it
        // byte-identical.
        const std::string old_text = R"({"settings./a.mp3":")" + std::string(2000, 'a') + "\"}";
        // The child gets its own mount namespace with a tmpfs on the temp folder, so remounting
        // and filling it affect no other process.
        const auto report = pel::test::run_in_child(
            [&] { return pel::test::private_tmpfs(dir.path(), "size=64k"); },
            [&] {
                auto store = Defaults::open(path);
                set_json(store, "settings./a.mp3", std::string(2000, 'a'));
                // first_ok confirms that the write before the fault succeeded and produced the
                // expected text.
                const bool first_ok = !store.write_error() && read_file(path) == old_text;
                c.fault(dir.path());
                set_json(store, "settings./b.mp3", "b");
                const auto names = listing(dir.path());
                // After the failed write, no dot-prefixed temporary file and no set-aside copy may
                // be left in the folder.
                const bool no_temp = std::none_of(names.begin(), names.end(), [](const auto& n) {
                    return n.starts_with(".") || n.find(".unreadable-") != std::string::npos;
                });
                std::string out = fmt::format(
                    "first_ok={}\nerror={}\nold_intact={}\nin_memory={}\nno_temp={}\n", first_ok,
                    store.write_error().value_or(""), read_file(path) == old_text,
                    store.string("settings./b.mp3") == "b", no_temp);
                // After the repair, one more write must carry the failed "b" along with "c".
                c.mend(dir.path());
                set_json(store, "settings./c.mp3", "c");
                return out + fmt::format("mended_error={}\nmended={}\n",
                                         store.write_error().value_or(""),
                                         read_file(path).value_or(""));
            });
        if (report.unavailable) PEL_SKIP_OR_FAIL(*report.unavailable);
        const auto& f = report.findings;
        EXPECT_EQ(f.at("first_ok"), "true");
        EXPECT_EQ(f.at("error"), c.error);
        EXPECT_EQ(f.at("old_intact"), "true");
        EXPECT_EQ(f.at("in_memory"), "true");
        EXPECT_EQ(f.at("no_temp"), "true");
        // The change that failed is written with the next one.
        EXPECT_EQ(f.at("mended_error"), "");
        EXPECT_EQ(f.at("mended"), R"({"settings./a.mp3":")" + std::string(2000, 'a') +
                                      R"(","settings./b.mp3":"b","settings./c.mp3":"c"})");
    }
}

} // namespace
