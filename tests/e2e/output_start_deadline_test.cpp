// A sound server that accepts the connection and never answers must not keep the window from
// showing: the app gives up on it and shows its start-up error, and the worker it left behind
// may wake up later without harm.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "display_hold.hpp"
#include "e2e_support.hpp"
#include "x11_close.hpp"

namespace pel::e2e {
namespace {

// Listens where PULSE_SERVER points, accepts every connection and says nothing, until the
// file named by its second argument appears; then it hangs up on them all.
constexpr const char* silent_server = R"(
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
s.settimeout(0.05)
held = []
while not os.path.exists(sys.argv[2]):
    try:
        held.append(s.accept()[0])
        print("accepted", flush=True)
    except socket.timeout:
        pass
for c in held:
    c.close()
s.close()
print("hung up on", len(held), flush=True)
)";

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EndToEnd, ASoundServerThatNeverAnswersStillGetsTheWindowUpWithTheStartupError) {
    Desktop desk(false);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const DisplayHold hold(desk.env().at("DISPLAY"));
    ASSERT_TRUE(hold.held()) << "the display never took a connection\n" << desk.app_log();
    const fs::path socket = desk.env().at("PULSE_SERVER").substr(std::string("unix:").size());
    fs::create_directories(socket.parent_path());
    const fs::path server_log = desk.dir() / "silent-server.log";
    const fs::path hang_up = desk.dir() / "hang-up";
    Spawned server({"python3", "-c", silent_server, socket.string(), hang_up.string()}, {},
                   server_log);
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket); }, 10s)) << slurp(server_log);

    auto app = desk.start_app(PEL_APP_BINARY);
    const auto began = std::chrono::steady_clock::now();
    // The window itself comes before any sound is asked for; a cold start on a busy machine
    // may take a while.
    const auto window = desk.wait_window(30s);
    ASSERT_TRUE(window) << "no window; the app is " << app.describe() << "\n" << desk.app_log();
    const auto mapped = std::chrono::steady_clock::now();
    // The error line, red in either theme: without the deadline it would never be drawn.
    const bool error_shown = wait_for(
        [&] {
            const auto px = desk.pixels(*window, 0, 0, 1200, 860);
            return px && red_pixels(*px) > 400;
        },
        10s);
    EXPECT_TRUE(error_shown) << "the app is " << app.describe() << "\n" << desk.app_log();
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::cout << "[ figure ] window " << seconds(mapped - began)
              << " s after the start, error view "
              << seconds(std::chrono::steady_clock::now() - began) << " s after the start\n";
    desk.keep_screenshot(*window, "session-no-answer.png");

    EXPECT_TRUE(server.running()) << "the server hung up before the app gave up on it";
    EXPECT_NE(slurp(server_log).find("accepted"), std::string::npos)
        << "the app never connected to the server";

    // Now the worker that is still waiting on the server wakes up, long after the app gave up.
    std::ofstream(hang_up).put('\n');
    ASSERT_TRUE(server.wait_exit(10s)) << slurp(server_log);
    EXPECT_NE(slurp(server_log).find("hung up on "), std::string::npos) << slurp(server_log);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(app.running()) << "the late worker brought the app down: " << app.describe()
                               << "\n" << desk.app_log();
    const auto px = desk.pixels(*window, 0, 0, 1200, 860);
    ASSERT_TRUE(px);
    EXPECT_GT(red_pixels(*px), 400u) << "the error view went away";

    ASSERT_TRUE(request_close(desk.env().at("DISPLAY"), std::stoul(*window)));
    const auto code = app.wait_exit(20s);
    ASSERT_TRUE(code) << "the window did not close\n" << desk.app_log();
    EXPECT_EQ(*code, 0) << desk.app_log();
    const std::string log = slurp(desk.dir() / "app.log");
    EXPECT_EQ(log.find("audio stream error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

} // namespace
} // namespace pel::e2e
