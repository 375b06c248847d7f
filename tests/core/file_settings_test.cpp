/*
 * Tests FileSettings JSON: to_json writes a compact object with keys in a fixed order, and
 * from_json returns an empty optional for text it rejects. Absent keys read as the defaults, keys
 * may come in any order, and unknown keys are skipped. Text is rejected for repeated known keys,
 * wrong value kinds, unknown unit names, non-integer or out-of-range delays and trailing content.
 * NaN and infinities write as null and then fail to read. A seeded random round trip requires
 * equal records and identical text.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <pel/core/file_settings.hpp>

using pel::FileSettings;
using pel::PitchUnit;

namespace {

// Whitespace around the object is accepted; with every key absent, all fields keep their defaults,
// including five zero gains.
TEST(FileSettingsJson, EmptyObjectReadsAsDefaults) {
    const auto s = FileSettings::from_json(" \n{ }\t");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->region_start, 0.0);
    EXPECT_EQ(s->region_end, 0.0);
    EXPECT_EQ(s->speed, 100.0);
    EXPECT_EQ(s->speed_step, 5.0);
    EXPECT_EQ(s->pitch, 0.0);
    EXPECT_EQ(s->pitch_unit, PitchUnit::Semitones);
    EXPECT_FALSE(s->eq_enabled);
    EXPECT_EQ(s->eq_gains, std::vector<double>(5, 0.0));
    EXPECT_TRUE(s->loop_enabled);
    EXPECT_EQ(s->loop_delay_seconds, 0);
    EXPECT_EQ(s->loop_delay_milliseconds, 0);
}

// Float fields always carry a fraction or an exponent (100.0, 1e+21), while the two delay fields
// are written as bare integers.
TEST(FileSettingsJson, WritesCompactObjectInFieldOrder) {
    EXPECT_EQ(FileSettings{}.to_json(),
              R"({"regionStart":0.0,"regionEnd":0.0,"speed":100.0,"speedStep":5.0,"pitch":0.0,)"
              R"("pitchUnit":"semitones","eqEnabled":false,"eqGains":[0.0,0.0,0.0,0.0,0.0],)"
              R"("loopEnabled":true,"loopDelaySeconds":0,"loopDelayMilliseconds":0})");

    FileSettings s;
    s.region_start = 0.5;
    s.region_end = 1e21;
    s.speed = 75;
    s.speed_step = 0.1;
    s.pitch = -1200;
    s.pitch_unit = PitchUnit::Cents;
    s.eq_enabled = true;
    s.eq_gains = {-12, 1.5};
    s.loop_enabled = false;
    s.loop_delay_seconds = -3;
    s.loop_delay_milliseconds = 250;
    EXPECT_EQ(s.to_json(),
              R"({"regionStart":0.5,"regionEnd":1e+21,"speed":75.0,"speedStep":0.1,)"
              R"("pitch":-1200.0,"pitchUnit":"cents","eqEnabled":true,"eqGains":[-12.0,1.5],)"
              R"("loopEnabled":false,"loopDelaySeconds":-3,"loopDelayMilliseconds":250})");
}

// Each case carries a plain function pointer, which works because captureless lambdas convert to
// one.
TEST(FileSettingsJson, ReadableVariants) {
    struct Case {
        const char* name;
        const char* json;
        void (*check)(const FileSettings&);
    };
    // The unknown key x repeats and holds a nested speed key, yet the text reads. Duplicates are
    // refused only for known top-level keys, and keys inside skipped values do not count. An
    // integer of 2^64 is accepted in a float field.
    const Case cases[] = {
        {"only speed", R"({"speed":75})",
         [](const FileSettings& s) {
             FileSettings expected;
             expected.speed = 75;
             EXPECT_EQ(s, expected);
         }},
        {"any order, integers in float fields",
         R"({"loopDelayMilliseconds":5,"pitch":-300,"regionEnd":2,"regionStart":1.25})",
         [](const FileSettings& s) {
             EXPECT_EQ(s.loop_delay_milliseconds, 5);
             EXPECT_EQ(s.pitch, -300.0);
             EXPECT_EQ(s.region_end, 2.0);
             EXPECT_EQ(s.region_start, 1.25);
         }},
        {"unknown keys of every kind skipped, even duplicated",
         R"({"x":null,"x":{"speed":1,"a":[1,{"b":null}]},"y":[[],{}],"z":"s","w":true,)"
         R"("v":1.5,"speed":80})",
         [](const FileSettings& s) { EXPECT_EQ(s.speed, 80.0); }},
        {"gains of any length", R"({"eqGains":[]})",
         [](const FileSettings& s) { EXPECT_TRUE(s.eq_gains.empty()); }},
        {"seven gains, integers included", R"({"eqGains":[1,2.5,-3,4,5,6,7]})",
         [](const FileSettings& s) {
             EXPECT_EQ(s.eq_gains, (std::vector<double>{1, 2.5, -3, 4, 5, 6, 7}));
         }},
        {"integer extremes", R"({"loopDelaySeconds":9223372036854775807,)"
                             R"("loopDelayMilliseconds":-9223372036854775808})",
         [](const FileSettings& s) {
             EXPECT_EQ(s.loop_delay_seconds, std::numeric_limits<std::int64_t>::max());
             EXPECT_EQ(s.loop_delay_milliseconds, std::numeric_limits<std::int64_t>::min());
         }},
        {"huge integer in a float field", R"({"speed":18446744073709551616})",
         [](const FileSettings& s) { EXPECT_EQ(s.speed, 18446744073709551616.0); }},
        {"cents and booleans", R"({"pitchUnit":"cents","eqEnabled":true,"loopEnabled":false})",
         [](const FileSettings& s) {
             EXPECT_EQ(s.pitch_unit, PitchUnit::Cents);
             EXPECT_TRUE(s.eq_enabled);
             EXPECT_FALSE(s.loop_enabled);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = FileSettings::from_json(c.json);
        ASSERT_TRUE(s) << c.json;
        c.check(*s);
    }
}

// A text must be exactly one object with nothing after it. pitchUnit takes only the lowercase
// words, case included. Delays take only integer literals within int64, so 1.0, 1e2 and 2^63 fail.
// null is never accepted for a known key. Out-of-range doubles, leading zeros, NaN and single
// quotes also fail.
TEST(FileSettingsJson, UnreadableTexts) {
    const char* cases[] = {
        "",
        "   ",
        "[]",
        "null",
        "75",
        R"("speed")",
        R"({"speed":75)",
        R"({"speed":75}{})",
        R"({"speed":75} x)",
        R"({"speed":75,"speed":75})",
        R"({"eqGains":[],"eqGains":[]})",
        R"({"pitchUnit":"Semitones"})",
        R"({"pitchUnit":"octaves"})",
        R"({"pitchUnit":1})",
        R"({"loopDelaySeconds":1.5})",
        R"({"loopDelaySeconds":1.0})",
        R"({"loopDelaySeconds":1e2})",
        R"({"loopDelaySeconds":9223372036854775808})",
        R"({"loopDelayMilliseconds":-9223372036854775809})",
        R"({"loopDelaySeconds":"1"})",
        R"({"regionStart":null})",
        R"({"speed":"75"})",
        R"({"speed":true})",
        R"({"speed":[75]})",
        R"({"speed":{}})",
        R"({"eqEnabled":1})",
        R"({"loopEnabled":null})",
        R"({"eqGains":[1,null]})",
        R"({"eqGains":[1,"2"]})",
        R"({"eqGains":[[1]]})",
        R"({"eqGains":{}})",
        R"({"eqGains":1})",
        R"({"speed":1e400})",
        R"({'speed':75})",
        R"({"speed":075})",
        R"({"speed":NaN})",
    };
    for (const char* json : cases) {
        EXPECT_FALSE(FileSettings::from_json(json)) << json;
    }
}

// Each non-finite pitch becomes "pitch":null, and since null is not a number for that field, the
// same text does not read back.
TEST(FileSettingsJson, NonFiniteValuesWriteNullAndDoNotReadBack) {
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        FileSettings s;
        s.pitch = bad;
        const auto json = s.to_json();
        EXPECT_NE(json.find(R"("pitch":null)"), std::string::npos) << json;
        EXPECT_FALSE(FileSettings::from_json(json));
    }
}

// A fixed seed keeps runs repeatable. Identical text on the second write shows that to_json prints
// each double with enough digits to read back exactly.
TEST(FileSettingsJson, RandomFiniteRecordsRoundTrip) {
    std::mt19937_64 rng(20261212);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_int_distribution<int> len(0, 9);
    // Any finite double: random bit patterns cover subnormals, tiny and huge exponents.
    auto any_double = [&] {
        // Retries until the bit pattern is finite, skipping NaN and infinities, which would write
        // as null and fail to read.
        for (;;) {
            const std::uint64_t b = bits(rng);
            double d;
            std::memcpy(&d, &b, sizeof d);
            if (std::isfinite(d)) return d;
        }
    };
    std::uniform_real_distribution<double> plain(-2000, 2000);
    for (int i = 0; i < 5000; ++i) {
        // Odd iterations draw from every finite double and even ones from [-2000, 2000).
        auto value = [&] { return i % 2 ? any_double() : plain(rng); };
        FileSettings s;
        s.region_start = value();
        s.region_end = value();
        s.speed = value();
        s.speed_step = value();
        s.pitch = value();
        s.pitch_unit = (i % 3) ? PitchUnit::Semitones : PitchUnit::Cents;
        s.eq_enabled = i % 5 == 0;
        // Gain counts from 0 to 9 check that the length is not fixed at five.
        s.eq_gains.resize(static_cast<std::size_t>(len(rng)));
        for (auto& g : s.eq_gains) g = value();
        s.loop_enabled = i % 7 != 0;
        // Seconds span the whole int64 range, and milliseconds fall in [-1000, 999].
        s.loop_delay_seconds = static_cast<std::int64_t>(bits(rng));
        s.loop_delay_milliseconds = static_cast<std::int64_t>(bits(rng) % 2000) - 1000;
        const auto json = s.to_json();
        const auto back = FileSettings::from_json(json);
        ASSERT_TRUE(back) << json;
        ASSERT_EQ(*back, s) << json;
        ASSERT_EQ(back->to_json(), json);
    }
}

} // namespace
