/*
 * Exercises the store that keeps one stem session per audio path inside a Defaults-backed JSON
 * file. The tests check several things: that sessions survive reopening the file, the exact
 * compact text a session serializes to, and how strictly stored text is read. They also check that
 * store values may be JSON byte arrays, and that `clear_all` removes only the session keys while
 * the stem audio files stay on disk. Each test works in its own TempDir, and stores are reopened
 * from the file to prove that data reached disk.
 */
#include <string>

#include <gtest/gtest.h>

#include <pel/persist/stem_store.hpp>

#include "temp_dir.hpp"

using pel::Defaults;
using pel::Stem;
using pel::StemSession;
using pel::StemSessionStore;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

namespace {

// Builds six stems whose paths lie under `folder` and whose mute flags alternate, starting
// unmuted, so a round trip checks both the list order and both mute states.
StemSession six_stems(const std::filesystem::path& folder) {
    StemSession s;
    bool muted = false;
    for (const char* name : {"vocals", "drums", "bass", "guitar", "piano", "other"}) {
        // Each stem's path is `folder/<name>.wav`, for example `/elsewhere/vocals.wav`.
        s.stems.push_back({name, folder / (std::string(name) + ".wav"), muted});
        muted = !muted;
    }
    return s;
}

TEST(StemSessionStore, RoundTripKeepsOrderAndMuteStates) {
    TempDir dir;
    const auto file = dir / "stem_sessions.json";
    // The folder name holds non-ASCII bytes and double quotes, so saving and loading must escape
    // them and read them back unchanged.
    const auto session = six_stems("/stems/Caf\xC3\xA9 \"live\"");
    {
        // The store lives in its own block, so it is destroyed before the second store reopens the
        // file; anything found later must have come from disk.
        StemSessionStore store(Defaults::open(file));
        // A path with nothing saved loads as nullopt, not as an empty session.
        EXPECT_EQ(store.load("/m/a.mp3"), std::nullopt);
        store.save(session, "/m/a.mp3");
        // An empty session is stored too, and it loads as an empty session, which keeps it
        // distinct from "never saved".
        store.save(StemSession{}, "/m/b.mp3");
    }
    StemSessionStore store(Defaults::open(file));
    EXPECT_EQ(store.load("/m/a.mp3"), session);
    EXPECT_EQ(store.load("/m/b.mp3"), StemSession{});

    // Saving for another file leaves this one alone.
    store.save(six_stems("/elsewhere"), "/m/c.mp3");
    // A brand-new store on the same file shows that the save for c.mp3 rewrote the file without
    // disturbing a.mp3's entry.
    EXPECT_EQ(StemSessionStore(Defaults::open(file)).load("/m/a.mp3"), session);
}

TEST(StemSessionStore, ExactText) {
    StemSession s;
    s.stems.push_back({"vocals", "/s/vocals.wav", false});
    s.stems.push_back({"drums", "/s/\xFF.wav", true});
    // Fields are written in the order key, filePath, isMuted with no spaces, and a path byte that
    // is not valid UTF-8 is replaced in the output by the three bytes shown.
    EXPECT_EQ(StemSessionStore::to_json(s),
              R"([{"key":"vocals","filePath":"/s/vocals.wav","isMuted":false},)"
              "{\"key\":\"drums\",\"filePath\":\"/s/\xEF\xBF\xBD.wav\",\"isMuted\":true}]");
    EXPECT_EQ(StemSessionStore::to_json(StemSession{}), "[]");
    // The store key is the fixed prefix `stemSession.` followed by the audio path exactly as
    // given.
    EXPECT_EQ(StemSessionStore::key("/m/a.mp3"), "stemSession./m/a.mp3");
}

TEST(StemSessionStore, Reading) {
    struct Case {
        const char* name;
        const char* json;
        bool readable;
    };
    // Reading is strict about types and duplicate fields, and one bad element rejects the whole
    // list. Field order, whitespace and unknown keys of any kind are tolerated.
    const Case cases[] = {
        {"empty list", "[]", true},
        {"any layout, extra keys",
         R"([ {"isMuted": true, "extra": {"key": 1, "l": [[]]}, "filePath": "/a", "key": "vocals"} ])",
         true},
        {"missing isMuted", R"([{"key":"vocals","filePath":"/a"}])", false},
        {"isMuted as text", R"([{"key":"vocals","filePath":"/a","isMuted":"false"}])", false},
        {"one bad element fails the list",
         R"([{"key":"a","filePath":"/a","isMuted":false},{"key":"b","filePath":"/b","isMuted":0}])",
         false},
        {"key as number", R"([{"key":1,"filePath":"/a","isMuted":false}])", false},
        {"filePath null", R"([{"key":"a","filePath":null,"isMuted":false}])", false},
        {"field twice", R"([{"key":"a","key":"b","filePath":"/a","isMuted":false}])", false},
        {"element not an object", R"([{"key":"a","filePath":"/a","isMuted":false}, 3])", false},
        {"nested list", R"([[{"key":"a","filePath":"/a","isMuted":false}]])", false},
        {"object instead of list", R"({"key":"a","filePath":"/a","isMuted":false})", false},
        {"not JSON", "[", false},
        {"the same fields in every element",
         R"([{"key":"a","filePath":"/a","isMuted":false},)"
         R"({"key":"b","filePath":"/b","isMuted":true}])",
         true},
        {"unknown keys of every kind",
         R"([{"n":null,"b":true,"i":-1,"f":1.5,"s":"x","l":[1,{"key":2}],"o":{"isMuted":"x"},)"
         R"("key":"a","filePath":"/a","isMuted":false}])",
         true},
        {"path twice", R"([{"key":"a","filePath":"/a","filePath":"/a","isMuted":false}])", false},
        {"truncated in an element", R"([{"key":"a","filePath":"/a")", false},
    };
    // Only readability is checked here; the parsed values of one case are checked below.
    for (const auto& c : cases)
        EXPECT_EQ(StemSessionStore::from_json(c.json).has_value(), c.readable) << c.name;
    // Case 1 has reordered fields and an unknown nested key, and it still yields exactly one stem
    // with isMuted true.
    const auto s = StemSessionStore::from_json(cases[1].json);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stems, (std::vector<Stem>{{"vocals", "/a", true}}));
}

// Store values may be JSON arrays of byte values holding the session text; a plain JSON string
// value is not accepted as a session.
TEST(StemSessionStore, ReadsAHandWrittenStoreFile) {
    TempDir dir;
    const auto file = dir / "stem_sessions.json";
    // [{"key":"bass","filePath":"/b","isMuted":true}] and a text value.
    write_file(file,
               R"({ "stemSession./m/a.mp3": [91,123,34,107,101,121,34,58,34,98,97,115,115,34,44,
        34,102,105,108,101,80,97,116,104,34,58,34,47,98,34,44,34,105,115,77,117,116,101,100,34,58,
        116,114,117,101,125,93],
      "stemSession./m/text.mp3": "[]" })");
    // The store is opened on a file the test wrote by hand, not on one the store produced.
    StemSessionStore store(Defaults::open(file));
    EXPECT_EQ(store.load("/m/a.mp3"), (StemSession{{{"bass", "/b", true}}}));
    // The key exists, but its value is a string rather than a byte array, so loading gives nullopt
    // instead of an empty session.
    EXPECT_EQ(store.load("/m/text.mp3"), std::nullopt);
}

TEST(StemSessionStore, ClearAllRemovesSessionsOnly) {
    TempDir dir;
    const auto file = dir / "stem_sessions.json";
    const auto session = six_stems(dir / "stems");
    // Real files are created at every stem path, so the test can confirm afterwards that clearing
    // sessions leaves the audio on disk.
    std::filesystem::create_directory(dir / "stems");
    for (const auto& s : session.stems)
        write_file(s.path, "RIFF");
    // These keys share the start of the session prefix but lack its dot, or are unrelated;
    // `clear_all` must keep all of them.
    write_file(file, R"({"stemSession": 1, "stemSessionX": 2, "other": "x"})");

    StemSessionStore store(Defaults::open(file));
    store.save(session, "/m/a.mp3");
    store.save(session, "/m/b.mp3");
    store.clear_all();
    EXPECT_EQ(store.load("/m/a.mp3"), std::nullopt);
    // After clearing, only the unrelated keys remain. The file is rewritten compactly with its
    // keys in sorted order.
    EXPECT_EQ(read_file(file), R"({"other":"x","stemSession":1,"stemSessionX":2})");
    for (const auto& s : session.stems)
        EXPECT_TRUE(std::filesystem::exists(s.path)) << s.path;
}

} // namespace
