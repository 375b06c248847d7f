/*
 * Checks the core text parsers against tables of typed input: the speed parser turns an entry into
 * a new speed given the current one, the pitch parser does the same in cents under a chosen unit,
 * and format turns cents back into text that parse reads again. read_number is tested on
 * out-of-range literals. Each table row runs in a loop under SCOPED_TRACE, so a failure names the
 * text that caused it.
 */
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <pel/core/pitch_parser.hpp>
#include <pel/core/speed_parser.hpp>
#include <pel/core/text.hpp>

using pel::PitchUnit;

namespace {

struct SpeedCase {
    const char* text;
    double current;
    std::optional<double> expected;
};

// The rows expect a bare number to be absolute and a leading plus or minus to add to or take from
// the current value. A '%' is ignored anywhere in an absolute entry but rejected in a relative one
// ("+10%"), and the result is kept between 5 and 300. "+-5" gives 95 because, after the first
// sign, "-5" is read as the number added to 100.
TEST(SpeedParser, TypedEntries) {
    const SpeedCase cases[] = {
        {"75", 100, 75},
        {"  75\t", 100, 75},
        {"\u00a075\u3000", 100, 75}, // no-break and ideographic spaces are white space too
        {"\u200b75", 100, std::nullopt}, // zero-width space is not
        {"50%", 100, 50},
        {"%50%", 100, 50},
        {"5%0", 100, 50},
        {"+10", 100, 110},
        {"-10", 100, 90},
        {"+10%", 100, std::nullopt},
        {"-", 100, std::nullopt},
        {"+", 100, std::nullopt},
        {"", 100, std::nullopt},
        {"   ", 100, std::nullopt},
        {"1000", 100, 300},
        {"1", 100, 5},
        {"+500", 100, 300},
        {"-200", 100, 5},
        {"1e2", 100, 100},
        {".5e2", 100, 50},
        {"80.", 100, 80},
        {"nan", 100, 300},
        {"NaN", 100, 300},
        {"inf", 100, 300},
        {"-inf", 100, 5}, // relative: 100 minus infinity
        {"Infinity", 100, 300},
        {"+-5", 100, 95},
        {"++5", 100, 105},
        {"7 5", 100, std::nullopt},
        {"75x", 100, std::nullopt},
        {"0x10", 100, std::nullopt},
        {"1e", 100, std::nullopt},
        {".", 100, std::nullopt},
        {"e5", 100, std::nullopt},
        {"infinit", 100, std::nullopt},
        {"1,5", 100, std::nullopt},
        {"+ 10", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pel::speed_parser::parse(c.text, c.current), c.expected);
    }
}

struct PitchCase {
    const char* text;
    double current;
    PitchUnit unit;
    std::optional<double> expected;
};

// The rows expect results in cents: semitones are scaled by 100 ("0.5" gives 50) and cents pass
// through. Both are held to plus or minus 1200, so "15" semitones gives 1200 and NaN lands on the
// upper limit.
TEST(PitchParser, TypedEntries) {
    const auto S = PitchUnit::Semitones;
    const auto C = PitchUnit::Cents;
    const PitchCase cases[] = {
        {"+2", 0, S, 200},
        {"3", 0, S, 300},
        {"3", 500, S, 300}, // absolute
        {"-2", 0, S, -200},
        {"-2", 300, S, 100}, // a leading minus is always relative
        {"15", 0, S, 1200},
        {"-20", 0, S, -1200},
        {"+", 0, S, std::nullopt},
        {"-", 0, S, std::nullopt},
        {"5%", 0, S, std::nullopt},
        {"2st", 0, S, std::nullopt},
        {"0.5", 0, S, 50},
        {" +1.25 ", 0, S, 125},
        {"+2", 0, C, 2},
        {"50", 0, C, 50},
        {"-30", 10, C, -20},
        {"nan", 0, S, 1200},
        {"-inf", 0, S, -1200},
        {"+nan", 0, C, 1200},
        {"", 0, C, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pel::pitch_parser::parse(c.text, c.current, c.unit), c.expected);
    }
}

TEST(PitchParser, MinusCountsCharactersNotBytes) {
    // "-" followed by a two-byte character: more than one character, read as relative, fails.
    EXPECT_EQ(pel::pitch_parser::parse("-\u00e9", 0, PitchUnit::Semitones), std::nullopt);
    // A lone minus surrounded by Unicode white space is still a lone minus.
    EXPECT_EQ(pel::pitch_parser::parse("\u2003-\u2003", 0, PitchUnit::Semitones), std::nullopt);
}

// Positive results carry a plus sign and zero none. Semitones show at most two decimals ("+0.33"
// for 33.333 cents), while cents drop the fraction toward zero, so 50.7 gives "+50" and -0.4 gives
// "0".
TEST(PitchFormat, SemitonesAndCents) {
    struct Case {
        double cents;
        PitchUnit unit;
        const char* text;
    };
    const Case cases[] = {
        {200, PitchUnit::Semitones, "+2"},
        {-150, PitchUnit::Semitones, "-1.5"},
        {125, PitchUnit::Semitones, "+1.25"},
        {0, PitchUnit::Semitones, "0"},
        {-0.0, PitchUnit::Semitones, "0"},
        {0.4, PitchUnit::Semitones, "+0"},
        {-100, PitchUnit::Semitones, "-1"},
        {100.2, PitchUnit::Semitones, "+1"},
        {-50, PitchUnit::Semitones, "-0.5"},
        {1200, PitchUnit::Semitones, "+12"},
        {33.333, PitchUnit::Semitones, "+0.33"},
        {50.7, PitchUnit::Cents, "+50"},
        {-50.7, PitchUnit::Cents, "-50"},
        {0, PitchUnit::Cents, "0"},
        {-0.4, PitchUnit::Cents, "0"},
        {1200, PitchUnit::Cents, "+1200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pel::pitch_parser::format(c.cents, c.unit), c.text);
    }
}

// Every 25 cents from -1200 to 1200 in both units must survive the trip, e.g. 125 cents formats as
// "+1.25" in semitones and parses back to exactly 125.
TEST(PitchFormat, FormattedValueParsesBack) {
    for (double cents = -1200; cents <= 1200; cents += 25) {
        for (auto unit : {PitchUnit::Semitones, PitchUnit::Cents}) {
            const auto text = pel::pitch_parser::format(cents, unit);
            // Typed with a leading sign the value is relative, so parse from zero.
            EXPECT_EQ(pel::pitch_parser::parse(text, 0, unit), cents) << text;
        }
    }
}

// A literal too large becomes plus or minus HUGE_VAL, one too small becomes zero, and "0.1" must
// equal the double literal 0.1 exactly.
TEST(NumberText, ReadsOutOfRangeLiteralsLikeARoundingConversion) {
    EXPECT_EQ(pel::text::read_number("1e400"), HUGE_VAL);
    EXPECT_EQ(pel::text::read_number("-1e400"), -HUGE_VAL);
    EXPECT_EQ(pel::text::read_number("1e-400"), 0.0);
    EXPECT_EQ(pel::text::read_number("0.1"), 0.1);
}

} // namespace
