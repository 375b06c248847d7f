#pragma once
// TimeStretcher over Rubber Band Library 3 (real-time mode, R3 engine, channels together).

#include <cstddef>
#include <memory>
#include <pel/audio/stretch.hpp>
#include <string_view>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace pel {

/// What the process prints before stopping when the stretcher cannot be built.
inline constexpr std::string_view rubberband_allocation_failed =
    "Rubber Band stretcher allocation failed";

/// Plays n source frames in the time of m output frames, whatever block size the library works
/// in: all n frames are fed and exactly m frames are taken from a preallocated output FIFO.
/// Silence is emitted only while the library has not yet produced enough audio after a reset
/// (its look-ahead plus a small cushion against its bursty output).
///
/// Pitch: the library stretches by (m/n) x t, where t = 2^(cents/1200) is the transpose
/// factor, and a band-limited resampler of ours then reads its output t times faster. The
/// library's own pitch resampler is never engaged because it allocates on the first block
/// after every reset, i.e. on every Play. Ours changes ratio smoothly, with no allocation.
class RubberBandStretcher final : public TimeStretcher {
  public:
    /// A mono 44.1 kHz stretcher, or null when the library object cannot be allocated.
    /// [ui thread]
    static std::unique_ptr<RubberBandStretcher> create();
    /// The same with the library built for `channels` at `sample_rate` at once, so that
    /// `configure` with the same values only sizes the buffers. [any thread but the audio thread]
    static std::unique_ptr<RubberBandStretcher> create(std::size_t channels, float sample_rate);
    ~RubberBandStretcher() override;
    RubberBandStretcher(const RubberBandStretcher&) = delete;
    RubberBandStretcher& operator=(const RubberBandStretcher&) = delete;

    /// Rebuilds the library for a new channel count or rate (else only resets) and sizes every
    /// buffer; keeps the pitch. Allocates; on allocation failure prints
    /// `rubberband_allocation_failed` and aborts. [audio thread, source installation]
    void configure(std::size_t channels, float sample_rate) override;
    /// Stores the pitch; takes effect from the next frame produced. Never allocates.
    /// [audio thread]
    void set_pitch_cents(double cents) override;
    /// Never allocates, locks or waits. [audio thread]
    void process(std::span<const std::span<const float>> inputs, std::size_t input_frames,
                 std::span<const std::span<float>> outputs, std::size_t output_frames) override;
    /// Pushes silence through the library so the audio it still holds comes out, at
    /// `playback_rate` source frames per output frame. Never allocates. [audio thread]
    void flush(std::span<const std::span<float>> outputs, std::size_t output_frames,
               double playback_rate) override;
    /// Forgets all buffered audio; the next `process` primes the library with its preferred
    /// start pad and drops its start delay. Keeps the pitch. [audio thread]
    void reset() override;
    /// After a reset, a chunk at a time until the output FIFO holds its start cushion; then 0,
    /// and the next `process` plays from its first frame. [audio thread]
    std::size_t ahead_wanted() const override;
    /// The library's first output after a reset swells in; these frames take that swell and
    /// are dropped with its start delay. [audio thread]
    void warm_up(std::size_t source_frames) override;
    /// Feeds the library without taking output. Never allocates. [audio thread]
    void feed_ahead(std::span<const std::span<const float>> inputs, std::size_t input_frames,
                    double playback_rate) override;
    /// Source frames fed since the last reset whose sound has not yet left `process`.
    /// [audio thread]
    std::size_t input_latency() const override;
    /// The same lag counted in output frames at the current time ratio. [audio thread]
    std::size_t output_latency() const override;

    double pitch_cents() const { return pitch_cents_; }
    std::size_t channels() const { return channels_; }
    /// Silent frames inserted after playback had started because the library fell behind.
    std::size_t underrun_frames() const { return underrun_frames_; }

    /// The frequency multiplier for a pitch shift, evaluated in float precision: 0 cents gives
    /// exactly 1, +1200 exactly 2, -1200 exactly 0.5.
    static float transpose_factor(double cents);

  private:
    RubberBandStretcher() = default;

    void build_library(std::size_t channels, std::size_t rate);
    void apply_ratio();
    void prime();
    void feed(const float* const* channel_starts, std::size_t frames);
    void pull();
    void resample();
    static void fade(std::span<const std::span<float>> outputs, std::size_t at, std::size_t frames,
                     bool in);
    std::size_t pop(std::span<const std::span<float>> outputs, std::size_t at, std::size_t frames);
    std::size_t chunk_frames() const;
    std::size_t start_cushion() const;

    std::unique_ptr<RubberBand::RubberBandStretcher> lib_;
    std::size_t channels_ = 0; // 0 until configured: process writes silence
    std::size_t lib_rate_ = 0;
    double pitch_cents_ = 0.0;
    double transpose_ = 1.0;  // output pitch / source pitch
    double time_ratio_ = 1.0; // output frames per source frame, from the last process
    double lib_ratio_ = 1.0;  // what the library was last told: time_ratio_ x transpose_

    // Library output waiting for the resampler: one linear buffer per channel laid end to
    // end, with `mid_pos_` the fractional frame the next output is centred on.
    std::vector<float> mid_;
    std::size_t mid_capacity_ = 0;
    std::size_t mid_len_ = 0;
    double mid_pos_ = 0.0;

    // Output FIFO, one ring per channel laid end to end; capacity is a power of two.
    std::vector<float> fifo_;
    std::size_t capacity_ = 0;
    std::size_t read_ = 0;
    std::size_t level_ = 0;
    std::vector<float> zeros_; // silent input for priming and flushing
    std::vector<const float*> in_ptrs_;
    std::vector<float*> out_ptrs_;

    bool primed_ = false;       // start pad fed since the last reset
    bool started_ = false;      // output has begun since the last reset
    bool resuming_ = false;     // waiting for a new cushion after the library fell behind
    bool fade_in_ = false;      // the next process starts from a FIFO filled ahead: ramp it in
    std::size_t drop_left_ = 0; // library output still to discard (its start delay)
    std::size_t warm_up_ = 0;   // source frames whose sound is dropped after the start delay
    std::size_t burst_ = 0;     // largest single hand-out of the library since the reset
    // Position bookkeeping in source frames since the last reset, for input_latency.
    double fed_src_ = 0.0;
    double fifo_src_ = 0.0;
    double consumed_src_ = 0.0;
    std::size_t underrun_frames_ = 0;
};

} // namespace pel
