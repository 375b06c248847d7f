// What the command line asks for: the two modes by exact match, any other argument a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pel/app/command_line.hpp>

namespace {

namespace fs = std::filesystem;
using pel::command_line::Mode;

TEST(CommandLine, ModesMatchExactlyAndEveryOtherArgumentIsAFile) {
    const fs::path cwd = fs::current_path();
    struct Case {
        std::vector<const char*> args;
        Mode mode;
        std::optional<fs::path> file;
    };
    const Case cases[] = {
        {{}, Mode::Window, std::nullopt},
        {{"--diagnose-paths"}, Mode::DiagnosePaths, std::nullopt},
        {{"--self-update"}, Mode::SelfUpdate, std::nullopt},
        {{"song.mp3", "--self-update", "--diagnose-paths"}, Mode::DiagnosePaths, std::nullopt},
        {{"a.wav", "--self-update"}, Mode::SelfUpdate, std::nullopt},
        // Near misses of a mode are files: opening them gives the load error, not a mode.
        {{"--diagnose-paths=1"}, Mode::Window, cwd / "--diagnose-paths=1"},
        {{"--Self-Update"}, Mode::Window, cwd / "--Self-Update"},
        {{"/music/a b.flac", "/music/second.wav"}, Mode::Window, fs::path("/music/a b.flac")},
        {{"take 1.wav"}, Mode::Window, cwd / "take 1.wav"},
        {{"/no/such/file.mp3"}, Mode::Window, fs::path("/no/such/file.mp3")},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string(" ") + a;
        SCOPED_TRACE(shown);
        const auto r = pel::command_line::parse(c.args);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.file, c.file);
    }
}

} // namespace
