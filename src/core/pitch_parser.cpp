/*
 * Parses typed pitch shifts and formats them back, always in cents, with semitones scaled by 100.
 * A leading '+' or '-' shifts the current pitch, anything else sets it outright, and every parsed
 * result is clamped to the practice limits; format puts a '+' before positive values.
 */
#include <pel/core/pitch_parser.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/core.h>

#include <pel/core/practice_limits.hpp>
#include <pel/core/text.hpp>

namespace pel {

namespace pitch_unit {
std::string_view name(PitchUnit unit) { return unit == PitchUnit::Cents ? "cents" : "semitones"; }

std::optional<PitchUnit> from_name(std::string_view name) {
    if (name == "semitones") return PitchUnit::Semitones;
    if (name == "cents") return PitchUnit::Cents;
    return std::nullopt;
}
} // namespace pitch_unit

namespace pitch_parser {

std::optional<double> parse(std::string_view text, double current, PitchUnit unit) {
    const std::string_view t = text::trim(text);
    const double scale = unit == PitchUnit::Semitones ? 100.0 : 1.0;
    std::optional<double> result;
    if (!t.empty() && t.front() == '+') {
        // The rest may carry its own sign: "+-3" semitones from 50 gives 50 - 300 = -250.
        if (auto n = text::read_number(t.substr(1))) result = current + *n * scale;
    } else if (text::char_count(t) > 1 && t.front() == '-') {
        // A leading minus always lowers the pitch; it never means a negative absolute value.
        if (auto n = text::read_number(t.substr(1))) result = current - *n * scale;
    } else if (auto n = text::read_number(t)) {
        // A lone "-" lands here too, and read_number rejects it; "2" semitones sets 200 cents
        // whatever `current` is.
        result = *n * scale;
    }
    if (!result) return std::nullopt;
    // fmin returns the limit when the result is NaN, so NaN ends at max_pitch_cents.
    return std::fmax(std::fmin(*result, limits::max_pitch_cents), limits::min_pitch_cents);
}

namespace {

// Truncation toward zero that saturates like a checked float-to-integer cast.
std::int64_t truncate_saturating(double v) {
    if (std::isnan(v)) return 0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (v >= limit) return std::numeric_limits<std::int64_t>::max();
    if (v < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

} // namespace

std::string format(double cents, PitchUnit unit) {
    if (unit == PitchUnit::Cents) {
        const std::int64_t n = truncate_saturating(cents);
        // Cents are truncated toward zero: 12.9 gives "+12" and -0.5 gives "0".
        return n > 0 ? fmt::format("+{}", n) : fmt::format("{}", n);
    }
    const double s = cents / 100.0;
    std::string number;
    if (std::isfinite(s) && s == std::trunc(s)) {
        // Whole semitones; "0" rather than "-0" for a negative zero.
        number = fmt::format("{:.0f}", s == 0.0 ? 0.0 : s);
    } else {
        // Two decimals, then trailing zeros and a bare point are dropped: 150 cents gives "1.50",
        // then "1.5".
        number = fmt::format("{:.2f}", s);
        if (number.find('.') != std::string::npos) {
            while (!number.empty() && number.back() == '0') number.pop_back();
            if (!number.empty() && number.back() == '.') number.pop_back();
        }
    }
    return s > 0.0 ? "+" + number : number;
}

} // namespace pitch_parser
} // namespace pel
