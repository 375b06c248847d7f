// The update check against a local feed: the version rule, the manifest and its failures.

#include "feed_server.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <pel/updater/updater.hpp>

namespace pel::updater {
namespace {

using test::FeedServer;
using test::ScopedEnv;
using namespace std::chrono_literals;

// A well-formed 64-character hex digest, used as the sha256 of every manifest entry unless a case
// gives its own.
const std::string digest(64, 'a');

// One member of the platforms object, as the text "key": {...}; these tests only compare the url
// with what check returns and never fetch it.
std::string entry(std::string_view key, std::string_view sha = digest) {
    return fmt::format(R"("{}": {{"url": "http://127.0.0.1:9/a.zip", "sha256": "{}"}})", key, sha);
}
// A whole manifest; `platforms` is the inner text of the platforms object, so several entries are
// passed joined by commas, and `notes` is raw JSON, null unless given.
std::string manifest(std::string_view version, std::string_view platforms,
                     std::string_view notes = "null") {
    return fmt::format(R"({{"version": "{}", "notes": {}, "platforms": {{{}}}}})", version, notes,
                       platforms);
}

TEST(VersionRule, ComparesNumbersPartByPart) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        strong_ordering expected;
    };
    // The rows pin the rule: parts compare as numbers, missing parts count as 0, a part that does
    // not read as a number (x, -2, an empty part) counts as 0, and surrounding whitespace and a
    // plus sign are accepted.
    const Case cases[] = {
        {"0.2", "0.1.9", strong_ordering::greater},
        {"0.1.10", "0.1.9", strong_ordering::greater}, // numbers, not text
        {"1.0.0", "1", strong_ordering::equal},
        {"0.1.3.1", "0.1.3", strong_ordering::greater},
        {"0.1.3", "0.1.4", strong_ordering::less},
        {"0.1.x", "0.1.0", strong_ordering::equal},
        {" 0.1.3\n", "0.1.3", strong_ordering::equal},
        {"+1.+2", "1.2", strong_ordering::equal},
        {"1..2", "1.0.2", strong_ordering::equal},
        {"1.-2", "1", strong_ordering::equal},
        {"1.18446744073709551616", "1", strong_ordering::equal}, // overflow reads as 0
        {"1.18446744073709551615", "1.18446744073709551614", strong_ordering::greater},
        {"", "0.0", strong_ordering::equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
        EXPECT_TRUE(compare_versions(c.a, c.b) == c.expected);
        // 0 <=> expected reverses the ordering (greater becomes less, equal stays equal), so each
        // row is also checked with its operands swapped.
        EXPECT_TRUE(compare_versions(c.b, c.a) == 0 <=> c.expected);
    }
}

TEST(BuildFacts, AreTheProductsOwn) {
    // The Check cases below depend on this value: 0.1.3 is up to date, while 0.1.10 and 0.2 are
    // newer.
    EXPECT_STREQ(own_version, "0.1.3");
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(platform_key(), "linux-x86_64");
#endif
    const Limits product;
    EXPECT_EQ(product.check_timeout, 15s);
    EXPECT_EQ(product.connect_timeout, 15s);
    EXPECT_EQ(product.read_timeout, 30s);
    // Only the length is checked: ten characters, the same length as the team the fake bundle's
    // codesign stub reports.
    EXPECT_EQ(std::string_view(expected_team_id).size(), 10u);
}

TEST(FeedUrl, TheVariableWinsEvenWhenEmpty) {
    {
        ScopedEnv unset("PEL_UPDATE_FEED_URL", std::nullopt);
        const std::string builtin = feed_url();
        EXPECT_EQ(builtin.rfind("https://", 0), 0u) << builtin;
        EXPECT_TRUE(builtin.ends_with("/desktop/latest.json")) << builtin;
    }
    {
        ScopedEnv set("PEL_UPDATE_FEED_URL", "http://127.0.0.1:1/feed.json");
        EXPECT_EQ(feed_url(), "http://127.0.0.1:1/feed.json");
    }
    {
        // An empty value is taken as it is, not as a reason to fall back to the built-in feed.
        ScopedEnv empty("PEL_UPDATE_FEED_URL", "");
        EXPECT_EQ(feed_url(), "");
    }
}

struct CheckCase {
    const char* name;
    std::string body; // absent from the server when empty
    // Expected: a release version, "" for up to date, or an error text prefix after "!".
    std::string expect;
    // The digest expected in the returned release; it is compared only when a release is expected.
    std::string sha = {};
    std::optional<std::string> notes = {};
};

TEST(Check, ReadsTheFeedNamedByTheVariable) {
    FeedServer server;
    ASSERT_TRUE(server.running());
    const std::string key(platform_key());
    // The first MiB is a whole manifest; what follows would break it if it were read.
    std::string padded = manifest("0.1.10", entry(key));
    // Spaces fill the text up to exactly manifest_limit bytes, so the closing brace and the
    // garbage lie past the limit and the case passes only if reading stops there.
    padded.resize(manifest_limit, ' ');
    padded += "} trailing garbage";

    // Further rules the table pins: a newer version without an entry for this platform still
    // counts as up to date, a trailing .0 leaves the version unchanged, an uppercase digest comes
    // back lowercased, and bad JSON, missing keys and bad UTF-8 give distinct error prefixes.
    const CheckCase cases[] = {
        {"same", manifest("0.1.3", entry(key)), ""},
        {"same_with_zero", manifest("0.1.3.0", entry(key)), ""},
        {"older", manifest("0.1.2", entry(key)), ""},
        {"newer", manifest("0.1.10", entry(key) + "," + entry("macos-aarch64")), "0.1.10", digest},
        {"newer_elsewhere", manifest("0.2", entry("macos-aarch64")), ""},
        {"capitals", manifest("0.2", entry(key, "ABCDEF0123" + std::string(54, 'F'))), "0.2",
         "abcdef0123" + std::string(54, 'f')},
        {"notes", manifest("0.2", entry(key), R"("Faster loops")"), "0.2", digest, "Faster loops"},
        {"over_limit", padded, "0.1.10", digest},
        {"no_platforms", R"({"version": "0.2"})",
         "!Malformed update manifest: missing key \"platforms\""},
        {"not_json", "<html>", "!Malformed update manifest: [json.exception.parse_error"},
        {"entry_without_digest", manifest("0.2", R"("linux-x86_64": {"url": "u"})"),
         "!Malformed update manifest: platform \"linux-x86_64\" is missing key \"sha256\""},
        {"invalid_utf8", manifest("0.2", entry(key), "\"caf\xC3\x28\""),
         "!Could not read the update manifest: "},
        {"missing", "", "!Could not reach the update server: "},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".json";
        // For the "missing" case nothing is put, so its request finds no file and the check must
        // fail.
        if (!c.body.empty()) server.put(file, c.body);
        ScopedEnv feed("PEL_UPDATE_FEED_URL", server.url(file));
        // The result is either an error text or an optional release; an empty optional means up to
        // date.
        const auto got = check();
        if (c.expect.starts_with("!")) {
            ASSERT_FALSE(got);
            // rfind with position 0 can only match at the start, so this is a starts-with test on
            // the error text.
            EXPECT_EQ(got.error().rfind(c.expect.substr(1), 0), 0u) << got.error();
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        if (c.expect.empty()) {
            EXPECT_FALSE(got->has_value()) << (*got)->version;
            continue;
        }
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ((*got)->version, c.expect);
        EXPECT_EQ((*got)->url, "http://127.0.0.1:9/a.zip");
        EXPECT_EQ((*got)->sha256, c.sha);
        EXPECT_EQ((*got)->notes, c.notes);
    }
}

TEST(Check, AServerThatNeverAnswersFailsWithinTheTimeout) {
    FeedServer server;
    ASSERT_TRUE(server.running());
    ScopedEnv feed("PEL_UPDATE_FEED_URL", server.url("silent"));
    Limits limits;
    // With the check limited to 700 ms on a path that never answers, the bound of the timeout plus
    // 5 s leaves room for slow machines and still fails well before the 15 s default.
    limits.check_timeout = 700ms;
    const auto start = std::chrono::steady_clock::now();
    const auto got = check(limits);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("Could not reach the update server: ", 0), 0u) << got.error();
    EXPECT_LT(took, limits.check_timeout + 5s);
}

} // namespace
} // namespace pel::updater
