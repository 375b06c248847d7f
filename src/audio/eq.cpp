#include <cmath>
#include <numbers>
#include <pel/audio/eq.hpp>

namespace pel {

Eq::Coefficients Eq::coefficients(double freq_hz, double gain_db, double sample_rate) {
    if (!(sample_rate > 0.0)) return {};
    const double w0 = 2.0 * std::numbers::pi * freq_hz / sample_rate;
    const double s = std::sin(w0);
    if (std::fabs(s) < 1e-12) return {};
    // Audio EQ Cookbook peaking filter, bandwidth one octave.
    const double a = std::pow(10.0, gain_db / 40.0);
    const double alpha = s * std::sinh(std::numbers::ln2 / 2.0 * w0 / s);
    const double a0 = 1.0 + alpha / a;
    Coefficients c;
    c.b0 = (1.0 + alpha * a) / a0;
    c.b1 = -2.0 * std::cos(w0) / a0;
    c.b2 = (1.0 - alpha * a) / a0;
    c.a1 = c.b1;
    c.a2 = (1.0 - alpha / a) / a0;
    return c;
}

void Eq::configure(std::size_t channels, float sample_rate) {
    sample_rate_ = static_cast<double>(sample_rate);
    for (std::size_t k = 0; k < band_count; ++k)
        coeffs_[k] = coefficients(band_hz[k], gains_[k], sample_rate_);
    memory_.assign(channels, ChannelMemory{});
}

void Eq::take_settings(const Eq& other) {
    gains_ = other.gains_;
    enabled_ = other.enabled_;
    for (std::size_t k = 0; k < band_count; ++k)
        coeffs_[k] = coefficients(band_hz[k], gains_[k], sample_rate_);
}

void Eq::set_band(std::size_t band, double gain_db) {
    if (band >= band_count) return;
    gains_[band] = gain_db;
    coeffs_[band] = coefficients(band_hz[band], gain_db, sample_rate_);
}

void Eq::clear_memory() {
    for (auto& channel : memory_)
        channel.fill(BandMemory{});
}

void Eq::process(std::span<const std::span<float>> outputs, std::size_t frames) {
    if (!enabled_ || !(sample_rate_ > 0.0) || outputs.empty() || frames == 0) return;
    const std::size_t channels = std::min(memory_.size(), outputs.size());
    for (std::size_t i = 0; i < channels; ++i) {
        ChannelMemory& mem = memory_[i];
        float* samples = outputs[i].data();
        for (std::size_t n = 0; n < frames; ++n) {
            double x = samples[n];
            for (std::size_t k = 0; k < band_count; ++k) {
                const Coefficients& c = coeffs_[k];
                BandMemory& m = mem[k];
                const double y = c.b0 * x + c.b1 * m.x1 + c.b2 * m.x2 - c.a1 * m.y1 - c.a2 * m.y2;
                m.x2 = m.x1;
                m.x1 = x;
                m.y2 = m.y1;
                m.y1 = y;
                x = y;
            }
            samples[n] = static_cast<float>(x);
        }
    }
}

} // namespace pel
