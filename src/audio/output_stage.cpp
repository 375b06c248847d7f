/*
 * Applies the channel mode as a 2×2 mix of the first two channels and the volume as a gain. Each
 * change glides along an S-curve lasting glide_seconds at the set rate instead of jumping.
 * set_volume_db and set_mode start a new glide from wherever the running one has got to.
 * apply_mode and apply_volume move those glides on frame by frame while they rewrite planar
 * buffers in place.
 */
#include <pel/audio/output_stage.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pel {

namespace {

// The glide length in frames, rounded and never below 1, so the divisions by it never divide by
// zero; a product of 0.4 still gives one frame.
std::size_t glide_length(double rate) {
    const double n = std::round(OutputStage::glide_seconds * rate);
    return n >= 1.0 ? static_cast<std::size_t>(n) : 1;
}

// 0 to 1 with a flat start and end; the other side is 1 minus it.
float glide_curve(double t) {
    // sin² of a quarter turn: 0.5 at t = 0.5, flat at both ends; since 1 − sin² = cos², the old
    // and new weights always sum to 1.
    const double s = std::sin(0.5 * std::numbers::pi * std::clamp(t, 0.0, 1.0));
    return static_cast<float>(s * s);
}

} // namespace

// Rows are left then right output: l = m[0]·L + m[1]·R, r = m[2]·L + m[3]·R. LeftOnly sends the
// left input to both sides; CentreRemoved gives L − R and R − L.
OutputStage::Matrix OutputStage::matrix_of(ChannelMode mode) {
    switch (mode) {
    case ChannelMode::Stereo: return {1.0f, 0.0f, 0.0f, 1.0f};
    case ChannelMode::LeftOnly: return {1.0f, 0.0f, 1.0f, 0.0f};
    case ChannelMode::RightOnly: return {0.0f, 1.0f, 0.0f, 1.0f};
    case ChannelMode::Mono: return {0.5f, 0.5f, 0.5f, 0.5f};
    case ChannelMode::CentreRemoved: return {1.0f, -1.0f, -1.0f, 1.0f};
    }
    return {1.0f, 0.0f, 0.0f, 1.0f};
}

void OutputStage::set_rate(double sample_rate) {
    // A rate of zero or below is ignored and the previous one kept.
    if (sample_rate > 0.0) rate_ = sample_rate;
}

void OutputStage::set_volume_db(double db) {
    if (std::isnan(db)) return;
    volume_db_ = std::min(db, max_db);
    // Glide from wherever a glide still running has got to.
    gain_from_ = gain_now();
    // dB to linear, so −6 dB gives about 0.501; at or below silent_db the target is exact silence.
    target_ = volume_db_ <= silent_db ? 0.0f : static_cast<float>(std::pow(10.0, volume_db_ / 20.0));
    gain_len_ = glide_length(rate_);
    gain_done_ = 0;
}

float OutputStage::gain_now() const {
    if (gain_done_ >= gain_len_) return target_;
    const float g = glide_curve(double(gain_done_) / double(gain_len_));
    return gain_from_ + (target_ - gain_from_) * g;
}

void OutputStage::set_mode(ChannelMode mode) {
    if (mode == mode_) return;
    // Glide from wherever a glide still running has got to.
    const float g = fade_len_ > 0 ? glide_curve(double(fade_done_) / double(fade_len_)) : 1.0f;
    for (std::size_t k = 0; k < 4; ++k) from_[k] = from_[k] * (1.0f - g) + to_[k] * g;
    mode_ = mode;
    to_ = matrix_of(mode);
    fade_len_ = glide_length(rate_);
    fade_done_ = 0;
}

void OutputStage::apply_mode(std::span<const std::span<float>> channels, std::size_t frames) {
    if (channels.size() < 2) return;
    // Once settled on Stereo the matrix is the identity, so the buffers are left untouched.
    if (fade_done_ >= fade_len_ && mode_ == ChannelMode::Stereo) return;
    float* l = channels[0].data();
    float* r = channels[1].data();
    for (std::size_t i = 0; i < frames; ++i) {
        Matrix m = to_;
        if (fade_done_ < fade_len_) {
            // Sampled at each frame's midpoint, so with n frames the weights run from 0.5/n to (n
            // − 0.5)/n.
            const float g = glide_curve((double(fade_done_) + 0.5) / double(fade_len_));
            for (std::size_t k = 0; k < 4; ++k) m[k] = from_[k] * (1.0f - g) + to_[k] * g;
            ++fade_done_;
        }
        // Both inputs are read before either is written, since each output mixes both.
        const float a = l[i], b = r[i];
        l[i] = m[0] * a + m[1] * b;
        r[i] = m[2] * a + m[3] * b;
    }
}

void OutputStage::apply_volume(std::span<const std::span<float>> channels, std::size_t frames) {
    std::size_t i = 0;
    // The glide: an S-curve from the old gain to the new, so the level has no corner.
    for (; i < frames && gain_done_ < gain_len_; ++i, ++gain_done_) {
        const float g = glide_curve((double(gain_done_) + 0.5) / double(gain_len_));
        const float gain = gain_from_ + (target_ - gain_from_) * g;
        for (const auto& ch : channels) ch[i] *= gain;
    }
    // Frames after the glide take the fixed target; a target of exactly 1 skips the multiply.
    if (i == frames || target_ == 1.0f) return;
    for (const auto& ch : channels)
        for (std::size_t k = i; k < frames; ++k) ch[k] *= target_;
}

} // namespace pel
