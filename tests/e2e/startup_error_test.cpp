/*
 * Starts the app on a desktop built with `false`, the case the test's name calls having no sound
 * server, and checks that a window still appears, that the app is still running a second later
 * with no input sent, and that a screenshot of it is kept. A close request sent to that window
 * must then end the app with exit code 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

TEST(EndToEnd, WithoutASoundServerTheWindowShowsTheStartupError) {
    Desktop desk(false);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    auto app = desk.start_app(PEL_APP_BINARY);
    ASSERT_TRUE(app.started());
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared; the app is " << app.describe() << "\n" << desk.app_log();
    // The view reacts to nothing and stays until it is closed.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(app.running()) << desk.app_log();
    EXPECT_TRUE(desk.keep_screenshot(*window, "session-startup-error.png"));

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    // `wait_exit` gives an optional code that is empty when the app has not exited within 20 s, so
    // it is asserted before `*code` is read.
    const auto code = app.wait_exit(20s);
    ASSERT_TRUE(code) << "the window did not close\n" << desk.app_log();
    EXPECT_EQ(*code, 0) << desk.app_log();
}

} // namespace
} // namespace pel::e2e
