#pragma once
// The ranges a practice setting may take at the controls, and the equaliser's fixed bands.
// Typed values, steps, restored gains and the audio thread's filters all read them from here.

#include <array>
#include <cmath>
#include <cstddef>

namespace pel::limits {

inline constexpr double min_speed = 5.0;     ///< percent
inline constexpr double max_speed = 300.0;   ///< percent
inline constexpr double normal_speed = 100.0;

inline constexpr double min_pitch_cents = -1200.0;
inline constexpr double max_pitch_cents = 1200.0;

inline constexpr std::size_t band_count = 5;
/// Centre frequencies of the equaliser bands, lowest first.
inline constexpr std::array<double, band_count> band_hz{60.0, 250.0, 1000.0, 4000.0, 12000.0};
inline constexpr double min_gain_db = -12.0;
inline constexpr double max_gain_db = 12.0;

/// A gain kept in ±12 dB on the 0.5 dB grid. std::round takes halves away from zero, so
/// 0.25 dB becomes 0.5 and -0.25 becomes -0.5. NaN stays NaN.
inline double snap_gain(double db) {
    const double kept = db < min_gain_db ? min_gain_db : (db > max_gain_db ? max_gain_db : db);
    return std::round(2.0 * kept) / 2.0;
}

} // namespace pel::limits
