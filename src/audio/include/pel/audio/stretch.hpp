#pragma once
// The time-stretch interface the scheduler talks to. [audio thread], except construction.

#include <cstddef>
#include <cstdint>
#include <span>

namespace pel {

class TimeStretcher {
public:
    virtual ~TimeStretcher() = default;

    /// Sizes every buffer for `channels` at `sample_rate`; keeps the pitch. May allocate.
    virtual void configure(std::size_t channels, float sample_rate) = 0;
    virtual void set_pitch_cents(double cents) = 0;
    /// Plays `input_frames` source frames in the time of `output_frames` output frames.
    /// Both lists hold exactly the configured channel count. Never allocates.
    virtual void process(std::span<const std::span<const float>> inputs, std::size_t input_frames,
                         std::span<const std::span<float>> outputs, std::size_t output_frames) = 0;
    /// Writes out what the stretcher still holds.
    virtual void flush(std::span<const std::span<float>> outputs, std::size_t output_frames,
                       double playback_rate) = 0;
    /// Forgets all buffered audio; the pitch stays.
    virtual void reset() = 0;
    /// Source frames to feed through `feed_ahead` before the next `process` can start sound at
    /// its first frame (after a reset); 0 once playing, or when it starts whenever it is fed.
    virtual std::size_t ahead_wanted() const { return 0; }
    /// After a reset, before anything is fed: the first `source_frames` frames fed only warm
    /// the stretcher up; their sound is dropped and playback starts after them.
    virtual void warm_up(std::size_t source_frames) { (void)source_frames; }
    /// Feeds source frames ahead of playback at `playback_rate` source frames per output frame;
    /// what comes out waits for the next `process`. Never allocates.
    virtual void feed_ahead(std::span<const std::span<const float>> inputs, std::size_t input_frames,
                            double playback_rate) {
        (void)inputs, (void)input_frames, (void)playback_rate;
    }
    /// How many source frames the audio now leaving `process` lags the read position.
    virtual std::size_t input_latency() const = 0;
    virtual std::size_t output_latency() const = 0;
};

} // namespace pel
