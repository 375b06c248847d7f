#pragma once
// The output choices the user makes for the whole app, kept in "ui_settings.json": volume,
// channel mode and device. A missing or unreadable value reads as its default, so a file
// written by hand or by another version never keeps the app from starting. [ui thread]

#include <optional>
#include <string>
#include <string_view>

#include <pel/audio/output_stage.hpp>
#include <pel/audio/transport.hpp>
#include <pel/persist/defaults.hpp>

namespace pel {

struct OutputPrefs {
    /// At most +6; -inf is silence.
    double volume_db = 0.0;
    ChannelMode channel_mode = ChannelMode::Stereo;
    /// An output device by the name SDL lists it under; none is the system default.
    std::optional<std::string> device;
};

namespace output_prefs {

inline constexpr std::string_view volume_key = "outputVolumeDb";
inline constexpr std::string_view channel_mode_key = "outputChannelMode";
inline constexpr std::string_view device_key = "outputDevice";

/// "stereo", "left", "right", "mono", "centreRemoved", as the store keeps them.
std::string_view mode_name(ChannelMode mode);
std::optional<ChannelMode> parse_mode(std::string_view stored);

/// A volume is a number; above +6 it reads as +6, at or below the silent level as silence.
OutputPrefs read(const Defaults& ui_settings);
/// Sends the volume and channel mode to playback (the device is opened with the output).
void apply(Transport& transport, const OutputPrefs& prefs);
/// Silence is stored as the silent level: JSON has no infinity.
void set_volume_db(Defaults& ui_settings, double db);
void set_channel_mode(Defaults& ui_settings, ChannelMode mode);
/// None removes the key: the system default.
void set_device(Defaults& ui_settings, const std::optional<std::string>& name);

} // namespace output_prefs

} // namespace pel
