// Downloading a release archive: progress reports, the digest, and no file left on failure.

#include "feed_server.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pel/updater/download.hpp>

namespace pel::updater {
namespace {

using test::FeedServer;
using test::ScopedEnv;
using test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One call of the progress callback; total is empty when the size is unknown, and the defaulted ==
// lets whole vectors of reports be compared.
struct Report {
    std::optional<std::uint64_t> total;
    std::uint64_t received;
    bool operator==(const Report&) const = default;
};

// A feed server and a private temporary folder, so that leftovers can be seen.
struct DownloadRig {
    FeedServer server;
    TempDir tmp;
    // Declared after tmp, so the folder exists before its path is read; pointing TMPDIR there puts
    // the download's temporary file where tmp_is_empty can see it.
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    std::vector<Report> reports;

    Result<fs::path, std::string> fetch(const std::string& path, const std::string& sha,
                                        const Limits& limits = {}) {
        // Cleared on each call, so the reports of one fetch are never mixed with those of an
        // earlier one.
        reports.clear();
        // The release is version 0.2 with no notes, its url the served path and the given digest;
        // the callback records each (total, received) pair.
        return download_and_verify(
            ReleaseInfo{"0.2", server.url(path), sha, std::nullopt},
            [&](std::optional<std::uint64_t> t, std::uint64_t r) {
                reports.push_back({t, r});
            },
            limits);
    }
    bool tmp_is_empty() const { return fs::is_empty(tmp.path()); }
};

// A fixed byte pattern that is not all zeros: byte 0 is 7 and byte 1 is (131 + 7) % 251 = 138, so
// the digest depends on every position.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ContentLength, ParsesUnsignedDecimalsOnly) {
    // The rows pin the rule: an optional leading plus, then digits only, up to
    // 18446744073709551615; one more, an empty text, a lone plus, a minus, letters or spaces give
    // nothing.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1048576", 1048576},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_content_length(text), expected) << '"' << text << '"';
}

TEST(Download, StreamsToATemporaryFileAndReports) {
    DownloadRig rig;
    ASSERT_TRUE(rig.server.running());
    const std::string mib = bytes(1'048'576);
    const std::string odd = bytes(3 * 1'048'576 + 5);
    rig.server.put("mib.zip", mib);
    rig.server.put("odd.zip", odd);

    {
        SCOPED_TRACE("exactly one MiB: one report in the loop, one at the end");
        auto got = rig.fetch("mib.zip", test::sha256_hex(mib));
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(rig.reports,
                  (std::vector<Report>{{1'048'576, 1'048'576}, {1'048'576, 1'048'576}}));
        // The temporary file sits directly in TMPDIR and is named ".tmp" plus six more characters,
        // ten in all.
        EXPECT_EQ(got->parent_path(), rig.tmp.path());
        EXPECT_TRUE(got->filename().string().starts_with(".tmp"));
        EXPECT_EQ(got->filename().string().size(), 10u);
        EXPECT_EQ(read_all(*got), mib);
        // On success the file belongs to the caller, so the test removes it; the emptiness check
        // at the end depends on this.
        fs::remove(*got);
    }
    {
        SCOPED_TRACE("no Content-Length: the total is unknown");
        // Under the nolength/ prefix the server sends no Content-Length, so every report,
        // including the final one, has an empty total.
        auto got = rig.fetch("nolength/odd.zip", test::sha256_hex(odd));
        ASSERT_TRUE(got) << got.error();
        ASSERT_FALSE(rig.reports.empty());
        // Over 3 MiB + 5 bytes, reports inside the loop spaced at least progress_step apart, plus
        // the final report, make at most four.
        EXPECT_LE(rig.reports.size(), 4u);
        EXPECT_EQ(rig.reports.back(), (Report{std::nullopt, odd.size()}));
        for (std::size_t i = 0; i < rig.reports.size(); ++i) {
            EXPECT_EQ(rig.reports[i].total, std::nullopt);
            // Only the inner gaps are checked: the last report comes at the end of the stream and
            // may follow the one before it by only a few bytes.
            if (i > 0 && i + 1 < rig.reports.size()) {
                EXPECT_GE(rig.reports[i].received - rig.reports[i - 1].received, progress_step);
            }
        }
        EXPECT_EQ(read_all(*got), odd);
        fs::remove(*got);
    }
    EXPECT_TRUE(rig.tmp_is_empty());
}

TEST(Download, FailuresLeaveNoFile) {
    DownloadRig rig;
    ASSERT_TRUE(rig.server.running());
    const std::string body = bytes(200'000);
    rig.server.put("a.zip", body);
    std::string wrong = test::sha256_hex(body);
    // Changes one hex digit of the true digest, so the text stays well-formed and only the
    // comparison fails.
    wrong[17] = wrong[17] == '0' ? '1' : '0';
    Limits quick;
    quick.connect_timeout = 2s;
    // Short limits so that the silent case gives up quickly enough to meet the time bound below.
    quick.read_timeout = 700ms;

    // gone.zip is never put, so the server has no such file; silent.zip is a path that gets no
    // answer, so only the read timeout ends it.
    const struct {
        const char* path;
        std::string sha;
        std::string expect; // the whole text, or a prefix ending in ": "
    } cases[] = {
        {"a.zip", wrong, "Downloaded update failed its integrity check."},
        {"nolength/a.zip", wrong, "Downloaded update failed its integrity check."},
        {"gone.zip", test::sha256_hex(body), "Download failed: "},
        {"silent.zip", test::sha256_hex(body), "Download failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        auto got = rig.fetch(c.path, c.sha, quick);
        ASSERT_FALSE(got);
        if (c.expect.ends_with(": "))
            EXPECT_EQ(got.error().rfind(c.expect, 0), 0u) << got.error();
        else
            EXPECT_EQ(got.error(), c.expect);
        EXPECT_LT(std::chrono::steady_clock::now() - start, quick.read_timeout + 5s);
        // Checked after every case, so each kind of failure (wrong digest with or without a
        // length, missing file, timeout) must remove its partial file.
        EXPECT_TRUE(rig.tmp_is_empty());
    }
}

} // namespace
} // namespace pel::updater
