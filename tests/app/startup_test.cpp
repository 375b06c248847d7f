// The real binary's start when no window can be opened.
#include "test_support.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Startup, WindowLoopThatCannotStartPrintsTheReasonAndExitsWithOne) {
    pel::test::TempDir home;
    // No display to connect to; the store folder lies in the temporary home.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 HOME='" +
                            home.path().string() + "' XDG_CONFIG_HOME='" + home.path().string() +
                            "/cfg' '" + PEL_APP_BINARY + "' --self-update 2>&1 >/dev/null";
    std::string err;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p))
        err += buf.data();
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

} // namespace
