#include <pel/ui/frame/frame_pacer.hpp>

#include <algorithm>
#include <cmath>

namespace pel::ui {

namespace {
// Wall seconds until `value`, growing at `speed` per second, reaches its next multiple of
// `step`. A value right on a boundary waits for the following one.
std::optional<double> to_next_step(double value, double speed, double step) {
    if (!(step > 0.0) || !(speed > 0.0) || !std::isfinite(value)) return std::nullopt;
    const double units = value / step;
    double next = std::floor(units) + 1.0;
    // value ÷ step can land a hair below a whole number it really is.
    if (next - units < 1e-9) next += 1.0;
    return (next * step - value) / speed;
}
} // namespace

std::optional<double> FramePacer::next_change(const Motion& m) {
    if (!(m.rate > 0.0)) return std::nullopt;
    std::optional<double> soonest = to_next_step(m.position, m.rate, m.text_step);
    // Pixels: the playhead x grows at rate × pixels_per_second.
    if (auto px = to_next_step(m.position * m.pixels_per_second, m.rate * m.pixels_per_second, 1.0))
        soonest = soonest ? std::min(*soonest, *px) : *px;
    return soonest;
}

std::optional<FramePacer::Clock::time_point>
FramePacer::next(Clock::time_point frame_start, bool asap, const std::optional<Motion>& motion) const {
    std::optional<Clock::time_point> due;
    if (asap) due = frame_start + display_interval_;
    if (motion) {
        if (const auto wait = next_change(*motion)) {
            const auto change =
                frame_start + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(*wait));
            const auto at = std::max(change, frame_start + playing_interval);
            due = due ? std::min(*due, at) : at;
        }
    }
    return due;
}

} // namespace pel::ui
