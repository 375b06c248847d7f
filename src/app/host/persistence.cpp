/*
 * Opens the seven store files on one shared writer and implements the bundle's accessors, status
 * queries and flushes, plus the per-frame autosave. open_with builds every store through the open
 * function it is given, so production and tests differ only in where the files are found. Status
 * and flush walk the stores in declaration order.
 */
#include <pel/host/persistence.hpp>

#include <pel/persist/path_text.hpp>
#include <pel/persist/writer.hpp>

namespace fs = std::filesystem;

namespace pel {

namespace {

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
        PracticeStore(opened("practice.json")),
        writer,
    };
}

} // namespace

Persistence Persistence::open_prod() {
    // prod_named finds each file by its name alone, so the empty folder is never used.
    return open_with([](const fs::path&, std::string_view name) { return Defaults::prod_named(name); },
                     {});
}

Persistence Persistence::open_in(const fs::path& folder) {
    return open_with([](const fs::path& dir, std::string_view name) { return Defaults::open(dir / name); },
                     folder);
}

ThemeChoice Persistence::theme_choice() const {
    const auto v = ui_settings.string("themePreference");
    // A stored text is left to theme_choice::parse; only a missing or non-text value goes straight
    // to System.
    return v ? theme_choice::parse(*v) : ThemeChoice::System;
}

void Persistence::set_theme_choice(ThemeChoice choice) {
    ui_settings.set_string("themePreference", std::string(theme_choice::name(choice)));
}

std::optional<fs::path> Persistence::stems_dir() const {
    // The text becomes a path as it is; nothing checks that the folder exists.
    if (auto s = stem_settings.string("stemsDirectory")) return fs::path(*s);
    return std::nullopt;
}

void Persistence::set_stems_dir(const fs::path& folder) {
    stem_settings.set_string("stemsDirectory", persist::path_text(folder));
}

std::array<const Defaults*, 7> Persistence::stores() const {
    return {&settings.defaults(),      &recent.defaults(), &waveform_cache.defaults(),
            &ui_settings,              &stem_sessions.defaults(), &stem_settings,
            &practice.defaults()};
}

std::optional<std::string> Persistence::save_error() const {
    // The first failing store in stores() order is reported; errors of later stores stay
    // unreported while it has one.
    for (const Defaults* store : stores())
        if (auto why = store->write_error()) return why;
    return std::nullopt;
}

void Persistence::flush() {
    // Waits on each store in turn, so this returns after the slowest; the list repeats stores()
    // because that gives only const pointers.
    for (Defaults* store : {&settings.defaults(), &recent.defaults(), &waveform_cache.defaults(),
                            &ui_settings, &stem_sessions.defaults(), &stem_settings,
                            &practice.defaults()})
        store->wait_written();
}

void Persistence::flush_settings() {
    // Whole and newest for whoever reads it once this returns; the disk itself is the
    // writer thread's to wait for.
    settings.defaults().wait_written(false);
}

bool Persistence::writing() const {
    for (const Defaults* store : stores())
        if (store->writing()) return true;
    return false;
}

namespace persistence {

void apply_settings(Transport& t, double& speed_step, PitchUnit& pitch_unit, const FileSettings& s,
                    bool apply_region) {
    // The transport handles region and gains; speed step and pitch unit are copied as saved, so
    // interface and playback match the record.
    t.apply_settings(s, apply_region);
    speed_step = s.speed_step;
    pitch_unit = s.pitch_unit;
}

FileSettings live_settings(const Transport& t, double speed_step, PitchUnit pitch_unit) {
    // The transport's record, with speed_step and pitch_unit replaced by the interface's values,
    // the reverse of apply_settings.
    FileSettings s = t.settings();
    s.speed_step = speed_step;
    s.pitch_unit = pitch_unit;
    return s;
}

bool same_settings(const FileSettings& a, const FileSettings& b) {
    return a == b;
}

std::optional<Clock::duration> autosave(const FileSettings& live, FileSettings& saved_settings,
                                        std::optional<Clock::time_point>& save_deadline,
                                        Clock::time_point now, SettingsStore& store,
                                        const fs::path& path) {
    // A change copies live into saved_settings at once and pushes the deadline out again, so the
    // record written is the last one seen: changes at 0 ms and 200 ms, then none, save at 500 ms.
    std::optional<Clock::duration> wake;
    if (!same_settings(live, saved_settings)) {
        saved_settings = live;
        save_deadline = now + save_delay;
        wake = save_delay;
    }
    // A frame that has just seen a change never saves here, as its deadline lies 300 ms ahead;
    // frames that only wait return no wake-up.
    if (save_deadline && now >= *save_deadline) {
        store.save(saved_settings, path);
        save_deadline.reset();
    }
    return wake;
}

} // namespace persistence

} // namespace pel
