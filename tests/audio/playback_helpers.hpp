#pragma once
// Signals, a pass-through stretcher double and measurements shared by the playback tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include <pel/audio/decode.hpp>
#include <pel/audio/engine.hpp>
#include <pel/audio/scheduler.hpp>
#include <pel/audio/shared.hpp>
#include <pel/audio/stretch.hpp>

namespace pel::playtest {

inline SharedAudio make_audio(std::vector<std::vector<float>> channels, std::uint32_t rate) {
    auto a = std::make_shared<DecodedAudio>();
    a->channels = std::move(channels);
    a->sample_rate = rate;
    return a;
}

inline std::vector<float> sine(double hz, double seconds, std::uint32_t rate, float amp = 0.5f) {
    std::vector<float> v(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return v;
}

/// Silence with a short full-scale burst (a few cycles of 2 kHz) at each of `times`.
inline std::vector<float> clicks(const std::vector<double>& times, double seconds,
                                 std::uint32_t rate) {
    std::vector<float> v(static_cast<std::size_t>(seconds * rate), 0.0f);
    const auto len = static_cast<std::size_t>(0.002 * rate);
    for (double t : times) {
        const auto at = static_cast<std::size_t>(std::llround(t * rate));
        for (std::size_t i = 0; i < len && at + i < v.size(); ++i)
            v[at + i] = static_cast<float>(
                std::sin(2.0 * std::numbers::pi * 2000.0 * double(i) / rate) *
                std::sin(std::numbers::pi * double(i) / double(len)));
    }
    return v;
}

inline std::vector<float> constant(float value, std::size_t frames) {
    return std::vector<float>(frames, value);
}

/// Frequency from the positive-going zero crossings (linearly interpolated) of `x`.
inline double measure_frequency(std::span<const float> x, double rate) {
    double first = -1, last = -1;
    std::size_t count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return double(count - 1) * rate / (last - first);
}

/// Starts of the bursts in `x`: the first sample above `threshold` after at least `quiet`
/// samples below it.
inline std::vector<std::size_t> onsets(std::span<const float> x, float threshold,
                                       std::size_t quiet) {
    std::vector<std::size_t> found;
    std::size_t below = quiet;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > threshold) {
            if (below >= quiet) found.push_back(i);
            below = 0;
        } else {
            ++below;
        }
    }
    return found;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// Nearest-sample "stretcher": output frame i is input frame floor(i·n/m). No pitch change, a
/// fixed reported latency, and counters for what the scheduler asked. Allocation-free.
class PassThroughStretcher final : public TimeStretcher {
public:
    struct Stats {
        std::size_t channels = 0;
        std::size_t fed = 0;
        std::size_t produced = 0;
        std::size_t calls = 0;
        std::size_t resets = 0;
        double pitch = 0.0;
    };

    explicit PassThroughStretcher(std::shared_ptr<Stats> stats, std::size_t latency = 0)
        : stats_(std::move(stats)), latency_(latency) {}

    // Forgets the pitch, as a rebuilt library would: the scheduler must hand it over again.
    void configure(std::size_t channels, float) override {
        stats_->channels = channels;
        stats_->pitch = 0.0;
    }
    void set_pitch_cents(double cents) override { stats_->pitch = cents; }
    void process(std::span<const std::span<const float>> inputs, std::size_t n,
                 std::span<const std::span<float>> outputs, std::size_t m) override {
        for (std::size_t c = 0; c < outputs.size(); ++c)
            for (std::size_t i = 0; i < m; ++i)
                outputs[c][i] = inputs[c][std::min(n - 1, i * n / m)];
        stats_->fed += n;
        stats_->produced += m;
        ++stats_->calls;
    }
    void flush(std::span<const std::span<float>> outputs, std::size_t m, double) override {
        for (auto& o : outputs) std::fill(o.begin(), o.begin() + m, 0.0f);
    }
    void reset() override { ++stats_->resets; }
    std::size_t input_latency() const override { return latency_; }
    std::size_t output_latency() const override { return latency_; }

private:
    std::shared_ptr<Stats> stats_;
    std::size_t latency_;
};

/// Builds engines the way the load worker does, around the pass-through double when `stats`
/// is given (every engine's double reports into the same counters), else around Rubber Band.
struct EngineMaker {
    std::shared_ptr<PassThroughStretcher::Stats> stats;
    std::size_t latency = 0;
    std::uint32_t device_rate = 0;

    EnginePtr operator()(const Engine::Shape& shape) const {
        if (!stats) return Engine::build(shape, device_rate);
        return Engine::build(shape, device_rate,
                             std::make_unique<PassThroughStretcher>(stats, latency));
    }
    AudioCommand load_single(SharedAudio audio) const {
        auto engine = (*this)(Engine::shape_of(audio));
        return cmd::LoadSingle{std::move(audio), std::move(engine)};
    }
    AudioCommand load_stems(std::vector<SharedAudio> tracks, std::vector<bool> muted) const {
        auto engine = (*this)(Engine::shape_of(tracks));
        return cmd::LoadStems{std::move(tracks), std::move(muted), std::move(engine)};
    }
};

/// A scheduler with its queue and shared record, driven the way the device callback drives it.
struct Rig {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    std::shared_ptr<PassThroughStretcher::Stats> stats =
        std::make_shared<PassThroughStretcher::Stats>();
    EngineMaker engines;
    Scheduler scheduler;

    /// With the real Rubber Band stretcher.
    Rig() : scheduler(std::move(channel.source), shared) {}
    /// With the pass-through double reporting `latency`.
    explicit Rig(std::size_t latency)
        : engines{stats, latency},
          scheduler(std::move(channel.source), shared,
                    std::make_unique<PassThroughStretcher>(stats, latency)) {}

    void push(AudioCommand c) { channel.sink.push(std::move(c)); }
    AudioCommand load_single(SharedAudio audio) const { return engines.load_single(std::move(audio)); }
    AudioCommand load_stems(std::vector<SharedAudio> tracks, std::vector<bool> muted) const {
        return engines.load_stems(std::move(tracks), std::move(muted));
    }

    /// Loads `audio`, sets the region to the whole file (or [start, end)), speed and pitch, and
    /// plays from the region start, as the interface does.
    void load_and_play(const SharedAudio& audio, double speed = 100.0, double pitch = 0.0,
                       double start = 0.0, double end = -1.0) {
        push(load_single(audio));
        push(cmd::SetRegion{start, end < 0 ? audio->duration_seconds() : end});
        push(cmd::SetSpeed{speed});
        push(cmd::SetPitchCents{pitch});
        push(cmd::Play{start});
    }

    /// Renders `frames` frames of `channels` channels in blocks of `block`, returning planar
    /// output; `after_block` sees each block's end frame and the published position.
    template <class F>
    std::vector<std::vector<float>> render(std::size_t frames, std::size_t channels,
                                           std::size_t block, F&& after_block) {
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
        std::vector<std::span<float>> views(channels);
        if (frames == 0) after_block(0, scheduler.render({}, 0)); // commands only
        for (std::size_t done = 0; done < frames; done += block) {
            const std::size_t n = std::min(block, frames - done);
            for (std::size_t c = 0; c < channels; ++c) views[c] = {out[c].data() + done, n};
            const double pos = scheduler.render(views, n);
            after_block(done + n, pos);
        }
        return out;
    }
    std::vector<std::vector<float>> render(std::size_t frames, std::size_t channels = 1,
                                           std::size_t block = 512) {
        return render(frames, channels, block, [](std::size_t, double) {});
    }
};

} // namespace pel::playtest
