/*
 * Holds the rules behind the practice controls for speed, pitch, equaliser, loop delay, hold
 * window and region edits, each in its own namespace. The speed and pitch helpers turn a current
 * value plus a step or typed text into a new value held inside the min/max constants, and format
 * values for display. The eq, loop and hold setters clamp or snap a value before writing it into
 * the Transport. The region functions derive new bounds from the play cursor, apply them through
 * set, and then call settle so a playing transport is not left outside its new region.
 */
#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <pel/audio/transport.hpp>
#include <pel/core/pitch_parser.hpp>
#include <pel/core/speed_parser.hpp>
#include <pel/core/text.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/fields.hpp>

namespace pel::ui {

namespace {

// Unlike std::clamp, this has no lo <= hi precondition. A NaN v comes out as NaN because every
// comparison with it is false, so a caller that must not store NaN rejects it first, as
// typed_custom_step does.
double clamp(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

} // namespace

// [SECTION] Speed
namespace speed {

double stepped(double v, double delta) {
    return clamp(v + delta, min_speed, max_speed);
}

std::string display(double v) {
    // Whole values show without decimals and others with one: 100.0 gives "100" and 97.5 gives
    // "97.5". Infinity and NaN take the one-decimal branch.
    if (std::isfinite(v) && v == std::trunc(v)) return fmt::format("{:.0f}", v);
    return fmt::format("{:.1f}", v);
}

std::optional<double> typed(std::string_view text, double snapshot) {
    return speed_parser::parse(text, snapshot);
}

bool custom_mode(bool custom_chosen, double speed_step) {
    // The comparison with preset_steps is exact, so a step of 7 counts as custom unless 7 itself
    // is in the table.
    return custom_chosen ||
           std::find(preset_steps.begin(), preset_steps.end(), speed_step) == preset_steps.end();
}

std::string step_label(bool custom_chosen, double speed_step) {
    if (custom_mode(custom_chosen, speed_step)) return "Custom";
    // Preset steps are shown as whole percent, so a step of 10 reads "10%".
    return fmt::format("{:.0f}%", speed_step);
}

std::optional<double> typed_custom_step(std::string_view text) {
    const auto n = text::read_number(text::trim(text));
    // A step must stay a number: "nan" is refused like any other rejected text.
    if (!n || std::isnan(*n)) return std::nullopt;
    // An infinite number is not refused here; the clamp puts it on the nearer bound of the
    // custom-step range.
    return clamp(*n, min_custom_step, max_custom_step);
}

} // namespace speed

// [SECTION] Pitch
namespace pitch {

double step_cents(PitchUnit unit) {
    // Pitch is held in cents throughout, so one step is one semitone (100 cents) or one cent.
    return unit == PitchUnit::Semitones ? 100.0 : 1.0;
}

double stepped(double cents, PitchUnit unit, int direction) {
    // The shortcuts pass a direction of +1 or -1. For example, 250 cents in Semitones with -1
    // gives 150, which is then kept inside min_cents..max_cents.
    return clamp(cents + direction * step_cents(unit), min_cents, max_cents);
}

std::optional<double> typed(std::string_view text, double snapshot, PitchUnit unit) {
    return pitch_parser::parse(text, snapshot, unit);
}

PitchUnit other(PitchUnit unit) {
    return unit == PitchUnit::Semitones ? PitchUnit::Cents : PitchUnit::Semitones;
}

std::optional<std::string> echo(double cents, PitchUnit unit) {
    // A pitch of zero needs no translation, so no echo line is shown.
    if (cents == 0.0) return std::nullopt;
    const PitchUnit o = other(unit);
    // The echo shows the value in the unit not being edited, using pitch_parser's formatting for
    // that unit.
    return fmt::format("= {} {}", pitch_parser::format(cents, o), pitch_unit::name(o));
}

} // namespace pitch

// [SECTION] Equaliser
namespace eq {

std::string band_label(double hz) {
    // fmt's default form is the shortest one, so 1000 gives "1k", 2500 gives "2.5k" and 500 gives
    // "500".
    if (hz >= 1000.0) return fmt::format("{}k", hz / 1000.0);
    return fmt::format("{}", hz);
}

std::string gain_text(double db) {
    const double g = snap_gain(db);
    // Snapped whole gains show without decimals. The zero test turns -0.0 into 0, so it reads "0"
    // and not "-0".
    if (g == std::trunc(g)) return fmt::format("{:.0f}", g == 0.0 ? 0.0 : g);
    return fmt::format("{:.1f}", g);
}

bool reset_enabled(const std::array<double, limits::band_count>& gains) {
    // Reset is offered as soon as any band differs from zero.
    return std::any_of(gains.begin(), gains.end(), [](double g) { return g != 0.0; });
}

void set_band(Transport& t, std::uint32_t band, double db) {
    // Gains are snapped before they reach the transport, so the stored gain matches what gain_text
    // shows.
    t.set_eq_band(band, snap_gain(db));
}

} // namespace eq

// [SECTION] Loop
namespace loop {

void set_delay_seconds(Transport& t, std::int64_t seconds) {
    // The delay is stored as a seconds part and a milliseconds part. Each setter clamps its own
    // part to 0..max_part and passes the other part back unchanged from the transport.
    t.set_loop_delay(std::clamp<std::int64_t>(seconds, 0, max_part), t.loop_delay_milliseconds());
}

void set_delay_milliseconds(Transport& t, std::int64_t milliseconds) {
    t.set_loop_delay(t.loop_delay_seconds(), std::clamp<std::int64_t>(milliseconds, 0, max_part));
}

} // namespace loop

// [SECTION] Hold
namespace hold {

void set_window(Transport& t, std::int64_t ms) {
    t.set_hold_window_ms(std::clamp(ms, min_window_ms, max_window_ms));
}

} // namespace hold

// [SECTION] Region
namespace region_change {

void settle(Transport& t, double play_position, bool start_moved) {
    // Only a playing transport with hold off is moved; when paused or holding, the position stays
    // where it is.
    if (!t.playing() || t.hold_enabled()) return;
    const double p = play_position;
    // At the end itself the audio thread loops or stops as at any region end, pause included.
    const bool past_end = p > t.region_end();
    // A position before the start counts only when the start itself moved, so an edit to the end
    // alone never jumps playback.
    const bool before_new_start = p < t.region_start() && start_moved;
    if (past_end || before_new_start) t.go_to_region_start();
}

void set(Transport& t, double start, double end) {
    // Both the old start and the position are read before set_region replaces the region.
    const bool start_moved = start != t.region_start();
    const double p = t.position();
    t.set_region(start, end);
    settle(t, p, start_moved);
}

void start_at_cursor(Transport& t) {
    const double d = t.duration();
    const double p = clamp(t.position(), 0.0, d);
    // A zero, negative or NaN duration leaves the region unchanged; the negated test also catches
    // NaN.
    if (!(d > 0.0)) return;
    // The current end is kept if it lies at least min_length after the cursor; otherwise the
    // region runs to the track end. If min_length were 1, with d=60 and the cursor at 59.5, the
    // end becomes 60 and the start becomes min(59.5, 59)=59.
    const double end = p + region_rules::min_length <= t.region_end() ? t.region_end() : d;
    set(t, std::min(p, std::max(0.0, end - region_rules::min_length)), end);
}

void end_at_cursor(Transport& t) {
    const double d = t.duration();
    const double p = clamp(t.position(), 0.0, d);
    if (!(d > 0.0)) return;
    // The current start is kept if the cursor is at least min_length past it; otherwise the start
    // falls back to 0. If min_length were 1, a cursor at 0.2 gives start 0 and end max(0.2,
    // min(60, 1))=1.
    const double start =
        p - region_rules::min_length >= t.region_start() ? t.region_start() : 0.0;
    set(t, start, std::max(p, std::min(d, start + region_rules::min_length)));
}

} // namespace region_change

} // namespace pel::ui
