/*
 * Tests SettingsStore, which stores each audio file's FileSettings under a settings. key as a byte
 * array of the record's JSON text. Also tests RecentFilesStore, which keeps a newest-first list of
 * paths under recentFiles. Each store is opened on its own JSON file through Defaults::open and is
 * checked across a reopen, against hand-written content, and on exact file text.
 */
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <pel/persist/recent_files.hpp>
#include <pel/persist/settings_store.hpp>

#include "temp_dir.hpp"

using pel::Defaults;
using pel::FileSettings;
using pel::RecentFilesStore;
using pel::SettingsStore;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

namespace {

// Fills the fields set below with non-default values, with speed as a parameter so different saves
// can be told apart.
FileSettings sample_settings(double speed) {
    FileSettings s;
    s.region_start = 1.25;
    s.region_end = 7.5;
    s.speed = speed;
    s.pitch = -300;
    s.pitch_unit = pel::PitchUnit::Cents;
    s.eq_enabled = true;
    s.eq_gains = {1.5, -3, 0, 12, -0.5};
    s.loop_delay_milliseconds = 250;
    return s;
}

TEST(SettingsStore, SaveLoadAcrossRestarts) {
    TempDir dir;
    const auto file = dir / "settings.json";
    {
        SettingsStore store(Defaults::open(file));
        EXPECT_EQ(store.load("/music/a.mp3"), std::nullopt);
        store.save(sample_settings(80), "/music/a.mp3");
        store.save(sample_settings(90), "/music/b.mp3");
        store.save(sample_settings(70), "/music/a.mp3"); // the later record wins
        EXPECT_EQ(store.load("/music/a.mp3"), sample_settings(70));
    }
    SettingsStore reopened(Defaults::open(file));
    EXPECT_EQ(reopened.load("/music/a.mp3"), sample_settings(70));
    EXPECT_EQ(reopened.load("/music/b.mp3"), sample_settings(90));
    // Saving a.mp3 twice replaced its entry, so there is one entry per path.
    EXPECT_EQ(reopened.defaults().size(), 2u);
}

// Each entry holds the record's JSON text as a list of byte values, rather than as a string or an
// object.
TEST(SettingsStore, EntryIsTheRecordTextAsBytes) {
    TempDir dir;
    const auto file = dir / "settings.json";
    SettingsStore store(Defaults::open(file));
    store.save(FileSettings{}, "/Users/a/song.mp3");
    const auto content = read_file(file);
    ASSERT_TRUE(content);
    EXPECT_TRUE(
        content->starts_with(R"({"settings./Users/a/song.mp3":[123,34,114,101,103,105,111,110,)"))
        << *content;
    // byte_array renders the record text in the same form, so the whole file is exactly one entry.
    EXPECT_EQ(*content, R"({"settings./Users/a/song.mp3":)" +
                            pel::test::byte_array(FileSettings{}.to_json()) + "}");
}

TEST(SettingsStore, ReadsHandWrittenEntries) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // {"speed":75.5} and {"speed":"x"} as byte arrays, a text value, and a bad byte array.
    write_file(file, R"({
      "settings./m/ok.mp3": [123,34,115,112,101,101,100,34,58,55,53,46,53,125],
      "settings./m/bad-record.mp3": [123,34,115,112,101,101,100,34,58,34,120,34,125],
      "settings./m/text.mp3": "{\"speed\":75.5}",
      "settings./m/bad-bytes.mp3": [123, 300, 125]
    })");
    SettingsStore store(Defaults::open(file));
    const auto ok = store.load("/m/ok.mp3");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->speed, 75.5);
    // Members absent from the record take their defaults, here five zero gains.
    EXPECT_EQ(ok->eq_gains, std::vector<double>(5, 0.0));
    // A wrongly typed member, a text value and a bad byte array each make load return nullopt
    // rather than a partial record.
    for (const char* p : {"/m/bad-record.mp3", "/m/text.mp3", "/m/bad-bytes.mp3"})
        EXPECT_EQ(store.load(p), std::nullopt) << p;
}

// Keys use the repaired path text, so paths that differ only in invalid bytes share one entry.
TEST(SettingsStore, InvalidBytesInPathsShareOneKey) {
    TempDir dir;
    SettingsStore store(Defaults::open(dir / "settings.json"));
    EXPECT_EQ(SettingsStore::key("/m/\xFF.mp3"), "settings./m/\xEF\xBF\xBD.mp3");
    store.save(sample_settings(60), "/m/\xFF.mp3");
    EXPECT_EQ(store.load("/m/\xFE.mp3"), sample_settings(60));
}

// [SECTION] recent files

std::vector<std::string> texts(const std::vector<std::filesystem::path>& paths) {
    // Paths are compared as strings so that a failing check prints readable text.
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.string());
    return out;
}

// A push moves an existing path to the front instead of adding it twice, and the list keeps ten.
// Trace: pushing 0, 1, 2, 0 gives 0, 2, 1; nine more pushes make twelve distinct paths, so the two
// oldest, 1 and 2, fall off while the re-pushed 0 stays last.
TEST(RecentFiles, PushMovesToFrontWithoutDuplicatesAndKeepsTen) {
    TempDir dir;
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i) {
        made.push_back((dir / fmt::format("f{}.mp3", i)).string());
        write_file(made.back(), "x");
    }
    RecentFilesStore recent(Defaults::open(dir / "recent_files.json"));
    EXPECT_TRUE(recent.all().empty());

    recent.push(made[0]);
    recent.push(made[1]);
    recent.push(made[2]);
    recent.push(made[0]);
    EXPECT_EQ(texts(recent.all()), (std::vector<std::string>{made[0], made[2], made[1]}));

    for (int i = 3; i < 12; ++i)
        recent.push(made[i]);
    const std::vector<std::string> expected{made[11], made[10], made[9], made[8], made[7],
                                            made[6],  made[5],  made[4], made[3], made[0]};
    EXPECT_EQ(texts(recent.all()), expected);
    // A reopened store reads the same list from disk.
    EXPECT_EQ(texts(RecentFilesStore(Defaults::open(dir / "recent_files.json")).all()), expected);
}

// Paths are compared by exact text, so two that differ only in case are separate entries, newest
// first.
TEST(RecentFiles, PushComparesExactText) {
    TempDir dir;
    RecentFilesStore recent(Defaults::open(dir / "recent_files.json"));
    recent.push("/m/Song.mp3");
    recent.push("/m/song.mp3");
    EXPECT_EQ(recent.defaults().string_array("recentFiles"),
              (std::vector<std::string>{"/m/song.mp3", "/m/Song.mp3"}));
}

// all() drops entries that do not exist: a missing path, a dangling link and an empty string,
// while a directory counts as existing. It writes the pruned list back once; the second call finds
// nothing to drop and leaves the file's time alone.
TEST(RecentFiles, VanishedFilesAreDroppedAndTheFileRewrittenOnce) {
    TempDir dir;
    const auto kept = (dir / "kept.mp3").string();
    const auto folder = (dir / "folder").string();
    std::filesystem::create_directory(folder);
    write_file(kept, "x");
    const auto link = (dir / "link.mp3").string();
    std::filesystem::create_symlink(dir / "nowhere.mp3", link); // dangling: does not exist
    const auto file = dir / "recent_files.json";
    write_file(file, R"({"recentFiles": [")" + kept + R"(", "/no/such/file.mp3", ")" + folder +
                         R"(", ")" + link + R"(", ""]})");
    pel::test::set_mtime(file, 1'000'000'000.0);

    RecentFilesStore recent(Defaults::open(file));
    EXPECT_EQ(texts(recent.all()), (std::vector<std::string>{kept, folder}));
    EXPECT_EQ(read_file(file), R"({"recentFiles":[")" + kept + R"(",")" + folder + R"("]})");

    // The time is reset so that any rewrite by the next call would show as a change.
    pel::test::set_mtime(file, 1'000'000'000.0);
    const auto before = pel::test::mtime_ns(file);
    EXPECT_EQ(texts(recent.all()), (std::vector<std::string>{kept, folder}));
    EXPECT_EQ(pel::test::mtime_ns(file), before);
}

// A recentFiles value that is not a list of strings reads as empty. The next push replaces it,
// keeps the unrelated other member, and writes the keys in sorted order.
TEST(RecentFiles, ANonListValueReadsEmptyAndIsReplacedByTheNextPush) {
    for (const char* value : {R"("a")", "[1]", R"(["a", null])", "{}", "12"}) {
        TempDir dir;
        const auto file = dir / "recent_files.json";
        write_file(file, std::string(R"({"recentFiles":)") + value + R"(,"other":1})");
        RecentFilesStore recent(Defaults::open(file));
        EXPECT_TRUE(recent.all().empty()) << value;
        recent.push("/m/a.mp3");
        EXPECT_EQ(read_file(file), R"({"other":1,"recentFiles":["/m/a.mp3"]})") << value;
    }
}

} // namespace
