#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <pel/core/pitch_unit.hpp>

namespace pel::pitch_parser {

/// Pitch typed into the pitch field, in `unit`; returns cents limited to -1200..+1200
/// (not-a-number becomes 1200). A leading "+" or "-" (with something after it) is relative
/// to `current`; anything else is absolute. Text outside the grammar gives nothing.
std::optional<double> parse(std::string_view text, double current, PitchUnit unit);

/// Display text of a pitch in cents, in `unit`, without the unit label: "+2", "-1.5", "0", "+50".
std::string format(double cents, PitchUnit unit);

} // namespace pel::pitch_parser
