#pragma once

#include <optional>
#include <string_view>

namespace pel::speed_parser {

/// Speed typed into the speed field. "+N" and "-N" are relative to `current` (the speed shown
/// when editing began); anything else is absolute, with every "%" removed. The result is
/// limited to 5..300 percent (not-a-number becomes 300); text outside the grammar gives nothing.
std::optional<double> parse(std::string_view text, double current);

} // namespace pel::speed_parser
