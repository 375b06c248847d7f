/*
 * Tests how the downloader is found and run: uv runs the yt-dlp script with a fixed argument list
 * that ends with the address after a double dash, and ffmpeg's location is passed along. PATH
 * holds only a stub folder, and the uv stub records its arguments in a file, so each test can tell
 * whether anything was started and with what. A result is either the final file path taken from
 * the trimmed standard output or an error whose message is compared word for word.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pel/sidecar/download.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
using pel::test::read_file;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::write_file;
using pel::test::write_script;

namespace {

// Splits on line ends without keeping a trailing empty line: 'a\nb\n' gives {a, b}, 'a\n\nb' gives
// {a, empty, b}, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST(Download, ArgumentsEndWithTheAddressAfterDoubleDash) {
    // The address goes last, after the double dash, so one that begins with dashes is not read as
    // an option; the output template stays one element despite its spaces.
    const std::vector<std::string> expected{
        "run", "--python", "3.12", "/opt/yt dlp/yt-dlp", "-x", "--no-playlist", "--audio-format",
        "m4a", "--ffmpeg-location", "/usr/bin/ffmpeg", "--print", "after_move:filepath", "-o",
        "/home/me/My Music/%(title)s.%(ext)s", "--", "--exec=touch pwned"};
    EXPECT_EQ(pel::download::build_args("/opt/yt dlp/yt-dlp", "/usr/bin/ffmpeg",
                                        "/home/me/My Music/%(title)s.%(ext)s", "--exec=touch pwned"),
              expected);
}

// PATH holds only a folder of stubs; every stub is a shell script of builtins, so nothing
// from the machine (its real ffmpeg included) can be found by accident.
struct Stubs {
    TempDir dir;
    ScopedEnv path{"PATH", (dir / "bin").string()};
    fs::path started = dir / "started"; // a stub "uv" leaves its argument list here

    void add(const std::string& name, const std::string& body = "exit 0") {
        write_script(dir / "bin" / name, body);
    }
    void add_uv(const std::string& body) {
        // The uv stub first writes each argument on its own line to started and then runs body, so
        // its output and exit code come from body.
        add("uv", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + started.string() + "'\n" + body);
    }
};

TEST(Download, MissingToolsInLookupOrderStartNothing) {
    struct Case {
        bool uv, downloader, ffmpeg;
        const char* message;
    };
    const Case cases[] = {
        {false, false, false, "uv was not found"},
        {false, true, true, "uv was not found"},
        {true, false, false, "yt-dlp was not found"},
        {true, false, true, "yt-dlp was not found"},
        {true, true, false, "ffmpeg was not found"},
    };
    // Tools are looked up as uv, then yt-dlp, then ffmpeg, and the first missing one is named
    // whatever the later ones are; a missing started file proves uv never ran.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Stubs s;
        // The bin folder is made here because some cases write no stub into it.
        fs::create_directories(s.dir / "bin");
        if (c.uv) s.add_uv("exit 0");
        if (c.downloader) s.add("yt-dlp");
        if (c.ffmpeg) s.add("ffmpeg");
        auto r = pel::download::download("https://example.com/x", s.dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_FALSE(fs::exists(s.started));
    }
}

TEST(Download, OutcomesOfTheDownloader) {
    struct Case {
        const char* name;
        const char* uv_body;
        std::optional<std::string> path; // else the failure text
        std::string message;
    };
    const Case cases[] = {
        {"the final path with a line end", "printf '/dl/Some Title.m4a\\n'", "/dl/Some Title.m4a", ""},
        {"the whole trimmed output, not its first line", "printf '  /dl/a.m4a\\n/dl/b.m4a \\n\\n'",
         "/dl/a.m4a\n/dl/b.m4a", ""},
        {"exit 1 with a diagnostic", "printf 'partial\\n'; printf 'ERROR: Unsupported URL: x\\n' >&2; exit 1",
         std::nullopt, "download failed (exit 1): ERROR: Unsupported URL: x"},
        {"killed by a signal", "kill -9 $$", std::nullopt, "download failed (exit -1): "},
        {"only white space", "printf ' \\n\\t\\n'", std::nullopt,
         "download succeeded but no output file path was reported"},
    };
    // Output is trimmed as a whole, keeping inner line ends; a failure message carries the exit
    // code and only stderr, not the partial stdout, and a kill by signal shows as exit -1 with
    // empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stubs s;
        s.add_uv(c.uv_body);
        s.add("yt-dlp");
        s.add("ffmpeg");
        auto r = pel::download::download("https://example.com/x", s.dir.path());
        if (c.path) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->native(), *c.path);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST(Download, DownloaderThatCannotStart) {
    // A uv that is found but not executable fails at start, and the OS error text ends the
    // message.
    Stubs s;
    write_file(s.dir / "bin" / "uv", "not a program"); // found, but not executable
    s.add("yt-dlp");
    s.add("ffmpeg");
    auto r = pel::download::download("https://example.com/x", s.dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not start the download process: Permission denied");
}

TEST(Download, FolderWithSpacesAndAnAddressLikeAnOption) {
    Stubs s;
    s.add_uv("printf '/x.m4a\\n'");
    s.add("yt-dlp");
    s.add("ffmpeg");
    const fs::path dest = s.dir / "My Downloads" / "new  folder";
    const std::string address = "--exec=touch pwned";
    ASSERT_TRUE(pel::download::download(address, dest));

    // The 16 recorded arguments put the resolved yt-dlp at 3, the resolved ffmpeg at 9 and the
    // output template at 13; the double space in the folder name survives, which a split on white
    // space would lose.
    const auto got = lines_of(read_file(s.started));
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[3], (s.dir / "bin" / "yt-dlp").string());
    EXPECT_EQ(got[9], (s.dir / "bin" / "ffmpeg").string());
    EXPECT_EQ(got[13], dest.string() + "/%(title)s.%(ext)s"); // one argument, spaces and all
    EXPECT_EQ(got[14], "--");
    EXPECT_EQ(got[15], address);
    EXPECT_EQ(got, pel::download::build_args(s.dir / "bin" / "yt-dlp", s.dir / "bin" / "ffmpeg",
                                             dest.string() + "/%(title)s.%(ext)s", address));
}

} // namespace
