/*
 * Tests the tempo detector on two ffmpeg-made 20 s files: a 120 BPM click track and a steady tone.
 * Each test calls start, then keeps polling until detecting() turns false, and checks current()
 * against what PracticeStore keeps for the path. Reopening the store from the same practice.json
 * shows that results persist and are reused without detecting again, and that a rewritten file is
 * detected afresh. A streamed decode and a file abandoned mid-detection are covered too.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <pel/audio/decode.hpp>
#include <pel/host/audio_host.hpp>
#include <pel/host/tempo_detector.hpp>
#include <pel/persist/defaults_json.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
using pel::DetectedTempo;
using pel::PracticeStore;
using pel::TempoDetector;
using pel::test::TempDir;

namespace {

// A metronome at 120 BPM, and a held tone: a file with a beat and one without.
constexpr const char* clicks =
    "aevalsrc=if(lt(mod(t\\,0.5)\\,0.02)\\,0.5*sin(2*PI*1500*t)\\,0):s=44100:d=20";
constexpr const char* tone = "sine=frequency=220:sample_rate=44100:duration=20";

// Renders the lavfi source into out and decodes it whole; either failure adds a non-fatal test
// failure and returns nullptr, so callers assert on the pointer.
pel::SharedAudio make(const fs::path& out, const char* lavfi) {
    if (!pel::test::make_media(out, lavfi)) {
        ADD_FAILURE() << "ffmpeg could not make " << out;
        return nullptr;
    }
    auto decoded = pel::decode_path(out);
    if (!decoded) {
        ADD_FAILURE() << decoded.error().message();
        return nullptr;
    }
    return std::make_shared<const pel::DecodedAudio>(std::move(decoded).value());
}

// changed keeps only the last poll's return, so the result is true only when the wait did not time
// out and the final poll reported a change.
bool finish(TempoDetector& detector, PracticeStore& store) {
    bool changed = false;
    const bool done = pel::test::eventually([&] {
        changed = detector.poll(store);
        return !detector.detecting();
    });
    return done && changed;
}

TEST(TempoDetector, DetectsOnceAndRecordsTheResultForTheFile) {
    TempDir dir;
    const auto beat = dir / "clicks.wav";
    const auto held = dir / "tone.wav";
    const auto beat_audio = make(beat, clicks);
    const auto held_audio = make(held, tone);
    ASSERT_TRUE(beat_audio && held_audio);
    {
        PracticeStore store(pel::Defaults::open(dir / "practice.json"));
        TempoDetector detector;
        detector.start(beat, beat_audio, store);
        EXPECT_TRUE(detector.detecting());
        EXPECT_EQ(detector.current(), std::nullopt);
        ASSERT_TRUE(finish(detector, store));
        ASSERT_TRUE(detector.current() && detector.current()->bpm);
        EXPECT_NEAR(*detector.current()->bpm, 120.0, 1.0);
        // The detected tempo is already recorded under the file's path once poll has returned it.
        EXPECT_EQ(store.tempo(beat), detector.current());

        detector.start(held, held_audio, store);
        ASSERT_TRUE(finish(detector, store));
        // A DetectedTempo with an empty bpm means detection ran and found no beat, which is
        // distinct from a nullopt current(), meaning no result yet.
        EXPECT_EQ(detector.current(), DetectedTempo{std::nullopt}); // no beat, and it says so
        EXPECT_EQ(store.tempo(held), DetectedTempo{std::nullopt});
    }

    // Another run takes both from the store without detecting again.
    PracticeStore store(pel::Defaults::open(dir / "practice.json"));
    TempoDetector detector;
    for (const auto& path : {beat, held}) {
        // No audio is passed; the store already holds an entry for each path, so start takes it
        // and never begins detecting.
        detector.start(path, nullptr, store);
        EXPECT_FALSE(detector.detecting());
        EXPECT_EQ(detector.current(), store.tempo(path));
        EXPECT_FALSE(detector.poll(store));
    }
    // After the loop current() holds the tone's stored result, which has no bpm.
    EXPECT_TRUE(detector.current() && !detector.current()->bpm);

    // A file changed since is detected afresh.
    pel::test::write_file(held, "changed");
    const auto again = make(dir / "clicks-again.wav", clicks);
    detector.start(held, again, store);
    EXPECT_TRUE(detector.detecting());
    ASSERT_TRUE(finish(detector, store));
    EXPECT_TRUE(detector.current() && detector.current()->bpm);
}

// A long file is not in memory: its tempo is found from the opening it reads back.
TEST(TempoDetector, AStreamedFileIsDetectedFromItsDecode) {
    TempDir dir;
    const auto beat = dir / "clicks.wav";
    ASSERT_TRUE(make(beat, clicks));
    const pel::SharedStream stream = pel::open_streamed(beat, 1.0, 2000);
    ASSERT_TRUE(stream) << "the 20 s file must stream from 1 s on";
    PracticeStore store(pel::Defaults::open(dir / "practice.json"));
    TempoDetector detector;
    // Only the stream is given, with no decoded audio, so the 120 BPM has to come from what the
    // stream decodes.
    detector.start(beat, nullptr, stream, store);
    EXPECT_TRUE(detector.detecting());
    ASSERT_TRUE(finish(detector, store));
    ASSERT_TRUE(detector.current() && detector.current()->bpm);
    EXPECT_NEAR(*detector.current()->bpm, 120.0, 1.0);
    EXPECT_EQ(store.tempo(beat), detector.current());
}

TEST(TempoDetector, AFileLeftBeforeItsDetectionEndsIsNeverRecorded) {
    TempDir dir;
    const auto first = dir / "first.wav";
    const auto second = dir / "second.wav";
    const auto first_audio = make(first, clicks);
    const auto second_audio = make(second, tone);
    ASSERT_TRUE(first_audio && second_audio);
    PracticeStore store(pel::Defaults::open(dir / "practice.json"));
    TempoDetector detector;
    detector.start(first, first_audio, store);
    // Starting the second file while the first is still running abandons the first run.
    detector.start(second, second_audio, store);
    ASSERT_TRUE(finish(detector, store));
    EXPECT_EQ(detector.current(), DetectedTempo{std::nullopt});
    EXPECT_EQ(store.tempo(first), std::nullopt);
    // Checking the raw key separates "nothing stored" from a stored no-beat entry, which
    // store.tempo alone would not show.
    EXPECT_FALSE(store.defaults().contains(PracticeStore::tempo_key(first)));
    EXPECT_EQ(store.tempo(second), DetectedTempo{std::nullopt});
}

} // namespace
