#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

void keep_screenshot(Desktop& desk, const std::string& name) {
    const fs::path png = desk.dir() / name;
    ASSERT_TRUE(desk.screenshot(png));
    if (const char* keep = std::getenv("PEL_SCREENSHOT_DIR")) {
        fs::create_directories(keep);
        fs::copy_file(png, fs::path(keep) / name, fs::copy_options::overwrite_existing);
    }
}

TEST(EndToEnd, WithoutASoundServerTheWindowShowsTheStartupError) {
    Desktop desk(false);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    auto app = desk.start_app(PEL_APP_BINARY);
    ASSERT_TRUE(app.started());
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window appeared";
    // The view reacts to nothing and stays until it is closed.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(app.running());
    keep_screenshot(desk, "startup-error.png");

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    const auto code = app.wait_exit(20s);
    ASSERT_TRUE(code) << "the window did not close";
    EXPECT_EQ(*code, 0);
}

} // namespace
} // namespace pel::e2e
