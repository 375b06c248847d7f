#pragma once
// Decoding any stretch of a file to the same samples a whole-file decode gives there, without
// decoding what lies before it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <pel/audio/decode.hpp>
#include <span>

namespace pel {

namespace detail {
struct Session;
}

/// Keeps one file open and decodes frame ranges of it. Frame numbers count exactly as in
/// `decode_path`'s result: frame i here is `channels[c][i]` there. A read that starts where the
/// previous one ended goes on decoding; any other start seeks to a point before it and decodes
/// up to it, discarding the pre-roll. Not thread-safe: one thread at a time. [worker thread]
class RangeDecoder {
  public:
    /// Opens `path` and decodes its first packet (for the channel count and the first frame's
    /// time). Fails as `decode_path` would for the same file.
    static Result<std::unique_ptr<RangeDecoder>, DecodeError>
    open(const std::filesystem::path& path);
    ~RangeDecoder();
    RangeDecoder(const RangeDecoder&) = delete;
    RangeDecoder& operator=(const RangeDecoder&) = delete;

    std::size_t channels() const { return channels_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    /// The length the container declares (an estimate for some formats); 0 when it says none.
    std::size_t declared_frames() const { return declared_frames_; }

    /// Decodes frames [first, first + out_frames) into `out` (one pointer per channel, each
    /// with room for `out_frames`). Returns the frames written: fewer only when the file ends.
    Result<std::size_t, DecodeError> read(std::size_t first, std::size_t out_frames,
                                          std::span<float* const> out);

  private:
    RangeDecoder() = default;
    Result<bool, DecodeError> next_frame();
    std::optional<DecodeError> reopen();
    std::optional<DecodeError> seek_before(std::size_t first);

    std::filesystem::path path_;
    std::unique_ptr<detail::Session> session_;
    std::size_t channels_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::size_t declared_frames_ = 0;
    std::size_t preroll_ = 0;      ///< frames decoded and dropped before a sought target
    std::int64_t origin_ = 0;      ///< time of frame 0, in frames at sample_rate_
    bool draining_ = false;        ///< the end was reached; the decoder is giving its last frames
    bool frame_ready_ = false;     ///< session_->frame holds decoded frames not yet used up
    bool has_times_ = false;       ///< decoded frames carry times, so seeking can place them
    std::int64_t frame_start_ = 0; ///< frame number of session_->frame's first sample (of the
                                   ///< next frame when none is ready)
    bool at_end_ = false;          ///< the decoder has given its last frame
};

/// Decodes frames [first, first + frames) of the file at `path`, as `decode_path` would have
/// them; shorter when the file ends sooner. [worker thread]
DecodeResult decode_range(const std::filesystem::path& path, std::size_t first, std::size_t frames);

} // namespace pel
