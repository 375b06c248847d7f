#pragma once
// Ending a GLib main loop that runs on a thread of its own.

#include <glib.h>

namespace pel::ui {

/// Asks `loop`, running on `context` in another thread, to return. An attached source waits
/// for the loop even if it has not started running yet, so the quit is never lost.
inline void quit_loop_soon(GMainContext* context, GMainLoop* loop) {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
}

} // namespace pel::ui
