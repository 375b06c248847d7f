#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <pel/ui/kit/fields.hpp>

namespace pel::ui {
namespace {

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

TEST(IntField, ReadsSignedDecimalIntegersOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expect;
    };
    const Case cases[] = {
        {"42", 42},
        {"  7\t", 7},
        {"\xC2\xA0"
         "12\xE3\x80\x80",
         12}, // no-break and ideographic spaces around it
        {"+7", 7},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", i64_max},
        {"-9223372036854775808", i64_min},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1 000", std::nullopt},
        {"--1", std::nullopt},
        {"12ms", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fields::parse_int(c.text), c.expect);
    }
}

TEST(IntField, CommitClampsAcceptedNumbersAndRejectsTheRest) {
    // Seconds field of the time picker: 0..59.
    EXPECT_EQ(fields::commit_int("75", 0, 59), 59);
    EXPECT_EQ(fields::commit_int("-5", 0, 59), 0);
    EXPECT_EQ(fields::commit_int("+7", 0, 59), 7);
    EXPECT_EQ(fields::commit_int("99999999999999999999", 0, 59), std::nullopt);
    EXPECT_EQ(fields::commit_int("abc", 0, 59), std::nullopt);
    // Hold window: 20..2000.
    EXPECT_EQ(fields::commit_int("5", 20, 2000), 20);
    EXPECT_EQ(fields::commit_int("2500", 20, 2000), 2000);
}

TEST(IntField, ButtonsStepWithinTheRangeWithoutWrapping) {
    struct Case {
        std::int64_t current, delta, lo, hi, expect;
    };
    const Case cases[] = {
        {0, -1, 0, 999, 0},         // minus on 0 minutes stays 0
        {59, 1, 0, 59, 59},         // plus on 59 seconds does not carry
        {1995, 10, 20, 2000, 2000}, // hold window
        {25, -10, 20, 2000, 20},
        {5000, -10, 20, 2000, 2000}, // a value out of range comes back in
        {i64_max, 1, i64_min, i64_max, i64_max},
        {i64_min, -1, i64_min, i64_max, i64_min},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " + " << c.delta);
        EXPECT_EQ(fields::step(c.current, c.delta, c.lo, c.hi), c.expect);
    }
}

TEST(FieldState, ClickEmptiesTheFieldAndTypingIsTakenOnLosingFocus) {
    FieldState f;
    fields::show_idle(f, "80");
    EXPECT_EQ(f.text, "80");
    EXPECT_FALSE(f.editing);

    fields::begin_edit(f, 80.0);
    EXPECT_TRUE(f.editing);
    EXPECT_EQ(f.text, "");
    EXPECT_EQ(f.snapshot, 80.0);

    // While editing the live value does not overwrite what is typed.
    f.text = "+1";
    fields::show_idle(f, "95");
    EXPECT_EQ(f.text, "+1");

    EXPECT_EQ(fields::end_edit(f), "+1");
    EXPECT_FALSE(f.editing);
    EXPECT_EQ(f.text, "");
    fields::show_idle(f, "95");
    EXPECT_EQ(f.text, "95");
}

TEST(FieldState, LeavingWithoutTypingCommitsNothingUsable) {
    FieldState f;
    fields::show_idle(f, "12");
    fields::begin_edit(f, 12.0);
    const std::string typed = fields::end_edit(f);
    EXPECT_EQ(typed, "");
    EXPECT_EQ(fields::commit_int(typed, 0, 59), std::nullopt);
}

TEST(TimePicker, SplitsIntoWholeMillisecondsWithoutCarrying) {
    struct Case {
        double seconds;
        time_picker::Parts expect;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {65.25, {1, 5, 250}},    {0.0, {0, 0, 0}},
        {-3.0, {0, 0, 0}},       {nan, {0, 0, 0}},
        {59.9999, {0, 59, 999}}, // truncated, never rounded up into the next second
        {3600.0, {60, 0, 0}},    {59999.9995, {999, 59, 999}},
        {60000.0, {1000, 0, 0}}, // beyond the field's range; the field clamps what it shows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(time_picker::split(c.seconds), c.expect);
    }
}

TEST(TimePicker, ReplacingOnePartKeepsTheOthers) {
    time_picker::Parts p = time_picker::split(65.25);
    p.seconds = 59; // "+" on 59 stays 59; typing 75 clamps to 59
    EXPECT_DOUBLE_EQ(time_picker::combine(p), 60 + 59 + 0.25);
    p.minutes = 3;
    EXPECT_DOUBLE_EQ(time_picker::combine(p), 180 + 59 + 0.25);
    EXPECT_DOUBLE_EQ(time_picker::combine({0, 0, 999}), 0.999);
}

TEST(RegionBounds, TypedEdgesKeepTheMinimumLengthAndStayInTheTrack) {
    // Start minutes set to 3 with the end at 2:00.000: the start stops 0.01 s before the end.
    EXPECT_DOUBLE_EQ(region_rules::clamp_start(180.0, 120.0), 119.99);
    EXPECT_DOUBLE_EQ(region_rules::clamp_start(-1.0, 120.0), 0.0);
    EXPECT_DOUBLE_EQ(region_rules::clamp_start(30.0, 120.0), 30.0);
    // Start at 10 s, end at 0:20.500, end seconds typed as 0: the end lands at 10.01 s.
    EXPECT_DOUBLE_EQ(region_rules::clamp_end(0.5, 10.0, 100.0), 10.01);
    // Beyond the track: the end stops at the track length.
    EXPECT_DOUBLE_EQ(region_rules::clamp_end(500.0, 10.0, 240.0), 240.0);
    EXPECT_DOUBLE_EQ(region_rules::clamp_end(50.0, 10.0, 240.0), 50.0);
}

} // namespace
} // namespace pel::ui
