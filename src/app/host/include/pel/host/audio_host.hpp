#pragma once
// The application's owner of playback: the transport, the running output stream, and the
// worker threads that decode files and stems so the interface never waits. [ui thread]

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pel/core/channel.hpp>
#include <pel/host/output_keeper.hpp>
#include <pel/host/tempo_detector.hpp>
#include <pel/audio/decode.hpp>
#include <pel/audio/engine.hpp>
#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/sample_window.hpp>
#include <pel/audio/window_keeper.hpp>
#include <pel/audio/stream.hpp>
#include <pel/audio/transport.hpp>
#include <pel/core/result.hpp>
#include <pel/core/stem_session.hpp>

namespace pel {

/// A long file played without holding it in memory: decoded front to back into a temporary
/// file, with a window of its samples kept around the play position. Members go in reverse:
/// the keeper stops before the decode it reads from.
struct StreamedFile {
    std::unique_ptr<ProgressiveDecode> decode;
    std::shared_ptr<SampleWindow> window;
    std::unique_ptr<WindowKeeper> keeper;
};
using SharedStream = std::shared_ptr<StreamedFile>;

/// Files whose declared length is at least this many seconds are streamed; shorter ones are
/// decoded whole, which takes well under a second.
inline constexpr double stream_from_seconds = 300.0;
/// Pages of the sample window (of `ProgressiveDecode::block_frames` frames): about 95 s at
/// 44.1 kHz, 32 MiB for stereo.
inline constexpr std::size_t window_pages = 64;

/// A finished file load.
struct LoadOk {
    std::filesystem::path path;              ///< as requested, before any conversion
    /// Only when asked for. For a streamed file, what was decoded by then: the rest arrives
    /// through `AudioHost::poll_peaks`.
    std::optional<std::vector<float>> peaks;
    SharedAudio audio;                       ///< null for a streamed file
    SharedStream stream;                     ///< a long file, streamed
    /// The peaks are those of a decode still running (not for the waveform cache yet).
    bool peaks_pending = false;
};

/// A streamed file's overview as its decode goes.
struct PeaksUpdate {
    std::vector<float> values;
    bool complete = false; ///< the whole file's, as a whole-file decode would give
};

/// Opens `path` for streaming when its declared length reaches `min_seconds` (and the decoder
/// can read it); the window and its keeper are running when it returns. Nothing otherwise:
/// the caller decodes the whole file. [worker thread]
SharedStream open_streamed(const std::filesystem::path& path, double min_seconds,
                           std::size_t peak_buckets);

/// Decoded stems in stem order, with their mute flags.
struct StemsLoaded {
    std::vector<SharedAudio> stems;
    std::vector<bool> muted;
    /// Built for the stems on the worker; `install_stems` builds one when it is missing.
    EnginePtr engine;
};

/// Decodes a whole file; formats the decoder cannot read go through the external converter.
/// The error is the text the interface shows. [worker thread]
Result<DecodedAudio, std::string> decode_with_fallback(const std::filesystem::path& path);

class AudioHost {
public:
    /// `stream` keeps the device callback alive; tests may drive the queue without one.
    /// `reopen` brings a lost output back (tests put in their own).
    AudioHost(Transport transport, std::optional<stream::Handle> stream,
              Reopen reopen = stream::reopen);

    /// Starts loading `path` on a worker; abandons any load (and stem load) in flight.
    /// Playback of the current file goes on until the new one is installed.
    void open(const std::filesystem::path& path, bool want_peaks);
    /// Once per frame: a finished load (already installed in the transport and the audio
    /// thread), a failure message, or nothing.
    std::optional<Result<LoadOk, std::string>> poll();
    bool loading() const { return load_rx_.has_value(); }
    /// Files declared at least this long are streamed (`stream_from_seconds` unless changed).
    void set_stream_from(double seconds) { stream_from_ = seconds; }

    /// Starts decoding `stems` (their paths and mute flags), one thread per stem.
    void load_stems(const std::vector<Stem>& stems);
    /// The stem load's outcome once it is there (the receiver is then dropped), else nothing.
    std::optional<Result<StemsLoaded, std::string>> poll_stems();
    bool loading_stems() const { return stems_rx_.has_value(); }
    /// Plays `loaded` instead of the single file; duration and region stay the file's.
    void install_stems(StemsLoaded loaded);
    /// Leaves stem mode: drops a stem load in flight and reinstalls the current file.
    void return_to_single();

    /// The loaded file's tempo, detected off this thread after each load.
    TempoDetector& tempo() { return tempo_; }
    const TempoDetector& tempo() const { return tempo_; }

    Transport& transport() { return transport_; }
    const Transport& transport() const { return transport_; }
    const SharedAudio& current() const { return current_; }
    /// The installed file when it is streamed, else null.
    const SharedStream& current_stream() const { return stream_; }
    /// Once per frame while a streamed file's decode runs: its overview when it has grown
    /// (only when peaks were asked for at the open), the complete one at the end. Also sets
    /// the exact length in the transport once the decode has found it.
    std::optional<PeaksUpdate> poll_peaks();
    /// A streamed file is installed and `poll_peaks` has not yet seen its decode end.
    bool decoding_stream() const { return stream_ && !stream_done_; }
    const std::optional<stream::Handle>& stream() const { return output_.stream(); }

    /// Once per frame, before the transport syncs: notices a lost output and brings it back
    /// (see OutputKeeper::watch).
    void watch_output(OutputKeeper::Clock::time_point now) { output_.watch(transport_, now); }
    /// The line shown while the output is lost.
    const std::optional<std::string>& output_problem() const { return output_.problem(); }
    /// Moves the output to a device by name (none: the system default); see
    /// OutputKeeper::choose_device.
    void choose_output_device(std::optional<std::string> name, OutputKeeper::Clock::time_point now) {
        output_.choose_device(std::move(name), now);
    }
    const std::optional<std::string>& chosen_output_device() const {
        return output_.chosen_device();
    }
    /// The line shown while the chosen device is missing and the default plays.
    const std::optional<std::string>& output_notice() const { return output_.notice(); }
    /// While the output is lost, how soon the frame loop should look again.
    std::optional<OutputKeeper::Clock::duration> output_next_check(
        OutputKeeper::Clock::time_point now) const {
        return output_.next_check(now);
    }

    /// A finished load with the engine built for it on the worker.
    struct Loaded {
        LoadOk ok;
        EnginePtr engine;
        bool want_peaks = false;
    };
    using LoadMessage = std::variant<Loaded, std::string>;
    using StemsMessage = Result<StemsLoaded, std::string>;

private:
    void install_single(const SharedAudio& audio, SharedStream stream, EnginePtr engine,
                        bool want_peaks);
    void release_stream();
    /// The output's rate, for sizing engines; 0 without an output.
    std::uint32_t device_rate() const;

    std::optional<Receiver<LoadMessage>> load_rx_;
    std::optional<Receiver<StemsMessage>> stems_rx_;
    Transport transport_;
    SharedAudio current_;
    SharedStream stream_;
    double stream_from_ = stream_from_seconds;
    bool stream_peaks_ = false;   ///< report the stream's overview
    bool stream_done_ = false;    ///< its decode has ended and was taken in
    std::size_t peaks_seen_ = 0;  ///< frames decoded at the last overview reported
    OutputKeeper output_;
    TempoDetector tempo_;
};

} // namespace pel
