#pragma once

#include <optional>
#include <string_view>

namespace pel {

/// Unit in which pitch is shown, typed and stepped. Pitch itself is always held in cents.
enum class PitchUnit { Semitones, Cents };

namespace pitch_unit {
/// "semitones" or "cents".
std::string_view name(PitchUnit unit);
/// The unit named exactly "semitones" or "cents"; anything else is nothing.
std::optional<PitchUnit> from_name(std::string_view name);
} // namespace pitch_unit

} // namespace pel
