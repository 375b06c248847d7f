/*
 * Parses a typed speed as a change to the current one ("+10", "-5") or as an absolute value, and
 * clamps the result to the practice limits.
 */
#include <pel/core/speed_parser.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include <pel/core/practice_limits.hpp>
#include <pel/core/text.hpp>

namespace pel::speed_parser {

std::optional<double> parse(std::string_view text, double current) {
    const std::string_view t = text::trim(text);
    std::optional<double> result;
    if (!t.empty() && t.front() == '+') {
        if (auto n = text::read_number(t.substr(1))) result = current + *n;
    } else if (!t.empty() && t.front() == '-') {
        if (auto n = text::read_number(t.substr(1))) result = current - *n;
    } else {
        std::string bare(t);
        // Every '%' goes wherever it stands, so "1%50" reads as 150.
        std::erase(bare, '%');
        result = text::read_number(bare);
    }
    if (!result) return std::nullopt;
    // fmin/fmax take the number when the other operand is NaN, so NaN ends at 300.
    return std::fmax(std::fmin(*result, limits::max_speed), limits::min_speed);
}

} // namespace pel::speed_parser
