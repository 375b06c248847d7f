#pragma once
// Five fixed one-octave peaking bands (60, 250, 1k, 4k, 12k Hz) in double precision. [audio thread]

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include <pel/core/practice_limits.hpp>

namespace pel {

class Eq {
public:
    static constexpr std::size_t band_count = limits::band_count;
    static constexpr std::array<double, band_count> band_hz = limits::band_hz;

    /// Stores the rate, recomputes every band and clears the memory for `channels`. Allocates.
    void configure(std::size_t channels, float sample_rate);
    /// Takes the gains and the switch of `other` and recomputes every band at this rate; the
    /// memory is kept. Never allocates.
    void take_settings(const Eq& other);
    /// Stores a band's gain in dB and recomputes that band; the memory is kept.
    void set_band(std::size_t band, double gain_db);
    void set_enabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    double gain(std::size_t band) const { return gains_[band]; }
    /// Zeroes the filter memory (done on every play).
    void clear_memory();
    /// Filters the first `frames` samples of each output in place when enabled. Never allocates.
    void process(std::span<const std::span<float>> outputs, std::size_t frames);

    struct Coefficients {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    /// The peaking biquad of one band; identity when the rate is not positive.
    static Coefficients coefficients(double freq_hz, double gain_db, double sample_rate);

private:
    struct BandMemory {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    using ChannelMemory = std::array<BandMemory, band_count>;

    std::vector<ChannelMemory> memory_;
    double sample_rate_ = 0.0;
    std::array<double, band_count> gains_{};
    std::array<Coefficients, band_count> coeffs_{};
    bool enabled_ = false;
};

} // namespace pel
