#pragma once
// The device side: converts the scheduler's source-rate planar audio to the device's rate
// (band-limited, with libsoxr), channel count and sample format, and runs the output stream.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pel/audio/scheduler.hpp>
#include <pel/audio/transport.hpp>
#include <pel/core/result.hpp>

struct soxr;

namespace pel {

/// Band-limited conversion of planar float audio from a source rate to a device rate at a fixed
/// ratio. Its output is aligned with its input: output frame n is input frame n ÷ ratio, the
/// filter's delay being made up by holding output back until enough input has come in.
class RateConverter {
public:
    /// Most device frames one `process` call writes.
    static constexpr std::size_t max_output_frames = 4096;
    /// Most source frames one `process` call is given.
    static constexpr std::size_t max_input_frames = 2048;

    /// A converter for `channels` channels, run through passes of every size it will see so
    /// that `process` finds its internal buffers large enough. Null when the rates are equal.
    /// [any thread but the audio thread]
    static RateConverterPtr create(double source_rate, double device_rate, std::size_t channels);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    /// Takes up to `frames` (≤ max_input_frames) frames from the front of each of `in` and
    /// writes up to `room` device frames into `output()` from frame `offset` on
    /// (offset + room ≤ max_output_frames). Returns the frames taken and the frames written.
    /// Never allocates. [audio thread]
    struct Done {
        std::size_t taken = 0;
        std::size_t written = 0;
    };
    Done process(std::span<const std::vector<float>> in, std::size_t frames, std::size_t offset,
                 std::size_t room);
    /// Per channel, `max_output_frames` frames.
    const std::vector<std::vector<float>>& output() const { return out_; }
    /// Source frames taken whose device frames have not been written yet (fractional: the
    /// next device frame may fall between two source frames). [audio thread]
    double held_source_frames() const {
        return static_cast<double>(taken_) -
               static_cast<double>(written_) * source_rate_ / device_rate_;
    }

    double source_rate() const { return source_rate_; }
    double device_rate() const { return device_rate_; }
    std::size_t channels() const { return out_.size(); }

private:
    RateConverter(double source_rate, double device_rate, std::size_t channels);
    void prime();

    ::soxr* soxr_ = nullptr;
    double source_rate_;
    double device_rate_;
    std::vector<std::vector<float>> out_;
    std::vector<const float*> in_ptrs_;
    std::vector<float*> out_ptrs_;
    std::size_t skip_ = 0; // output frames left over from priming, still to drop
    // Since priming: source frames taken, device frames written. Output frame n is source
    // frame n / ratio, so their difference is what the converter holds.
    std::uint64_t taken_ = 0;
    std::uint64_t written_ = 0;
};

/// Owned by the device callback and touched by no other thread. [audio thread]
class StreamRenderer {
public:
    /// Most source frames asked of the scheduler per `render` call.
    static constexpr std::size_t chunk_frames = 1024;
    /// Most device frames interpolated per pass; longer device buffers are done in passes so
    /// the planar buffers, sized once per source, always suffice.
    static constexpr std::size_t max_pass_frames = 4096;

    /// When `scheduler` already plays a source (it comes from a device that went away) the
    /// buffers for it are sized here, so the new device's first callback does not allocate.
    /// [ui or worker thread, before the device starts]
    StreamRenderer(Scheduler scheduler, std::uint32_t device_rate, std::uint16_t device_channels);

    /// Frames to reserve in each planar buffer so the widest pass from `source_rate` to
    /// `device_rate` fits without growing it.
    static std::size_t planar_capacity(double device_rate, double source_rate);

    /// Applies queued commands, then fills `out` (interleaved, `device_channels` per frame)
    /// completely: band-limited conversion from the source rate (the samples themselves when
    /// the rates are equal), source channel min(j, last) on device channel j. Silence before
    /// any source, and for a buffer shorter than one frame. Never allocates or frees: a source
    /// of another rate or channel count brings its planar buffers and converter in its engine.
    void fill_interleaved(std::span<float> out, std::uint16_t device_channels);
    /// Applies queued commands and fills `out` with silence without rendering anything, so the
    /// position stands still. For a device that is gone but still being called.
    void fill_silent(std::span<float> out);

    std::uint32_t device_rate() const { return device_rate_; }
    std::uint16_t device_channels() const { return device_channels_; }
    /// Moving out of this hands the scheduler (position, source, settings) to the renderer of
    /// another device; this renderer is then only fit to be dropped.
    Scheduler& scheduler() { return scheduler_; }

private:
    void reset_for_source(double source_rate, std::size_t channels);
    void take_engine_buffers();
    void fill_pass(float* out, std::size_t frames, std::size_t out_channels);
    void fill_converted(float* out, std::size_t frames, std::size_t out_channels);
    bool converter_matches() const; // converts from the cached rate to this device's
    bool converter_fits() const;    // matches, or none is needed

    Scheduler scheduler_;
    std::vector<std::vector<float>> planar_; // rendered, not yet consumed; equal lengths
    std::vector<std::span<float>> tails_;    // per channel, refilled per render call
    RateConverterPtr converter_;             // null when the rates are equal
    std::uint16_t device_channels_;
    double ratio_ = 1.0; // device rate / source rate
    double cached_source_rate_ = 0.0;
    double phase_ = 0.0;
    std::uint32_t device_rate_;
    std::uint64_t seen_installs_ = 0; // the scheduler's install count when last looked at
};

/// Device sample formats the stream writes.
enum class SampleFormat { F32, I16, U16 };

/// One float as the device gets it: 16-bit values are s × 32768 truncated toward zero and
/// clamped, plus 32768 for the unsigned format.
std::int16_t to_i16(float s);
std::uint16_t to_u16(float s);
/// Converts `in` into `out` (as many bytes as the format needs for `in.size()` samples).
void write_samples(std::span<const float> in, SampleFormat format, void* out);

namespace stream {

struct Reopened;

/// Keeps the device callback running; dropping it stops the stream and frees the renderer.
class Handle {
public:
    struct Impl;
    explicit Handle(std::unique_ptr<Impl> impl);
    Handle(Handle&&) noexcept;
    Handle& operator=(Handle&&) noexcept;
    ~Handle();

    /// A handle with no device whose scheduler waits for `reopen`: what a failed reopen
    /// leaves behind. `lost()` is true.
    static Handle without_device(Scheduler scheduler);

    std::uint32_t device_rate() const;
    std::uint16_t device_channels() const;
    SampleFormat format() const;
    /// False once the device has stopped, for instance because it went away.
    bool running() const;
    /// True once the device was removed (the callback then writes silence and the position
    /// stands still), and for a handle without a device. [ui thread]
    bool lost() const;

    /// The device the next reopen asks for by name; none is the system default. [ui thread,
    /// while no reopen has the handle]
    const std::optional<std::string>& wanted_device() const;
    void want_device(std::optional<std::string> name);
    /// The wanted device when the last open did not find it among SDL's devices (or could not
    /// open it) and took the default instead; else nothing.
    const std::optional<std::string>& missing_device() const;

private:
    friend Reopened reopen(Handle lost);
    std::unique_ptr<Impl> impl_;
};

/// The device format an SDL audio format stands for, or none when the stream cannot write it.
std::optional<SampleFormat> accepted_format(std::uint16_t sdl_format);
/// Short name of an SDL audio format, as in "unsupported output sample format: I32".
std::string format_name(std::uint16_t sdl_format);

struct Started {
    Transport transport;
    Handle handle;
};

/// Opens the default output device in its default configuration and starts the callback.
/// Failures: "no default output device", "unsupported output sample format: " + short name,
/// or the platform's error text. Blocks for as long as the sound server takes to answer, which
/// may be for ever: the app runs it on a worker. [one thread at a time]
Result<Started, std::string> start();
/// The same on the output device SDL lists under `device`; when it lists none by that name,
/// or that device will not open, on the default device, and the handle's `missing_device()`
/// says so. [one thread at a time]
Result<Started, std::string> start_on(std::optional<std::string> device);

/// The names of the output devices SDL lists now, in its order; nothing while the audio
/// subsystem is not up or is being opened or closed on another thread (never waits for that).
/// [any thread]
std::optional<std::vector<std::string>> output_devices();

struct Reopened {
    /// The output on the default device, or after a failure the scheduler waiting for the
    /// next try (`lost()` true).
    Handle handle;
    /// Why no device could be opened, in the same words as `start`'s failures.
    std::optional<std::string> error;
};

/// Opens the wanted device (the default when none is wanted or SDL no longer lists it) again
/// for a lost output, or to move to another device, around the same scheduler, so position,
/// source and settings carry over; the new device's rate and format may differ. Closes the old
/// device and restarts the audio subsystem first: SDL's PulseAudio backend keeps one
/// connection for the whole subsystem, and only a fresh one reaches a restarted server.
/// Blocks for as long as the sound server takes to answer. [one worker thread at a time]
Reopened reopen(Handle lost);

} // namespace stream

} // namespace pel
