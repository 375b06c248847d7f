#pragma once
// The Output card: volume, channel mode and output device. They belong to the app, not to a
// file: every change goes to the transport (or the output) and is kept in "ui_settings.json".
// [ui thread]

#include <chrono>
#include <string>

#include <pel/audio/output_stage.hpp>
#include <pel/host/audio_host.hpp>
#include <pel/host/persistence.hpp>

namespace pel::ui::output {

/// The slider's lowest point, which stands for silence; above it the volume in dB.
inline constexpr float slider_floor_db = -60.0f;

/// "-∞ dB" (silence), "0.0 dB", "+3.0 dB", "-6.5 dB".
std::string volume_text(double db);
/// "Stereo", "Left only", "Right only", "Mono", "Center removed".
const char* mode_label(ChannelMode mode);
/// What the device list shows for "no choice".
inline constexpr const char* system_default_label = "System default";

void panel(AudioHost& audio, Persistence& persistence, std::chrono::steady_clock::time_point now);

} // namespace pel::ui::output
