#pragma once
// Stem mode in the window: the "Stems" card, the "Separate Stems" sheet, the two delete
// dialogs, the stems section of the settings window, and the per-frame poll that turns job
// and stem-load results into state. [ui thread]

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <pel/core/stem_session.hpp>
#include <pel/host/audio_host.hpp>
#include <pel/host/jobs.hpp>
#include <pel/host/persistence.hpp>
#include <pel/ui/frame/state.hpp>

struct ImGuiContext;

namespace pel::ui::stems {

// [SECTION] Rules

/// The stems folder: the stored "stemsDirectory" text, else the default one.
std::filesystem::path stems_folder(const Persistence& persistence);
/// The six known names of a separation result, in stem order, all unmuted; others dropped.
StemSession session_of(const pel::stems::StemMap& separated);
/// Total bytes under `folder`, links not followed; unreadable parts count 0.
std::uint64_t dir_size(const std::filesystem::path& folder);
/// The folders separations made in `folder`, one per track: real directories named by six
/// lower-case hexadecimal digits. Anything else in a folder the user chose is theirs.
std::vector<std::filesystem::path> track_folders(const std::filesystem::path& folder);
/// What "Delete all" would free: the total of the track folders.
std::uint64_t stored_size(const std::filesystem::path& folder);
/// Removes every track folder (errors ignored), then the folder itself if that left it empty.
void delete_all_stems(const std::filesystem::path& folder);
/// "12.3 MB" below 2^30 bytes, "1.0 GB" from there.
std::string size_text(std::uint64_t bytes);
/// "45s", "1m 0s", "1h 2m": the rounded, non-negative seconds.
std::string remaining_text(double seconds);

// [SECTION] Frame

/// Once per frame before drawing: job updates and outcomes, then the stem load's result.
void poll(AppState& state, AudioHost& audio, Persistence& persistence);
/// The "Stems" card's content (the main window draws the card around it).
void card(AppState& state, AudioHost& audio, Persistence& persistence);
/// The "Separate Stems" sheet while `state.stems.show_sheet`.
void sheet(ImGuiContext* ctx, AppState& state, Persistence& persistence);
/// "Delete stem files?" while `state.stems.confirm_delete`.
void confirm_delete_dialog(ImGuiContext* ctx, AppState& state, AudioHost& audio,
                           Persistence& persistence);
/// "Delete all stems?" while `state.stems.confirm_delete_all`.
void confirm_delete_all_dialog(ImGuiContext* ctx, AppState& state, AudioHost& audio,
                               Persistence& persistence);
/// The stems section of the settings window.
void settings_section(AppState& state, Persistence& persistence);

// [SECTION] Stem mode

/// After a file opened from the recent list has loaded: its saved stems, when all still exist.
void restore_for_path(AppState& state, AudioHost& audio, Persistence& persistence,
                      const std::filesystem::path& path);
/// Starts decoding `session` on the audio host's workers.
void start_load(AppState& state, AudioHost& audio, const StemSession& session);
/// Back to the single file; the stem files and the saved session stay.
void exit(AppState& state, AudioHost& audio);

/// When another file starts opening: cancels and drops a running job, closes the sheet and the
/// delete confirmation.
void reset_for_open(AppState& state);
/// When that file has loaded: stem mode of the previous file ends.
void reset_for_loaded(AppState& state);

// [SECTION] Stand-ins for tests

/// What starts a separation: `jobs::StemJob::start` unless replaced. Returns the one replaced.
using JobStarter = jobs::StemJob (*)(std::filesystem::path input, std::filesystem::path root);
JobStarter replace_job_starter(JobStarter starter);

} // namespace pel::ui::stems
