/*
 * Drives TapTempo with tap times in seconds, checking the tempo each tap returns and that bpm()
 * reports the same value afterwards; reset() must empty the series.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <pel/core/tap_tempo.hpp>

namespace {

using Bpm = std::optional<double>;
constexpr Bpm none = std::nullopt;

TEST(TapTempo, TempoAfterEachTap) {
    struct Case {
        const char* name;
        std::vector<double> taps; // seconds
        std::vector<Bpm> after;   // what each tap returns
    };
    // One rule covers every row: four taps are needed, and the tempo is 60 times the number of
    // gaps over the span from first to last tap, e.g. 60 * 4 / 2.2 = 109.09 in the third case.
    // Only the latest eight taps are kept, so at the ninth tap the span runs from 0.5 to 3.6 with
    // seven gaps. A gap above two seconds or a tap earlier than the last breaks the series, and
    // that tap starts the new one.
    const Case cases[] = {
        {"three taps are not enough", {0.0, 0.5, 1.0}, {none, none, none}},
        {"four steady taps", {10.0, 10.5, 11.0, 11.5}, {none, none, none, 120.0}},
        {"the mean gap, not the last one",
         {0.0, 0.5, 1.1, 1.5, 2.2},
         {none, none, none, 120.0, 109.0909}},
        {"a pause starts over",
         {0.0, 0.5, 1.0, 1.5, 4.0, 4.4, 4.8, 5.2},
         {none, none, none, 120.0, none, none, none, 150.0}},
        {"exactly two seconds still counts", {0.0, 2.0, 4.0, 6.0}, {none, none, none, 30.0}},
        {"just over two seconds does not",
         {0.0, 1.0, 2.0, 4.01, 5.0},
         {none, none, none, none, none}},
        {"a tap back in time starts over",
         {5.0, 5.5, 6.0, 4.0, 4.5, 5.0, 5.5},
         {none, none, none, none, none, none, 120.0}},
        {"only the latest eight taps count",
         {0.0, 0.5, 1.0, 1.5, 2.0, 2.4, 2.8, 3.2, 3.6, 4.0, 4.4, 4.8, 5.2},
         {none, none, none, 120.0, 120.0, 60.0 * 5 / 2.4, 60.0 * 6 / 2.8, 60.0 * 7 / 3.2,
          60.0 * 7 / 3.1, 60.0 * 7 / 3.0, 60.0 * 7 / 2.9, 60.0 * 7 / 2.8, 150.0}},
        {"taps at one instant give no tempo", {1.0, 1.0, 1.0, 1.0}, {none, none, none, none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.taps.size(), c.after.size());
        pel::TapTempo taps;
        for (std::size_t i = 0; i < c.taps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "tap " << i + 1);
            const Bpm got = taps.tap(c.taps[i]);
            // Presence is asserted first, so *c.after[i] is read only when a value is expected.
            ASSERT_EQ(got.has_value(), c.after[i].has_value());
            if (got) {
                EXPECT_NEAR(*got, *c.after[i], 1e-3);
            }
            EXPECT_EQ(taps.bpm(), got);
        }
    }
}

TEST(TapTempo, ResetForgetsTheSeries) {
    pel::TapTempo taps;
    for (const double t : {0.0, 0.5, 1.0, 1.5})
        taps.tap(t);
    ASSERT_EQ(taps.bpm(), 120.0);
    taps.reset();
    EXPECT_EQ(taps.count(), 0u);
    EXPECT_EQ(taps.bpm(), std::nullopt);
    EXPECT_EQ(taps.tap(1.6), std::nullopt); // close to the old taps, but they are gone
}

} // namespace
