// The real binary's start when no window can be opened.
#include "test_support.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

struct NoDisplayCase {
    const char* name;
    const char* display_env; // the environment's DISPLAY part of the command
};

class StartupWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

// Without a desktop driver SDL would fall back to an invisible window that never ends; the
// `timeout` turns that into exit status 124.
TEST_P(StartupWithoutDisplay, PrintsTheReasonAndExitsWithOne) {
    pel::test::TempDir home;
    const std::string cmd = std::string("env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") +
                            GetParam().display_env + " HOME='" + home.path().string() +
                            "' XDG_CONFIG_HOME='" + home.path().string() + "/cfg' timeout 5 '" +
                            PEL_APP_BINARY + "' 2>&1 >/dev/null";
    std::string err;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p))
        err += buf.data();
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    // Libraries may warn first; the app's own word is the last line.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("Error: ", 0), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(Displays, StartupWithoutDisplay,
                         ::testing::Values(NoDisplayCase{"Unset", "-u DISPLAY"},
                                           NoDisplayCase{"Refused", "DISPLAY=:99999"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
