#pragma once
// The whole interface of one frame, and the operations through which every file is opened.
// Everything here runs on the ui thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <pel/host/audio_host.hpp>
#include <pel/host/persistence.hpp>
#include <pel/ui/frame/frame_pacer.hpp>
#include <pel/ui/frame/state.hpp>
#include <span>
#include <string>
#include <string_view>

struct ImGuiContext;

namespace pel::ui {

// What the frame asks of the window loop so that things keep moving without input.
struct Repaint {
    bool next_frame = false;                        // draw another frame at once
    std::optional<std::chrono::milliseconds> after; // or wake after this long
    bool close = false;                             // end the window loop
    std::optional<Motion> motion;                   // while playing: what moves by itself
};

// One frame: update status, load results, output watch and transport sync, shortcuts, top bar,
// central area, windows, autosave. Returns the repaints it needs. `now` is the frame's time for the autosave delay.
Repaint draw(ImGuiContext* ctx, AppState& state, AudioHost& audio, Persistence& persistence,
             UpdaterHost& updater, persistence::Clock::time_point now = persistence::Clock::now());

// The extensions of the open dialog's "Audio" filter, in order.
std::span<const std::string_view> audio_extensions();

// What shows the open dialog: `choose_file` unless replaced. Returns the one it replaces, so
// tests can put in a stand-in and restore the native dialog after.
using FileChooser = std::optional<std::filesystem::path> (*)(
    std::string_view title, std::string_view filter_name,
    std::span<const std::string_view> extensions);
FileChooser replace_file_chooser(FileChooser chooser);

// Shows the native open dialog (blocking) and opens the chosen file with its saved settings
// restored. A cancelled dialog changes nothing.
void open_dialog(AppState& state, AudioHost& audio, Persistence& persistence);

// Switches to `path`: saves the current file's settings at once, looks up cached peaks and
// starts the load. `restore` brings back the file's saved settings once it has loaded; every
// way of opening a file in the app passes true, so a saved setup is never overwritten by the
// defaults.
void open_path(AppState& state, AudioHost& audio, Persistence& persistence,
               const std::filesystem::path& path, bool restore);

// Takes a finished load into the state: peaks (cached or freshly stored), label, settings,
// recent files. Called by draw; public for the tests of the load sequence.
void finish_load(AppState& state, AudioHost& audio, Persistence& persistence, LoadOk loaded);

// The name shown for a path: its last component when that is a normal name, else the whole
// path; invalid bytes become U+FFFD.
std::string file_label(const std::filesystem::path& path);

// The window's title: "Pellorin", or "Pellorin — {file label}" while a file is open.
std::string window_title(const AppState& state);

// mm:ss.mmm with minutes unbounded; negative and NaN read as zero; milliseconds truncated.
std::string time_text(double seconds);

} // namespace pel::ui
