// The desktop's dark setting read from a portal on a private D-Bus: a real dbus-daemon and a small
// stand-in portal that answers the Settings interface and emits its change signal.
#include <pel/ui/platform/system_appearance.hpp>
#include <pel/ui/kit/theme.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include "headless_context.hpp"
#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so posix_spawnp can hand the test process's own environment to dbus-daemon.
extern char** environ;

namespace pel::ui {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; the bound only keeps a broken build from
// hanging the suite.
template <class F> bool eventually(F&& condition) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The condition is polled every 5 ms and returns true the moment it holds, so a condition that
    // is already true returns without sleeping; false comes back only after the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Starts a session dbus-daemon as a child process and keeps the address it prints; an empty
// address means the daemon could not be started or printed nothing, and the fixture skips on that.
class PrivateBus {
public:
    // The daemon's stdout is wired to a pipe, since --print-address=1 writes to fd 1; if pipe
    // creation fails the address stays empty and pid_ stays -1.
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"),
                        nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's copy of the write end leaves the daemon as the only writer, so the
        // read loop sees end-of-file instead of blocking if the daemon exits without printing a
        // newline.
        close(out[1]);
        char c;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(out[0]);
    }
    // Terminating and then reaping the daemon leaves no child process behind between tests.
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Introspection data for the one interface the fake serves: Read and ReadOne both take a namespace
// and a key and return a variant, and SettingChanged carries namespace, key and the new value.
constexpr const char* portal_xml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// Serves org.freedesktop.portal.Settings on its own thread.
class FakePortal {
public:
    // The GLib loop runs on its own context on a worker thread; the constructor waits until run
    // has tried to connect and claim the name, so serving() can be checked right after
    // construction. When has_read_one is false, ReadOne calls are answered with an error.
    FakePortal(const std::string& address, std::uint32_t scheme, bool has_read_one)
        : scheme_(scheme), has_read_one_(has_read_one) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this, address] { run(address); });
        eventually([&] { return ready_.load(); });
    }
    // Quitting is queued as an idle source on the portal's own context, so g_main_loop_quit runs
    // on the loop thread; join then waits for run to close the connection before the loop and
    // context are released.
    ~FakePortal() {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // True only if the connection opened and the RequestName call returned a reply.
    bool serving() const { return serving_.load(); }

    // The stored value is updated before the signal goes out, so a read made after the signal sees
    // the new scheme; the null destination broadcasts, and the flush puts the signal on the bus
    // before change returns.
    void change(std::uint32_t scheme) {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                          g_variant_new_uint32(scheme)),
            nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

    // Same namespace, different key, so a watcher that ignores the key would wrongly react to it.
    void emit_other_setting() {
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "accent-color",
                          g_variant_new_uint32(1)),
            nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

private:
    // An unknown namespace or key gets an UnknownMethod D-Bus error, and so does ReadOne when
    // has_read_one_ is false, which lets a client fall back to Read. With scheme 1, ReadOne
    // replies (v) holding u 1, while Read replies (v) holding v holding u 1.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer user_data) {
        auto* self = static_cast<FakePortal*>(user_data);
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        // The &s format borrows the strings from params without copying them, so ns and key are
        // valid only while params lives.
        g_variant_get(params, "(&s&s)", &ns, &key);
        const bool known = g_strcmp0(ns, "org.freedesktop.appearance") == 0 &&
                           g_strcmp0(key, "color-scheme") == 0;
        const bool read_one = g_strcmp0(method, "ReadOne") == 0;
        if ((read_one && !self->has_read_one_) || !known) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
            return;
        }
        GVariant* value = g_variant_new_uint32(self->scheme_.load());
        // Read answers with the value wrapped in one more variant.
        if (!read_one) value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    // Pushing the context as thread-default makes the connection dispatch method calls on this
    // thread's loop. ready_ is set whether or not setup succeeded, so the constructor never waits
    // out the whole deadline after a failure.
    void run(const std::string& address) {
        g_main_context_push_thread_default(context_);
        // Connecting as a message-bus client gives the connection a unique name on the bus, which
        // it needs before it can call RequestName.
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
            static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
            // this is passed as user data, so on_call reaches the fake's scheme_ and
            // has_read_one_.
            g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                serving_ = true;
                g_variant_unref(reply);
            }
        }
        ready_ = true;
        g_main_loop_run(loop_);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_main_context_pop_thread_default(context_);
    }

    // Atomic because change writes it from the test thread while on_call reads it on the loop
    // thread.
    std::atomic<std::uint32_t> scheme_;
    bool has_read_one_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Written on the portal thread before ready_ is set; the test thread uses it in change only
    // after the constructor has seen ready_.
    GDBusConnection* bus_ = nullptr;
    std::atomic<bool> ready_{false};
    std::atomic<bool> serving_{false};
    std::thread thread_;
};

// Each test gets a fresh daemon; SetUp skips or fails the test when no address was read.
class SystemAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus_.address().empty()) PEL_SKIP_OR_FAIL("dbus-daemon could not be started");
    }
    PrivateBus bus_;
};

// Only 1 counts as dark; 0, 2 and the out-of-range 7 all read as light.
TEST(ColorScheme, OnlyPreferDarkIsDark) {
    EXPECT_FALSE(color_scheme_is_dark(0));
    EXPECT_TRUE(color_scheme_is_dark(1));
    EXPECT_FALSE(color_scheme_is_dark(2));
    EXPECT_FALSE(color_scheme_is_dark(7));
}

// Starting from light, the first read of 1 is one change, and 2, 1 and 0 add three more; the
// accent-color signal must add none, giving exactly 4.
TEST_F(SystemAppearanceTest, ReadsTheSettingAndFollowsItsChanges) {
    FakePortal portal(bus_.address(), 1, true);
    ASSERT_TRUE(portal.serving());
    std::atomic<int> changes{0};
    // The watcher is pointed at the private bus address instead of the environment's session bus.
    auto watcher = SystemAppearance::start([&] { ++changes; }, bus_.address());
    ASSERT_TRUE(eventually([&] { return watcher->settled(); }));
    EXPECT_TRUE(watcher->dark());

    portal.change(2);
    EXPECT_TRUE(eventually([&] { return !watcher->dark(); }));
    portal.emit_other_setting(); // another key of the namespace changes nothing
    portal.change(1);
    EXPECT_TRUE(eventually([&] { return watcher->dark(); }));
    portal.change(0); // "no preference" reads as light
    EXPECT_TRUE(eventually([&] { return !watcher->dark(); }));
    // The first answer (light to dark) counts too: it is a change the window must see. The
    // callback runs just after the flag flips, so it is waited for.
    EXPECT_TRUE(eventually([&] { return changes.load() >= 4; }));
    // The other-setting signal was sent before change(1), and signals arrive in order, so any
    // wrong callback it caused would already be counted here.
    EXPECT_EQ(changes.load(), 4);
}

TEST_F(SystemAppearanceTest, OlderPortalWithoutReadOneIsReadThroughRead) {
    // With ReadOne answered by an error, the dark value can only come from Read's doubly wrapped
    // reply.
    FakePortal portal(bus_.address(), 1, false);
    ASSERT_TRUE(portal.serving());
    auto watcher = SystemAppearance::start({}, bus_.address());
    ASSERT_TRUE(eventually([&] { return watcher->settled(); }));
    EXPECT_TRUE(watcher->dark());
}

TEST_F(SystemAppearanceTest, LightWhenNoPortalAnswers) {
    // Nothing owns the portal name on this bus, so the read fails and the watcher must still
    // settle, on light.
    auto watcher = SystemAppearance::start({}, bus_.address());
    ASSERT_TRUE(eventually([&] { return watcher->settled(); }));
    EXPECT_FALSE(watcher->dark());
}

TEST(SystemAppearanceNoBus, LightWhenTheBusCannotBeReached) {
    // The socket path does not exist, so connecting fails; settled must still become true.
    auto watcher = SystemAppearance::start({}, "unix:path=/nonexistent/pellorin-test-bus");
    ASSERT_TRUE(eventually([&] { return watcher->settled(); }));
    EXPECT_FALSE(watcher->dark());
}

TEST(SystemAppearanceNoBus, StoppingRightAfterStartingDoesNotHang) {
    for (int i = 0; i < 20; ++i) {
        // Each watcher is destroyed at the end of its iteration, right after start, while its
        // connection attempt may still be under way; reaching SUCCEED shows each destruction
        // returned.
        auto watcher = SystemAppearance::start({}, "unix:path=/nonexistent/pellorin-test-bus");
    }
    SUCCEED();
}

TEST_F(SystemAppearanceTest, ThemeFollowingTheSystemSwitchesPaletteWithoutRestart) {
    FakePortal portal(bus_.address(), 1, true);
    ASSERT_TRUE(portal.serving());
    auto watcher = SystemAppearance::start({}, bus_.address());
    ASSERT_TRUE(eventually([&] { return watcher->settled(); }));

    ImGuiContext* ctx = test::headless_context();
    // The palette is picked while a frame runs, so after the flag flips it takes one more frame to
    // move from dark_palette to light_palette; the palettes are compared by address.
    theme::set_system_dark_source(ctx, [&] { return watcher->dark(); });
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {800, 600};
    auto frame = [] {
        ImGui::NewFrame();
        ImGui::Render();
    };

    frame();
    EXPECT_EQ(&theme::of_ctx(ctx), &theme::dark_palette);
    portal.change(2);
    ASSERT_TRUE(eventually([&] { return !watcher->dark(); }));
    frame();
    EXPECT_EQ(&theme::of_ctx(ctx), &theme::light_palette);
    ImGui::DestroyContext(ctx);
}

TEST_F(SystemAppearanceTest, FollowSystemWatchesTheSessionBusForTheContextsLifetime) {
    FakePortal portal(bus_.address(), 1, true);
    ASSERT_TRUE(portal.serving());
    // The private daemon's address is put in the environment before follow_system runs, so the
    // theme's watcher connects to this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    std::atomic<int> wakes{0};

    ImGuiContext* ctx = test::headless_context();
    // The wake callback is counted; at least two wakes are expected, one for the first dark read
    // and one for the switch to light.
    theme::follow_system(ctx, [&] { ++wakes; });
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {800, 600};

    // Frames run inside the poll because the dark state the theme uses is picked up during a
    // frame.
    ASSERT_TRUE(eventually([&] {
        ImGui::NewFrame();
        ImGui::Render();
        return theme::dark_in_use(ctx);
    }));
    portal.change(2);
    EXPECT_TRUE(eventually([&] {
        ImGui::NewFrame();
        ImGui::Render();
        return !theme::dark_in_use(ctx);
    }));
    EXPECT_TRUE(eventually([&] { return wakes.load() >= 2; }));
    // The watcher thread stops with the context.
    ImGui::DestroyContext(ctx);
    // Cleared so later tests do not find a bus whose daemon is stopped along with this fixture.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
} // namespace pel::ui
