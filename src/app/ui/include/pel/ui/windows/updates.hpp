#pragma once
// The update interface: the per-frame poll, the banner above the top bar and the "Updates"
// section of the settings window. Everything here runs on the ui thread.

#include <chrono>
#include <optional>
#include <pel/updater/host.hpp>
#include <string>

struct ImGuiContext;

namespace pel::ui::updates {

// What a frame must do for the updater beyond drawing.
struct Polled {
    bool close = false;                             // the new version takes over
    std::optional<std::chrono::milliseconds> after; // look again this soon
};

// Interval of the frames that keep watching the worker while it is busy.
inline constexpr std::chrono::milliseconds busy_interval{150};

// Takes the worker's statuses; asks to close once installed and for frames while busy.
Polled poll(ImGuiContext* ctx, UpdaterHost& host);

// Whether the banner shows for this host's status and choice.
bool banner_shown(const UpdaterHost& host);

// A panel across the top of the window while an offer or an install is in view. Takes its
// height off the top of the work area, so the panels after it start below.
void banner(ImGuiContext* ctx, UpdaterHost& host);

// The settings window's "Updates" section.
void settings_section(UpdaterHost& host);

// "Check for updates": clears "Later" and checks again.
void check_button(UpdaterHost& host);

// Progress of a download: a bar when the total is known and above zero, else a spinner and
// the megabytes so far.
void progress_bar(const update_status::Downloading& progress);

// The text of the progress display: "Downloading update… 42%" or "Downloading update… 1.5 MB".
std::string progress_text(const update_status::Downloading& progress);

} // namespace pel::ui::updates
