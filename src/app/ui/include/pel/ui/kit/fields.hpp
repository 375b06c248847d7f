#pragma once
// Editing records of the numeric entry fields and the rules they follow, kept apart from the
// drawing so that tests can drive them. Everything here runs on the ui thread.
//
// The rule every field follows: clicking into it empties it; what was typed is taken only when
// the field loses keyboard focus (Enter or a click elsewhere). While idle it shows the live value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pel::ui {

/// One on-screen numeric field.
struct FieldState {
    std::string text;      ///< what has been typed since the field gained focus
    double snapshot = 0.0; ///< text fields: the value shown when editing began
    bool editing = false;  ///< focused since the last commit
};

/// Minutes, seconds and milliseconds fields of one time.
struct TimePicker {
    FieldState minutes;
    FieldState seconds;
    FieldState milliseconds;
};

namespace fields {

/// Idle fields show the live value; an editing field keeps what is being typed.
void show_idle(FieldState& field, std::string_view display);
/// The field gained focus: it empties and remembers the value it showed.
void begin_edit(FieldState& field, double shown_value);
/// The field lost focus: returns the typed text and leaves the state idle and empty.
std::string end_edit(FieldState& field);

/// Typed text of an integer field: trimmed, then an optional sign and decimal digits within
/// the signed 64-bit range. Anything else (a lone sign, empty text, "1.5") is nothing.
std::optional<std::int64_t> parse_int(std::string_view text);

/// min(max(v, lo), hi) without overflow for any 64-bit inputs.
std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi);

/// Result of a "-" / "+" button: current ± step, kept in lo..hi (saturating, never wrapping).
std::int64_t step(std::int64_t current, std::int64_t delta, std::int64_t lo, std::int64_t hi);

/// Commit of an integer field: the clamped number, or nothing when the text is rejected.
std::optional<std::int64_t> commit_int(std::string_view text, std::int64_t lo, std::int64_t hi);

} // namespace fields

namespace time_picker {

struct Parts {
    std::int64_t minutes = 0;      ///< 0..999 shown; larger times keep counting
    std::int64_t seconds = 0;      ///< 0..59
    std::int64_t milliseconds = 0; ///< 0..999
    friend bool operator==(const Parts&, const Parts&) = default;
};

struct Range {
    std::int64_t lo, hi;
};
inline constexpr Range minutes_range{0, 999};
inline constexpr Range seconds_range{0, 59};
inline constexpr Range milliseconds_range{0, 999};

/// Splits seconds into whole milliseconds (truncated; negative and not-a-number give 0).
Parts split(double seconds);
/// Back to seconds. The parts never carry into each other.
double combine(const Parts& parts);

} // namespace time_picker

namespace region_rules {

/// Shortest region the typed bounds and the edge drags leave.
inline constexpr double min_length = 0.01;

/// A typed start t against the end e: never after e − 0.01, never before 0.
double clamp_start(double t, double end);
/// A typed end t against the start s and the duration d: never before s + 0.01, never after d.
double clamp_end(double t, double start, double duration);

} // namespace region_rules

} // namespace pel::ui
