#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <pel/app/diagnose.hpp>

namespace {

std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    *status = ::pclose(p);
    return out;
}

TEST(Diagnose, DebugPathEscapesQuotesAndBackslashes) {
    EXPECT_EQ(pel::diagnose::debug_path(std::nullopt), "None");
    EXPECT_EQ(pel::diagnose::debug_path(std::filesystem::path("/a/b c")), R"(Some("/a/b c"))");
    EXPECT_EQ(pel::diagnose::debug_path(std::filesystem::path(R"(/x"y\z)")), R"(Some("/x\"y\\z"))");
}

TEST(Diagnose, CommandLineWinsOverSelfUpdateAndReportsToolsAndResources) {
    int status = 0;
    // An empty PATH folder: nothing on PATH; the build folder and checkout hold no tools.
    const std::string out =
        run(std::string("env PATH=/nonexistent '") + PEL_APP_BINARY + "' --self-update --diagnose-paths", &status);
    EXPECT_EQ(status, 0);
    // The build copies the two resources beside the program, where they are found first.
    const std::string resources = (std::filesystem::path(PEL_APP_BINARY).parent_path() / "resources").string();
    const std::string expected = "executable: Some(\"" + std::string(PEL_APP_BINARY) +
                                 "\")\nuv: NOT FOUND\nffmpeg: NOT FOUND\nyt-dlp: NOT FOUND\n"
                                 "separate.py: " + resources + "/separate.py\n"
                                 "requirements.txt: " + resources + "/requirements.txt\n";
    EXPECT_EQ(out, expected);
}

} // namespace
