#pragma once
// The store files as one bundle, and the glue between them and live playback:
// applying saved settings, assembling the live ones, and the debounced autosave. [ui thread]
//
// The stores share one writer thread: a change returns once its snapshot is handed
// over. `flush` and `flush_settings` are the moments at which saves must be on disk.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <pel/audio/transport.hpp>
#include <pel/core/file_settings.hpp>
#include <pel/core/theme_choice.hpp>
#include <pel/persist/defaults.hpp>
#include <pel/persist/practice_store.hpp>
#include <pel/persist/recent_files.hpp>
#include <pel/persist/settings_store.hpp>
#include <pel/persist/stem_store.hpp>
#include <pel/persist/waveform_cache.hpp>
#include <pel/persist/writer.hpp>

namespace pel {

struct Persistence {
    SettingsStore settings;
    RecentFilesStore recent;
    WaveformCache waveform_cache;
    Defaults ui_settings;
    StemSessionStore stem_sessions;
    Defaults stem_settings;
    PracticeStore practice;
    /// Writes the files.
    std::shared_ptr<persist::Writer> writer;

    /// Opens the files of the per-user store folder, in this order. Never fails.
    static Persistence open_prod();
    /// The same files in `folder` (tests).
    static Persistence open_in(const std::filesystem::path& folder);

    /// "dark" and "light" as stored; anything else, or nothing, follows the system.
    ThemeChoice theme_choice() const;
    /// Stores the choice; the caller then points the toolkit at it.
    void set_theme_choice(ThemeChoice choice);
    /// The chosen stems folder, when one was stored as text.
    std::optional<std::filesystem::path> stems_dir() const;
    void set_stems_dir(const std::filesystem::path& folder);

    /// The reason of the first store, in declaration order, whose last write failed
    /// ("No space left on device"); nothing while every store's last write succeeded.
    /// A write still under way counts once it has finished.
    std::optional<std::string> save_error() const;

    /// Returns once every change made so far to any of the stores is on disk (or its
    /// write has failed). For the exit.
    void flush();
    /// The same for "settings.json" only, before another file is opened: the file is whole
    /// and newest for any process once this returns, even if this one is killed, and the
    /// writer thread flushes it to disk afterwards. Does not wait for the large waveform
    /// cache nor for the disk.
    void flush_settings();
    /// True while any store's write waits for or runs on the writer thread.
    bool writing() const;

  private:
    /// Every store, in declaration order.
    std::array<const Defaults*, 7> stores() const;
};

namespace persistence {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds save_delay{300};

/// Applies a saved record to playback, mirror field and command together: the region only
/// when asked and only if it stays non-empty inside the file; speed and pitch as saved;
/// gains clamped to ±12 dB and rounded to halves of a decibel.
void apply_settings(Transport& transport, double& speed_step, PitchUnit& pitch_unit,
                    const FileSettings& settings, bool apply_region);

/// What the user hears now, as a settings record.
FileSettings live_settings(const Transport& transport, double speed_step, PitchUnit pitch_unit);

/// Exact comparison, gains by length and then element by element.
bool same_settings(const FileSettings& a, const FileSettings& b);

/// One frame of the autosave for the open file `path`. A change restarts the 300 ms delay;
/// when the delay has run out the record is written. Returns how long until the toolkit
/// should wake the next frame when a save is pending and a change was seen this frame.
std::optional<Clock::duration> autosave(const FileSettings& live, FileSettings& saved_settings,
                                        std::optional<Clock::time_point>& save_deadline,
                                        Clock::time_point now, SettingsStore& store,
                                        const std::filesystem::path& path);

} // namespace persistence

} // namespace pel
