#pragma once
// The rules of the speed, pitch, equaliser, loop and hold cards, as plain functions of the
// values they need. The panels draw with them and the shortcuts share them; the changes
// themselves are the transport's operations. [ui thread]
//
// [SECTION] Speed
// [SECTION] Pitch
// [SECTION] Equaliser
// [SECTION] Loop
// [SECTION] Hold
// [SECTION] Region

#include <array>
#include <cstdint>
#include <optional>
#include <pel/core/pitch_unit.hpp>
#include <pel/core/practice_limits.hpp>
#include <string>
#include <string_view>

namespace pel {
class Transport;
}

namespace pel::ui {

// [SECTION] Speed
namespace speed {

inline constexpr double min_speed = limits::min_speed;
inline constexpr double max_speed = limits::max_speed;
inline constexpr double default_speed = limits::normal_speed;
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

} // namespace speed

// [SECTION] Pitch
namespace pitch {

inline constexpr double min_cents = limits::min_pitch_cents;
inline constexpr double max_cents = limits::max_pitch_cents;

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

} // namespace pitch

// [SECTION] Equaliser
namespace eq {

inline constexpr std::array<double, limits::band_count> band_hz = limits::band_hz;
inline constexpr double min_gain = limits::min_gain_db;
inline constexpr double max_gain = limits::max_gain_db;

/// "60", "250", "1k", "4k", "12k".
std::string band_label(double hz);
/// Gain kept in ±12 dB on the 0.5 dB grid, halves rounded away from zero.
inline double snap_gain(double db) {
    return limits::snap_gain(db);
}
/// The gain under a slider: "0", "-3", "1.5", "-2.5".
std::string gain_text(double db);
/// "Reset" is offered while any band is not flat.
bool reset_enabled(const std::array<double, limits::band_count>& gains);

/// One band's gain from its slider, snapped to the grid.
void set_band(Transport& t, std::uint32_t band, double db);

} // namespace eq

// [SECTION] Loop
namespace loop {

inline constexpr std::int64_t max_part = 999; ///< seconds and milliseconds alike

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

/// New window length in ms, kept in 20..2000. Re-sent only while hold is on; the window start
/// stays and playback is not restarted.
void set_window(Transport& t, std::int64_t ms);

} // namespace hold

// [SECTION] Region
namespace region_change {

/// After the user has set a new region (a drag ended, a field committed, a key, a recalled
/// loop): while playing outside hold, a play position the region leaves out restarts at the new
/// start, so what is heard follows what is shown; inside the region playback runs on. A
/// position before an unmoved start is a seek's pre-roll and is kept. The region must already
/// be in the transport. `play_position` is where playback stood before the change: the audio
/// thread reports positions kept inside its current region, so after the change it would only
/// ever report one inside the new one.
void settle(Transport& t, double play_position, bool start_moved);

/// Sets the region and settles it as above, from the position reported this frame.
void set(Transport& t, double start, double end);

/// The A key: the region starts at the cursor. At or past the end the region runs to the end of
/// the track instead of shrinking to nothing.
void start_at_cursor(Transport& t);
/// The B key: the region ends at the cursor. At or before the start the region starts at 0.
void end_at_cursor(Transport& t);

} // namespace region_change

} // namespace pel::ui
