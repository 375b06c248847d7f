// Frames of the main window while the audio output is lost: the line that says so, apart from
// load errors, and a Play that waits for the output instead of pretending to play.
#include "app_frame.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <pel/audio/scheduler.hpp>

namespace pel::ui {
namespace {

using test::Kind;
using test::find_text;
using test::Media;
using Rig = test::AppRig;

const std::string removed_line =
    "Audio output lost: the output device was removed. Reconnecting\xE2\x80\xA6";

// Puts an output that is gone into the rig's host; every reopen fails at once.
std::shared_ptr<std::atomic<int>> lose_output(Rig& rig, CommandChannel& device) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    Transport transport = std::move(rig.app.audio.transport());
    rig.app.audio = AudioHost(
        std::move(transport),
        stream::Handle::without_device(
            Scheduler(std::move(device.source), std::make_shared<SharedPlayback>())),
        [attempts](stream::Handle h) {
            ++*attempts;
            return stream::Reopened{std::move(h), std::string("no default output device")};
        });
    return attempts;
}

TEST(OutputLostLine, ShowsInBothViewsApartFromTheLoadError) {
    Media m;
    Rig rig;
    CommandChannel device = make_command_channel();
    lose_output(rig, device);
    EXPECT_TRUE(rig.shows(removed_line)) << "empty state";
    EXPECT_TRUE(rig.repaint.after) << "the frames come back to retry";

    rig.open(m.a, false);
    rig.state().load_error = "the file could not be read";
    EXPECT_TRUE(rig.shows(removed_line)) << "practice view";
    EXPECT_TRUE(find_text(rig.last, "the file could not be read"));
    EXPECT_TRUE(find_text(rig.last, "Speed"));
}

TEST(OutputLostLine, SpaceWhileLostAsksForTheOutputAndDoesNotPlay) {
    Media m;
    Rig rig;
    CommandChannel device = make_command_channel();
    auto attempts = lose_output(rig, device);
    rig.open(m.a, false);
    rig.frame();
    rig.drain();

    rig.tap(SDL_SCANCODE_SPACE);
    rig.frame();
    EXPECT_FALSE(rig.transport().playing());
    const auto sent = rig.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(command_name(sent.back()), Kind{"Pause"}) << "a Play left standing";
    EXPECT_TRUE(find_text(rig.last, "\xE2\x96\xB6")) << "the button still offers Play";

    bool failed = false;
    for (int i = 0; i < 2000 && !failed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rig.frame();
        failed = find_text(rig.last, "Audio output lost: no default output device. "
                                     "Reconnecting\xE2\x80\xA6")
                     .has_value();
    }
    EXPECT_TRUE(failed) << "the failed attempt is not shown";
    EXPECT_EQ(*attempts, 1);
    EXPECT_FALSE(rig.transport().playing());
}

} // namespace
} // namespace pel::ui
