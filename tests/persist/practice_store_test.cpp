/*
 * Exercises PracticeStore, which keeps per-audio-file practice records (markers, loops, trainer
 * and count-in) and detected tempos as entries in a JSON defaults file opened through
 * Defaults::open. Records are keyed by path text under a practice. prefix and tempos under a
 * tempo. prefix. Several tests save through one store and read back through a fresh store on the
 * same file, to prove the data reached disk. Others cover strict reading of hand-written records,
 * keeping members the code does not model, dropping a tempo once the audio file changes, surviving
 * a crash during a write, and recovering from a damaged file.
 */
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pel/persist/defaults_json.hpp>
#include <pel/persist/practice_store.hpp>
#include <pel/persist/settings_store.hpp>

#include "temp_dir.hpp"

using nlohmann::json;
using pel::Defaults;
using pel::DetectedTempo;
using pel::Marker;
using pel::PracticeRecord;
using pel::PracticeStore;
using pel::SavedLoop;
using pel::test::read_file;
using pel::test::TempDir;
using pel::test::write_file;

namespace fs = std::filesystem;

namespace {

// Builds a record whose markers, loops, trainer and count-in all differ from the defaults, so a
// round trip that loses any of them fails the comparison.
PracticeRecord sample_record() {
    PracticeRecord r;
    // Given out of order: the store hands them back by position.
    r.markers = {{95.5, "Solo \xE2\x80\x94 \"fast\""}, {0.0, "Intro"}, {31.25, "Verse"}};
    r.loops = {{"Chorus", 60.0, 75.5}, {"Solo", 95.5, 120.0}};
    r.trainer.on = true;
    r.trainer.start_percent = 55.0;
    r.trainer.target_percent = 95.0;
    r.trainer.step_percent = 2.5;
    r.trainer.passes_per_rung = 3;
    r.trainer.stop_at_target = true;
    r.count_in.on = true;
    r.count_in.beats = 8;
    r.count_in.bpm = 132.5;
    return r;
}

TEST(PracticeStore, RecordsAndTemposSurviveARestart) {
    TempDir dir;
    const auto file = dir / "practice.json";
    const PracticeRecord saved = sample_record();
    PracticeRecord expected = saved;
    // Loading returns markers sorted by position, so the expected copy lists them at 0.0, 31.25,
    // 95.5.
    expected.markers = {{0.0, "Intro"}, {31.25, "Verse"}, {95.5, "Solo \xE2\x80\x94 \"fast\""}};
    write_file(dir / "a.mp3", "audio a");
    write_file(dir / "b.mp3", "audio b");
    {
        // The inner block ends this store before a second store reads the same file, so the later
        // checks see only what the first store left there.
        PracticeStore store(Defaults::open(file));
        EXPECT_EQ(store.load(dir / "a.mp3"), std::nullopt);
        EXPECT_EQ(store.tempo(dir / "a.mp3"), std::nullopt);
        store.save(saved, dir / "a.mp3");
        // An empty record still gets an entry, so b.mp3 later loads as a default record rather
        // than nullopt.
        store.save(PracticeRecord{}, dir / "b.mp3");
        store.set_tempo({120.25}, dir / "a.mp3");
        store.set_tempo({std::nullopt}, dir / "b.mp3"); // no beat is an answer too
    }
    PracticeStore store(Defaults::open(file));
    EXPECT_EQ(store.load(dir / "a.mp3"), expected);
    EXPECT_EQ(store.load(dir / "b.mp3"), PracticeRecord{});
    EXPECT_EQ(store.tempo(dir / "a.mp3"), DetectedTempo{120.25});
    EXPECT_EQ(store.tempo(dir / "b.mp3"), DetectedTempo{std::nullopt});

    // A count-in without a tempo of its own stays without one.
    PracticeRecord no_bpm = saved;
    // A cleared bpm must come back as no value, not as a number or a default.
    no_bpm.count_in.bpm.reset();
    store.save(no_bpm, dir / "b.mp3");
    EXPECT_EQ(PracticeStore(Defaults::open(file)).load(dir / "b.mp3")->count_in.bpm, std::nullopt);
    // Saving b.mp3 again must leave the a.mp3 entry unchanged.
    EXPECT_EQ(PracticeStore(Defaults::open(file)).load(dir / "a.mp3"), expected);
}

TEST(PracticeStore, FileText) {
    TempDir dir;
    const auto file = dir / "practice.json";
    PracticeStore store(Defaults::open(file));
    PracticeRecord r;
    r.markers = {{12.0, "B"}, {3.5, "A"}};
    r.loops = {{"L", 1.0, 2.0}};
    // The path holds a byte that is not UTF-8, and the key written below carries the replacement
    // character in its place.
    store.save(r, "/music/\xFFsong.mp3");
    // The exact text shows several things at once: object keys in sorted order, and floats printed
    // with a trailing .0. It also shows the file's own member names (passesPerStep for
    // passes_per_rung, startSpeed for start_percent) and the defaults of an untouched trainer and
    // count-in: 60 to 100 in steps of 5, two passes per step, four beats and no bpm.
    EXPECT_EQ(read_file(file),
              "{\"practice./music/\xEF\xBF\xBDsong.mp3\":{"
              R"("countIn":{"beats":4,"bpm":null,"enabled":false},)"
              R"("loops":[{"end":2.0,"name":"L","start":1.0}],)"
              R"("markers":[{"name":"A","position":3.5},{"name":"B","position":12.0}],)"
              R"("trainer":{"enabled":false,"passesPerStep":2,"startSpeed":60.0,)"
              R"("step":5.0,"stopAtTarget":false,"targetSpeed":100.0}}})");
    // Both keys are the path text behind a fixed prefix, so one audio file has one practice entry
    // and one tempo entry in the same file.
    EXPECT_EQ(PracticeStore::key("/music/a.mp3"), "practice./music/a.mp3");
    EXPECT_EQ(PracticeStore::tempo_key("/music/a.mp3"), "tempo./music/a.mp3");
}

// Markers come back sorted by position, and ties stay in the order given. A NaN or infinite
// position is dropped.
TEST(PracticeStore, MarkersAreKeptInPositionOrder) {
    struct Case {
        const char* name;
        std::vector<Marker> given;
        std::vector<std::string> names; // in the order they come back
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"reversed", {{30, "c"}, {20, "b"}, {10, "a"}}, {"a", "b", "c"}},
        {"same place keeps the order given", {{5, "second"}, {1, "first"}, {5, "third"}},
         {"first", "second", "third"}},
        {"fractions and zero", {{0.5, "b"}, {0.25, "a"}, {0.0, "start"}, {100.125, "end"}},
         {"start", "a", "b", "end"}},
        {"a position that is not finite is dropped",
         {{std::nan(""), "nowhere"}, {2, "b"}, {INFINITY, "far"}, {1, "a"}}, {"a", "b"}},
    };
    // Each case gets its own directory and two separate stores, one to save and one to load, so
    // the ordering is checked after a real round trip.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PracticeRecord r;
        r.markers = c.given;
        PracticeStore(Defaults::open(dir / "practice.json")).save(r, "/a.mp3");
        const auto back = PracticeStore(Defaults::open(dir / "practice.json")).load("/a.mp3");
        ASSERT_TRUE(back);
        std::vector<std::string> names;
        for (const auto& m : back->markers)
            names.push_back(m.name);
        EXPECT_EQ(names, c.names);
    }

    // A file written by hand in any order reads sorted too.
    std::vector<Marker> markers{{9, "z"}, {-1, "before"}, {3, "m"}};
    // sort_markers orders a list by position on its own, and a negative position comes first.
    pel::sort_markers(markers);
    EXPECT_EQ(markers, (std::vector<Marker>{{-1, "before"}, {3, "m"}, {9, "z"}}));
    // from_json sorts as well, and a marker without a name reads with an empty one.
    const auto read = PracticeRecord::from_json(json::parse(
        R"({"markers":[{"position":9,"name":"z"},{"position":-1},{"position":3.5,"name":"m"}]})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->markers, (std::vector<Marker>{{-1, ""}, {3.5, "m"}, {9, "z"}}));
}

// from_json is strict about types: a member of the wrong JSON kind rejects the whole record.
// Missing sections and missing trainer or count-in members take their defaults, but a marker needs
// a position and a loop needs an end. Integers are accepted where floats go, but passesPerStep
// must be a JSON integer, so 2.0 is refused, and so is one past the signed 64-bit maximum.
TEST(PracticeRecord, Reading) {
    struct Case {
        const char* name;
        const char* json;
        bool readable;
    };
    const Case cases[] = {
        {"empty object reads as defaults", "{}", true},
        {"integers where floats go",
         R"({"trainer":{"startSpeed":50,"step":1},"loops":[{"start":0,"end":1}]})", true},
        {"no tempo of its own", R"({"countIn":{"bpm":null}})", true},
        {"not an object", "[]", false},
        {"markers not a list", R"({"markers":{}})", false},
        {"marker without position", R"({"markers":[{"name":"a"}]})", false},
        {"marker position as text", R"({"markers":[{"position":"1.5"}]})", false},
        {"marker name as number", R"({"markers":[{"position":1,"name":2}]})", false},
        {"marker not an object", R"({"markers":[3]})", false},
        {"loop without end", R"({"loops":[{"name":"a","start":1}]})", false},
        {"loop start null", R"({"loops":[{"start":null,"end":2}]})", false},
        {"trainer not an object", R"({"trainer":true})", false},
        {"passes with a fraction", R"({"trainer":{"passesPerStep":2.5}})", false},
        {"passes as float", R"({"trainer":{"passesPerStep":2.0}})", false},
        {"passes past 64 bits", R"({"trainer":{"passesPerStep":9223372036854775808}})", false},
        {"enabled as number", R"({"trainer":{"enabled":1}})", false},
        {"beats as text", R"({"countIn":{"beats":"4"}})", false},
        {"tempo as text", R"({"countIn":{"bpm":"120"}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PracticeRecord::from_json(json::parse(c.json)).has_value(), c.readable);
    }
    // The empty object must equal a default-built record, not just be readable.
    const auto defaults = PracticeRecord::from_json(json::object());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, PracticeRecord{});
    const auto negative = PracticeRecord::from_json(json::parse(R"({"countIn":{"beats":-3}})"));
    ASSERT_TRUE(negative); // ranges are the reader's business, not the store's
    EXPECT_EQ(negative->count_in.beats, -3);
}

// Writes a file with members the code does not model at every level (top level, inside a record,
// in markers, loops, trainer, count-in and the tempo entry), then checks that edits made through
// the store keep all of them.
TEST(PracticeStore, UnknownMembersSurviveARewrite) {
    TempDir dir;
    const auto file = dir / "practice.json";
    write_file(dir / "song.mp3", "audio");
    const std::string song = (dir / "song.mp3").string();
    // What a later version might have written.
    write_file(file, json{{"futureKey", {1, 2, 3}},
                          {"practice." + song,
                           {{"colourTheme", "blue"},
                            {"markers", {{{"position", 2.0}, {"name", "a"}, {"colour", "red"}}}},
                            {"loops", {{{"name", "l"}, {"start", 1}, {"end", 2}, {"rating", 5}}}},
                            {"trainer", {{"enabled", true}, {"curve", "exponential"}}},
                            {"countIn", {{"beats", 3}, {"sound", {{"kind", "woodblock"}}}}}}},
                          {"tempo." + song, {{"bpm", 99.0}, {"fileSize", 1}, {"modDate", 0.0},
                                             {"detector", "v2"}}}}
                         .dump());

    PracticeStore store(Defaults::open(file));
    auto record = store.load(song);
    ASSERT_TRUE(record);
    // Unknown marker members are carried in the marker's extra object, which is how they can
    // survive the rename below.
    EXPECT_EQ(record->markers.at(0).extra, (json{{"colour", "red"}}));
    record->markers.at(0).name = "renamed";
    record->trainer.step_percent = 10.0;
    record->count_in.beats = 2;
    // Saving rewrites the members the record owns, while colourTheme, rating, curve and sound must
    // come back untouched.
    store.save(*record, song);
    store.set_tempo({140.0}, song);

    const json written = json::parse(*read_file(file));
    EXPECT_EQ(written["futureKey"], json({1, 2, 3}));
    const json& entry = written["practice." + song];
    EXPECT_EQ(entry["colourTheme"], "blue");
    // The new name lands next to the unknown colour member, and the position is kept.
    EXPECT_EQ(entry["markers"][0],
              (json{{"position", 2.0}, {"name", "renamed"}, {"colour", "red"}}));
    EXPECT_EQ(entry["loops"][0]["rating"], 5);
    EXPECT_EQ(entry["trainer"]["curve"], "exponential");
    EXPECT_EQ(entry["trainer"]["step"], 10.0);
    // enabled keeps the hand-written true because the loaded record carried it through to the
    // save.
    EXPECT_EQ(entry["trainer"]["enabled"], true);
    EXPECT_EQ(entry["countIn"]["sound"], (json{{"kind", "woodblock"}}));
    EXPECT_EQ(entry["countIn"]["beats"], 2);
    const json& tempo = written["tempo." + song];
    EXPECT_EQ(tempo["detector"], "v2");
    EXPECT_EQ(tempo["bpm"], 140.0);
    // set_tempo records the audio file's current size: song.mp3 holds "audio", five bytes, so the
    // hand-written 1 becomes 5.
    EXPECT_EQ(tempo["fileSize"], 5);
    EXPECT_EQ(PracticeStore(Defaults::open(file)).tempo(song), DetectedTempo{140.0});
}

// A stored tempo is trusted only while the audio file keeps the size and modification time
// recorded with it. A time off by one second still counts as the same; one and a half seconds does
// not.
TEST(PracticeStore, TempoHoldsWhileTheFileKeepsItsSizeAndTime) {
    TempDir dir;
    const auto audio = dir / "song.wav";
    write_file(audio, "0123456789");
    pel::test::set_mtime(audio, 1'700'000'000.0);
    PracticeStore store(Defaults::open(dir / "practice.json"));
    store.set_tempo({90.0}, audio);

    struct Case {
        const char* name;
        std::function<void()> change;
        bool kept;
    };
    const Case cases[] = {
        {"untouched", [] {}, true},
        {"touched 1 s later", [&] { pel::test::set_mtime(audio, 1'700'000'001.0); }, true},
        {"touched 1 s earlier", [&] { pel::test::set_mtime(audio, 1'699'999'999.0); }, true},
        {"touched 1.5 s later", [&] { pel::test::set_mtime(audio, 1'700'000'001.5); }, false},
        {"one byte longer",
         [&] {
             // Same time, one more byte, so only the size changes.
             write_file(audio, "0123456789A");
             pel::test::set_mtime(audio, 1'700'000'000.0);
         },
         false},
        {"gone", [&] { fs::remove(audio); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the original ten bytes and time, because the previous case
        // may have changed or removed the file. The tempo stored once above is never rewritten.
        write_file(audio, "0123456789");
        pel::test::set_mtime(audio, 1'700'000'000.0);
        c.change();
        EXPECT_EQ(store.tempo(audio).has_value(), c.kept);
    }

    // Nothing is recorded for a file that is not there.
    store.set_tempo({100.0}, dir / "missing.wav");
    EXPECT_FALSE(store.defaults().contains(PracticeStore::tempo_key(dir / "missing.wav")));

    // Entries that do not read say nothing.
    write_file(audio, "0123456789");
    pel::test::set_mtime(audio, 1'700'000'000.0);
    // Each bad entry differs from a good one in a single way: bpm as text, bpm missing, fileSize
    // missing, fileSize as a float, or an array instead of an object. fileSize 10 and modDate
    // 1.7e9 match the audio file, so only that flaw can cause the nullopt.
    for (const json& bad : {json{{"bpm", "90"}, {"fileSize", 10}, {"modDate", 1.7e9}},
                            json{{"fileSize", 10}, {"modDate", 1.7e9}},
                            json{{"bpm", 90.0}, {"modDate", 1.7e9}},
                            json{{"bpm", 90.0}, {"fileSize", 10.0}, {"modDate", 1.7e9}},
                            json::array({90.0})}) {
        // set_json places the raw value under the tempo key, so tempo() has to read it exactly as
        // found.
        pel::persist::set_json(store.defaults(), PracticeStore::tempo_key(audio), bad);
        EXPECT_EQ(store.tempo(audio), std::nullopt) << bad.dump();
    }
}

// Runs `body` in a child whose files may not grow beyond `limit` bytes: going over it kills
// the child (SIGXFSZ) in the middle of writing.
int crash_over_file_size(rlim_t limit, const std::function<void()>& body) {
    // The child runs body while the parent only waits. The raw wait status is returned for the
    // caller to decode with WIFSIGNALED and WTERMSIG.
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        // The expected crash leaves no core file behind.
        setrlimit(RLIMIT_CORE, &no_core);
        // The default action for SIGXFSZ ends the process, so going over the limit kills the child
        // instead of making the write fail with an error.
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit small{limit, limit};
        // Both the soft and the hard limit are set, so the child cannot raise them again.
        setrlimit(RLIMIT_FSIZE, &small);
        body();
        // _exit ends the child without running exit handlers or static destructors inherited from
        // the test process. A status of 0 means body finished without crossing the limit.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A write killed halfway must leave the earlier practice.json intact byte for byte, so the partial
// text can never have been written over it.
TEST(PracticeStore, ACrashInTheMiddleOfAWriteKeepsThePreviousFile) {
    TempDir dir;
    const auto file = dir / "practice.json";
    {
        PracticeStore store(Defaults::open(file));
        store.save(sample_record(), "/music/a.mp3");
    }
    const auto before = read_file(file);
    ASSERT_TRUE(before);

    // Two thousand markers make the record far larger than 4096 bytes, so the save is certain to
    // cross the limit.
    const int status = crash_over_file_size(4096, [&] {
        PracticeStore store(Defaults::open(file));
        PracticeRecord many = sample_record();
        for (int i = 0; i < 2000; ++i)
            many.markers.push_back({static_cast<double>(i), "marker " + std::to_string(i)});
        store.save(many, "/music/a.mp3");
    });
    // Checking the signal confirms that the child died during the write, rather than save giving
    // up or finishing.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(read_file(file), before);
    PracticeRecord expected = sample_record();
    // The earlier file holds the sample markers in position order, so the expected record is
    // sorted the same way.
    pel::sort_markers(expected.markers);
    EXPECT_EQ(PracticeStore(Defaults::open(file)).load("/music/a.mp3"), expected);
}

// Each damaged file opens as an empty store that can still save: empty, cut off, not an object,
// with leading bytes that are not UTF-8, or two objects in a row. The separate settings file is
// left unchanged.
TEST(PracticeStore, ADamagedFileReadsEmptyAndLeavesOtherStoresAlone) {
    const char* const damaged[] = {"", "{\"practice./a.mp3\":{\"markers\":[", "[]", "\"text\"",
                                   "\xFF\xFE{}", "{}{}"};
    for (const char* bytes : damaged) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        TempDir dir;
        pel::SettingsStore settings(Defaults::open(dir / "settings.json"));
        pel::FileSettings s;
        s.speed = 75.0;
        settings.save(s, "/a.mp3");
        const auto settings_before = read_file(dir / "settings.json");
        write_file(dir / "practice.json", bytes);

        // Complaints about the damaged file go to stderr. Capturing it keeps the test output
        // quiet, and the captured text is discarded.
        testing::internal::CaptureStderr();
        PracticeStore store(Defaults::open(dir / "practice.json"));
        EXPECT_EQ(store.defaults().size(), 0u);
        EXPECT_EQ(store.load("/a.mp3"), std::nullopt);
        // Saving over a damaged file must produce a file the next store can read.
        store.save(sample_record(), "/b.mp3");
        testing::internal::GetCapturedStderr();

        EXPECT_TRUE(PracticeStore(Defaults::open(dir / "practice.json")).load("/b.mp3"));
        // The settings file was written before the damage and must still match its earlier bytes
        // exactly.
        EXPECT_EQ(read_file(dir / "settings.json"), settings_before);
        EXPECT_EQ(pel::SettingsStore(Defaults::open(dir / "settings.json")).load("/a.mp3"), s);
    }
}

} // namespace
