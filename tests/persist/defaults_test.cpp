/*
 * Tests for the JSON file behind Defaults: what loads as an empty store, how each write replaces
 * the whole file (compact, keys in byte order, through a temporary file that leaves only the file
 * and its .lock), typed reads, and failed or interrupted writes. The last tests cover where the
 * store's folder is chosen. Each test works in its own TempDir. set_json, set_data and remove
 * write straight away, so reading the file right after a call shows that call's result. Tests that
 * need a size limit or a crash run in a forked child, and the parent checks its exit status.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <pel/persist/defaults.hpp>
#include <pel/persist/defaults_json.hpp>

#include "temp_dir.hpp"

using nlohmann::json;
using pel::Defaults;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

using pel::persist::set_json;

namespace {

// Sorted entry names of `dir`, used to compare the whole folder including the lock file.
std::vector<std::string> folder_listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every case loads as an empty store and the first write replaces the file with only the new key.
// The cases range from no file, through parse errors, to valid JSON that is not an object.
TEST(Defaults, UnreadableFilesLoadEmptyAndTheFirstWriteReplacesThem) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // nothing: no file at all
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"array", "[]"},
        {"string", R"("text")"},
        {"number", "5"},
        {"null", "null"},
        {"truncated object", R"({"a":1)"},
        {"trailing garbage", R"({"a":1} x)"},
        {"comment", "{/* c */}"},
        {"invalid UTF-8 in a string", "{\"a\":\"\xff\"}"},
        {"array of objects", R"([{"a":1}])"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "store.json";
        if (c.content) write_file(path, *c.content);
        auto store = Defaults::open(path);
        EXPECT_TRUE(store.empty()) << c.name;
        set_json(store, "b", 1);
        EXPECT_EQ(read_file(path), R"({"b":1})") << c.name;
    }
}

TEST(Defaults, AnyLayoutReadsAndIsWrittenBackCompactInKeyByteOrder) {
    TempDir dir;
    const auto path = dir / "store.json";
    // Hand-written: spaces and line breaks, keys out of order, a key given twice, escapes,
    // nested objects out of order, every number kind.
    write_file(
        path,
        "\n{ \"z\" : [ 1 , 2 ] ,\r\n\t\"\\u00e9t\\u00e9\": \"caf\\u00e9 \\\"q\\\" \\/ \\u0001\",\n"
        "  \"a\": {\"y\": true, \"b\": null, \"x\": {\"d\": 1, \"c\": 2}},\n"
        "  \"B\": -7, \"dup\": \"first\", \"big\": 18446744073709551615,\n"
        "  \"f\": [1.0, 0.1, -0.0, 1e300, 2.5E-3, 100], \"dup\": \"last\",\n"
        "  \"a.b\": false, \"nested\": [[1, 2], [], {\"k\": [3]}]\n}\n");
    auto store = Defaults::open(path);
    EXPECT_EQ(store.string("dup"), "last");

    set_json(store, "m", json::array({1, "two", 3.0}));
    EXPECT_EQ(read_file(path),
              R"({"B":-7,"a":{"b":null,"x":{"c":2,"d":1},"y":true},"a.b":false,)"
              R"("big":18446744073709551615,"dup":"last","f":[1.0,0.1,-0.0,1e+300,0.0025,100],)"
              R"("m":[1,"two",3.0],"nested":[[1,2],[],{"k":[3]}],"z":[1,2],)"
              "\"\xC3\xA9t\xC3\xA9\":\"caf\xC3\xA9 \\\"q\\\" / \\u0001\"}");

    // What was written reads back to the same bytes.
    auto again = Defaults::open(path);
    // serialize() on a freshly loaded store equals the file, so a second rewrite changes nothing.
    EXPECT_EQ(again.serialize(), read_file(path));
}

// The first write also reorders the file, so {"c":3,"a":1} plus "b" comes out as a, b, c.
TEST(Defaults, SetJsonReplacesOneEntryAndKeepsTheOthers) {
    TempDir dir;
    const auto path = dir / "store.json";
    write_file(path, R"({"c":3,"a":1})");
    auto store = Defaults::open(path);
    set_json(store, "b", "x");
    EXPECT_EQ(read_file(path), R"({"a":1,"b":"x","c":3})");
    set_json(store, "a", json::object({{"k", 2}}));
    EXPECT_EQ(read_file(path), R"({"a":{"k":2},"b":"x","c":3})");
}

// set_data stores bytes as a JSON array of numbers: "{}" becomes [123,125], and it reads back the
// same from memory and from a reopened store.
TEST(Defaults, ByteStrings) {
    TempDir dir;
    const auto path = dir / "store.json";
    auto store = Defaults::open(path);
    store.set_data("k", std::string_view("{}"));
    EXPECT_EQ(read_file(path), R"({"k":[123,125]})");
    EXPECT_EQ(store.data("k"), (std::vector<std::uint8_t>{123, 125}));
    EXPECT_EQ(Defaults::open(path).data("k"), (std::vector<std::uint8_t>{123, 125}));

    // An empty byte string is stored as [], which reads back both as empty bytes and as an empty
    // string array.
    store.set_data("e", std::string_view(""));
    EXPECT_EQ(read_file(path), R"({"e":[],"k":[123,125]})");
    EXPECT_EQ(store.data("e"), std::vector<std::uint8_t>{});
    EXPECT_EQ(store.string_array("e"), std::vector<std::string>{});

    // Integers the program itself stored (signed JSON integers) are bytes too.
    set_json(store, "ints", json::array({json(std::int64_t{0}), json(std::int64_t{255})}));
    EXPECT_EQ(store.data("ints"), (std::vector<std::uint8_t>{0, 255}));
}

// Typed reads succeed only on the exact shape they need. data needs every element to be an integer
// from 0 to 255, so 256, -1, 1.5, 2.0 and strings all fail. string needs a JSON string, and
// string_array needs only strings. An empty array counts as both empty bytes and an empty string
// list.
TEST(Defaults, TypedReadsOfHandWrittenValues) {
    TempDir dir;
    const auto path = dir / "store.json";
    write_file(path, R"({
        "bytes": [0, 1, 255], "empty": [], "over": [1, 256], "negative": [-1, 2],
        "fraction": [1.5], "whole float": [2.0], "text in bytes": [1, "a"], "nested": [[1]],
        "object": {"a": 1}, "number": 12, "str": "hello", "strs": ["a", "b"],
        "mixed strs": ["a", 1], "null": null
    })");
    const auto store = Defaults::open(path);
    struct Case {
        const char* key;
        std::optional<std::vector<std::uint8_t>> data;
        std::optional<std::string> string;
        std::optional<std::vector<std::string>> strings;
    };
    using Bytes = std::vector<std::uint8_t>;
    using Strs = std::vector<std::string>;
    const Case cases[] = {
        {"bytes", Bytes{0, 1, 255}, {}, {}},
        {"empty", Bytes{}, {}, Strs{}},
        {"over", {}, {}, {}},
        {"negative", {}, {}, {}},
        {"fraction", {}, {}, {}},
        {"whole float", {}, {}, {}},
        {"text in bytes", {}, {}, {}},
        {"nested", {}, {}, {}},
        {"object", {}, {}, {}},
        {"number", {}, {}, {}},
        {"str", {}, "hello", {}},
        {"strs", {}, {}, Strs{"a", "b"}},
        {"mixed strs", {}, {}, {}},
        {"null", {}, {}, {}},
        {"absent", {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.data(c.key), c.data) << c.key;
        // data_size agrees with data: it is present exactly when data is, and then equals its
        // length.
        EXPECT_EQ(store.data_size(c.key), c.data ? std::optional(c.data->size()) : std::nullopt)
            << c.key;
        EXPECT_EQ(store.string(c.key), c.string) << c.key;
        EXPECT_EQ(store.string_array(c.key), c.strings) << c.key;
    }
    // Arrays that start like byte strings and turn out not to be are kept whole.
    EXPECT_EQ(store.serialize(),
              R"({"bytes":[0,1,255],"empty":[],"fraction":[1.5],"mixed strs":["a",1],)"
              R"("negative":[-1,2],"nested":[[1]],"null":null,"number":12,"object":{"a":1},)"
              R"("over":[1,256],"str":"hello","strs":["a","b"],"text in bytes":[1,"a"],)"
              R"("whole float":[2.0]})");
}

// The file gets a fixed old time so that any rewrite shows as a changed time. Removing an absent
// key must leave both the time and the original spacing untouched.
TEST(Defaults, RemoveWritesOnlyWhenSomethingWasRemoved) {
    TempDir dir;
    const auto path = dir / "store.json";
    write_file(path, R"({ "a": 1, "b": 2 })");
    pel::test::set_mtime(path, 1'000'000'000.0);
    const auto before = pel::test::mtime_ns(path);

    auto store = Defaults::open(path);
    store.remove("absent");
    EXPECT_EQ(pel::test::mtime_ns(path), before);
    EXPECT_EQ(read_file(path), R"({ "a": 1, "b": 2 })");

    store.remove("a");
    EXPECT_NE(pel::test::mtime_ns(path), before);
    EXPECT_EQ(read_file(path), R"({"b":2})");
}

// The missing parent folders x and y are created on the first write.
TEST(Defaults, CreatesMissingParentFoldersWhenWriting) {
    TempDir dir;
    const auto path = dir / "x" / "y" / "store.json";
    auto store = Defaults::open(path);
    set_json(store, "a", true);
    EXPECT_EQ(read_file(path), R"({"a":true})");
}

// Five writes and a removal leave only the store and its lock, so each write's temporary file is
// renamed away or removed.
TEST(Defaults, AWriteLeavesNoTemporaryFileBehind) {
    TempDir dir;
    auto store = Defaults::open(dir / "store.json");
    for (int i = 0; i < 5; ++i)
        set_json(store, fmt::format("k{}", i), i);
    store.remove("k0");
    EXPECT_EQ(folder_listing(dir.path()),
              (std::vector<std::string>{"store.json", "store.json.lock"}));
}

// A regular file stands where the store's folder should be, so the write fails. The value stays in
// memory and write_error reports the failure.
TEST(Defaults, AFailedWriteKeepsTheFileAndTheMemory) {
    TempDir dir;
    const auto blocker = dir / "file";
    write_file(blocker, "not a folder");
    // The parent "folder" is a regular file: neither it nor a temporary file can be created.
    auto store = Defaults::open(blocker / "store.json");
    // No write has been tried yet, so there is no error.
    EXPECT_EQ(store.write_error(), std::nullopt);
    set_json(store, "a", 1);
    ASSERT_NE(pel::persist::find(store, "a"), nullptr);
    EXPECT_EQ(*pel::persist::find(store, "a"), 1);
    EXPECT_EQ(read_file(blocker), "not a folder");
    EXPECT_EQ(store.write_error(), "Not a directory");

    // Once the way is clear the next write succeeds, takes the failed change along, even
    // over what another copy wrote meanwhile, and forgets the error.
    std::filesystem::remove(blocker);
    {
        // Another store writes "other" while the first one holds a failed change. The first
        // store's next write merges both and clears its error.
        auto other = Defaults::open(blocker / "store.json");
        set_json(other, "other", 3);
    }
    set_json(store, "b", 2);
    EXPECT_EQ(store.write_error(), std::nullopt);
    EXPECT_EQ(read_file(blocker / "store.json"), R"({"a":1,"b":2,"other":3})");
}

// Runs `body` in a child whose files may not grow beyond `limit` bytes, so a write fails
// part-way. With `crash`, going over the limit kills the child (SIGXFSZ) mid-write;
// otherwise the write reports EFBIG and the store has to clean up itself.
int run_with_file_size_limit(rlim_t limit, bool crash, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Core dumps are disabled so that a SIGXFSZ death leaves no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // With SIGXFSZ ignored, an oversized write fails with EFBIG instead of killing the child.
        std::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
        const rlimit small{limit, limit};
        // The limit applies to every file the child writes, including the store's temporary file.
        setrlimit(RLIMIT_FSIZE, &small);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The 100,000-byte value cannot fit under the 4096-byte limit, so the write fails in the child.
// The old file must stay byte-identical, no temporary file may remain, and both earlier keys must
// still load.
TEST(Defaults, AWriteThatFailsHalfWayKeepsThePreviousFileWhole) {
    TempDir dir;
    const auto path = dir / "settings.json";
    {
        auto store = Defaults::open(path);
        set_json(store, "settings./a.mp3", json::binary({1, 2, 3}));
        set_json(store, "settings./b.mp3", "kept");
    }
    const auto before = read_file(path);
    ASSERT_TRUE(before);

    const int status = run_with_file_size_limit(4096, false, [&] {
        auto store = Defaults::open(path);
        store.set_data("settings./big.mp3", std::string(100'000, 'x'));
        // The failed write must not have touched the old file.
        _exit(read_file(path) == before ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(folder_listing(dir.path()),
              (std::vector<std::string>{"settings.json", "settings.json.lock"}));
    const auto reloaded = Defaults::open(path);
    EXPECT_EQ(reloaded.string("settings./b.mp3"), "kept");
    EXPECT_EQ(reloaded.data("settings./a.mp3"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Here the child is killed in the middle of the write, so its temporary file survives. The folder
// holds three entries (the file, the lock and the temporary) until the next open removes the
// temporary.
TEST(Defaults, ACrashInTheMiddleOfAWriteKeepsThePreviousFileWhole) {
    TempDir dir;
    const auto path = dir / "recent_files.json";
    {
        auto store = Defaults::open(path);
        set_json(store, "recentFiles", json::array({"/music/a.mp3", "/music/b.mp3"}));
    }
    const auto before = read_file(path);

    // The same 4096-byte limit as above, but with `crash` set the oversized write ends the child
    // with SIGXFSZ.
    const int status = run_with_file_size_limit(4096, true, [&] {
        auto store = Defaults::open(path);
        set_json(store, "recentFiles", json::array({std::string(100'000, 'y')}));
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(folder_listing(dir.path()).size(), 3u); // the dead writer's temporary file
    EXPECT_EQ(Defaults::open(path).string_array("recentFiles"),
              (std::vector<std::string>{"/music/a.mp3", "/music/b.mp3"}));
    // Opening the store cleared the leftover away.
    EXPECT_EQ(folder_listing(dir.path()),
              (std::vector<std::string>{"recent_files.json", "recent_files.json.lock"}));
}

// Only temporary files of store.json that were left by a writer that no longer runs are removed.
// The test expects no process to have pid 2147483646, so that leftover goes. The current process's
// own temporary file, one whose pid part is not a number, and another store's temporary file all
// stay.
TEST(Defaults, OnlyTemporaryFilesOfDeadWritersAreCleared) {
    TempDir dir;
    const std::string live = fmt::format(".store.json.tmp-{}-0", getpid());
    const std::vector<std::string> kept{".other.json.tmp-2147483646-0", ".store.json.tmp-x-1", live,
                                        "store.json"};
    for (const auto& name : kept)
        write_file(dir / name, "{}");
    write_file(dir / ".store.json.tmp-2147483646-3", "{\"half");
    Defaults::open(dir / "store.json");
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_listing(dir.path()), expected);
}

// The write goes through the symlink into the real file; the link stays a link and the real file
// keeps mode 0600.
TEST(Defaults, ReplacingKeepsPermissionsAndSymbolicLinks) {
    TempDir dir;
    std::filesystem::create_directory(dir / "dotfiles");
    const auto real = dir / "dotfiles" / "settings.json";
    write_file(real, R"({"a":1})");
    chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, dir / "settings.json");

    auto store = Defaults::open(dir / "settings.json");
    EXPECT_EQ(pel::persist::find(store, "a")->get<int>(), 1);
    set_json(store, "b", 2);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.json"));
    EXPECT_EQ(read_file(real), R"({"a":1,"b":2})");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A key and a value with invalid UTF-8 still produce a file that parses. The earlier key survives
// and the bad bytes read back replaced.
TEST(Defaults, InvalidUtf8FromTheProgramCannotCorruptTheFile) {
    TempDir dir;
    const auto path = dir / "store.json";
    auto store = Defaults::open(path);
    set_json(store, "keep", 1);
    set_json(store, "dir\xFF", "/music/\xC3(");
    const auto reread = Defaults::open(path);
    EXPECT_EQ(pel::persist::find(reread, "keep")->get<int>(), 1);
    EXPECT_EQ(reread.string("dir\xEF\xBF\xBD"), "/music/\xEF\xBF\xBD(");
}

// 200,000 levels of nested arrays must load and be written back unchanged without the parser or
// writer running out of stack.
TEST(Defaults, DeeplyNestedValuesRoundTripWithoutRecursion) {
    TempDir dir;
    const auto path = dir / "store.json";
    const std::size_t depth = 200'000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    write_file(path, "{\"deep\":" + nested + "}");
    auto store = Defaults::open(path);
    set_json(store, "a", 1);
    EXPECT_EQ(read_file(path), "{\"a\":1,\"deep\":" + nested + "}");
}

// folder_for uses XDG_CONFIG_HOME only when it is absolute, and otherwise HOME/.config. Without
// HOME the result is "." even when an absolute XDG path is given.
TEST(DefaultsFolder, Rule) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"", "/home/u", "/home/u/.config/pellorin"},
        {"/cfg", "/home/u", "/cfg/pellorin"},
        {"relative/cfg", "/home/u", "/home/u/.config/pellorin"},
        {"/cfg", "", "."},
        {"", "", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Defaults::folder_for(c.xdg, c.home), std::filesystem::path(c.expected))
            << c.xdg << " | " << c.home;
}

// Restores an environment variable when it goes out of scope: sets its old value back, or unsets
// it if it was absent before.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// prod_named creates the config folder before any write and reads the environment on each call, so
// setting XDG_CONFIG_HOME between calls switches to the other folder.
TEST(DefaultsFolder, ProdNamedUsesTheConfigFolderAndCreatesIt) {
    EnvGuard home("HOME"), xdg("XDG_CONFIG_HOME");
    TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);

    unsetenv("XDG_CONFIG_HOME");
    {
        auto store = Defaults::prod_named("ui_settings.json");
        EXPECT_TRUE(std::filesystem::is_directory(dir / ".config/pellorin"));
        set_json(store, "themePreference", "dark");
        EXPECT_EQ(read_file(dir / ".config/pellorin/ui_settings.json"),
                  R"({"themePreference":"dark"})");
    }

    setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    std::filesystem::create_directories(dir / "xdg/pellorin");
    write_file(dir / "xdg/pellorin/stem_settings.json", R"({"stemsDirectory":"/s"})");
    EXPECT_EQ(Defaults::prod_named("stem_settings.json").string("stemsDirectory"), "/s");
}

// XDG_CONFIG_HOME points at a regular file, so the folder cannot be made. prod_named still returns
// a store that works in memory, and the blocking file is left untouched.
TEST(DefaultsFolder, ProdNamedNeverFailsWhenTheFolderCannotBeMade) {
    EnvGuard home("HOME"), xdg("XDG_CONFIG_HOME");
    TempDir dir;
    write_file(dir / "blocker", "");
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "blocker").c_str(), 1);
    auto store = Defaults::prod_named("settings.json");
    EXPECT_TRUE(store.empty());
    set_json(store, "a", 1); // silently not written
    EXPECT_EQ(pel::persist::find(store, "a")->get<int>(), 1);
    EXPECT_EQ(read_file(dir / "blocker"), "");
}

// folder_for("", "") is ".", so the store lands in the working folder. The test switches the
// working folder to the temp folder and back.
TEST(DefaultsFolder, WithoutAHomeTheWorkingFolderHoldsTheFiles) {
    TempDir dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        auto store = Defaults::open(Defaults::folder_for("", "") / "settings.json");
        set_json(store, "a", 1);
    }
    std::filesystem::current_path(old);
    EXPECT_EQ(read_file(dir / "settings.json"), R"({"a":1})");
    EXPECT_EQ(folder_listing(dir.path()),
              (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

} // namespace
