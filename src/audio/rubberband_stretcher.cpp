#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <pel/audio/rubberband_stretcher.hpp>
#include <rubberband/RubberBandStretcher.h>

namespace pel {

namespace {

using RB = RubberBand::RubberBandStretcher;

// No OptionPitchHighConsistency: the library's pitch stays at 1 and pitch changes are smoothed
// by our own resampler, which is what that option would buy.
constexpr RB::Options library_options = RB::OptionProcessRealTime | RB::OptionEngineFiner |
                                        RB::OptionChannelsTogether | RB::OptionThreadingNever;

// Largest block handed to the library in one call; also its declared maximum process size.
constexpr std::size_t max_chunk = 1024;
// Frames per channel of the resampler's input and of the output FIFO. Each holds a chunk's
// output at a 16x stretch; at stronger stretches the chunks shrink instead.
constexpr std::size_t mid_capacity = 65536;
constexpr std::size_t fifo_capacity = 65536;
// Playback starts once the FIFO holds what keeps it from running dry: the largest burst the
// library has handed out since the reset (the next one is at most that far away), plus a
// little for rounding of the per-call frame counts, and never less than `change_reserve`:
// a change to a slower speed makes the library's output lag grow by about one device block
// for good (512 frames measured from 100 % to 50 % or 25 % and from 50 % to 25 %, in blocks
// of 512), and that must come out of the FIFO without a gap.
constexpr std::size_t cushion_margin = 64;
constexpr std::size_t change_reserve = 896;
// After the library fell behind, a generous cushion rather than a run of short gaps.
constexpr std::size_t resume_cushion = 1024;
// Length of the ramps around a gap when the library falls behind.
constexpr std::size_t fade_frames = 64;

// Resampler: a Kaiser-windowed sinc, `half_width` zero crossings each side, tabulated. The
// window's beta and width put the stop band below -90 dB with a transition of about 15 % of
// the cutoff; `guard` moves the cutoff down so that the stop band starts at the Nyquist
// frequency itself, not half a transition above it where images and aliases would leak in.
constexpr int half_width = 40;
constexpr double kaiser_beta = 9.6;
constexpr double guard = 0.925;
constexpr int table_steps = 512; // per zero crossing, so linear interpolation stays below -100 dB
constexpr double min_transpose = 0.25;
constexpr double max_transpose = 4.0;
// Input frames the kernel reaches either side at the strongest transposition.
constexpr std::size_t max_reach = static_cast<std::size_t>(half_width * max_transpose / guard) + 2;
constexpr std::size_t max_taps = 2 * max_reach + 2;

struct KernelTable {
    std::array<float, half_width * table_steps + 2> v{};
    KernelTable() {
        auto bessel_i0 = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 40; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        const double norm = bessel_i0(kaiser_beta);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / table_steps;
            if (t >= half_width) continue;
            const double r = t / half_width;
            const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / norm;
            const double sinc =
                t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            v[i] = static_cast<float>(sinc * window);
        }
    }
    // Kernel value at |t| zero crossings from the centre.
    float at(double t) const {
        const double x = t * table_steps;
        const auto i = static_cast<std::size_t>(x);
        if (i + 1 >= v.size()) return 0.0f;
        const float f = static_cast<float>(x - static_cast<double>(i));
        return v[i] + f * (v[i + 1] - v[i]);
    }
};
const KernelTable kernel;

// The library documents 8 kHz to 192 kHz; the rate only steers its analysis, not the ratios.
std::size_t library_rate(float sample_rate) {
    if (!(sample_rate > 0.0f)) return 44100;
    return static_cast<std::size_t>(std::clamp(std::lround(sample_rate), 8000L, 192000L));
}

[[noreturn]] void allocation_failed() {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(rubberband_allocation_failed.size()),
                 rubberband_allocation_failed.data());
    std::abort();
}

} // namespace

std::unique_ptr<RubberBandStretcher> RubberBandStretcher::create() {
    try {
        std::unique_ptr<RubberBandStretcher> s(new RubberBandStretcher());
        s->lib_ = std::make_unique<RB>(44100, 1, library_options, 1.0, 1.0);
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<RubberBandStretcher> RubberBandStretcher::create(std::size_t channels,
                                                                 float sample_rate) {
    try {
        std::unique_ptr<RubberBandStretcher> s(new RubberBandStretcher());
        s->build_library(std::max<std::size_t>(channels, 1), library_rate(sample_rate));
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

RubberBandStretcher::~RubberBandStretcher() = default;

float RubberBandStretcher::transpose_factor(double cents) {
    const float semitones = static_cast<float>(cents) / 100.0f;
    return std::pow(2.0f, semitones / 12.0f);
}

void RubberBandStretcher::build_library(std::size_t channels, std::size_t rate) {
    lib_.reset();
    lib_ = std::make_unique<RB>(rate, channels, library_options, lib_ratio_, 1.0);
    lib_->setMaxProcessSize(max_chunk);
    lib_rate_ = rate;
}

void RubberBandStretcher::configure(std::size_t channels, float sample_rate) {
    const std::size_t rate = library_rate(sample_rate);
    try {
        if (channels > 0 &&
            (!lib_ || rate != lib_rate_ || lib_->getChannelCount() != channels)) {
            build_library(channels, rate);
        }
        channels_ = channels;
        mid_.assign(channels * mid_capacity, 0.0f);
        mid_capacity_ = mid_capacity;
        fifo_.assign(channels * fifo_capacity, 0.0f);
        capacity_ = fifo_capacity;
        zeros_.assign(max_chunk, 0.0f);
        in_ptrs_.assign(channels, nullptr);
        out_ptrs_.assign(channels, nullptr);
    } catch (const std::bad_alloc&) {
        allocation_failed();
    }
    set_pitch_cents(pitch_cents_);
    reset();
}

void RubberBandStretcher::set_pitch_cents(double cents) {
    pitch_cents_ = cents;
    transpose_ =
        std::clamp(static_cast<double>(transpose_factor(cents)), min_transpose, max_transpose);
    if (lib_) apply_ratio();
}

void RubberBandStretcher::reset() {
    if (lib_) lib_->reset();
    // The resampler starts on silent history so its first outputs need no special case.
    for (std::size_t c = 0; c < channels_; ++c)
        std::fill_n(mid_.begin() + static_cast<std::ptrdiff_t>(c * mid_capacity_), max_reach, 0.0f);
    mid_len_ = max_reach;
    mid_pos_ = static_cast<double>(max_reach);
    read_ = 0;
    level_ = 0;
    primed_ = false;
    started_ = false;
    resuming_ = false;
    fade_in_ = false;
    drop_left_ = 0;
    warm_up_ = 0;
    burst_ = 0;
    fed_src_ = 0.0;
    fifo_src_ = 0.0;
    consumed_src_ = 0.0;
}

void RubberBandStretcher::apply_ratio() {
    const double r = time_ratio_ * transpose_;
    if (r == lib_ratio_) return;
    lib_ratio_ = r;
    lib_->setTimeRatio(r);
}

std::size_t RubberBandStretcher::chunk_frames() const {
    // Keep one chunk's output well inside the buffers, however strong the stretch.
    const double fit = static_cast<double>(mid_capacity_ / 4) / lib_ratio_;
    return std::clamp<std::size_t>(static_cast<std::size_t>(fit), 1, max_chunk);
}

// Primed lazily on the first process after a reset, so the pad and delay match the ratio the
// audio is actually played at.
void RubberBandStretcher::prime() {
    primed_ = true;
    std::size_t pad = lib_->getPreferredStartPad();
    // Warm-up frames count as heard at once, so the reported latency leaves them out.
    drop_left_ = lib_->getStartDelay() +
                 static_cast<std::size_t>(std::lround(static_cast<double>(warm_up_) * lib_ratio_));
    consumed_src_ = static_cast<double>(warm_up_);
    for (std::size_t c = 0; c < channels_; ++c)
        in_ptrs_[c] = zeros_.data();
    while (pad > 0) {
        const std::size_t k = std::min({pad, chunk_frames(), zeros_.size()});
        lib_->process(in_ptrs_.data(), k, false);
        pad -= k;
        pull();
    }
}

void RubberBandStretcher::feed(const float* const* channel_starts, std::size_t frames) {
    lib_->process(channel_starts, frames, false);
    fed_src_ += static_cast<double>(frames);
    pull();
}

// Moves everything the library has ready through the resampler into the FIFO, discarding the
// library's start delay first.
void RubberBandStretcher::pull() {
    for (;;) {
        // Forget resampler input the kernel can no longer reach.
        const auto keep_from = static_cast<std::size_t>(mid_pos_) - max_reach;
        if (keep_from > 0) {
            for (std::size_t c = 0; c < channels_; ++c) {
                float* m = mid_.data() + c * mid_capacity_;
                std::copy(m + keep_from, m + mid_len_, m);
            }
            mid_len_ -= keep_from;
            mid_pos_ -= static_cast<double>(keep_from);
        }
        const int ready = lib_->available();
        if (ready <= 0) return;
        const std::size_t space = mid_capacity_ - mid_len_;
        if (space == 0) return; // the library keeps the rest until the next call
        const std::size_t run = std::min(static_cast<std::size_t>(ready), space);
        for (std::size_t c = 0; c < channels_; ++c)
            out_ptrs_[c] = mid_.data() + c * mid_capacity_ + mid_len_;
        const std::size_t got = lib_->retrieve(out_ptrs_.data(), run);
        if (got == 0) return;
        burst_ = std::max(burst_, got);
        const std::size_t dropped = std::min(drop_left_, got);
        drop_left_ -= dropped;
        if (dropped > 0 && dropped < got) {
            for (std::size_t c = 0; c < channels_; ++c)
                std::copy(out_ptrs_[c] + dropped, out_ptrs_[c] + got, out_ptrs_[c]);
        }
        mid_len_ += got - dropped;
        resample();
        if (level_ == capacity_) return;
    }
}

// Reads the library's output `transpose_` frames per output frame into the FIFO.
void RubberBandStretcher::resample() {
    const double step = transpose_;
    // Below the new Nyquist when reading faster, below the old one when reading slower.
    const double cutoff = std::min(1.0, 1.0 / step) * guard;
    const double reach = half_width / cutoff;
    std::array<float, max_taps> weights;
    while (level_ < capacity_) {
        const double pos = mid_pos_;
        const auto last = static_cast<std::size_t>(pos + reach);
        if (last >= mid_len_) return;
        const std::size_t write = (read_ + level_) & (capacity_ - 1);
        const auto whole = static_cast<std::size_t>(pos);
        if (step == 1.0 && pos == static_cast<double>(whole)) {
            for (std::size_t c = 0; c < channels_; ++c)
                fifo_[c * capacity_ + write] = mid_[c * mid_capacity_ + whole];
        } else {
            const std::size_t first = static_cast<std::size_t>(pos - reach) + 1;
            const std::size_t taps = last - first + 1;
            float sum = 0.0f;
            for (std::size_t k = 0; k < taps; ++k) {
                const double t = std::fabs(static_cast<double>(first + k) - pos) * cutoff;
                weights[k] = kernel.at(t);
                sum += weights[k];
            }
            const float norm = sum != 0.0f ? 1.0f / sum : 0.0f;
            for (std::size_t c = 0; c < channels_; ++c) {
                const float* m = mid_.data() + c * mid_capacity_ + first;
                float acc = 0.0f;
                for (std::size_t k = 0; k < taps; ++k)
                    acc += weights[k] * m[k];
                fifo_[c * capacity_ + write] = acc * norm;
            }
        }
        ++level_;
        fifo_src_ += 1.0 / time_ratio_;
        mid_pos_ += step;
    }
}

// Output frames to hold in the FIFO before playback begins.
std::size_t RubberBandStretcher::start_cushion() const {
    if (resuming_) return resume_cushion;
    const auto burst =
        static_cast<std::size_t>(std::ceil(static_cast<double>(burst_) / transpose_));
    return std::clamp(burst + cushion_margin, change_reserve, resume_cushion);
}

// Ramps `frames` output frames from `at` in (or out) so a gap starts and ends without a click.
void RubberBandStretcher::fade(std::span<const std::span<float>> outputs, std::size_t at,
                               std::size_t frames, bool in) {
    if (frames == 0) return;
    const float step = 1.0f / static_cast<float>(frames + 1);
    for (std::size_t c = 0; c < outputs.size(); ++c) {
        float* x = outputs[c].data() + at;
        for (std::size_t i = 0; i < frames; ++i) {
            const float g = step * static_cast<float>(i + 1);
            x[i] *= in ? g : 1.0f - g;
        }
    }
}

// Copies up to `frames` FIFO frames into the outputs at `at`; returns how many.
std::size_t RubberBandStretcher::pop(std::span<const std::span<float>> outputs, std::size_t at,
                                     std::size_t frames) {
    const std::size_t n = std::min(frames, level_);
    if (n == 0) return 0;
    const std::size_t first = std::min(n, capacity_ - read_);
    for (std::size_t c = 0; c < channels_; ++c) {
        const float* ring = fifo_.data() + c * capacity_;
        float* out = outputs[c].data() + at;
        std::copy_n(ring + read_, first, out);
        std::copy_n(ring, n - first, out + first);
    }
    const double src = fifo_src_ * static_cast<double>(n) / static_cast<double>(level_);
    read_ = (read_ + n) & (capacity_ - 1);
    level_ -= n;
    consumed_src_ += src;
    fifo_src_ = level_ == 0 ? 0.0 : fifo_src_ - src;
    return n;
}

void RubberBandStretcher::process(std::span<const std::span<const float>> inputs,
                                  std::size_t input_frames,
                                  std::span<const std::span<float>> outputs,
                                  std::size_t output_frames) {
    auto silence = [&](std::size_t from, std::size_t to) {
        for (std::size_t c = 0; c < outputs.size(); ++c)
            std::fill(outputs[c].begin() + from, outputs[c].begin() + to, 0.0f);
    };
    if (channels_ == 0 || !lib_) {
        silence(0, output_frames);
        return;
    }
    if (input_frames > 0 && output_frames > 0) {
        time_ratio_ = static_cast<double>(output_frames) / static_cast<double>(input_frames);
        apply_ratio();
    }
    if (!primed_) prime();
    // Filled ahead to the cushion: play from the first frame, as if already playing.
    if (!started_ && !resuming_ && level_ >= start_cushion()) {
        started_ = true;
        fade_in_ = true;
    }

    std::size_t done = 0;
    for (std::size_t off = 0; off < input_frames;) {
        const std::size_t k = std::min(chunk_frames(), input_frames - off);
        for (std::size_t c = 0; c < channels_; ++c)
            in_ptrs_[c] = inputs[c].data() + off;
        feed(in_ptrs_.data(), k);
        off += k;
        // Hand audio on as it comes so the FIFO never has to hold a whole call's output.
        if (started_) done += pop(outputs, done, output_frames - done);
    }

    if (!started_) {
        const std::size_t cushion = start_cushion();
        if (level_ < cushion) {
            silence(0, output_frames);
            if (resuming_) underrun_frames_ += output_frames;
            return;
        }
        // Silence first, then the start of the audio, leaving the cushion in the FIFO.
        started_ = true;
        const std::size_t n = std::min(output_frames, level_ - cushion);
        silence(0, output_frames - n);
        if (resuming_) underrun_frames_ += output_frames - n;
        resuming_ = false;
        pop(outputs, output_frames - n, n);
        fade(outputs, output_frames - n, std::min(n, fade_frames), true);
        return;
    }
    done += pop(outputs, done, output_frames - done);
    if (fade_in_) {
        fade_in_ = false;
        fade(outputs, 0, std::min(done, fade_frames), true);
    }
    if (done < output_frames) {
        // The library fell behind (a sudden stretch after a speed or pitch change). Fade out,
        // and wait for a full cushion again rather than crackle through a run of short gaps.
        underrun_frames_ += output_frames - done;
        const std::size_t f = std::min(done, fade_frames);
        fade(outputs, done - f, f, false);
        silence(done, output_frames);
        started_ = false;
        resuming_ = true;
    }
}

void RubberBandStretcher::warm_up(std::size_t source_frames) {
    if (!primed_) warm_up_ = source_frames;
}

std::size_t RubberBandStretcher::ahead_wanted() const {
    if (channels_ == 0 || !lib_ || started_ || resuming_) return 0;
    if (primed_ && level_ >= start_cushion()) return 0;
    return max_chunk;
}

void RubberBandStretcher::feed_ahead(std::span<const std::span<const float>> inputs,
                                     std::size_t input_frames, double playback_rate) {
    if (channels_ == 0 || !lib_ || input_frames == 0) return;
    if (playback_rate > 0.0) {
        time_ratio_ = 1.0 / playback_rate;
        apply_ratio();
    }
    if (!primed_) prime();
    for (std::size_t off = 0; off < input_frames;) {
        const std::size_t k = std::min(chunk_frames(), input_frames - off);
        for (std::size_t c = 0; c < channels_; ++c)
            in_ptrs_[c] = inputs[c].data() + off;
        feed(in_ptrs_.data(), k);
        off += k;
    }
}

void RubberBandStretcher::flush(std::span<const std::span<float>> outputs,
                                std::size_t output_frames, double playback_rate) {
    std::size_t done = 0;
    if (channels_ > 0 && lib_ && primed_) {
        if (playback_rate > 0.0) {
            time_ratio_ = 1.0 / playback_rate;
            apply_ratio();
        }
        for (std::size_t c = 0; c < channels_; ++c)
            in_ptrs_[c] = zeros_.data();
        // Enough silence to push the library's whole look-ahead through, and no more.
        std::size_t budget =
            lib_->getPreferredStartPad() * 2 + max_chunk +
            static_cast<std::size_t>(static_cast<double>(output_frames) / time_ratio_);
        while (level_ < output_frames && budget > 0) {
            const std::size_t k = std::min(chunk_frames(), budget);
            feed(in_ptrs_.data(), k);
            budget -= k;
        }
        done = pop(outputs, 0, output_frames);
    }
    for (std::size_t c = 0; c < outputs.size(); ++c)
        std::fill(outputs[c].begin() + done, outputs[c].begin() + output_frames, 0.0f);
}

std::size_t RubberBandStretcher::input_latency() const {
    const double lag = fed_src_ - consumed_src_;
    return lag > 0.0 ? static_cast<std::size_t>(std::lround(lag)) : 0;
}

std::size_t RubberBandStretcher::output_latency() const {
    return static_cast<std::size_t>(
        std::lround(static_cast<double>(input_latency()) * time_ratio_));
}

} // namespace pel
