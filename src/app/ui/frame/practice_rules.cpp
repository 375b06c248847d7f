#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <pel/audio/transport.hpp>
#include <pel/core/pitch_parser.hpp>
#include <pel/core/speed_parser.hpp>
#include <pel/core/text.hpp>
#include <pel/ui/frame/practice_rules.hpp>

namespace pel::ui {

namespace {

double clamp(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

// Note the generation before Play, so that a stale "not playing" is not taken for a stop.
void start_at(Transport& t, double seconds) {
    t.seen_seek_generation = t.shared().generation();
    t.push(AudioCommand::play(seconds));
    t.playing = true;
}

} // namespace

void restart_at(Transport& t, double seconds) {
    t.position = seconds;
    if (!t.playing) return;
    t.push(AudioCommand::set_region(t.region_start, t.region_end));
    start_at(t, seconds);
}

namespace jump {

void to_region_start(Transport& t) {
    restart_at(t, t.region_start);
}

void step_forward(Transport& t) {
    const double target =
        std::min(t.position + static_cast<double>(t.seek_step_ms) / 1000.0, t.region_end);
    if (target < t.region_end) {
        restart_at(t, target);
    } else {
        t.position = target; // at the end: the engine would only loop or stop
    }
}

void step_back(Transport& t) {
    restart_at(t,
               std::max(t.position - static_cast<double>(t.seek_step_ms) / 1000.0, t.region_start));
}

void stop_and_reset(Transport& t) {
    t.playing = false;
    t.position = t.region_start;
    t.push(AudioCommand::stop());
}

} // namespace jump

// [SECTION] Speed
namespace speed {

double stepped(double v, double delta) {
    return clamp(v + delta, min_speed, max_speed);
}

std::string display(double v) {
    if (std::isfinite(v) && v == std::trunc(v)) return fmt::format("{:.0f}", v);
    return fmt::format("{:.1f}", v);
}

std::optional<double> typed(std::string_view text, double snapshot) {
    return speed_parser::parse(text, snapshot);
}

bool custom_mode(bool custom_chosen, double speed_step) {
    return custom_chosen ||
           std::find(preset_steps.begin(), preset_steps.end(), speed_step) == preset_steps.end();
}

std::string step_label(bool custom_chosen, double speed_step) {
    if (custom_mode(custom_chosen, speed_step)) return "Custom";
    return fmt::format("{:.0f}%", speed_step);
}

std::optional<double> typed_custom_step(std::string_view text) {
    const auto n = text::read_number(text::trim(text));
    // A step must stay a number: "nan" is refused like any other rejected text.
    if (!n || std::isnan(*n)) return std::nullopt;
    return clamp(*n, min_custom_step, max_custom_step);
}

void set(Transport& t, double percent) {
    t.speed = percent;
    t.push(AudioCommand::set_speed(percent));
}

} // namespace speed

// [SECTION] Pitch
namespace pitch {

double step_cents(PitchUnit unit) {
    return unit == PitchUnit::Semitones ? 100.0 : 1.0;
}

double stepped(double cents, PitchUnit unit, int direction) {
    return clamp(cents + direction * step_cents(unit), min_cents, max_cents);
}

std::optional<double> typed(std::string_view text, double snapshot, PitchUnit unit) {
    return pitch_parser::parse(text, snapshot, unit);
}

PitchUnit other(PitchUnit unit) {
    return unit == PitchUnit::Semitones ? PitchUnit::Cents : PitchUnit::Semitones;
}

std::optional<std::string> echo(double cents, PitchUnit unit) {
    if (cents == 0.0) return std::nullopt;
    const PitchUnit o = other(unit);
    return fmt::format("= {} {}", pitch_parser::format(cents, o), pitch_unit::name(o));
}

void set(Transport& t, double cents) {
    t.pitch = cents;
    t.push(AudioCommand::set_pitch_cents(cents));
}

} // namespace pitch

// [SECTION] Equaliser
namespace eq {

std::string band_label(double hz) {
    if (hz >= 1000.0) return fmt::format("{}k", hz / 1000.0);
    return fmt::format("{}", hz);
}

double snap_gain(double db) {
    // std::round takes halves away from zero, as the 0.5 dB grid wants.
    return std::round(2.0 * clamp(db, min_gain, max_gain)) / 2.0;
}

std::string gain_text(double db) {
    const double g = snap_gain(db);
    if (g == std::trunc(g)) return fmt::format("{:.0f}", g == 0.0 ? 0.0 : g);
    return fmt::format("{:.1f}", g);
}

bool reset_enabled(const std::array<double, 5>& gains) {
    return std::any_of(gains.begin(), gains.end(), [](double g) { return g != 0.0; });
}

void set_band(Transport& t, std::uint32_t band, double db) {
    if (band >= t.eq_gains.size()) return;
    const double g = snap_gain(db);
    t.eq_gains[band] = g;
    t.push(AudioCommand::set_eq_band(band, g));
}

void reset(Transport& t) {
    for (std::uint32_t i = 0; i < t.eq_gains.size(); ++i) {
        t.eq_gains[i] = 0.0;
        t.push(AudioCommand::set_eq_band(i, 0.0));
    }
}

void set_enabled(Transport& t, bool on) {
    t.eq_enabled = on;
    t.push(AudioCommand::set_eq_enabled(on));
}

} // namespace eq

// [SECTION] Loop
namespace loop {

void set_enabled(Transport& t, bool on) {
    t.loop_enabled = on;
    t.push(AudioCommand::set_loop(on));
}

void set_delay_seconds(Transport& t, std::int64_t seconds) {
    t.loop_delay_seconds = std::clamp<std::int64_t>(seconds, 0, max_part);
    t.push(AudioCommand::set_loop_delay(t.loop_delay()));
}

void set_delay_milliseconds(Transport& t, std::int64_t milliseconds) {
    t.loop_delay_milliseconds = std::clamp<std::int64_t>(milliseconds, 0, max_part);
    t.push(AudioCommand::set_loop_delay(t.loop_delay()));
}

} // namespace loop

// [SECTION] Hold
namespace hold {

double step_back_start(double hold_start, double window_seconds) {
    return std::max(0.0, hold_start - window_seconds);
}

double step_forward_start(double hold_start, double window_seconds, double duration) {
    return std::min(hold_start + window_seconds, std::max(0.0, duration - window_seconds));
}

namespace {
void move_window(Transport& t, double start) {
    t.hold_start = start;
    t.push(AudioCommand::set_hold(true, start, t.hold_seconds()));
    start_at(t, start);
}
} // namespace

void step_back(Transport& t) {
    if (!t.hold_enabled) return;
    move_window(t, step_back_start(t.hold_start, t.hold_seconds()));
}

void step_forward(Transport& t) {
    if (!t.hold_enabled) return;
    move_window(t, step_forward_start(t.hold_start, t.hold_seconds(), t.duration));
}

void set_window(Transport& t, std::int64_t ms) {
    t.hold_window_ms = std::clamp(ms, min_window_ms, max_window_ms);
    if (t.hold_enabled) t.push(AudioCommand::set_hold(true, t.hold_start, t.hold_seconds()));
}

} // namespace hold

} // namespace pel::ui
