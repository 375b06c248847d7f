/*
 * Checks pel::cache_policy::evicted_keys, which takes candidates of key, time and size, an
 * optional maximum age, an optional byte limit and the current time, and returns the set of keys
 * to drop. One table of cases covers each rule. Entries strictly older than the age limit go. Past
 * the byte limit, the oldest entries go until the rest fits, and ties go in the given order. Age
 * evictions count before the size check, and a NaN time never counts as too old. Two further tests
 * cover trimming with NaN times and byte totals near the top of std::uint64_t.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pel/core/cache_policy.hpp>

using pel::EvictionCandidate;
using pel::cache_policy::evicted_keys;

namespace {

// Seconds in a day, and a fixed current time passed to every call, so each candidate's time is an
// offset from now.
constexpr double day = 86'400.0;
constexpr double now = 1'700'000'000.0;

TEST(CachePolicy, Cases) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<EvictionCandidate> candidates;
        std::optional<double> max_age;
        std::optional<std::uint64_t> max_bytes;
        std::set<std::string> expected;
    };
    // Worked size trims: four entries of 300 total 1200 against 650, dropping a leaves 900, still
    // over, and dropping b leaves 600, so a and b go. In the mixed case, ancient leaves by age,
    // and the remaining 400 + 400 = 800 is under 1000, so x and y stay.
    const Case cases[] = {
        {"no limits keep everything",
         {{"a", 0.0, 1u << 30}, {"b", now - 1000 * day, 1u << 30}},
         std::nullopt,
         std::nullopt,
         {}},
        {"age: 31 days old goes, exactly 30 days stays",
         {{"old", now - 31 * day, 10}, {"edge", now - 30 * day, 10}, {"new", now, 10}},
         30 * day,
         std::nullopt,
         {"old"}},
        {"size: three of 400 000 under 1 000 000 drop only the oldest",
         {{"k1", now - 3, 400'000}, {"k2", now - 2, 400'000}, {"k3", now, 400'000}},
         std::nullopt,
         1'000'000,
         {"k1"}},
        {"size: oldest goes first whatever the given order",
         {{"a", now, 400'000}, {"b", now - 5, 400'000}, {"c", now - 1, 400'000}},
         std::nullopt,
         1'000'000,
         {"b"}},
        {"size: total exactly at the limit keeps everything",
         {{"a", now - 1, 500'000}, {"b", now, 500'000}},
         std::nullopt,
         1'000'000,
         {}},
        {"size: equal times evict in the given order",
         {{"b", now, 400'000}, {"a", now, 400'000}, {"c", now, 400'000}},
         std::nullopt,
         1'000'000,
         {"b"}},
        {"size: a lone entry above the limit goes too",
         {{"big", now, 2'000'000}},
         std::nullopt,
         1'000'000,
         {"big"}},
        {"size: several old ones go until the rest fits",
         {{"a", now - 4, 300}, {"b", now - 3, 300}, {"c", now - 2, 300}, {"d", now - 1, 300}},
         std::nullopt,
         650,
         {"a", "b"}},
        {"age evictions count before the size check",
         {{"ancient", now - 400 * day, 900}, {"x", now - 2, 400}, {"y", now - 1, 400}},
         180 * day,
         1'000,
         {"ancient"}},
        {"a NaN time is never too old",
         {{"nan", nan, 10}, {"old", now - 200 * day, 10}},
         180 * day,
         std::nullopt,
         {"old"}},
        {"empty input", {}, 1.0, 0, {}},
    };
    // The result is compared as a std::set, so the order of evictions does not matter; the case
    // name goes into the failure message.
    for (const auto& c : cases) {
        EXPECT_EQ(evicted_keys(c.candidates, c.max_age, c.max_bytes, now), c.expected) << c.name;
    }
}

// 50 entries of 100 bytes total 5000 against a limit of 1000, so exactly 40 must go to leave 1000,
// which is at the limit and stays. Every third time is NaN, and those entries must not stop the
// trim short.
TEST(CachePolicy, SizeTrimWithNaNTimesStillEndsUnderTheLimit) {
    const double nan = std::nan("");
    std::vector<EvictionCandidate> candidates;
    for (int i = 0; i < 50; ++i) {
        std::string key = "k";
        key += std::to_string(i);
        candidates.push_back({key, i % 3 == 0 ? nan : now - i, 100});
    }
    const auto evicted = evicted_keys(candidates, std::nullopt, 1'000, now);
    EXPECT_EQ(evicted.size(), 40u);
}

// A wrapping sum of two maximum values would come to max - 1, which is exactly the limit and would
// keep everything. Each entry alone is over the limit, so both must go.
TEST(CachePolicy, HugeSizesDoNotWrapTheTotal) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<EvictionCandidate> candidates{{"a", now - 1, max}, {"b", now, max}};
    EXPECT_EQ(evicted_keys(candidates, std::nullopt, max - 1, now),
              (std::set<std::string>{"a", "b"}));
}

} // namespace
