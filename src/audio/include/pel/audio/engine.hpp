#pragma once
// Everything the audio thread needs sized for one source: the stretcher, the equaliser's filter
// memory, the stem mix buffers, the per-block channel lists and spare buffers for the device
// resampler. Built off the audio thread and handed over inside the load command, so that an
// install builds and frees nothing there; the engine it replaces goes back to the interface
// thread through the return ring.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <pel/audio/decode.hpp>
#include <pel/audio/eq.hpp>
#include <pel/audio/sample_window.hpp>
#include <pel/audio/stretch.hpp>

namespace pel {

// Device-rate converter: defined with the output stream, which alone uses it.
class RateConverter;
struct RateConverterDelete {
    void operator()(RateConverter* converter) const noexcept;
};
using RateConverterPtr = std::unique_ptr<RateConverter, RateConverterDelete>;

struct Engine {
    /// What an engine is sized for: the rate and channel count the scheduler plays a source
    /// at (each at least 1), and whether stems are summed.
    struct Shape {
        double sample_rate = 1.0;
        std::size_t channels = 1;
        bool stems = false;
        bool operator==(const Shape&) const = default;
    };
    /// The shape of a single file: its rate and channel count, at least 1 each.
    static Shape shape_of(const SharedAudio& audio);
    /// The shape of a long file played through a window.
    static Shape shape_of(const SampleWindow& window);
    /// The shape of stems: the first track's rate and channel count (1 and 1 without tracks).
    static Shape shape_of(const std::vector<SharedAudio>& tracks);

    /// Builds an engine for `shape` with a Rubber Band stretcher. `device_rate` is the output
    /// stream's rate (0 when unknown), for which the resampler's spare buffers are sized. If
    /// the stretcher cannot be created the process stops with "Rubber Band stretcher
    /// allocation failed". Takes milliseconds. [any thread but the audio thread]
    static std::unique_ptr<Engine> build(Shape shape, std::uint32_t device_rate);
    /// Same around `stretcher`, which is configured here (tests). [any thread but the audio thread]
    static std::unique_ptr<Engine> build(Shape shape, std::uint32_t device_rate,
                                         std::unique_ptr<TimeStretcher> stretcher);
    static std::unique_ptr<Engine> for_single(const SharedAudio& audio, std::uint32_t device_rate) {
        return build(shape_of(audio), device_rate);
    }
    static std::unique_ptr<Engine> for_stems(const std::vector<SharedAudio>& tracks,
                                             std::uint32_t device_rate) {
        return build(shape_of(tracks), device_rate);
    }

    Shape shape;
    std::unique_ptr<TimeStretcher> stretcher;    ///< configured for the shape, pitch 0
    Eq eq;                                       ///< memory for the shape; gains come at install
    std::vector<std::vector<float>> mix;         ///< stems only: one block per channel
    std::vector<std::span<const float>> inputs;  ///< per channel, refilled every block
    std::vector<std::span<float>> block_outputs; ///< per channel, refilled every block
    /// Empty buffers with room for the device resampler's widest pass at this rate. The
    /// renderer swaps them with its own when the source's rate or channel count changes, so
    /// that its old ones leave with this engine when it is replaced in turn.
    std::vector<std::vector<float>> planar;
    std::vector<std::span<float>> tails;

    // --- device-rate converter ---
    /// From the source's rate to the device's, already run through its widest passes; null
    /// when the rates are equal or the device is unknown. The renderer takes it with `planar`.
    RateConverterPtr converter;

    // Seams: room for the scheduler's crossfades, so that none of them allocates.
    /// Per channel, `Scheduler::max_block` frames: a block with a fade or crossfade applied.
    std::vector<std::vector<float>> feed;
    /// Per channel, `Scheduler::max_block` frames: the outgoing side of a source crossfade.
    std::vector<std::vector<float>> aside;
    /// The channels of `feed` and `aside`, for reads of all channels at once.
    std::vector<float*> feed_channels;
    std::vector<float*> aside_channels;
    /// Per channel, `fade_frames` frames: what was playing when a restart or a switch in or
    /// out of the stretcher cut it off, faded out under the new audio.
    std::vector<std::vector<float>> outgoing;
    std::vector<std::span<float>> outgoing_views;
    /// Length of a seam's crossfade at the shape's rate (about 5 ms).
    std::size_t fade_frames = 0;

    // Count-in: one accented and one plain click, `Scheduler::click_frames_at` frames each,
    // written by the audio thread the first time this engine counts in.
    std::vector<float> click_accent;
    std::vector<float> click_plain;
    bool clicks_made = false;
};

using EnginePtr = std::unique_ptr<Engine>;

} // namespace pel
