/*
 * Reads the output preferences from the ui settings store, writes them back, and hands volume and
 * channel mode to the transport. Each value falls back to its own default on reading: a volume
 * that is not a finite number, an unknown mode name or an empty device name all leave the default.
 */
#include <pel/host/output_prefs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <pel/persist/defaults_json.hpp>

namespace pel::output_prefs {

namespace {

// One table serves both directions, so every name mode_name writes parses back to its mode.
constexpr std::array<std::pair<ChannelMode, std::string_view>, 5> mode_names{{
    {ChannelMode::Stereo, "stereo"},
    {ChannelMode::LeftOnly, "left"},
    {ChannelMode::RightOnly, "right"},
    {ChannelMode::Mono, "mono"},
    {ChannelMode::CentreRemoved, "centreRemoved"},
}};

} // namespace

std::string_view mode_name(ChannelMode mode) {
    for (const auto& [m, name] : mode_names)
        if (m == mode) return name;
    // Only reached for a mode outside the table.
    return "stereo";
}

std::optional<ChannelMode> parse_mode(std::string_view stored) {
    for (const auto& [m, name] : mode_names)
        if (name == stored) return m;
    return std::nullopt;
}

OutputPrefs read(const Defaults& ui_settings) {
    OutputPrefs prefs;
    if (const auto* v = persist::find(ui_settings, volume_key); v && v->is_number()) {
        const double db = v->get<double>();
        // A value at or below silent_db reads as -inf; a stored 9 reads as max_db.
        if (std::isfinite(db))
            prefs.volume_db = db <= OutputStage::silent_db
                                  ? -std::numeric_limits<double>::infinity()
                                  : std::min(db, OutputStage::max_db);
    }
    if (const auto s = ui_settings.string(channel_mode_key))
        prefs.channel_mode = parse_mode(*s).value_or(ChannelMode::Stereo);
    // An empty name counts as none: the system default.
    if (auto s = ui_settings.string(device_key); s && !s->empty()) prefs.device = std::move(*s);
    return prefs;
}

void apply(Transport& transport, const OutputPrefs& prefs) {
    transport.set_volume_db(prefs.volume_db);
    transport.set_channel_mode(prefs.channel_mode);
}

void set_volume_db(Defaults& ui_settings, double db) {
    // NaN leaves the stored value as it was; -inf clamps up to silent_db, which read turns back
    // into silence.
    if (std::isnan(db)) return;
    db = std::clamp(db, OutputStage::silent_db, OutputStage::max_db);
    persist::set_json(ui_settings, std::string(volume_key), db);
}

void set_channel_mode(Defaults& ui_settings, ChannelMode mode) {
    ui_settings.set_string(std::string(channel_mode_key), mode_name(mode));
}

void set_device(Defaults& ui_settings, const std::optional<std::string>& name) {
    if (name)
        ui_settings.set_string(std::string(device_key), *name);
    else
        ui_settings.remove(device_key);
}

} // namespace pel::output_prefs
