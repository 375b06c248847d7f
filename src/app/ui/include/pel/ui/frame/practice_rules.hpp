#pragma once
// The rules of the speed, pitch, equaliser, loop and hold cards, as plain functions of the
// values they need. The panels draw with them and the shortcuts share them. [ui thread]
//
// [SECTION] Speed
// [SECTION] Pitch
// [SECTION] Equaliser
// [SECTION] Loop
// [SECTION] Hold

#include <array>
#include <cstdint>
#include <optional>
#include <pel/core/pitch_unit.hpp>
#include <string>
#include <string_view>

namespace pel {
class Transport;
}

namespace pel::ui {

// [SECTION] Speed
namespace speed {

inline constexpr double min_speed = 5.0;
inline constexpr double max_speed = 300.0;
inline constexpr double default_speed = 100.0;
inline constexpr std::array<double, 5> preset_steps{1.0, 2.0, 5.0, 10.0, 25.0};
inline constexpr double min_custom_step = 1.0;
inline constexpr double max_custom_step = 100.0;

/// Speed after "-" / "+" (or the Up/Down keys): v ± step kept in 5..300.
double stepped(double v, double delta);
/// "75" for whole numbers, "72.5" otherwise. Also the custom step's text.
std::string display(double v);
/// Speed typed into the field, relative entries based on the value shown when it was clicked.
std::optional<double> typed(std::string_view text, double snapshot);
/// The step menu shows "Custom" when chosen or when the step is not a preset.
bool custom_mode(bool custom_chosen, double speed_step);
/// Text of the step menu's button: "Custom" or the preset as "5%".
std::string step_label(bool custom_chosen, double speed_step);
/// Custom step typed into its field: a number kept in 1..100; not-a-number and other text
/// leave the step unchanged (nothing).
std::optional<double> typed_custom_step(std::string_view text);
/// "Reset" is offered only away from 100 %.
inline bool reset_enabled(double v) {
    return v != default_speed;
}

/// Writes the speed and pushes SetSpeed.
void set(Transport& t, double percent);

} // namespace speed

// [SECTION] Pitch
namespace pitch {

inline constexpr double min_cents = -1200.0;
inline constexpr double max_cents = 1200.0;

/// 100 cents per step in semitones, 1 in cents.
double step_cents(PitchUnit unit);
/// Pitch after "-" / "+" (or Cmd+Down/Up): c ± one step kept in ±1200 cents.
double stepped(double cents, PitchUnit unit, int direction);
/// Pitch typed into the field, relative entries based on the value shown when it was clicked.
std::optional<double> typed(std::string_view text, double snapshot, PitchUnit unit);
PitchUnit other(PitchUnit unit);
/// "= +150 cents" under the field; absent at 0 cents.
std::optional<std::string> echo(double cents, PitchUnit unit);
inline bool reset_enabled(double cents) {
    return cents != 0.0;
}

/// Writes the pitch and pushes SetPitchCents.
void set(Transport& t, double cents);

} // namespace pitch

// [SECTION] Equaliser
namespace eq {

inline constexpr std::array<double, 5> band_hz{60.0, 250.0, 1000.0, 4000.0, 12000.0};
inline constexpr double min_gain = -12.0;
inline constexpr double max_gain = 12.0;

/// "60", "250", "1k", "4k", "12k".
std::string band_label(double hz);
/// Gain kept in ±12 dB on the 0.5 dB grid, halves rounded away from zero.
double snap_gain(double db);
/// The gain under a slider: "0", "-3", "1.5", "-2.5".
std::string gain_text(double db);
/// "Reset" is offered while any band is not flat.
bool reset_enabled(const std::array<double, 5>& gains);

/// Writes one band's snapped gain and pushes SetEqBand.
void set_band(Transport& t, std::uint32_t band, double db);
/// Every band to 0, each with its SetEqBand, lowest first.
void reset(Transport& t);
void set_enabled(Transport& t, bool on);

} // namespace eq

// [SECTION] Loop
namespace loop {

inline constexpr std::int64_t max_part = 999; ///< seconds and milliseconds alike

void set_enabled(Transport& t, bool on);
/// New whole seconds of the pause; the milliseconds stay. Pushes SetLoopDelay.
void set_delay_seconds(Transport& t, std::int64_t seconds);
/// New milliseconds of the pause; the seconds stay (no carry). Pushes SetLoopDelay.
void set_delay_milliseconds(Transport& t, std::int64_t milliseconds);

} // namespace loop

// [SECTION] Hold
namespace hold {

inline constexpr std::int64_t min_window_ms = 20;
inline constexpr std::int64_t max_window_ms = 2000;
inline constexpr std::int64_t window_step_ms = 10;

/// Window start after "Step <": one window earlier, never before 0.
double step_back_start(double hold_start, double window_seconds);
/// Window start after "Step >": one window later, never running past the end of the track.
double step_forward_start(double hold_start, double window_seconds, double duration);

/// "Step <" / "Step >": moves the window, re-sends it and starts playing at its start.
/// Only while hold is on; otherwise nothing happens.
void step_back(Transport& t);
void step_forward(Transport& t);
/// New window length in ms, kept in 20..2000. Re-sent only while hold is on; the window start
/// stays and playback is not restarted.
void set_window(Transport& t, std::int64_t ms);

} // namespace hold

// [SECTION] Cursor jumps, shared by the transport buttons and the keys

/// The cursor jumps to `seconds`; while playing, playback restarts there through the region.
void restart_at(Transport& t, double seconds);

namespace jump {
/// "⏮" / digit 0.
void to_region_start(Transport& t);
/// "⏩" / Right: one seek step on, never past the region end; at the end it does not restart.
void step_forward(Transport& t);
/// "⏪" / Left: one seek step back, never before the region start.
void step_back(Transport& t);
/// "⏹" / Cmd+R: stop, cursor at the region start.
void stop_and_reset(Transport& t);
} // namespace jump

} // namespace pel::ui
