#pragma once
// Five fixed one-octave peaking bands (60, 250, 1k, 4k, 12k Hz) in double precision. [audio thread]
//
// Gain changes and the on/off switch glide over `ramp_seconds` instead of jumping, so that a
// slider drag or a toggle never clicks: band gains move smoothly in dB, with coefficients
// recomputed every `ramp_block` frames and interpolated sample by sample in between. Switching
// off glides every band to 0 dB and then fades into the dry signal; switching on starts every
// band at 0 dB.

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
    static constexpr double ramp_seconds = 0.015;
    static constexpr std::size_t ramp_block = 32;

    /// Stores the rate, recomputes every band at its target gain (no ramp) and clears the
    /// memory for `channels`. Allocates.
    void configure(std::size_t channels, float sample_rate);
    /// Takes the target gains and the switch of `other` and recomputes every band at this rate,
    /// starting at the targets with no ramp; the memory is kept. Never allocates.
    void take_settings(const Eq& other);
    /// Stores a band's target gain in dB; processing glides to it. The memory is kept.
    void set_band(std::size_t band, double gain_db);
    /// Switches on or off; processing glides between the filtered and the dry signal.
    void set_enabled(bool on);
    bool enabled() const { return enabled_; }
    /// The target gain of a band.
    double gain(std::size_t band) const { return gains_[band]; }
    /// Zeroes the filter memory (done on every play) and finishes any glide: audio restarts
    /// from silence, so there is nothing to smooth.
    void clear_memory();
    /// Filters the first `frames` samples of each output in place while on or fading. Never
    /// allocates.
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
    /// The gain-independent part of a band's coefficients at one rate.
    struct Shape {
        bool identity = true;
        double alpha = 0, cos_w0 = 0;
    };
    static Shape shape(double freq_hz, double sample_rate);
    static Coefficients coefficients(const Shape& shape, double gain_db);

    /// Where a band is heading: its gain, or 0 dB on the way to off.
    double target_db(std::size_t band) const { return enabled_ ? gains_[band] : 0.0; }
    void glide(std::size_t band);
    double fade_per_sample() const;
    void snap_to_targets();
    void start_block();
    void finish_block();
    template <bool Moving>
    void run(std::span<const std::span<float>> outputs, std::size_t from, std::size_t n);

    std::vector<ChannelMemory> memory_;
    double sample_rate_ = 0.0;
    std::array<double, band_count> gains_{};
    std::array<Coefficients, band_count> coeffs_{};
    bool enabled_ = false;

    /// One band's way from `from` (leaving at `speed` dB per block) to `to`, over the ramp's
    /// blocks, of which `left` are still to go.
    struct Glide {
        double from = 0, speed = 0, to = 0;
        std::size_t left = 0;
        /// Gain and speed after block `i` of `n`.
        double at(std::size_t i, std::size_t n) const;
        double speed_at(std::size_t i, std::size_t n) const;
    };

    // `current_db_` is where each band will be at the end of the current block; within the
    // block the coefficients walk by `coeff_step_` per sample to `block_end_`.
    std::array<Shape, band_count> shapes_{};
    std::array<double, band_count> current_db_{};
    std::array<Glide, band_count> glides_{};
    std::array<Coefficients, band_count> coeff_step_{};
    std::array<Coefficients, band_count> block_end_{};
    std::size_t ramp_blocks_ = 1;
    std::size_t block_left_ = 0;
    bool gliding_ = false;  // some band is moving in the current block
    double wet_ = 0.0;      // how far from dry (0) to filtered (1); the mix eases along it
    double wet_step_ = 0.0; // its move per sample while fading
    bool bypassed_ = true;  // off and fully faded: the memory only tracks the input
};

} // namespace pel
