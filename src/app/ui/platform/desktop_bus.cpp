/*
 * Puts the player on the D-Bus session bus as an MPRIS player and an org.freedesktop.Application,
 * and lets a second launch hand its file to the running copy. Session::claim starts a thread with
 * its own GLib context. That thread connects, exports the objects, asks for app_id and reports the
 * outcome through a promise. On the primary path it then runs the loop: method calls become
 * Requests queued under a mutex, then wake is called, and the UI drains them with take() and
 * applies them with apply(). publish() diffs the UI's state against the last view under the same
 * mutex and posts PropertiesChanged to the bus thread. seeked() posts a Seeked signal.
 */
#include <pel/ui/platform/desktop_bus.hpp>

#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/frame/practice_rules.hpp>

#include <gio/gio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

// [SECTION] Player rules
// [SECTION] Bus thread: objects, properties, the name
// [SECTION] Session

#include "glib_loop.hpp"

namespace fs = std::filesystem;

namespace pel::desktop {

// [SECTION] Player rules

PlayerView::Status status_of(const Transport& t, bool file_open) {
    // A track paused exactly at its region start reports Stopped, not Paused.
    if (t.playing()) return PlayerView::Status::Playing;
    if (!file_open || t.position() == t.region_start()) return PlayerView::Status::Stopped;
    return PlayerView::Status::Paused;
}

// Returns true only when a Seek or SetPosition actually reached t.seek. Open, Raise and Quit leave
// the transport untouched.
bool apply(const Request& r, Transport& t, std::string_view track) {
    using K = Request::Kind;
    switch (r.kind) {
    case K::Play:
        if (!t.playing()) t.toggle_play_pause();
        return false;
    case K::Pause:
        if (t.playing()) t.toggle_play_pause();
        return false;
    case K::PlayPause:
        t.toggle_play_pause();
        return false;
    case K::Stop:
        t.stop();
        return false;
    case K::Seek:
        if (t.duration() <= 0.0) return false;
        // Seek is relative: the offset in seconds is added to the current position.
        t.seek(t.position() + r.seconds);
        return true;
    case K::SetPosition:
        // A position for another track, or outside this one, is ignored.
        if (t.duration() <= 0.0 || r.track != track || !(r.seconds >= 0.0) || r.seconds > t.duration())
            return false;
        t.seek(r.seconds);
        return true;
    case K::Open:
    case K::Raise:
    case K::Quit:
        return false;
    }
    return false;
}

std::optional<std::string> session_bus_address() {
    // A variable that is set but empty gives no address and does not fall back to the runtime
    // directory.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (*a) return std::string(a);
        return std::nullopt;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const fs::path socket = fs::path(runtime) / "bus";
        std::error_code ec;
        // The result uses D-Bus address form, for example "unix:path=" followed by the runtime
        // directory and "/bus".
        if (fs::is_socket(socket, ec)) return "unix:path=" + socket.string();
    }
    return std::nullopt;
}

// [SECTION] Bus thread: objects, properties, the name

namespace {

// export_objects registers interfaces by index into this XML, so the order of the three interfaces
// here matters.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="hint" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg type="x" name="Offset" direction="in"/></method>
    <method name="SetPosition">
      <arg type="o" name="TrackId" direction="in"/>
      <arg type="x" name="Position" direction="in"/>
    </method>
    <method name="OpenUri"><arg type="s" name="Uri" direction="in"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

constexpr const char* root_iface = "org.mpris.MediaPlayer2";
constexpr const char* player_iface = "org.mpris.MediaPlayer2.Player";
// Limits each synchronous call: RequestName and the hand-over.
constexpr int call_timeout_ms = 3000;

// MPRIS times are microseconds; 1.5 s becomes 1500000.
gint64 micros(double seconds) { return static_cast<gint64>(std::llround(seconds * 1e6)); }

const char* status_text(PlayerView::Status s) {
    switch (s) {
    case PlayerView::Status::Playing:
        return "Playing";
    case PlayerView::Status::Paused:
        return "Paused";
    case PlayerView::Status::Stopped:
        return "Stopped";
    }
    return "Stopped";
}

// Accepts either a URI or a plain path. Returns nullopt when GIO has no local path for it.
std::optional<fs::path> path_of_uri(const char* uri) {
    GFile* f = g_file_new_for_commandline_arg(uri);
    gchar* p = g_file_get_path(f);
    g_object_unref(f);
    if (!p) return std::nullopt;
    fs::path out(p);
    g_free(p);
    return out;
}

} // namespace

// State shared by the UI thread and the bus thread. bus, node and objects are used on the bus
// thread. The mutex m covers requests and view, which both threads touch.
struct Session::Impl {
    std::function<void()> wake;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> objects;
    std::thread thread;

    std::mutex m; // guards the two below
    std::vector<Request> requests;
    PlayerView view;

    // The connection is not released here; run() closes it before the thread ends.
    ~Impl() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        if (node) g_dbus_node_info_unref(node);
    }

    void queue(Request r) {
        {
            std::lock_guard lock(m);
            requests.push_back(std::move(r));
        }
        // wake runs after the lock is released, so it may lock m itself without deadlocking the
        // non-recursive mutex.
        if (wake) wake();
    }

    // mpris:trackid is always present. Length, title and URL are added only with a file, and the
    // URL is left out when the path cannot become a URI.
    GVariant* metadata(const PlayerView& v) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(v.track.c_str()));
        if (v.file) {
            g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(micros(v.duration)));
            g_variant_builder_add(&b, "{sv}", "xesam:title",
                                  g_variant_new_string(ui::file_label(*v.file).c_str()));
            if (gchar* uri = g_filename_to_uri(v.file->c_str(), nullptr, nullptr)) {
                g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(uri));
                g_free(uri);
            }
        }
        return g_variant_builder_end(&b);
    }

    // Root properties are constants. Player properties come from a copy of view taken under the
    // lock. An unknown name yields nullptr, which the vtable turns into UnknownProperty and
    // emit_changed skips.
    GVariant* property(const char* iface, const char* name) {
        const bool root = g_strcmp0(iface, root_iface) == 0;
        const auto is = [&](const char* n) { return g_strcmp0(name, n) == 0; };
        if (root) {
            if (is("CanQuit") || is("CanRaise")) return g_variant_new_boolean(TRUE);
            if (is("HasTrackList")) return g_variant_new_boolean(FALSE);
            if (is("Identity")) return g_variant_new_string("Pellorin");
            if (is("DesktopEntry")) return g_variant_new_string(app_id);
            if (is("SupportedUriSchemes")) {
                const char* schemes[] = {"file", nullptr};
                return g_variant_new_strv(schemes, -1);
            }
            if (is("SupportedMimeTypes")) {
                const char* types[] = {"audio/mpeg", "audio/mp4", "audio/aac", "audio/x-wav",
                                       "audio/x-aiff", "audio/flac", "audio/ogg",
                                       "audio/x-opus+ogg", "audio/x-ms-wma", nullptr};
                return g_variant_new_strv(types, -1);
            }
            return nullptr;
        }
        PlayerView v;
        {
            std::lock_guard lock(m);
            v = view;
        }
        // CanPlay, CanPause and CanSeek need both a file and a positive duration.
        const bool loaded = v.file && v.duration > 0.0;
        if (is("PlaybackStatus")) return g_variant_new_string(status_text(v.status));
        if (is("Rate")) return g_variant_new_double(v.rate);
        if (is("Metadata")) return metadata(v);
        if (is("Volume")) return g_variant_new_double(1.0);
        if (is("Position")) return g_variant_new_int64(micros(v.position));
        if (is("MinimumRate")) return g_variant_new_double(0.05);
        if (is("MaximumRate")) return g_variant_new_double(3.0);
        if (is("CanGoNext") || is("CanGoPrevious")) return g_variant_new_boolean(FALSE);
        if (is("CanPlay") || is("CanPause") || is("CanSeek")) return g_variant_new_boolean(loaded);
        if (is("CanControl")) return g_variant_new_boolean(TRUE);
        return nullptr;
    }

    // Replies with an empty value to every call except OpenUri on a non-local URI, which gets
    // InvalidArgs. Activate, ActivateAction and any root method other than Quit queue a Raise.
    // Player methods with no branch here are answered without queueing anything.
    void call(const char* iface, const char* method, GVariant* params, GDBusMethodInvocation* inv) {
        using K = Request::Kind;
        const auto is = [&](const char* n) { return g_strcmp0(method, n) == 0; };
        if (g_strcmp0(iface, "org.freedesktop.Application") == 0) {
            if (is("Open")) {
                GVariantIter* uris = nullptr;
                const char* hint = nullptr;
                GVariant* platform = nullptr;
                // "&s" borrows the hint, while "as" and "@a{sv}" hand out an iterator and a
                // reference that are freed below.
                g_variant_get(params, "(as&s@a{sv})", &uris, &hint, &platform);
                const char* uri = nullptr;
                std::optional<fs::path> first;
                // The first URI with a local path wins. With none, the window is raised instead.
                while (!first && g_variant_iter_next(uris, "&s", &uri))
                    first = path_of_uri(uri);
                g_variant_iter_free(uris);
                g_variant_unref(platform);
                if (first) queue({K::Open, *first, 0.0, {}});
                else queue({K::Raise, {}, 0.0, {}});
            } else {
                queue({K::Raise, {}, 0.0, {}});
            }
        } else if (g_strcmp0(iface, root_iface) == 0) {
            queue({is("Quit") ? K::Quit : K::Raise, {}, 0.0, {}});
        } else if (is("Seek")) {
            gint64 offset = 0;
            g_variant_get(params, "(x)", &offset);
            queue({K::Seek, {}, static_cast<double>(offset) / 1e6, {}});
        } else if (is("SetPosition")) {
            const char* track = nullptr;
            gint64 at = 0;
            g_variant_get(params, "(&ox)", &track, &at);
            // The track object path is kept so apply() can drop a position meant for another
            // track.
            queue({K::SetPosition, {}, static_cast<double>(at) / 1e6, track});
        } else if (is("OpenUri")) {
            const char* uri = nullptr;
            g_variant_get(params, "(&s)", &uri);
            if (auto p = path_of_uri(uri)) {
                queue({K::Open, *p, 0.0, {}});
            } else {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "Only local files can be opened.");
                return;
            }
        } else if (is("Play")) {
            queue({K::Play, {}, 0.0, {}});
        } else if (is("Pause")) {
            queue({K::Pause, {}, 0.0, {}});
        } else if (is("PlayPause")) {
            queue({K::PlayPause, {}, 0.0, {}});
        } else if (is("Stop")) {
            queue({K::Stop, {}, 0.0, {}});
        }
        // Next and Previous: one file, nothing to step to.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    // Sends current values of the named player properties, with an empty invalidated list. Does
    // nothing without a connection.
    void emit_changed(const std::vector<const char*>& names) {
        if (!bus) return;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        for (const char* n : names)
            if (GVariant* v = property(player_iface, n)) g_variant_builder_add(&changed, "{sv}", n, v);
        g_dbus_connection_emit_signal(
            bus, nullptr, mpris_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", player_iface, &changed, nullptr), nullptr);
    }

    void emit_seeked(double seconds) {
        if (!bus) return;
        g_dbus_connection_emit_signal(bus, nullptr, mpris_path, player_iface, "Seeked",
                                      g_variant_new("(x)", micros(seconds)), nullptr);
    }

    // Runs `f` on the bus thread.
    void on_bus_thread(std::function<void(Impl&)> f) {
        // The job owns the function. The destroy notify deletes it after the single run, since the
        // callback returns G_SOURCE_REMOVE.
        struct Job {
            Impl* impl;
            std::function<void(Impl&)> f;
        };
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                job->f(*job->impl);
                return G_SOURCE_REMOVE;
            },
            new Job{this, std::move(f)}, [](gpointer data) { delete static_cast<Job*>(data); });
    }

    // Parses the XML and registers Application at app_path, and the root and player interfaces
    // both at mpris_path. Calls reach this Impl through the user-data pointer. On failure, why
    // gets the message, and ids already registered stay in objects for close() to unregister.
    bool export_objects(std::string& why) {
        GError* err = nullptr;
        node = g_dbus_node_info_new_for_xml(introspection, &err);
        if (!node) {
            why = err->message;
            g_error_free(err);
            return false;
        }
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
               GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
                static_cast<Impl*>(self)->call(iface, method, params, inv);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
               GError** error, gpointer self) -> GVariant* {
                GVariant* v = static_cast<Impl*>(self)->property(iface, name);
                if (!v)
                    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY,
                                "No property %s", name);
                return v;
            },
            nullptr,
            {}};
        const struct {
            const char* path;
            int iface;
        } exports[] = {{app_path, 0}, {mpris_path, 1}, {mpris_path, 2}};
        for (const auto& e : exports) {
            const guint id = g_dbus_connection_register_object(bus, e.path, node->interfaces[e.iface],
                                                               &vtable, this, nullptr, &err);
            if (id == 0) {
                why = err->message;
                g_error_free(err);
                return false;
            }
            objects.push_back(id);
        }
        return true;
    }

    // The reply of RequestName: 1 primary owner, 3 someone else has it; 0 when the call failed.
    guint32 request_name(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
        // Errors are discarded, so any failed call returns 0.
        if (!reply) return 0;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result;
    }

    // Gives the file (or a raise) to the copy holding the name. Empty on success.
    std::string hand_over(const std::optional<fs::path>& file) {
        // Open carries one URI, an empty hint and empty platform data. Activate carries only empty
        // platform data. Returns the bus error text or "no answer" on failure.
        GVariant* params = nullptr;
        const char* method = "Activate";
        GVariantBuilder platform;
        g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
        if (file) {
            gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
            if (!uri) return "cannot name " + file->string() + " as a URI";
            const char* uris[] = {uri, nullptr};
            params = g_variant_new("(^ass@a{sv})", uris, "", g_variant_builder_end(&platform));
            g_free(uri);
            method = "Open";
        } else {
            params = g_variant_new("(@a{sv})", g_variant_builder_end(&platform));
        }
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, app_id, app_path, "org.freedesktop.Application", method, params, nullptr,
            G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &err);
        if (!reply) {
            std::string why = err ? err->message : "no answer";
            if (err) g_error_free(err);
            return why;
        }
        g_variant_unref(reply);
        return {};
    }

    // A second call returns at once because bus is reset to null.
    void close() {
        if (!bus) return;
        for (guint id : objects)
            g_dbus_connection_unregister_object(bus, id);
        objects.clear();
        // Closing drops the names with the connection.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
    }

    // Making the context the thread default binds the connection and its callbacks to this
    // thread's loop. Order is connect, export, then request the name.
    void run(const std::optional<fs::path>& file, std::promise<Claim> claimed) {
        g_main_context_push_thread_default(context);
        Claim c;
        [&] {
            const auto address = session_bus_address();
            if (!address) {
                c.why = "no session bus";
                return;
            }
            GError* err = nullptr;
            bus = g_dbus_connection_new_for_address_sync(
                address->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
            if (!bus) {
                c.why = err ? err->message : "cannot connect to the session bus";
                if (err) g_error_free(err);
                return;
            }
            // Objects first: a copy started a moment later may call them as soon as the name is
            // ours.
            if (!export_objects(c.why)) return;
            const guint32 got = request_name(app_id);
            // Reply 4 means the name was already owned here. The MPRIS name is extra: its outcome
            // does not change the claim.
            if (got == 1 || got == 4) {
                // Another player may hold the plain name; then the instance form.
                if (request_name(mpris_name) != 1)
                    request_name((std::string(mpris_name) + ".instance" +
                                  std::to_string(static_cast<long>(getpid())))
                                     .c_str());
                c.outcome = Outcome::Primary;
                return;
            }
            // Reply 3 means another copy owns app_id, so the file or a raise is sent to it.
            if (got == 3) {
                const std::string why = hand_over(file);
                if (why.empty()) {
                    c.outcome = Outcome::HandedOver;
                    return;
                }
                c.why = "the running copy did not answer: " + why;
                return;
            }
            c.why = "the session bus did not answer";
        }();
        // A non-primary claim closes the connection before the promise is set, so claim() can join
        // the thread without waiting long.
        const bool primary = c.outcome == Outcome::Primary;
        if (!primary) close();
        claimed.set_value(std::move(c));
        if (primary) g_main_loop_run(loop);
        close();
        g_main_context_pop_thread_default(context);
    }
};

// [SECTION] Session

Session::Session(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Waits at most limit for the bus thread. On timeout the thread is detached and NoBus is reported,
// while the thread's own shared_ptr keeps Impl alive. A non-primary outcome joins the thread,
// since run() returns right after setting the promise.
Session::Claim Session::claim(const std::optional<fs::path>& file, std::function<void()> wake,
                              std::chrono::milliseconds limit) {
    auto impl = std::make_shared<Impl>();
    impl->wake = std::move(wake);
    std::promise<Claim> promise;
    auto claimed = promise.get_future();
    // The thread holds the state too, so a claim abandoned after `limit` stays valid.
    impl->thread = std::thread([impl, file, p = std::move(promise)]() mutable {
        impl->run(file, std::move(p));
    });
    if (claimed.wait_for(limit) != std::future_status::ready) {
        impl->thread.detach();
        return {Outcome::NoBus, nullptr, "the session bus did not answer in time"};
    }
    Claim c = claimed.get();
    if (c.outcome != Outcome::Primary) {
        impl->thread.join();
        return c;
    }
    c.session.reset(new Session(impl));
    return c;
}

// Stops the loop from outside the bus thread and waits for run() to close the connection.
Session::~Session() {
    if (!impl_ || !impl_->thread.joinable()) return;
    ui::quit_loop_soon(impl_->context, impl_->loop);
    impl_->thread.join();
}

// Swaps the whole queue out under the lock, leaving it empty and keeping the order calls arrived
// in.
std::vector<Request> Session::take() {
    std::lock_guard lock(impl_->m);
    return std::exchange(impl_->requests, {});
}

// Position is not compared, so playback moving never sends PropertiesChanged. The signal is built
// on the bus thread after the lock is released. The captured names are string literals and outlive
// the job.
void Session::publish(const PlayerView& v) {
    std::vector<const char*> changed;
    {
        std::lock_guard lock(impl_->m);
        const PlayerView& old = impl_->view;
        if (old.status != v.status) changed.push_back("PlaybackStatus");
        if (old.track != v.track || old.file != v.file || old.duration != v.duration) {
            for (const char* n : {"Metadata", "CanPlay", "CanPause", "CanSeek"})
                changed.push_back(n);
        }
        if (old.rate != v.rate) changed.push_back("Rate");
        impl_->view = v;
    }
    if (!changed.empty())
        impl_->on_bus_thread([changed](Impl& i) { i.emit_changed(changed); });
}

// Only posts the signal; nothing is stored, and Position is still read from the last published
// view.
void Session::seeked(double seconds) {
    impl_->on_bus_thread([seconds](Impl& i) { i.emit_seeked(seconds); });
}

} // namespace pel::desktop
