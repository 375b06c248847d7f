/*
 * Holds the non-drawing logic behind the entry fields, the time picker and region bounds. A
 * FieldState cycles through three calls. show_idle replaces its text only while not editing.
 * begin_edit marks it editing, records the value shown and empties the text. end_edit hands back
 * what was typed and leaves it idle. Integer parsing, clamping and stepping never overflow, and
 * the time and region helpers convert or bound values in seconds.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <pel/core/text.hpp>
#include <pel/ui/kit/fields.hpp>

namespace pel::ui {

namespace fields {

void show_idle(FieldState& field, std::string_view display) {
    if (!field.editing) field.text.assign(display);
}

void begin_edit(FieldState& field, double shown_value) {
    field.editing = true;
    field.snapshot = shown_value;
    field.text.clear();
}

std::string end_edit(FieldState& field) {
    field.editing = false;
    std::string typed = std::move(field.text);
    field.text.clear();
    return typed;
}

// Surrounding whitespace is trimmed and at most one sign is allowed. Empty text, a sign alone, any
// non-digit, or an out-of-range value returns nullopt.
std::optional<std::int64_t> parse_int(std::string_view text) {
    text = text::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the sign so that INT64_MIN is reachable.
    std::int64_t value = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (negative) {
            // The limit is checked before multiplying. For value -922337203685477580 and digit 8,
            // (min + 8) / 10 equals value, so the last step lands exactly on INT64_MIN.
            if (value < (min + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

std::int64_t step(std::int64_t current, std::int64_t delta, std::int64_t lo, std::int64_t hi) {
    std::int64_t sum = 0;
    // GCC/Clang builtin; on overflow the sum saturates toward the sign of delta before clamping.
    if (__builtin_add_overflow(current, delta, &sum))
        sum = delta > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
    // With lo greater than hi this returns hi.
    return clamp(sum, lo, hi);
}

std::optional<std::int64_t> commit_int(std::string_view text, std::int64_t lo, std::int64_t hi) {
    const auto n = parse_int(text);
    if (!n) return std::nullopt;
    return clamp(*n, lo, hi);
}

} // namespace fields

namespace time_picker {

// For example, 90.5 seconds gives 90500 ms, split into 1 minute, 30 seconds and 500 ms.
Parts split(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0; // negative and not-a-number
    // Far beyond any track; keeps the conversion defined.
    const double ms = std::min(std::trunc(seconds * 1000.0), 9.0e15);
    const auto total = static_cast<std::int64_t>(ms);
    return {total / 60000, (total / 1000) % 60, total % 1000};
}

double combine(const Parts& p) {
    return static_cast<double>(p.minutes) * 60.0 + static_cast<double>(p.seconds) +
           static_cast<double>(p.milliseconds) / 1000.0;
}

} // namespace time_picker

namespace region_rules {

double clamp_start(double t, double end) {
    // If end is shorter than min_length, the result is 0.
    return std::max(0.0, std::min(t, end - min_length));
}

double clamp_end(double t, double start, double duration) {
    // If start + min_length exceeds duration, the result is duration.
    return std::min(duration, std::max(t, start + min_length));
}

} // namespace region_rules

} // namespace pel::ui
