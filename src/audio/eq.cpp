#include <algorithm>
#include <cmath>
#include <numbers>
#include <pel/audio/eq.hpp>

namespace pel {

Eq::Shape Eq::shape(double freq_hz, double sample_rate) {
    if (!(sample_rate > 0.0)) return {};
    const double w0 = 2.0 * std::numbers::pi * freq_hz / sample_rate;
    const double s = std::sin(w0);
    if (std::fabs(s) < 1e-12) return {};
    // Audio EQ Cookbook peaking filter, bandwidth one octave.
    return {false, s * std::sinh(std::numbers::ln2 / 2.0 * w0 / s), std::cos(w0)};
}

// Only the gain term is left here, so a glide costs one pow per band and block.
Eq::Coefficients Eq::coefficients(const Shape& sh, double gain_db) {
    if (sh.identity) return {};
    const double a = std::pow(10.0, gain_db / 40.0);
    const double a0 = 1.0 + sh.alpha / a;
    Coefficients c;
    c.b0 = (1.0 + sh.alpha * a) / a0;
    c.b1 = -2.0 * sh.cos_w0 / a0;
    c.b2 = (1.0 - sh.alpha * a) / a0;
    c.a1 = c.b1;
    c.a2 = (1.0 - sh.alpha / a) / a0;
    return c;
}

Eq::Coefficients Eq::coefficients(double freq_hz, double gain_db, double sample_rate) {
    return coefficients(shape(freq_hz, sample_rate), gain_db);
}

void Eq::configure(std::size_t channels, float sample_rate) {
    sample_rate_ = static_cast<double>(sample_rate);
    for (std::size_t k = 0; k < band_count; ++k)
        shapes_[k] = shape(band_hz[k], sample_rate_);
    const double blocks =
        sample_rate_ > 0.0 ? ramp_seconds * sample_rate_ / double(ramp_block) : 1.0;
    ramp_blocks_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(blocks)));
    memory_.assign(channels, ChannelMemory{});
    snap_to_targets();
}

void Eq::take_settings(const Eq& other) {
    gains_ = other.gains_;
    enabled_ = other.enabled_;
    snap_to_targets();
}

void Eq::set_band(std::size_t band, double gain_db) {
    if (band >= band_count) return;
    gains_[band] = gain_db;
    // Off and faded out, the glide starts from 0 dB when switched on.
    if (!bypassed_) glide(band);
}

// A cubic from where the band is, at the speed it is moving, to the target at rest: the gain
// has no corner where a glide starts, ends or is redirected, and corners are what click.
void Eq::glide(std::size_t band) {
    Glide& g = glides_[band];
    const double speed = g.left ? g.speed_at(ramp_blocks_ - g.left, ramp_blocks_) : 0.0;
    const double to = target_db(band);
    if (to == current_db_[band] && speed == 0.0) {
        g.left = 0;
        return;
    }
    g = Glide{current_db_[band], speed, to, ramp_blocks_};
}

double Eq::Glide::at(std::size_t i, std::size_t n) const {
    const double t = double(i) / double(n), t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * from + (t3 - 2 * t2 + t) * double(n) * speed +
           (3 * t2 - 2 * t3) * to;
}

double Eq::Glide::speed_at(std::size_t i, std::size_t n) const {
    const double t = double(i) / double(n), t2 = t * t;
    return ((6 * t2 - 6 * t) * from + (6 * t - 6 * t2) * to) / double(n) +
           (3 * t2 - 4 * t + 1) * speed;
}

double Eq::fade_per_sample() const {
    return 1.0 / double(ramp_blocks_ * ramp_block);
}

// Switching off glides every band to 0 dB and only then fades to the dry signal, so the fade
// covers nothing but the filters' dying ringing; a straight dry/wet crossfade of a boosted
// band clicks audibly.
void Eq::set_enabled(bool on) {
    enabled_ = on;
    if (!bypassed_) {
        for (std::size_t k = 0; k < band_count; ++k)
            glide(k);
        wet_step_ = on && wet_ < 1.0 ? fade_per_sample() : 0.0;
        return;
    }
    if (!on) return;
    // From the dry signal: the memory holds the last two inputs as if every band had passed
    // them through at 0 dB, and the bands glide up from there.
    bypassed_ = false;
    wet_ = 1.0;
    wet_step_ = 0.0;
    block_left_ = 0;
    for (auto& channel : memory_) {
        const BandMemory last = channel[0];
        channel.fill(BandMemory{last.x1, last.x2, last.x1, last.x2});
    }
    for (std::size_t k = 0; k < band_count; ++k) {
        current_db_[k] = 0.0;
        coeffs_[k] = coefficients(shapes_[k], 0.0);
        glide(k);
    }
}

void Eq::snap_to_targets() {
    for (std::size_t k = 0; k < band_count; ++k) {
        current_db_[k] = gains_[k];
        coeffs_[k] = coefficients(shapes_[k], gains_[k]);
        glides_[k].left = 0;
    }
    block_left_ = 0;
    gliding_ = false;
    wet_ = enabled_ ? 1.0 : 0.0;
    wet_step_ = 0.0;
    bypassed_ = !enabled_;
}

void Eq::clear_memory() {
    for (auto& channel : memory_)
        channel.fill(BandMemory{});
    snap_to_targets();
}

void Eq::start_block() {
    block_left_ = ramp_block;
    gliding_ = false;
    for (std::size_t k = 0; k < band_count; ++k) {
        Glide& g = glides_[k];
        if (g.left == 0) {
            coeff_step_[k] = {0, 0, 0, 0, 0};
            block_end_[k] = coeffs_[k];
            continue;
        }
        --g.left;
        // The last step lands on the target itself.
        current_db_[k] = g.left == 0 ? g.to : g.at(ramp_blocks_ - g.left, ramp_blocks_);
        const Coefficients end = coefficients(shapes_[k], current_db_[k]);
        const Coefficients& from = coeffs_[k];
        const double per = 1.0 / double(ramp_block);
        block_end_[k] = end;
        coeff_step_[k] = {(end.b0 - from.b0) * per, (end.b1 - from.b1) * per,
                          (end.b2 - from.b2) * per, (end.a1 - from.a1) * per,
                          (end.a2 - from.a2) * per};
        gliding_ = true;
    }
}

void Eq::finish_block() {
    // Land exactly on the block's end rather than on a sum of small steps.
    if (gliding_) coeffs_ = block_end_;
    gliding_ = false;
}

template <bool Moving>
void Eq::run(std::span<const std::span<float>> outputs, std::size_t from, std::size_t n) {
    const std::size_t channels = std::min(memory_.size(), outputs.size());
    std::array<Coefficients, band_count> c = coeffs_;
    double wet = wet_;
    for (std::size_t i = 0; i < channels; ++i) {
        ChannelMemory& mem = memory_[i];
        float* samples = outputs[i].data() + from;
        if constexpr (Moving) {
            c = coeffs_;
            wet = wet_;
        }
        for (std::size_t n_at = 0; n_at < n; ++n_at) {
            const double dry = samples[n_at];
            double x = dry;
            for (std::size_t k = 0; k < band_count; ++k) {
                Coefficients& ck = c[k];
                BandMemory& m = mem[k];
                const double y =
                    ck.b0 * x + ck.b1 * m.x1 + ck.b2 * m.x2 - ck.a1 * m.y1 - ck.a2 * m.y2;
                m.x2 = m.x1;
                m.x1 = x;
                m.y2 = m.y1;
                m.y1 = y;
                x = y;
                if constexpr (Moving) {
                    const Coefficients& d = coeff_step_[k];
                    ck.b0 += d.b0;
                    ck.b1 += d.b1;
                    ck.b2 += d.b2;
                    ck.a1 += d.a1;
                    ck.a2 += d.a2;
                }
            }
            if constexpr (Moving) {
                // Eased, so the mix settles without a corner even when a fade is reversed.
                x = dry + wet * wet * (3.0 - 2.0 * wet) * (x - dry);
                wet = std::clamp(wet + wet_step_, 0.0, 1.0);
            }
            samples[n_at] = static_cast<float>(x);
        }
    }
    if constexpr (Moving) {
        if (channels == 0) {
            for (std::size_t k = 0; k < band_count; ++k) {
                const Coefficients& d = coeff_step_[k];
                const double m = double(n);
                c[k] = {c[k].b0 + m * d.b0, c[k].b1 + m * d.b1, c[k].b2 + m * d.b2,
                        c[k].a1 + m * d.a1, c[k].a2 + m * d.a2};
            }
            wet = std::clamp(wet + double(n) * wet_step_, 0.0, 1.0);
        }
        coeffs_ = c;
        wet_ = wet;
        if (wet_step_ != 0.0 && (wet_ == 0.0 || wet_ == 1.0)) wet_step_ = 0.0;
    }
}

void Eq::process(std::span<const std::span<float>> outputs, std::size_t frames) {
    if (!(sample_rate_ > 0.0) || outputs.empty() || frames == 0) return;
    std::size_t done = 0;
    while (done < frames && !bypassed_) {
        if (block_left_ == 0) start_block();
        const std::size_t n = std::min(block_left_, frames - done);
        if (gliding_ || wet_ != 1.0 || wet_step_ != 0.0)
            run<true>(outputs, done, n);
        else
            run<false>(outputs, done, n);
        done += n;
        block_left_ -= n;
        if (block_left_ == 0) finish_block();
        if (!enabled_ && wet_ > 0.0 && wet_step_ == 0.0 && block_left_ == 0 &&
            std::all_of(glides_.begin(), glides_.end(), [](const Glide& g) { return g.left == 0; }))
            wet_step_ = -fade_per_sample(); // at 0 dB everywhere: now fade out
        if (!enabled_ && wet_ == 0.0) {
            // Faded out: from here on the input passes untouched.
            bypassed_ = true;
            block_left_ = 0;
            gliding_ = false;
            for (Glide& g : glides_)
                g.left = 0;
        }
    }
    if (done == frames) return;
    // Bypassed: only remember the last two inputs, which a later switch-on starts from.
    const std::size_t channels = std::min(memory_.size(), outputs.size());
    for (std::size_t i = 0; i < channels; ++i) {
        BandMemory& m = memory_[i][0];
        const float* s = outputs[i].data();
        if (frames - done >= 2) {
            m.x2 = s[frames - 2];
        } else {
            m.x2 = m.x1;
        }
        m.x1 = s[frames - 1];
    }
}

} // namespace pel
