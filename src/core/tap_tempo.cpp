#include <pel/core/tap_tempo.hpp>

namespace pel {

std::optional<double> TapTempo::tap(double seconds) {
    if (!taps_.empty()) {
        const double gap = seconds - taps_.back();
        if (!(gap >= 0.0) || gap > pause_seconds) taps_.clear();
    }
    if (taps_.size() == max_taps) taps_.erase(taps_.begin());
    taps_.push_back(seconds);
    return bpm();
}

std::optional<double> TapTempo::bpm() const {
    if (taps_.size() < min_taps) return std::nullopt;
    // The mean of the gaps is the first-to-last span over their count.
    const double span = taps_.back() - taps_.front();
    if (!(span > 0.0)) return std::nullopt;
    return 60.0 * static_cast<double>(taps_.size() - 1) / span;
}

} // namespace pel
