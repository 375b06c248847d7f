#pragma once
// A tempo tapped on a key: the mean spacing of the latest taps, once there are four of them.
// A pause of more than two seconds starts a new series. [ui thread]

#include <cstddef>
#include <optional>
#include <vector>

namespace pel {

class TapTempo {
  public:
    static constexpr std::size_t min_taps = 4;
    /// Only the latest taps count, so the tempo follows a player who speeds up.
    static constexpr std::size_t max_taps = 8;
    static constexpr double pause_seconds = 2.0;

    /// Records a tap at `seconds` on any steady clock; the tempo in beats per minute once
    /// the series holds `min_taps` taps, else nothing. A tap more than `pause_seconds` after
    /// the previous one, or before it, starts a new series.
    std::optional<double> tap(double seconds);
    /// The tempo of the series so far, as `tap` last returned it.
    std::optional<double> bpm() const;
    /// Taps in the current series.
    std::size_t count() const { return taps_.size(); }
    void reset() { taps_.clear(); }

  private:
    std::vector<double> taps_;
};

} // namespace pel
