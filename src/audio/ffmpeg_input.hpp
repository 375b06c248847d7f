#pragma once
// The FFmpeg plumbing shared by the whole-file decoder and the range decoder: opening a file's
// default audio track and converting decoded frames to float.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <pel/audio/decode.hpp>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pel::detail {

/// Owns the FFmpeg objects of one open track (and the file they read, when opened by path).
struct Session {
    std::unique_ptr<std::streambuf> file_buf; ///< set by open_path
    std::unique_ptr<std::istream> file;       ///< set by open_path
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream_index = -1;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    const AVStream& stream() const { return *format->streams[stream_index]; }
};

/// Probes `source` and opens a decoder for its default audio track. [worker thread]
Result<std::unique_ptr<Session>, DecodeError> open_source(std::istream& source,
                                                          const std::optional<std::string>& hint);
/// Opens the regular file at `path` (its extension as the hint) the same way. [worker thread]
Result<std::unique_ptr<Session>, DecodeError> open_path(const std::filesystem::path& path);

/// The track's declared length in frames at `rate`, capped at a day; 0 when not declared.
std::size_t declared_frames(const AVFormatContext& fmt, const AVStream& st, int rate);

/// Writes `count` frames of `channel`, starting at frame `from` of `f`, as floats to `dst`
/// (silence for sample formats that cannot be read).
void convert_channel(const AVFrame& f, int channel, std::size_t from, std::size_t count,
                     float* dst);

DecodeError decode_error(int av_error);

} // namespace pel::detail
