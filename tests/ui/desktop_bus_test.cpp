// The app on a private session bus: one copy per session, and the media-player interface
// driving whole frames of the main window. No display is needed; the bus is real.
#include "app_frame.hpp"
#include "private_bus.hpp"

#include <cstdlib>
#include <gio/gio.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <pel/app/app.hpp>
#include <pel/ui/platform/desktop_bus.hpp>

namespace pel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::Session;
using test::Kind;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using test::kinds;
using test::Media;
using Rig = test::AppRig;

// The bus, its address in the environment, and a client connection for the test's calls.
struct Bus {
    // Members are built in declaration order, so the temporary folder exists before the daemon
    // uses its path, and the daemon is up before its address goes into the environment.
    TempDir dir;
    pel::test::PrivateBus daemon{dir.path()};
    // Points the session bus address at the private daemon for as long as the Bus lives, so that
    // Session::claim in these tests finds this bus and not the user's.
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", daemon.address()};
    // A main context of the test's own. The subscription's callbacks run only when signals_until
    // iterates it, so signals pile up between checks and never arrive in the middle of a frame.
    GMainContext* context = g_main_context_new();
    GDBusConnection* client = nullptr;
    std::vector<std::string> changed;  // names in PropertiesChanged signals, in order
    std::vector<std::string> statuses; // the PlaybackStatus values among them
    // The number of Seeked signals received.
    int seeked = 0;

    Bus() {
        // Without a daemon the client stays null, ready() is false and the destructor skips the
        // close and the pop.
        if (!daemon.ready()) return;
        // This must come before the subscription below, because GDBus runs a subscription's
        // callbacks in the thread-default context that was current when subscribing.
        g_main_context_push_thread_default(context);
        // An authenticated message-bus connection straight to the private daemon's address. On
        // failure this returns null, which ready() reports.
        client = g_dbus_connection_new_for_address_sync(
            daemon.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Any signal from any sender on the player's object path. The captureless lambda converts
        // to a plain callback, and `this` comes back as `self`.
        g_dbus_connection_signal_subscribe(
            client, nullptr, nullptr, nullptr, desktop::mpris_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* params, gpointer self) {
                auto* bus = static_cast<Bus*>(self);
                if (g_strcmp0(signal, "Seeked") == 0) ++bus->seeked;
                if (g_strcmp0(signal, "PropertiesChanged") != 0) return;
                GVariantIter* props = nullptr;
                // Takes only the changed-property dictionary from PropertiesChanged. The interface
                // name and the invalidated list are skipped by passing null.
                g_variant_get(params, "(&sa{sv}@as)", nullptr, &props, nullptr);
                const char* name = nullptr;
                GVariant* value = nullptr;
                // Each entry's name is borrowed from the message, but its value is a new reference
                // that must be released within the loop.
                while (g_variant_iter_next(props, "{&sv}", &name, &value)) {
                    bus->changed.push_back(name);
                    // PlaybackStatus carries a string such as "Playing", which is recorded in the
                    // order the signals came.
                    if (g_strcmp0(name, "PlaybackStatus") == 0)
                        bus->statuses.push_back(g_variant_get_string(value, nullptr));
                    g_variant_unref(value);
                }
                g_variant_iter_free(props);
            },
            this, nullptr);
    }
    // Closes and drops the client before popping the context it subscribed in, then releases the
    // context itself.
    ~Bus() {
        if (client) {
            g_dbus_connection_close_sync(client, nullptr, nullptr);
            g_object_unref(client);
            g_main_context_pop_thread_default(context);
        }
        g_main_context_unref(context);
    }
    bool ready() const { return client != nullptr; }

    // A blocking method call with a 5 s timeout. Null params send no arguments, and the error is
    // discarded: true means only that a reply came back.
    bool call(const char* method, GVariant* params = nullptr,
              const char* iface = "org.mpris.MediaPlayer2.Player") {
        GVariant* reply = g_dbus_connection_call_sync(client, desktop::mpris_name,
                                                      desktop::mpris_path, iface, method, params,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                      nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    // One property of the player, owned by the caller.
    GVariant* get(const char* name, const char* iface = "org.mpris.MediaPlayer2.Player") {
        // Properties.Get with the reply type checked as (v). The inner variant is unwrapped and
        // returned, and the outer reply is released.
        GVariant* reply = g_dbus_connection_call_sync(
            client, desktop::mpris_name, desktop::mpris_path, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        g_variant_unref(reply);
        return v;
    }
    std::string status() {
        GVariant* v = get("PlaybackStatus");
        // "(none)" stands in for a failed Get, so an expectation shows that and not an empty
        // string.
        std::string s = v ? g_variant_get_string(v, nullptr) : "(none)";
        if (v) g_variant_unref(v);
        return s;
    }
    double position() {
        GVariant* v = get("Position");
        // Position comes in microseconds as an int64, so 750000 reads as 0.75 s. A failed Get
        // gives -1.
        const double s = v ? static_cast<double>(g_variant_get_int64(v)) / 1e6 : -1.0;
        if (v) g_variant_unref(v);
        return s;
    }
    std::string metadata_string(const char* key) {
        GVariant* v = get("Metadata");
        std::string out;
        if (v) {
            if (GVariant* e = g_variant_lookup_value(v, key, nullptr)) {
                // mpris:length is an int64, rendered in decimal, so a 2 s track reads "2000000".
                // The trackid object path and the string keys read through g_variant_get_string. A
                // missing key gives "".
                out = g_variant_is_of_type(e, G_VARIANT_TYPE_INT64)
                          ? std::to_string(g_variant_get_int64(e))
                          : g_variant_get_string(e, nullptr);
                g_variant_unref(e);
            }
            g_variant_unref(v);
        }
        return out;
    }
    // Delivers the signals that have arrived until `done` holds.
    template <class Pred> bool signals_until(Pred done) {
        // Each attempt first dispatches every signal already waiting on the private context
        // without blocking, which fills changed, statuses and seeked, and only then tests `done`.
        return pel::test::eventually([&] {
            while (g_main_context_iteration(context, FALSE)) {
            }
            return done();
        });
    }
};

// A rig whose frames also serve the bus, counting the raise requests handed to it.
struct Served {
    Rig rig;
    int raised = 0;
    // What a frame of the window loop does with the bus: requests, the frame, the report.
    bool frame() {
        // Requests are applied before the frame and state is published after it, so a call's
        // effect is both drawn and reported within one frame.
        const bool quit = rig.app.serve_bus([this] { ++raised; });
        rig.frame();
        rig.app.publish_to_bus();
        return quit;
    }
};

// Runs each player method through whole frames and checks the audio commands it pushed, the status
// and position read back over the bus, and the signals the shell got.
TEST(MediaPlayerBus, ControlsActAsTheTransportButtonsAndReadBack) {
    Bus bus;
    if (!bus.ready()) PEL_SKIP_OR_FAIL("no private session bus: " + bus.daemon.why_not_ready());
    Media m;
    Served s;
    // The test's own process claims the name with no file and must come out first, and the session
    // goes into the app so that frames serve it.
    auto claim = Session::claim(std::nullopt, [] {}, 10s);
    ASSERT_EQ(claim.outcome, Session::Outcome::Primary) << claim.why;
    s.rig.app.bus = std::move(claim.session);
    // The first publish shows an empty player: stopped, with the no-track id.
    s.frame();
    EXPECT_EQ(bus.status(), "Stopped");
    EXPECT_EQ(bus.metadata_string("mpris:trackid"), desktop::no_track);

    s.rig.open(m.a, false);
    s.frame();
    // Drops the commands of the load, so each step below sees only its own.
    s.rig.drain();
    EXPECT_EQ(bus.metadata_string("xesam:title"), "first take.wav");
    EXPECT_EQ(bus.metadata_string("mpris:length"), "2000000");
    EXPECT_EQ(bus.metadata_string("xesam:url").rfind("file:///", 0), 0u);
    const std::string track = bus.metadata_string("mpris:trackid");
    ASSERT_NE(track, desktop::no_track);

    struct Step {
        const char* what;
        const char* method;
        GVariant* (*params)(const std::string& track);
        std::vector<Kind> pushed;
        std::optional<double> play_at; // the Play command's start
        const char* status;
        double position;
        std::optional<double> heard = {}; // where the audio thread says playback is
    };
    const auto none = [](const std::string&) -> GVariant* { return nullptr; };
    // Traced in seconds: 0.5, then +0.25 gives 0.75. Seeking back -10 from 0.75 clamps to 0. A
    // position of 9 s lies past the 2 s track and is ignored, as is an id that is not the track's.
    // The pause takes 1.75 from the audio thread, not the cursor.
    const Step steps[] = {
        {"set position while stopped moves the cursor only", "SetPosition",
         [](const std::string& t) { return g_variant_new("(ox)", t.c_str(), gint64{500000}); },
         {}, std::nullopt, "Paused", 0.5},
        {"seek on from there", "Seek", [](const std::string&) { return g_variant_new("(x)", gint64{250000}); },
         {}, std::nullopt, "Paused", 0.75},
        {"play starts at the cursor within the region", "Play", none,
         {Kind{"SetHold"}, Kind{"SetRegion"}, Kind{"Play"}}, 0.75, "Playing", 0.75},
        {"play while playing does nothing", "Play", none, {}, std::nullopt, "Playing", 0.75},
        {"seek back past the start restarts at the start", "Seek",
         [](const std::string&) { return g_variant_new("(x)", gint64{-10000000}); },
         {Kind{"SetRegion"}, Kind{"Play"}}, 0.0, "Playing", 0.0},
        {"a position for another track is ignored", "SetPosition",
         [](const std::string&) { return g_variant_new("(ox)", "/other/track", gint64{1000000}); },
         {}, std::nullopt, "Playing", 0.0},
        {"a position past the end is ignored", "SetPosition",
         [](const std::string& t) { return g_variant_new("(ox)", t.c_str(), gint64{9000000}); },
         {}, std::nullopt, "Playing", 0.0},
        {"set position while playing restarts there", "SetPosition",
         [](const std::string& t) { return g_variant_new("(ox)", t.c_str(), gint64{1500000}); },
         {Kind{"SetRegion"}, Kind{"Play"}}, 1.5, "Playing", 1.5},
        {"play-pause pauses where playback is", "PlayPause", none, {Kind{"Pause"}}, std::nullopt,
         "Paused", 1.75, 1.75},
        {"pause while paused does nothing", "Pause", none, {}, std::nullopt, "Paused", 1.75},
        {"play-pause plays on from there", "PlayPause", none,
         {Kind{"SetHold"}, Kind{"SetRegion"}, Kind{"Play"}}, 1.75, "Playing", 1.75},
        {"stop goes back to the region start", "Stop", none, {Kind{"Stop"}}, std::nullopt, "Stopped", 0.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Sets where the audio thread reports playback before the call, for steps that read it.
        if (step.heard) s.rig.shared->set_position(*step.heard);
        ASSERT_TRUE(bus.call(step.method, step.params(track)));
        s.frame();
        const auto cmds = s.rig.drain();
        EXPECT_EQ(kinds(cmds), step.pushed);
        if (step.play_at) {
            // The Play command comes last among those pushed, and it carries the start position.
            EXPECT_DOUBLE_EQ(std::get<cmd::Play>(cmds.back()).position, *step.play_at);
        }
        EXPECT_EQ(bus.status(), step.status);
        EXPECT_DOUBLE_EQ(bus.position(), step.position);
    }
    // The shell hears of every status and track change, and of every jump.
    const std::vector<std::string> heard_statuses = {"Paused", "Playing", "Paused", "Playing",
                                                     "Stopped"};
    // Five status changes: the first SetPosition leaves Stopped for Paused, then come two plays, a
    // pause and the stop.
    EXPECT_TRUE(bus.signals_until([&] {
        return bus.statuses.size() >= heard_statuses.size() && bus.seeked >= 4;
    })) << "Seeked: " << bus.seeked;
    EXPECT_EQ(bus.statuses, heard_statuses);
    EXPECT_EQ(bus.seeked, 4) << "two seeks and two positions taken";
    EXPECT_NE(std::find(bus.changed.begin(), bus.changed.end(), "Metadata"), bus.changed.end());

    // Raise sits on the root interface. It reaches the raise callback and does not end the loop.
    ASSERT_TRUE(bus.call("Raise", nullptr, "org.mpris.MediaPlayer2"));
    EXPECT_FALSE(s.frame());
    EXPECT_EQ(s.raised, 1);
    ASSERT_TRUE(bus.call("Quit", nullptr, "org.mpris.MediaPlayer2"));
    EXPECT_TRUE(s.frame()) << "Quit ends the window loop";
}

TEST(SingleInstance, ASecondStartHandsItsFileOrARaiseToTheFirst) {
    Bus bus;
    if (!bus.ready()) PEL_SKIP_OR_FAIL("no private session bus: " + bus.daemon.why_not_ready());
    Media m;
    Served s;
    auto first = Session::claim(std::nullopt, [] {}, 10s);
    ASSERT_EQ(first.outcome, Session::Outcome::Primary) << first.why;
    s.rig.app.bus = std::move(first.session);
    s.rig.open(m.a, false);
    // A speed that differs from the default, so that the saved settings of the first file show it
    // was stored before the switch.
    s.rig.transport().set_speed(60.0);
    s.frame();

    // A second start that brings a file finds the first copy and gets no session of its own.
    auto second = Session::claim(m.b, [] {}, 10s);
    EXPECT_EQ(second.outcome, Session::Outcome::HandedOver) << second.why;
    EXPECT_FALSE(second.session);
    // This frame serves the handed-over request: one raise and an open of the second file.
    s.frame();
    EXPECT_EQ(s.raised, 1);
    s.rig.wait_loaded();
    EXPECT_EQ(s.rig.state().current_path, m.b);
    EXPECT_TRUE(s.rig.state().restore_on_load) << "opened as a Recent entry is";
    EXPECT_EQ(s.rig.app.persistence.settings.load(m.a)->speed, 60.0)
        << "the previous file was saved first";

    // A start without a file hands over only a raise.
    auto third = Session::claim(std::nullopt, [] {}, 10s);
    EXPECT_EQ(third.outcome, Session::Outcome::HandedOver) << third.why;
    s.frame();
    EXPECT_EQ(s.raised, 2);
    EXPECT_EQ(s.rig.state().current_path, m.b) << "a plain start opens nothing";

    // Once the first copy has gone, the next start is the first again.
    s.rig.app.bus.reset();
    auto after = Session::claim(std::nullopt, [] {}, 10s);
    EXPECT_EQ(after.outcome, Session::Outcome::Primary) << after.why;
}

TEST(SingleInstance, TheRealBinarysSecondStartHandsOverAndExitsWithoutAWindow) {
    Bus bus;
    if (!bus.ready()) PEL_SKIP_OR_FAIL("no private session bus: " + bus.daemon.why_not_ready());
    // The test holds the name, so every start of the binary below must hand over to it.
    auto first = Session::claim(std::nullopt, [] {}, 10s);
    ASSERT_EQ(first.outcome, Session::Outcome::Primary) << first.why;
    TempDir cwd;
    struct Case {
        std::string args;
        std::optional<fs::path> opened; // nothing: a raise
    };
    // A quoted relative name is resolved against the working folder. With two files only the first
    // is handed over, and with none a raise is sent.
    const Case cases[] = {
        {"'take 1.wav'", cwd / "take 1.wav"},
        {"/music/a.flac /music/b.flac", fs::path("/music/a.flac")},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // No display: a copy that tried to open a window would fail with status 1.
        const std::string cmd = "cd '" + cwd.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" +
                                PEL_APP_BINARY + "' " + c.args + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // A normal exit with status 0 shows the binary handed over without needing a display.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const auto got = first.session->take();
        // Exactly one request reaches the first copy for each start.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, c.opened ? desktop::Request::Kind::Open : desktop::Request::Kind::Raise);
        if (c.opened) {
            EXPECT_EQ(got[0].path, *c.opened);
        }
    }
}

TEST(SingleInstance, WithoutASessionBusEveryStartRunsOnItsOwn) {
    TempDir runtime;
    struct Case {
        const char* name;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"no address and no bus socket", std::nullopt},
        {"an empty address", std::string()},
        {"an address nobody listens on", "unix:path=" + (runtime / "gone").string()},
    };
    // An empty runtime folder, so no session bus socket can be found there.
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's address for this claim. The first case has none.
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        auto one = Session::claim(std::nullopt, [] {}, 10s);
        auto two = Session::claim(std::nullopt, [] {}, 10s);
        // Neither claim can hand over or be handed to, so both run alone. `why` tells the reason.
        EXPECT_EQ(one.outcome, Session::Outcome::NoBus);
        EXPECT_EQ(two.outcome, Session::Outcome::NoBus);
        EXPECT_FALSE(one.why.empty());
    }
}

} // namespace
} // namespace pel::ui
