/*
 * Opens the six JSON stores that all write through one shared writer, answers the theme and
 * stems-folder preferences from them, and reports on or waits for their pending writes. The
 * persistence helpers move one file's settings between the Transport and a FileSettings record.
 * apply_settings sets each value on the Transport and then queues a matching AudioCommand for the
 * audio side. live_settings reads the values back. autosave compares the two each frame and saves
 * once the changes have settled.
 */
#include <pel/app/persistence.hpp>

#include <algorithm>
#include <cmath>

#include <pel/persist/path_text.hpp>
#include <pel/persist/writer.hpp>

namespace fs = std::filesystem;

namespace pel {

namespace {

// Every store is handed the same writer through write_on. `open` decides where each store comes
// from, and `folder` is passed to it unchanged.
Persistence open_with(Defaults (*open)(const fs::path&, std::string_view), const fs::path& folder) {
    const auto writer = std::make_shared<persist::Writer>();
    const auto opened = [&](std::string_view name) {
        Defaults store = open(folder, name);
        store.write_on(writer);
        return store;
    };
    // Declaration order is the opening order.
    return Persistence{
        SettingsStore(opened("settings.json")),
        RecentFilesStore(opened("recent_files.json")),
        WaveformCache(opened("waveform_cache.json")),
        opened("ui_settings.json"),
        StemSessionStore(opened("stem_sessions.json")),
        opened("stem_settings.json"),
        writer,
    };
}

const char* theme_name(ThemeChoice c) {
    switch (c) {
    case ThemeChoice::Light: return "light";
    case ThemeChoice::Dark: return "dark";
    case ThemeChoice::System: return "system";
    }
    // Reached only for a value outside the three enumerators, which is then treated as System.
    return "system";
}

} // namespace

// The folder passed here is empty and unused, since prod_named locates each store by its name
// alone.
Persistence Persistence::open_prod() {
    return open_with([](const fs::path&, std::string_view name) { return Defaults::prod_named(name); },
                     {});
}

// Each store is the file of that name inside `folder`, for example folder/settings.json.
Persistence Persistence::open_in(const fs::path& folder) {
    return open_with([](const fs::path& dir, std::string_view name) { return Defaults::open(dir / name); },
                     folder);
}

// A missing value reads as System, and so does any text other than "dark" or "light".
ThemeChoice Persistence::theme_choice() const {
    const auto v = ui_settings.string("themePreference");
    if (v == "dark") return ThemeChoice::Dark;
    if (v == "light") return ThemeChoice::Light;
    return ThemeChoice::System;
}

void Persistence::set_theme_choice(ThemeChoice choice) {
    ui_settings.set_string("themePreference", theme_name(choice));
}

std::optional<fs::path> Persistence::stems_dir() const {
    if (auto s = stem_settings.string("stemsDirectory")) return fs::path(*s);
    return std::nullopt;
}

void Persistence::set_stems_dir(const fs::path& folder) {
    stem_settings.set_string("stemsDirectory", persist::path_text(folder));
}

// Stores are checked in the order open_with opened them, and only the first error found is
// returned.
std::optional<std::string> Persistence::save_error() const {
    for (const Defaults* store :
         {&settings.defaults(), &recent.defaults(), &waveform_cache.defaults(), &ui_settings,
          &stem_sessions.defaults(), &stem_settings})
        if (auto why = store->write_error()) return why;
    return std::nullopt;
}

void Persistence::flush() {
    for (Defaults* store : {&settings.defaults(), &recent.defaults(), &waveform_cache.defaults(),
                            &ui_settings, &stem_sessions.defaults(), &stem_settings})
        store->wait_written();
}

void Persistence::flush_settings() {
    // Whole and newest for whoever reads it once this returns; the disk itself is the
    // writer thread's to wait for.
    settings.defaults().wait_written(false);
}

// True while any of the six stores still has a write in progress.
bool Persistence::writing() const {
    for (const Defaults* store :
         {&settings.defaults(), &recent.defaults(), &waveform_cache.defaults(), &ui_settings,
          &stem_sessions.defaults(), &stem_settings})
        if (store->writing()) return true;
    return false;
}

namespace persistence {

void apply_settings(Transport& t, double& speed_step, PitchUnit& pitch_unit, const FileSettings& s,
                    bool apply_region) {
    if (apply_region) {
        const double d = std::max(t.duration, 0.0);
        const double start = std::clamp(s.region_start, 0.0, d);
        const double end = std::clamp(s.region_end, 0.0, d);
        if (end > start) {
            t.region_start = start;
            t.region_end = end;
            t.push(AudioCommand::set_region(start, end));
        }
    }
    t.speed = s.speed;
    t.push(AudioCommand::set_speed(t.speed));
    t.pitch = s.pitch;
    t.push(AudioCommand::set_pitch_cents(t.pitch));
    t.eq_enabled = s.eq_enabled;
    t.push(AudioCommand::set_eq_enabled(t.eq_enabled));
    // Only bands present on both sides are set. Gains are clamped to ±12 dB and rounded to half
    // decibels, so 3.3 becomes 6.6, then 7, then 3.5.
    for (std::size_t i = 0; i < s.eq_gains.size() && i < t.eq_gains.size(); ++i) {
        // std::round takes halves away from zero: 0.25 dB becomes 0.5, -0.25 becomes -0.5.
        const double g = std::round(std::clamp(s.eq_gains[i], -12.0, 12.0) * 2.0) / 2.0;
        t.eq_gains[i] = g;
        t.push(AudioCommand::set_eq_band(static_cast<std::uint32_t>(i), g));
    }
    t.loop_enabled = s.loop_enabled;
    t.push(AudioCommand::set_loop(t.loop_enabled));
    t.loop_delay_seconds = s.loop_delay_seconds;
    t.loop_delay_milliseconds = s.loop_delay_milliseconds;
    t.push(AudioCommand::set_loop_delay(t.loop_delay()));
    speed_step = s.speed_step;
    pitch_unit = s.pitch_unit;
}

FileSettings live_settings(const Transport& t, double speed_step, PitchUnit pitch_unit) {
    FileSettings s;
    s.region_start = t.region_start;
    s.region_end = t.region_end;
    s.speed = t.speed;
    s.speed_step = speed_step;
    s.pitch = t.pitch;
    s.pitch_unit = pitch_unit;
    s.eq_enabled = t.eq_enabled;
    s.eq_gains.assign(t.eq_gains.begin(), t.eq_gains.end());
    s.loop_enabled = t.loop_enabled;
    s.loop_delay_seconds = t.loop_delay_seconds;
    s.loop_delay_milliseconds = t.loop_delay_milliseconds;
    return s;
}

bool same_settings(const FileSettings& a, const FileSettings& b) {
    return a == b;
}

// Each change copies `live` into saved_settings and moves the deadline save_delay past `now`. A
// burst of changes therefore saves once, save_delay after the last change. The returned wake is
// set only on a frame that saw a change.
std::optional<Clock::duration> autosave(const FileSettings& live, FileSettings& saved_settings,
                                        std::optional<Clock::time_point>& save_deadline,
                                        Clock::time_point now, SettingsStore& store,
                                        const fs::path& path) {
    std::optional<Clock::duration> wake;
    if (!same_settings(live, saved_settings)) {
        saved_settings = live;
        save_deadline = now + save_delay;
        wake = save_delay;
    }
    // Writes the remembered settings once the deadline has passed, then clears it, so a pending
    // save is written only once.
    if (save_deadline && now >= *save_deadline) {
        store.save(saved_settings, path);
        save_deadline.reset();
    }
    return wake;
}

} // namespace persistence

} // namespace pel
