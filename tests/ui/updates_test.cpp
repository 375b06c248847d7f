// The update banner, the settings section and the per-frame poll, in whole headless frames.

#include "app_frame.hpp"
#include "feed_server.hpp"

#include <pel/ui/windows/updates.hpp>

namespace pel::ui::test {
namespace {

using namespace update_status;

// An app whose update worker is the test: it sends statuses and reads the commands.
struct UpdatesRig : AppRig {
    // Both members first get ends of throwaway channels only so that they hold a value. The
    // constructor replaces them with ends of fresh channels.
    Sender<UpdateStatus> statuses = make_channel<UpdateStatus>().first;
    Receiver<UpdateCommand> commands = make_channel<UpdateCommand>().second;

    // The host gets the command sender and the status receiver, and the rig keeps the opposite
    // ends, so the test itself plays the update worker.
    UpdatesRig() {
        auto [command_tx, command_rx] = make_channel<UpdateCommand>();
        auto [status_tx, status_rx] = make_channel<UpdateStatus>();
        statuses = std::move(status_tx);
        commands = std::move(command_rx);
        app.updater = UpdaterHost(std::move(command_tx), std::move(status_rx));
    }
    // A frame runs after each send so the app has read the status before any check.
    void status(UpdateStatus s) {
        statuses.send(std::move(s));
        frame();
    }
    // try_recv returns a variant whose index 0 holds a command; any other index ends the loop.
    // Every command queued so far is taken, so a second call only sees newer ones.
    std::vector<UpdateCommand> sent() {
        std::vector<UpdateCommand> out;
        for (auto c = commands.try_recv(); c.index() == 0; c = commands.try_recv())
            out.push_back(std::get<0>(c));
        return out;
    }
    // The banner counts as shown only if the window named "##update_banner" was drawn in the frame
    // just run; a missing window counts as not shown.
    bool banner() {
        frame();
        const ImGuiWindow* w = ImGui::FindWindowByName("##update_banner");
        return w && w->Active;
    }
};

// The version and notes in this release are what the banner and settings texts are expected to
// show.
const ReleaseInfo release{"0.1.10", "http://127.0.0.1:9/a.zip", std::string(64, 'a'),
                          "Faster loops"};
const std::string ellipsis = "\xE2\x80\xA6";

// Each status gets a fresh rig. Only Available and the busy download and install states draw a
// banner; Checking, UpToDate and Failed draw none. Busy states ask for a repaint after
// updates::busy_interval and the others ask for no timed repaint. Only Installed asks the app to
// close. The download percent is received over total, capped at 100, so 1500 of 1000 shows 100%.
// With a zero or missing total the received amount is shown in megabytes instead: 1,572,864 bytes
// is 1.5 MB and 104,858 bytes is 0.1 MB.
TEST(UpdateBanner, FollowsTheStatus) {
    const struct {
        const char* name;
        UpdateStatus status;
        std::vector<std::string> shows; // empty: no banner
        bool busy;
    } cases[] = {
        {"checking", Checking{}, {}, true},
        {"up to date", UpToDate{}, {}, false},
        {"failed", Failed{"Download failed: x"}, {}, false},
        {"available",
         Available{release},
         {"Version 0.1.10 is available.", "Install and relaunch", "Later"},
         false},
        {"bar",
         Downloading{2'000'000, 1'000'000},
         {"Downloading update" + ellipsis + " 50%"},
         true},
        {"bar capped",
         Downloading{1'000, 1'500},
         {"Downloading update" + ellipsis + " 100%"},
         true},
        {"zero total",
         Downloading{0, 1'572'864},
         {"Downloading update" + ellipsis + " 1.5 MB"},
         true},
        {"no total",
         Downloading{std::nullopt, 104'858},
         {"Downloading update" + ellipsis + " 0.1 MB"},
         true},
        {"installing", Installing{}, {"Installing update" + ellipsis}, true},
        {"installed", Installed{}, {"Update installed; restarting" + ellipsis}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatesRig rig;
        rig.status(c.status);
        EXPECT_EQ(rig.banner(), !c.shows.empty());
        for (const std::string& text : c.shows)
            EXPECT_TRUE(rig.shows(text)) << text;
        EXPECT_EQ(rig.repaint.after, c.busy ? std::optional(updates::busy_interval) : std::nullopt);
        EXPECT_EQ(rig.repaint.close, std::holds_alternative<Installed>(c.status));
    }
}

// top_bar_label runs two frames and returns the y of the top bar's title text, or -1 if it is not
// drawn. While the banner shows, the title sits at least 20 px lower. A repeat measure must give
// the same y, so the offset is not added again each frame. "Later" returns the title to its first
// y.
TEST(UpdateBanner, PushesTheTopBarDownWhileShown) {
    UpdatesRig rig;
    const auto top_bar_label = [&] {
        rig.frame();
        const auto at = find_text(rig.frame(), "Pellorin");
        return at ? at->y : -1.0f;
    };
    const float without = top_bar_label();
    rig.status(Available{release});
    const float with = top_bar_label();
    EXPECT_GE(with, without + 20.0f);
    EXPECT_EQ(top_bar_label(), with) << "the offset does not grow from frame to frame";
    rig.click("Later");
    EXPECT_EQ(top_bar_label(), without);
}

// "Install and relaunch" sends exactly one Install command. "Later" hides the banner, but the
// settings window still shows the offer, and drawing the settings does not bring the banner back.
// A fresh check running through UpToDate, a Check click, Checking and Available shows the banner
// again, even for the same release.
TEST(UpdateBanner, LaterHidesItAndACheckBringsItBack) {
    UpdatesRig rig;
    rig.status(Available{release});
    rig.click("Install and relaunch");
    EXPECT_EQ(rig.sent(), std::vector<UpdateCommand>{UpdateCommand::Install});

    rig.click("Later");
    EXPECT_FALSE(rig.banner());
    rig.state().show_settings = true;
    EXPECT_TRUE(rig.shows("Version 0.1.10 is available.")) << "the settings keep the offer";
    EXPECT_FALSE(rig.banner());

    rig.status(UpToDate{});
    rig.click("Check for updates");
    EXPECT_EQ(rig.sent(), std::vector<UpdateCommand>{UpdateCommand::Check});
    rig.status(Checking{});
    rig.status(Available{release});
    EXPECT_TRUE(rig.banner()) << "the same release is offered again";
}

// With the settings open, every status also shows the section heading and the current version text
// next to its own texts.
TEST(UpdateSettings, ShowsEveryStatus) {
    const struct {
        const char* name;
        UpdateStatus status;
        std::vector<std::string> shows;
    } cases[] = {
        {"checking", Checking{}, {"Checking for updates" + ellipsis}},
        {"up to date", UpToDate{}, {"You're up to date.", "Check for updates"}},
        {"available",
         Available{release},
         {"Version 0.1.10 is available.", "Faster loops", "Install and relaunch"}},
        {"downloading", Downloading{1000, 250}, {"Downloading update" + ellipsis + " 25%"}},
        {"installing", Installing{}, {"Installing update" + ellipsis}},
        {"installed", Installed{}, {"Update installed; restarting" + ellipsis}},
        {"failed", Failed{"Download failed: boom"}, {"Download failed: boom", "Check for updates"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatesRig rig;
        rig.state().show_settings = true;
        rig.status(c.status);
        for (const std::string& text :
             {std::string("Updates"), std::string("Current version 0.1.3")})
            EXPECT_TRUE(rig.shows(text)) << text;
        for (const std::string& text : c.shows)
            EXPECT_TRUE(rig.shows(text)) << text;
    }
}

// Each glyph is drawn as a quad of 4 vertices, so more than 80 error-coloured vertices in the
// settings window means at least about 20 glyphs of the failure text were drawn in that colour.
TEST(UpdateSettings, AFailureIsInTheErrorColour) {
    UpdatesRig rig;
    rig.state().show_settings = true;
    rig.status(Failed{"Could not reach the update server: x"});
    const ImDrawData* data = rig.frame();
    ASSERT_TRUE(find_text(data, "Could not reach the update server: x"));
    const ImU32 red = theme::visuals_of_ctx(rig.ctx).error_text.u32();
    const ImGuiWindow* settings = ImGui::FindWindowByName("Settings");
    ASSERT_TRUE(settings);
    EXPECT_GT(vertices_of(*settings->DrawList, red).vertices, 4 * 20);
}

// A local feed server that never answers is set as the feed through PEL_UPDATE_FEED_URL, and a
// real updater is started with a 1.5 s check timeout. The loop draws a frame every 20 ms while the
// status is Checking, for at most the timeout plus 10 s. At least 10 frames must pass during the
// check, each asking for a busy-interval repaint. The check must then end Failed, with the
// server-unreachable message on screen.
TEST(UpdatePoll, AFeedThatNeverAnswersDoesNotHoldUpFrames) {
    pel::test::FeedServer server;
    ASSERT_TRUE(server.running());
    pel::test::ScopedEnv feed("PEL_UPDATE_FEED_URL", server.url("silent"));
    AppRig rig;
    updater::Options options;
    options.limits.check_timeout = 1500ms;
    rig.app.updater = UpdaterHost::start(options);
    rig.state().show_settings = true;

    int frames_while_checking = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::holds_alternative<Checking>(rig.app.updater.status) &&
           std::chrono::steady_clock::now() - start < options.limits.check_timeout + 10s) {
        rig.frame();
        if (std::holds_alternative<Checking>(rig.app.updater.status)) {
            ++frames_while_checking;
            EXPECT_EQ(rig.repaint.after, updates::busy_interval);
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(frames_while_checking, 10) << "frames go on while the request hangs";
    const auto* failed = std::get_if<Failed>(&rig.app.updater.status);
    ASSERT_TRUE(failed) << "the check ends within its timeout";
    EXPECT_TRUE(failed->message.starts_with("Could not reach the update server: "))
        << failed->message;
    EXPECT_TRUE(rig.shows(failed->message));
}

} // namespace
} // namespace pel::ui::test
