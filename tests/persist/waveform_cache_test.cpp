/*
 * Exercises WaveformCache, which stores waveform peaks per audio file in a Defaults-backed JSON
 * file, and WaveformCacheEntry, its record of peak bytes, file size, modification time and last
 * access. The tests cover the exact entry text and peak byte encoding, strict parsing, validity
 * against the audio file's current size and mtime, and eviction by age and by total size using
 * last-access times read from the file. They also cover the four settings keys for the limits,
 * counting and clearing, and how many times the store file is rewritten. The Fixture supplies a
 * temporary folder, audio files with a chosen size and mtime, and a clock the test moves; each
 * `open()` builds a new cache on the same file, so caches see one another's writes.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <pel/persist/waveform_cache.hpp>
#include <pel/persist/defaults_json.hpp>

#include "temp_dir.hpp"

using nlohmann::json;
using pel::Defaults;
using pel::WaveformCache;
using pel::WaveformCacheEntry;
using pel::test::read_file;
using pel::test::set_mtime;
using pel::test::TempDir;
using pel::test::write_file;

namespace {

// Seconds in one day, used to express age limits and access times.
constexpr double day = 86'400.0;
// A fixed clock value that tests start from. Audio mtimes and access times are set relative to it,
// so results don't depend on the real clock.
constexpr double t0 = 1'700'000'000.0;

// A cache on a store file in a temporary folder, with a clock the test moves.
struct Fixture {
    // `dir` is declared before `store_file` because the initializer of `store_file` uses it, and
    // members initialize in declaration order.
    TempDir dir;
    // Read through the lambda in `open()`, so changing `now` changes the time seen by every cache
    // opened from this Fixture. The Fixture must therefore outlive those caches.
    double now = t0;
    std::filesystem::path store_file = dir / "waveform_cache.json";

    WaveformCache open() {
        return WaveformCache(Defaults::open(store_file), [this] { return now; });
    }
    // Writes `size` bytes of 'a' and then sets the mtime afterwards, because writing would
    // otherwise leave the current time. By default the mtime is 100 s before t0.
    std::filesystem::path audio(const std::string& name, std::size_t size = 10,
                                double mtime = t0 - 100) {
        const auto p = dir / name;
        write_file(p, std::string(size, 'a'));
        set_mtime(p, mtime);
        return p;
    }
};

// Parses the raw stored bytes under the file's key. Unlike `get`, it neither checks the audio file
// nor updates lastAccessed, so tests can inspect an entry without changing it.
std::optional<WaveformCacheEntry> stored_entry(const WaveformCache& cache,
                                               const std::filesystem::path& p) {
    const auto bytes = cache.defaults().data(WaveformCache::key(p));
    if (!bytes) return std::nullopt;
    return WaveformCacheEntry::from_json(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

TEST(WaveformCacheEntry, ExactTextAndPeakBytes) {
    WaveformCacheEntry e;
    e.samples_data = WaveformCacheEntry::encode_peaks({1.0f, 0.5f});
    e.file_size = 1234;
    e.mod_date = 1700000000.25;
    e.last_accessed = 1700000001.0;
    // Keys come out in a fixed order with no spaces. A whole-number double such as lastAccessed is
    // written with ".0", while fileSize is a plain integer.
    EXPECT_EQ(e.to_json(), R"({"samplesData":[0,0,128,63,0,0,0,63],"fileSize":1234,)"
                           R"("modDate":1700000000.25,"lastAccessed":1700000001.0})");
    EXPECT_EQ(WaveformCacheEntry::from_json(e.to_json()), e);

    // Includes a subnormal value and negative zero. The signbit check is needed because -0.0f
    // compares equal to 0.0f, so EXPECT_EQ alone would not catch a lost sign.
    const std::vector<float> peaks{0.0f, 1.0f, 0.1f, 1e-40f, -0.0f, 0.999999f};
    const auto decoded = WaveformCacheEntry::decode_peaks(WaveformCacheEntry::encode_peaks(peaks));
    ASSERT_EQ(decoded.size(), peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        EXPECT_EQ(decoded[i], peaks[i]);
        EXPECT_EQ(std::signbit(decoded[i]), std::signbit(peaks[i]));
    }
    // A trailing partial group of bytes is ignored.
    EXPECT_EQ(WaveformCacheEntry::decode_peaks({0, 0, 128, 63, 1, 2, 3}), std::vector<float>{1.0f});
}

TEST(WaveformCacheEntry, Reading) {
    struct Case {
        const char* name;
        const char* json;
        bool readable;
    };
    // Peak bytes must be integers from 0 to 255; 1.0 and -0 are refused. fileSize must be an
    // integer that fits in a signed 64-bit value. A repeated known key fails, but the last case
    // shows a repeated unknown key is accepted.
    const Case cases[] = {
        {"all four", R"({"samplesData":[1,2],"fileSize":3,"modDate":4.5,"lastAccessed":6})", true},
        {"any layout and order, extra keys",
         R"( { "lastAccessed" : 6.0, "x": {"samplesData": "no", "y": [[1], {}]}, "modDate": 4,
              "fileSize": -3, "samplesData": [], "z": null } )",
         true},
        {"missing samplesData", R"({"fileSize":3,"modDate":4.5,"lastAccessed":6})", false},
        {"missing lastAccessed", R"({"samplesData":[],"fileSize":3,"modDate":4.5})", false},
        {"sample 256", R"({"samplesData":[256],"fileSize":3,"modDate":4.5,"lastAccessed":6})",
         false},
        {"sample -1", R"({"samplesData":[-1],"fileSize":3,"modDate":4.5,"lastAccessed":6})", false},
        {"sample 1.0", R"({"samplesData":[1.0],"fileSize":3,"modDate":4.5,"lastAccessed":6})",
         false},
        {"nested samples", R"({"samplesData":[[1]],"fileSize":3,"modDate":4.5,"lastAccessed":6})",
         false},
        {"samples as text", R"({"samplesData":"AQI=","fileSize":3,"modDate":4.5,"lastAccessed":6})",
         false},
        {"fileSize float", R"({"samplesData":[],"fileSize":3.0,"modDate":4.5,"lastAccessed":6})",
         false},
        {"fileSize beyond 64-bit signed",
         R"({"samplesData":[],"fileSize":9223372036854775808,"modDate":4.5,"lastAccessed":6})",
         false},
        {"modDate text", R"({"samplesData":[],"fileSize":3,"modDate":"4.5","lastAccessed":6})",
         false},
        {"lastAccessed null",
         R"({"samplesData":[],"fileSize":3,"modDate":4.5,"lastAccessed":null})", false},
        {"key twice",
         R"({"samplesData":[],"fileSize":3,"fileSize":3,"modDate":4.5,"lastAccessed":6})", false},
        {"not an object", R"([{"samplesData":[],"fileSize":3,"modDate":4.5,"lastAccessed":6}])",
         false},
        {"trailing text", R"({"samplesData":[],"fileSize":3,"modDate":4.5,"lastAccessed":6}x)",
         false},
        {"empty", "", false},
        {"unknown keys of every kind",
         R"({"a":true,"b":-1,"c":1e300,"d":"x","e":[1,[2]],"samplesData":[],"fileSize":3,)"
         R"("modDate":4.5,"lastAccessed":6,"a":false})",
         true},
        {"sample -0", R"({"samplesData":[-0],"fileSize":3,"modDate":4.5,"lastAccessed":6})",
         false},
        {"huge fileSize below zero",
         R"({"samplesData":[],"fileSize":-9223372036854775809,"modDate":4.5,"lastAccessed":6})",
         false},
        {"samplesData twice",
         R"({"samplesData":[1],"fileSize":3,"modDate":4.5,"lastAccessed":6,"samplesData":[1]})",
         false},
        {"truncated in the samples", R"({"samplesData":[1,2)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaveformCacheEntry::from_json(c.json).has_value(), c.readable) << c.name;

    // Case 1 shows that a negative fileSize is accepted and an integer modDate reads back as 4.0.
    const auto e = WaveformCacheEntry::from_json(cases[1].json);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->file_size, -3);
    EXPECT_EQ(e->mod_date, 4.0);
    EXPECT_EQ(e->last_accessed, 6.0);
    EXPECT_TRUE(e->samples_data.empty());
}

TEST(WaveformCache, HitReturnsPeaksAndMovesLastAccessedForward) {
    Fixture f;
    const auto song = f.audio("song.wav", 1000);
    const std::vector<float> peaks{0.0f, 0.25f, 1.0f, 0.123456f};
    {
        auto cache = f.open();
        EXPECT_EQ(cache.get(song), std::nullopt);
        // `set` records the file's current size and mtime, with `now` as the last-access time.
        cache.set(peaks, song);
        EXPECT_EQ(stored_entry(cache, song)->last_accessed, t0);
        EXPECT_EQ(stored_entry(cache, song)->file_size, 1000);
        EXPECT_EQ(stored_entry(cache, song)->mod_date, t0 - 100);
    }
    f.now = t0 + 3600;
    // Moving the clock an hour ahead before reopening lets the test see that a hit stamps the new
    // time.
    auto cache = f.open(); // a later start reads the entry from the file
    EXPECT_EQ(cache.get(song), peaks);
    EXPECT_EQ(stored_entry(cache, song)->last_accessed, t0 + 3600);
    // A second, fresh cache sees the new time, so the hit wrote the store file immediately rather
    // than only updating memory.
    EXPECT_EQ(stored_entry(f.open(), song)->last_accessed, t0 + 3600); // written at once
}

TEST(WaveformCache, EntryValidWhileSizeAndTimeMatch) {
    struct Case {
        const char* name;
        double mtime_shift;
        int size_change;
        bool remove_file;
        bool valid;
    };
    // The mtime may differ by up to 1.0 s either way and the entry stays valid, while 1.5 s is too
    // far. Any change in size, or a deleted file, makes the entry invalid.
    const Case cases[] = {
        {"unchanged", 0.0, 0, false, true},
        {"touched 1.0 s later", 1.0, 0, false, true},
        {"touched 1.0 s earlier", -1.0, 0, false, true},
        {"touched 1.5 s later", 1.5, 0, false, false},
        {"touched 1.5 s earlier", -1.5, 0, false, false},
        {"one byte more", 0.0, 1, false, false},
        {"one byte less", 0.0, -1, false, false},
        {"deleted", 0.0, 0, true, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // A fractional mtime, so the shifts are checked on a value that isn't a whole second.
        const double mtime = t0 - 1000.5;
        const auto song = f.audio("song.wav", 100, mtime);
        auto cache = f.open();
        cache.set({0.5f}, song);
        // The audio file is rewritten with the case's size after the entry was stored, and its
        // mtime is then set back to the stored value plus the case's shift.
        write_file(song, std::string(static_cast<std::size_t>(100 + c.size_change), 'b'));
        set_mtime(song, mtime + c.mtime_shift);
        if (c.remove_file) std::filesystem::remove(song);

        EXPECT_EQ(cache.get(song).has_value(), c.valid) << c.name;
        // A stale entry is gone from the file too.
        const auto on_disk = Defaults::open(f.store_file);
        // Reopening the file shows that `get` deleted a stale entry from disk, not just from its
        // own answer.
        EXPECT_EQ(pel::persist::find(on_disk, WaveformCache::key(song)) != nullptr, c.valid) << c.name;
    }
}

TEST(WaveformCache, UnreadableEntryIsLeftInPlace) {
    Fixture f;
    const auto song = f.audio("song.wav");
    {
        // Bytes that are JSON but not an entry.
        auto store = Defaults::open(f.store_file);
        // Stores JSON that lacks three required fields, directly through Defaults, bypassing the
        // cache.
        store.set_data(WaveformCache::key(song), std::string_view(R"({"samplesData":[]})"));
    }
    auto cache = f.open();
    EXPECT_EQ(cache.get(song), std::nullopt);
    // An unreadable entry is a miss but stays on disk, and it is still counted.
    EXPECT_NE(pel::persist::find(Defaults::open(f.store_file), WaveformCache::key(song)), nullptr);
    EXPECT_EQ(cache.entry_count(), 1u);
}

TEST(WaveformCache, ReadsAHandWrittenStoreFile) {
    Fixture f;
    const auto song = f.audio("song.wav", 42, t0 - 10.25);
    // The entry text as the format describes it: 1.0f and 0.5f little-endian.
    const std::string entry = fmt::format(
        R"({{ "lastAccessed": 5, "modDate": {}, "fileSize": 42, "samplesData": [0,0,128,63, 0,0,0,63] }})",
        t0 - 10.25);
    // Builds the store file by hand, with the entry as a byte array in the style of `byte_array`
    // and all four limit keys set.
    write_file(f.store_file, "{\n  \"waveformCache." + song.string() +
                                 "\": " + pel::test::byte_array(entry) + ",\n" +
                                 R"(  "waveformCacheSettings.hasMaxAge": true,
  "waveformCacheSettings.maxAge": 2592000,
  "waveformCacheSettings.hasMaxSize": true,
  "waveformCacheSettings.maxSize": 1000000
})");
    auto cache = f.open();
    EXPECT_EQ(cache.max_age_seconds(), 2'592'000.0);
    EXPECT_EQ(cache.max_total_bytes(), 1'000'000u);
    EXPECT_EQ(cache.entry_count(), 1u);
    // The total equals the length of the entry text as stored, spaces included. Sizes therefore
    // come from the stored bytes, not from re-serializing the entry.
    EXPECT_EQ(cache.total_bytes(), entry.size());
    // lastAccessed is 5, far beyond the 30-day age limit, yet `get` still returns the peaks; this
    // read applies no age eviction.
    EXPECT_EQ(cache.get(song), (std::vector<float>{1.0f, 0.5f}));
}

TEST(WaveformCache, AgeEvictionAtThirtyDays) {
    Fixture f;
    auto cache = f.open();
    cache.set_max_age_seconds(30 * day);
    const auto old = f.audio("old.wav");
    const auto edge = f.audio("edge.wav");
    const auto fresh = f.audio("fresh.wav");
    // Every audio file from `f.audio` shares the same size (10) and mtime, so one file's metadata
    // gives entries that are valid for all three paths.
    const auto meta = WaveformCache::file_metadata(old);
    auto entry_at = [&](double accessed) {
        // Fields in order: peak bytes, file size, modification time, last access.
        return WaveformCacheEntry{{0, 0, 0, 0}, 10, meta->modified, accessed};
    };
    cache.save_entry(entry_at(t0 - 31 * day), old);
    // An entry exactly 30 days old is kept, while the one at 31 days is evicted once the writes
    // have run, so the age limit is inclusive.
    cache.save_entry(entry_at(t0 - 30 * day), edge);
    cache.set({1.0f}, fresh);
    EXPECT_EQ(stored_entry(cache, old), std::nullopt);
    EXPECT_TRUE(stored_entry(cache, edge));
    EXPECT_TRUE(stored_entry(cache, fresh));
    EXPECT_EQ(pel::persist::find(Defaults::open(f.store_file), WaveformCache::key(old)), nullptr);
}

// An entry whose stored text is exactly `size` bytes.
WaveformCacheEntry entry_of_size(std::size_t size, double mod_date, double accessed) {
    // `overhead` is the text length with no peak bytes. Each 0 adds two characters ("0,") except
    // the first, which adds one, so n zeros add 2n-1. With d = size - overhead, n = (d+1)/2. For d
    // = 5 this gives n = 3 and 5 characters exactly. For d = 6 it also gives n = 3, one character
    // short, which the last byte set to 10 makes up. This requires size > overhead.
    WaveformCacheEntry e{{}, 10, mod_date, accessed};
    const std::size_t overhead = e.to_json().size();
    e.samples_data.assign((size - overhead + 1) / 2, 0);        // "0," per byte
    if (e.to_json().size() != size) e.samples_data.back() = 10; // one more digit
    return e;
}

TEST(WaveformCache, SizeLimitEvictsOnlyTheOldest) {
    Fixture f;
    auto cache = f.open();
    cache.set_max_total_bytes(1'000'000);
    const auto a = f.audio("a.wav"), b = f.audio("b.wav"), c = f.audio("c.wav");
    const double mod = WaveformCache::file_metadata(a)->modified;
    // Entries a and b are 400,000 bytes each, and a has the older access time (t0-20 against
    // t0-10).
    const auto ea = entry_of_size(400'000, mod, t0 - 20);
    ASSERT_EQ(ea.to_json().size(), 400'000u);
    cache.save_entry(ea, a);
    cache.save_entry(entry_of_size(400'000, mod, t0 - 10), b);
    EXPECT_EQ(cache.total_bytes(), 800'000u);

    // The third, written by `set`, brings the total to about 1.2 MB.
    cache.set(std::vector<float>(50'000, 0.0f), c);
    // Only the oldest entry, a, goes; the total stays around 800,000, since c's size is close to
    // but not exactly 400,000.
    EXPECT_GT(cache.total_bytes(), 790'000u);
    EXPECT_EQ(cache.entry_count(), 2u);
    EXPECT_EQ(stored_entry(cache, a), std::nullopt);
    EXPECT_TRUE(stored_entry(cache, b));
    EXPECT_TRUE(stored_entry(cache, c));
}

TEST(WaveformCache, EvictionGoesByTheAccessTimesAnotherCopyWrote) {
    Fixture f;
    auto cache = f.open();
    cache.set_max_total_bytes(1'000'000);
    const auto a = f.audio("a.wav"), b = f.audio("b.wav"), c = f.audio("c.wav");
    const auto d = f.audio("d.wav");
    const double mod = WaveformCache::file_metadata(a)->modified;
    // Same setup as above: a is older than b.
    cache.save_entry(entry_of_size(400'000, mod, t0 - 20), a);
    cache.save_entry(entry_of_size(400'000, mod, t0 - 10), b);
    // The small entry for d keeps the total under the limit, so nothing is evicted yet.
    cache.set({0.5f}, d); // eviction has now seen "a" as the oldest
    ASSERT_EQ(cache.entry_count(), 3u);

    // Another running copy opens "a", which makes it the newest.
    f.now = t0 + 5;
    auto other = f.open();
    // The other cache's hit writes a newer lastAccessed for a into the file, at t0+5.
    ASSERT_TRUE(other.get(a));

    // Going over the limit now evicts b, not a. Eviction takes access times from the file as it is
    // now, not from what this cache saw earlier.
    cache.set(std::vector<float>(50'000, 0.0f), c);
    EXPECT_TRUE(stored_entry(cache, a));
    EXPECT_EQ(stored_entry(cache, b), std::nullopt);
    EXPECT_TRUE(stored_entry(cache, c));
    EXPECT_TRUE(stored_entry(cache, d));
}

TEST(WaveformCache, NoLimitsEvictNothing) {
    Fixture f;
    auto cache = f.open();
    cache.set_max_age_seconds(std::nullopt);
    cache.set_max_total_bytes(std::nullopt);
    const auto ancient = f.audio("ancient.wav");
    // 500,000 peak bytes with last access 0; this would fail both default limits, yet it stays
    // when both limits are off.
    cache.save_entry({std::vector<std::uint8_t>(500'000, 7), 10,
                      WaveformCache::file_metadata(ancient)->modified, 0.0},
                     ancient);
    for (int i = 0; i < 3; ++i)
        cache.set(std::vector<float>(2000, 0.5f), f.audio(fmt::format("{}.wav", i)));
    EXPECT_EQ(cache.entry_count(), 4u);
    EXPECT_TRUE(stored_entry(cache, ancient));
}

TEST(WaveformCache, CorruptEntriesAreCountedButNeverEvicted) {
    Fixture f;
    // Only keys with the `waveformCache.` prefix count as entries, including unreadable ones.
    // `waveformCacheX` and `other` are ignored. The size limit is 1 byte.
    write_file(f.store_file, R"({"waveformCache./x/text": "abc", "waveformCache./x/bad": [123, 125],
        "waveformCacheSettings.hasMaxSize": true, "waveformCacheSettings.maxSize": 1,
        "waveformCacheX": [1,2,3], "other": [1]})");
    auto cache = f.open();
    EXPECT_EQ(cache.entry_count(), 2u);
    // The string value adds nothing to the total; the two-element byte array adds its two bytes.
    EXPECT_EQ(cache.total_bytes(), 2u);
    // The new entry alone is over the 1-byte limit and is evicted. The unreadable entries are
    // never chosen for eviction, so they stay.
    cache.set({1.0f}, f.audio("song.wav"));
    // The new entry alone exceeds 1 byte and goes; the unreadable ones stay.
    EXPECT_EQ(cache.entry_count(), 2u);
    EXPECT_NE(pel::persist::find(cache.defaults(), "waveformCache./x/bad"), nullptr);
}

TEST(WaveformCache, SetForAFileWithoutMetadataDoesNothing) {
    Fixture f;
    auto cache = f.open();
    cache.set({1.0f}, f.dir / "missing.wav");
    EXPECT_EQ(cache.entry_count(), 0u);
    // With no size or mtime to record, `set` never writes, so the store file is not even created.
    EXPECT_FALSE(std::filesystem::exists(f.store_file));
}

TEST(WaveformCache, LimitsAsRead) {
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        const char* file;
        std::optional<double> age;
        std::optional<std::uint64_t> size;
    };
    const double dflt_age = WaveformCache::default_max_age_seconds;
    const std::uint64_t dflt_size = WaveformCache::default_max_total_bytes;
    // A limit applies only when its flag is the JSON value true. With the flag absent, false or
    // not a boolean, the default is used. With the flag true, a value of 0, a missing, negative,
    // text or null value, an age that is not finite, or a size that is not an integer up to 2^63-1
    // all mean no limit.
    const Case cases[] = {
        {"empty store", "{}", dflt_age, dflt_size},
        {"flags false",
         R"({"waveformCacheSettings.hasMaxAge":false,"waveformCacheSettings.maxAge":5,
           "waveformCacheSettings.hasMaxSize":false,"waveformCacheSettings.maxSize":5})",
         dflt_age, dflt_size},
        {"flags not booleans",
         R"({"waveformCacheSettings.hasMaxAge":"true","waveformCacheSettings.maxAge":5,
           "waveformCacheSettings.hasMaxSize":1,"waveformCacheSettings.maxSize":5})",
         dflt_age, dflt_size},
        {"zero means none",
         R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.maxAge":0,
           "waveformCacheSettings.hasMaxSize":true,"waveformCacheSettings.maxSize":0})",
         none, none},
        {"flag without value",
         R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.hasMaxSize":true})",
         none, none},
        {"plain values",
         R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.maxAge":2592000,
           "waveformCacheSettings.hasMaxSize":true,"waveformCacheSettings.maxSize":52428800})",
         2'592'000.0, 52'428'800u},
        {"float age, float size",
         R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.maxAge":1.5,
           "waveformCacheSettings.hasMaxSize":true,"waveformCacheSettings.maxSize":1000.0})",
         1.5, none},
        {"negative values",
         R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.maxAge":-5,
           "waveformCacheSettings.hasMaxSize":true,"waveformCacheSettings.maxSize":-5})",
         none, none},
        {"text values",
         R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.maxAge":"9",
           "waveformCacheSettings.hasMaxSize":true,"waveformCacheSettings.maxSize":"9"})",
         none, none},
        {"null age (a non-finite limit written out)", R"({"waveformCacheSettings.hasMaxAge":true,
           "waveformCacheSettings.maxAge":null})",
         none, dflt_size},
        {"size 2^63 - 1", R"({"waveformCacheSettings.hasMaxSize":true,
           "waveformCacheSettings.maxSize":9223372036854775807})",
         dflt_age, 9'223'372'036'854'775'807u},
        {"size 2^63", R"({"waveformCacheSettings.hasMaxSize":true,
           "waveformCacheSettings.maxSize":9223372036854775808})",
         dflt_age, none},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "c.json", c.file);
        // Opened without a clock, since only the limits are read here.
        const WaveformCache cache(Defaults::open(dir / "c.json"));
        EXPECT_EQ(cache.max_age_seconds(), c.age) << c.name;
        EXPECT_EQ(cache.max_total_bytes(), c.size) << c.name;
    }
}

TEST(WaveformCache, SettingALimitWritesAllFourKeys) {
    Fixture f;
    {
        auto cache = f.open();
        cache.set_max_age_seconds(30 * day);
        // Setting only the age writes all four keys, sorted, with the untouched size limit written
        // out as 104857600. The age is written as a double (2592000.0).
        EXPECT_EQ(
            read_file(f.store_file),
            R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.hasMaxSize":true,)"
            R"("waveformCacheSettings.maxAge":2592000.0,"waveformCacheSettings.maxSize":104857600})");
        cache.set_max_total_bytes(std::nullopt);
        // Removing the size limit keeps hasMaxSize true and writes maxSize 0, which reads back as
        // no limit.
        EXPECT_EQ(
            read_file(f.store_file),
            R"({"waveformCacheSettings.hasMaxAge":true,"waveformCacheSettings.hasMaxSize":true,)"
            R"("waveformCacheSettings.maxAge":2592000.0,"waveformCacheSettings.maxSize":0})");
    }
    EXPECT_EQ(f.open().max_age_seconds(), 30 * day);
    EXPECT_EQ(f.open().max_total_bytes(), std::nullopt);
    {
        auto cache = f.open();
        cache.set_max_age_seconds(std::nullopt);
        EXPECT_EQ(f.open().max_age_seconds(), std::nullopt);
        // A non-finite age is written as null, which reads back as no limit.
        cache.set_max_age_seconds(std::numeric_limits<double>::infinity());
        EXPECT_NE(read_file(f.store_file)->find(R"("waveformCacheSettings.maxAge":null)"),
                  std::string::npos);
        EXPECT_EQ(f.open().max_age_seconds(), std::nullopt);
    }
}

TEST(WaveformCache, CountsSizesAndClearing) {
    Fixture f;
    auto cache = f.open();
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.total_bytes(), 0u);
    cache.set_max_total_bytes(50'000'000);
    const auto a = f.audio("a.wav"), b = f.audio("b.wav");
    cache.set({0.5f}, a);
    cache.set({0.5f, 1.0f}, b);
    EXPECT_EQ(cache.entry_count(), 2u);
    // The total is the sum of the stored byte lengths of both entries.
    EXPECT_EQ(cache.total_bytes(), cache.defaults().data(WaveformCache::key(a))->size() +
                                       cache.defaults().data(WaveformCache::key(b))->size());

    cache.clear_all();
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.total_bytes(), 0u);
    const auto reread = Defaults::open(f.store_file);
    // `clear_all` removes only entries; the four limit keys written by `set_max_total_bytes`
    // remain.
    EXPECT_EQ(reread.size(), 4u); // the four limit keys
    EXPECT_EQ(f.open().max_total_bytes(), 50'000'000u);
}

// Counts how many times a file is replaced (renamed into place) while `action` runs.
template <class F>
int replacements_of(const std::filesystem::path& file, F action) {
    // Non-blocking, so the reads below stop once the queued events are used up instead of waiting.
    const int fd = inotify_init1(IN_NONBLOCK);
    // The parent folder is watched, because a file renamed into place is reported on its folder.
    // Events for other names are filtered out below.
    inotify_add_watch(fd, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    action();
    int count = 0;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            // Counts every move-in or close-after-write event whose name is the watched file's
            // name.
            if (ev->len > 0 && file.filename() == ev->name) ++count;
            // Each record is a fixed header followed by `len` bytes of name, so the next record
            // starts there.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    close(fd);
    return count;
}

TEST(WaveformCache, ClearingAndEvictionRewriteTheFileOnce) {
    Fixture f;
    auto cache = f.open();
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(f.audio(fmt::format("t{}.wav", i)));
        cache.set(std::vector<float>(100, 0.5f), files.back());
    }
    // A limit that keeps only the newest entries: setting one more evicts several at once,
    // in one write besides the entry's own.
    cache.set_max_total_bytes(3 * cache.defaults().data(WaveformCache::key(files[0]))->size());
    const auto extra = f.audio("extra.wav");
    // Two replacements: one for the new entry, and one for removing all the evicted entries
    // together.
    EXPECT_EQ(replacements_of(f.store_file, [&] { cache.set(std::vector<float>(100, 0.5f), extra); }), 2);
    EXPECT_LE(cache.entry_count(), 3u);

    EXPECT_EQ(replacements_of(f.store_file, [&] { cache.clear_all(); }), 1);
    EXPECT_EQ(cache.entry_count(), 0u);
    // A second clear finds no entries and leaves the file untouched.
    EXPECT_EQ(replacements_of(f.store_file, [&] { cache.clear_all(); }), 0); // nothing to remove
}

TEST(WaveformCache, FileMetadata) {
    TempDir dir;
    write_file(dir / "f", "12345");
    set_mtime(dir / "f", 1'600'000'000.5);
    // The symlink must report the target's size and mtime, so metadata follows links.
    std::filesystem::create_symlink(dir / "f", dir / "link");
    for (const char* name : {"f", "link"}) {
        const auto m = WaveformCache::file_metadata(dir / name);
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(m->size, 5u);
        // The fractional half-second of the mtime is kept.
        EXPECT_EQ(m->modified, 1'600'000'000.5);
    }
    set_mtime(dir / "f", -86'400.5);
    // A modification time before zero is reported as 0.0.
    EXPECT_EQ(WaveformCache::file_metadata(dir / "f")->modified, 0.0);
    EXPECT_EQ(WaveformCache::file_metadata(dir / "missing"), std::nullopt);
}

} // namespace
