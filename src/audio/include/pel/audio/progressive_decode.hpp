#pragma once
// Decoding a file once, front to back, into a temporary float file that any stretch can be read
// back from, with the waveform overview growing as the decode goes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <pel/audio/decode.hpp>
#include <pel/audio/range_decode.hpp>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace pel {

/// Name parts of the temporary file. They are the format converter's, and the file is a real
/// 32-bit float WAV like its output, so the start-up sweep of the temporary folder also removes
/// files a crash left behind.
inline constexpr std::string_view decoded_temp_prefix = "pellorin-convert-";
inline constexpr std::string_view decoded_temp_suffix = ".wav";

/// One file being decoded on a worker thread of its own into a temporary file in a given folder
/// (interleaved 32-bit floats behind a WAV header), block after block. The file is removed when
/// this object goes. Frame numbers and samples are exactly those of `decode_path`.
class ProgressiveDecode {
  public:
    /// Frames decoded, written and published at a time.
    static constexpr std::size_t block_frames = 65536;

    enum class State { Running, Done, Failed, Cancelled };

    /// The waveform overview of what has been decoded so far.
    struct Peaks {
        std::vector<float> values; ///< scaled so the largest so far is 1 (unless all are 0)
        std::size_t expected = 0;  ///< values the whole file will have, as far as known now
        bool complete = false;     ///< exactly `waveform::generate` of the whole file
    };

    /// Opens `source` (failing as `decode_path` would) and creates the temporary file in
    /// `folder`; `peak_buckets` is the overview's requested length. Reads work at once, from
    /// the source until `start` has the decode under way. [worker thread]
    static Result<std::unique_ptr<ProgressiveDecode>, DecodeError>
    open(const std::filesystem::path& source, const std::filesystem::path& folder,
         std::size_t peak_buckets);
    /// Starts the front-to-back decode on a thread of its own; later calls do nothing.
    void start();
    /// Stops the worker, waits for it and deletes the temporary file.
    ~ProgressiveDecode();
    ProgressiveDecode(const ProgressiveDecode&) = delete;
    ProgressiveDecode& operator=(const ProgressiveDecode&) = delete;

    std::size_t channels() const { return channels_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    /// The container's declared length (an estimate for some formats); 0 when it says none.
    std::size_t declared_frames() const { return declared_frames_; }
    const std::filesystem::path& temp_path() const { return temp_path_; }

    /// Frames in the temporary file so far; all of them once the state is Done. [any thread]
    std::size_t frames_decoded() const { return decoded_.load(std::memory_order_acquire); }
    State state() const { return state_.load(std::memory_order_acquire); }
    /// Why the decode stopped, once the state is Failed. [any thread]
    std::optional<DecodeError> error() const;
    Peaks peaks() const; ///< [any thread]

    /// Asks the worker to stop after the block in hand (or not to begin); what it wrote stays
    /// readable.
    void cancel() { cancel_.store(true, std::memory_order_relaxed); }
    /// Blocks until the worker has stopped. [worker thread]
    void wait();

    /// Frames [first, first + frames) into `out` (one pointer per channel): read from the
    /// temporary file when already there, otherwise decoded on the spot, so a stretch far into
    /// a long file never waits for the decode to get there. Returns the frames written, fewer
    /// only at the end of the file. One reading thread at a time. [worker thread]
    Result<std::size_t, DecodeError> read(std::size_t first, std::size_t frames,
                                          std::span<float* const> out);

  private:
    ProgressiveDecode() = default;
    void run();
    bool write_block(std::span<const std::vector<float>> planar, std::size_t first,
                     std::size_t frames);
    void add_peaks(std::span<const std::vector<float>> planar, std::size_t frames);
    void finish_peaks(std::size_t total);
    bool read_file(std::size_t first, std::size_t frames, std::span<float* const> out,
                   std::vector<float>& buffer);

    std::filesystem::path source_;
    std::filesystem::path temp_path_;
    int fd_ = -1;
    std::size_t channels_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::size_t declared_frames_ = 0;
    std::unique_ptr<RangeDecoder> decoder_; ///< the worker's, front to back

    std::atomic<std::size_t> decoded_{0};
    std::atomic<State> state_{State::Running};
    std::atomic<bool> cancel_{false};
    std::thread worker_;

    // Overview: the worker's bucket means, published under the lock per block.
    std::size_t buckets_ = 0;
    std::size_t per_bucket_ = 0; ///< from the declared length; 0 when it is not known
    mutable std::mutex mutex_; ///< guards means_, peaks_complete_, expected_ and error_
    std::vector<float> means_;
    bool peaks_complete_ = false;
    std::size_t expected_ = 0;
    std::optional<DecodeError> error_;

    // Reader side.
    std::mutex read_mutex_;
    std::unique_ptr<RangeDecoder> reader_; ///< for stretches the worker has not reached
    std::vector<float> interleaved_;
};

} // namespace pel
