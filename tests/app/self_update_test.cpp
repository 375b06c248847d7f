// "--self-update" of the real binary against a local feed.
#include "feed_server.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

using pel::test::FeedServer;
using pel::test::TempDir;
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Both cases share a first output line with current version 0.1.3 and a second that echoes the
// feed URL; only the tail differs.
TEST(SelfUpdate, ReportsOnTheConsoleAndExits) {
    FeedServer server;
    ASSERT_TRUE(server.running());
    // 300,000 bytes, which the expected output for newer.json prints back as "300000 bytes".
    const std::string archive(300'000, 'a');
    server.put("archive.zip", archive);
    // Both platform entries point at the same archive URL and hash, so the feed serves either
    // architecture the binary is built for.
    const auto feed = [&](std::string_view version) {
        return fmt::format(
            R"({{"version": "{}", "platforms": {{"linux-x86_64": {{"url": "{}", "sha256": "{}"}}, "linux-aarch64": {{"url": "{}", "sha256": "{}"}}}}}})",
            version, server.url("nolength/archive.zip"), pel::test::sha256_hex(archive),
            server.url("nolength/archive.zip"), pel::test::sha256_hex(archive));
    };
    server.put("same.json", feed("0.1.3"));
    // The binary reports 0.1.10 as newer than 0.1.3, which holds only if versions compare part by
    // part as numbers: as plain text "0.1.10" sorts before "0.1.3".
    server.put("newer.json", feed("0.1.10"));

    const struct {
        const char* feed;
        std::string out_tail;
        std::string err;
        int status;
    } cases[] = {
        {"same.json", "Up to date.\n", "", 0},
        {"newer.json",
         "Update available: 0.1.10\n\rDownloading\u2026 300000 bytes\nInstalling\u2026\n",
         "Self-update failed: Not running from an installed app; cannot self-update.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        TempDir dir;
        fs::create_directories(dir / "tmp");
        const std::string url = server.url(c.feed);
        // Each case gets its own TMPDIR so the last check can see that the download was removed;
        // timeout stops a hung run after 20 s.
        const std::string cmd = "env PEL_UPDATE_FEED_URL='" + url + "' TMPDIR='" +
                                (dir / "tmp").string() +
                                "' timeout 20 '" PEL_APP_BINARY "' --self-update >'" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, and WEXITSTATUS means something only once WIFEXITED
        // holds.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(read(dir / "out"), "Current version: 0.1.3\nFeed: " + url + "\n" + c.out_tail);
        EXPECT_EQ(read(dir / "err"), c.err);
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the downloaded archive is deleted";
    }
}

} // namespace
