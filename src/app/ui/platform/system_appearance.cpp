/*
 * Watches the desktop's colour-scheme setting through the XDG Desktop Portal, on a thread with its
 * own GLib main context and a private D-Bus connection. start builds Impl and launches run. run
 * subscribes to SettingChanged, reads the current value, marks the watcher settled, and then runs
 * the loop until the destructor queues a quit and joins. Both the initial read and every signal go
 * through publish. publish stores the dark flag atomically and calls on_change, on the watcher
 * thread, only when the flag flips.
 */
#include <pel/ui/platform/system_appearance.hpp>

#include <gio/gio.h>

#include <utility>

#include "glib_loop.hpp"

namespace pel::ui {

namespace {
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
// Bounds each synchronous portal read, so an unanswering portal delays settling by at most this
// much per method tried.
constexpr int call_timeout_ms = 2000;
} // namespace

struct SystemAppearance::Impl {
    SystemAppearance* owner = nullptr;
    std::function<void()> on_change;
    std::string bus_address;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;

    // Takes ownership of value and releases it on every path. A null value or one that is not
    // uint32 leaves dark_ as it was.
    void publish(GVariant* value) {
        // Read wraps the value in one more variant than ReadOne and the signal do.
        while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
        }
        if (!value) return;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            const bool dark = color_scheme_is_dark(g_variant_get_uint32(value));
            // exchange returns the old flag, so repeated signals with the same scheme call
            // on_change once.
            const bool before = owner->dark_.exchange(dark, std::memory_order_relaxed);
            if (before != dark && on_change) on_change();
        }
        g_variant_unref(value);
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // &s borrows strings from parameters, while v yields a new reference that publish or the
        // else branch releases.
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, appearance_namespace) == 0 && g_strcmp0(key, color_scheme_key) == 0)
            self->publish(value);
        else if (value)
            g_variant_unref(value);
    }

    // Newer portals have ReadOne; older ones only Read.
    GVariant* read_initial(GDBusConnection* bus) {
        // A failed or timed-out call falls through to the next method. Null after both leaves the
        // flag unchanged.
        for (const char* method : {"ReadOne", "Read"}) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, portal_name, portal_path, settings_interface, method,
                g_variant_new("(ss)", appearance_namespace, color_scheme_key),
                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
            if (!reply) continue;
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            g_variant_unref(reply);
            return value;
        }
        return nullptr;
    }

    void run() {
        // Made thread-default before connecting, so the connection and its subscription dispatch
        // on this context.
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = connect();
        guint subscription = 0;
        if (bus) {
            // Subscribe before reading so a change between the two is not lost.
            subscription = g_dbus_connection_signal_subscribe(
                bus, portal_name, settings_interface, "SettingChanged", portal_path,
                appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
            publish(read_initial(bus));
        }
        // Set after the initial read even when no bus was reached. Release ordering lets an
        // acquiring reader see the flag that read stored.
        owner->settled_.store(true, std::memory_order_release);
        g_main_loop_run(loop);
        if (bus) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
    }

    GDBusConnection* connect() {
        std::string address = bus_address;
        // An empty bus_address means the session bus, whose address GLib resolves.
        if (address.empty()) {
            gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (!session) return nullptr;
            address = session;
            g_free(session);
        }
        // A private connection: its signals are delivered to this thread's main context.
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
};

std::unique_ptr<SystemAppearance> SystemAppearance::start(std::function<void()> on_change,
                                                          std::string bus_address) {
    std::unique_ptr<SystemAppearance> watcher(new SystemAppearance());
    watcher->impl_ = std::make_unique<Impl>();
    Impl& impl = *watcher->impl_;
    impl.owner = watcher.get();
    impl.on_change = std::move(on_change);
    impl.bus_address = std::move(bus_address);
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    // The lambda holds impl by reference. impl_ outlives the thread because the destructor joins
    // before impl_ is destroyed.
    watcher->thread_ = std::thread([&impl] { impl.run(); });
    return watcher;
}

SystemAppearance::~SystemAppearance() {
    if (thread_.joinable()) {
        // Joined before the loop and context are unreffed, since run uses them until it returns.
        quit_loop_soon(impl_->context, impl_->loop);
        thread_.join();
    }
    if (impl_) {
        g_main_loop_unref(impl_->loop);
        g_main_context_unref(impl_->context);
    }
}

} // namespace pel::ui
