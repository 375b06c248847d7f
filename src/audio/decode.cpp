/*
 * Decodes a whole audio file or stream into one vector of float samples per channel using FFmpeg.
 * open_path checks that a path names a regular file and wraps its descriptor in an istream.
 * open_source feeds any istream to FFmpeg through read and seek callbacks, probes the container,
 * picks the best audio stream and opens its decoder, all inside a Session whose destructor frees
 * the FFmpeg objects. decode_all reads packets, hands those of the chosen stream to Decoder for
 * conversion to float, and drains the decoder at the end. FFmpeg error codes become DecodeError
 * kinds: open, unsupported, no track or decode.
 */
#include "ffmpeg_input.hpp"

#include <pel/audio/decode.hpp>

// Sections: [errors] [stream adapter] [sample conversion] [decoding] [shared plumbing]
//           [entry points]

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ext/stdio_filebuf.h>
#include <limits>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include <pel/core/text.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace pel {

// [errors] ------------------------------------------------------------------------------------

std::string DecodeError::message() const {
    // Each kind has its own message. The return after the switch covers a kind value that matches
    // no case.
    switch (kind) {
    case Kind::Open:
        return "failed to open audio file: " + detail;
    case Kind::Unsupported:
        return "unsupported or unrecognized audio format";
    case Kind::NoTrack:
        return "audio stream contains no decodable track";
    case Kind::Decode:
        return "decode failed: " + detail;
    }
    return "decode failed: " + detail;
}

namespace {

// Falls back to the numeric code when FFmpeg has no text for it.
std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return "error " + std::to_string(err);
    return buf;
}

DecodeError open_error(std::string detail) {
    return {DecodeError::Kind::Open, std::move(detail)};
}
DecodeError unsupported() {
    return {DecodeError::Kind::Unsupported, {}};
}
DecodeError no_track() {
    return {DecodeError::Kind::NoTrack, {}};
}
// Forwards to detail::decode_error, which builds a Decode-kind error carrying FFmpeg's error text.
DecodeError decode_error(int err) {
    return detail::decode_error(err);
}

// Failures while probing the container or opening the decoder.
DecodeError map_setup_error(int err) {
    // Read failures (EIO, EOF) are reported as open errors. Failures to recognise a format or find
    // a decoder are reported as unsupported, a missing stream as no track, and anything else as a
    // decode error with FFmpeg's text.
    switch (err) {
    case AVERROR(EIO):
    case AVERROR_EOF:
        return open_error(av_error_text(err));
    case AVERROR_INVALIDDATA: // nothing recognised the bytes
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
        return unsupported();
    case AVERROR_STREAM_NOT_FOUND:
        return no_track();
    default:
        return decode_error(err);
    }
}

// [stream adapter] ----------------------------------------------------------------------------

constexpr int io_buffer_size = 64 * 1024;

// FFmpeg read callback. It returns however many bytes were read, even a short count near the end.
// Only a read of zero bytes reports EOF, or EIO if the stream has gone bad.
int read_stream(void* opaque, std::uint8_t* buf, int size) {
    auto* in = static_cast<std::istream*>(opaque);
    in->read(reinterpret_cast<char*>(buf), size);
    const std::streamsize got = in->gcount();
    if (got > 0) return static_cast<int>(got);
    return in->bad() ? AVERROR(EIO) : AVERROR_EOF;
}

// FFmpeg seek callback. For AVSEEK_SIZE it saves the position, measures the end and restores the
// position, returning the size without moving. A negative end means the size is unknown and is
// reported as ENOSYS.
std::int64_t seek_stream(void* opaque, std::int64_t offset, int whence) {
    auto* in = static_cast<std::istream*>(opaque);
    in->clear(); // a read that reached the end must not block the seek
    if (whence & AVSEEK_SIZE) {
        const std::streampos here = in->tellg();
        in->seekg(0, std::ios::end);
        const std::streampos end = in->tellg();
        in->seekg(here);
        return end < 0 ? AVERROR(ENOSYS) : static_cast<std::int64_t>(end);
    }
    std::ios::seekdir dir;
    // AVSEEK_FORCE only marks the seek as required, so it is masked off. Any other whence value is
    // rejected.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        dir = std::ios::beg;
        break;
    case SEEK_CUR:
        dir = std::ios::cur;
        break;
    case SEEK_END:
        dir = std::ios::end;
        break;
    default:
        return AVERROR(EINVAL);
    }
    in->seekg(offset, dir);
    // The fail state is cleared so later reads and seeks on the same stream still work. On
    // success, the new absolute position is returned.
    if (in->fail()) {
        in->clear();
        return AVERROR(EIO);
    }
    return static_cast<std::int64_t>(in->tellg());
}

// [sample conversion] -------------------------------------------------------------------------

template <class T> float to_float(T v);
// Unsigned 8-bit samples are centred on 128: 0 maps to -1.0, 128 to 0, and 255 to about 0.992.
template <> float to_float(std::uint8_t v) {
    return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f);
}
// Scaling by 1/32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
template <> float to_float(std::int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <> float to_float(std::int32_t v) {
    // Scaled in double, because float cannot hold every 32-bit value exactly; the result is
    // narrowed only at the end.
    return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}
template <> float to_float(std::int64_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <> float to_float(float v) {
    return v;
}
template <> float to_float(double v) {
    return static_cast<float>(v);
}

// Appends `frames` frames of channel `c` of a frame with `stride` interleaved channels (1 when
// planar) to `out`.
template <class T>
void append_samples(std::vector<float>& out, const std::uint8_t* data, std::size_t frames,
                    std::size_t offset, std::size_t stride) {
    // Fast path for contiguous floats: they are copied in one insert. Every other case resizes
    // once, then converts sample by sample into the new tail.
    const T* src = reinterpret_cast<const T*>(data) + offset;
    if constexpr (std::is_same_v<T, float>) {
        if (stride == 1) {
            out.insert(out.end(), src, src + frames);
            return;
        }
    }
    const std::size_t at = out.size();
    out.resize(at + frames);
    float* dst = out.data() + at;
    for (std::size_t i = 0; i < frames; ++i)
        dst[i] = to_float<T>(src[i * stride]);
}

// Planar formats keep each channel in its own plane, read contiguously. Packed formats interleave
// all channels in plane 0, so channel c starts at index c and steps by the channel count; for
// packed stereo S16, channel 1 reads samples 1, 3, 5 and so on.
void append_channel(std::vector<float>& out, const AVFrame& f, int channel, int channel_count) {
    const auto fmt = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const std::uint8_t* data = planar ? f.extended_data[channel] : f.extended_data[0];
    const std::size_t frames = static_cast<std::size_t>(f.nb_samples);
    const std::size_t offset = planar ? 0 : static_cast<std::size_t>(channel);
    const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channel_count);
    // The format's packed form selects the sample type, so planar and packed variants share one
    // case.
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        append_samples<std::uint8_t>(out, data, frames, offset, stride);
        break;
    case AV_SAMPLE_FMT_S16:
        append_samples<std::int16_t>(out, data, frames, offset, stride);
        break;
    case AV_SAMPLE_FMT_S32:
        append_samples<std::int32_t>(out, data, frames, offset, stride);
        break;
    case AV_SAMPLE_FMT_S64:
        append_samples<std::int64_t>(out, data, frames, offset, stride);
        break;
    case AV_SAMPLE_FMT_FLT:
        append_samples<float>(out, data, frames, offset, stride);
        break;
    case AV_SAMPLE_FMT_DBL:
        append_samples<double>(out, data, frames, offset, stride);
        break;
    default:
        // An unknown sample format appends silence of the same length, which keeps every channel
        // the same length.
        out.resize(out.size() + frames, 0.0f);
        break;
    }
}

// Writes into a caller-provided buffer instead of appending. It is used by convert_channel, which
// can start partway through a frame.
template <class T>
void convert_samples(float* dst, const std::uint8_t* data, std::size_t frames, std::size_t offset,
                     std::size_t stride) {
    const T* src = reinterpret_cast<const T*>(data) + offset;
    for (std::size_t i = 0; i < frames; ++i)
        dst[i] = to_float<T>(src[i * stride]);
}

// [decoding] ----------------------------------------------------------------------------------

class Decoder {
  public:
    Decoder(detail::Session& s, std::size_t declared_frames)
        : s_(s), declared_frames_(declared_frames) {}

    // Sends one packet (null drains the decoder) and collects its frames. Returns a negative
    // FFmpeg error only for failures that end the decode.
    int decode(const AVPacket* packet) {
        int rc = avcodec_send_packet(s_.codec, packet);
        // A malformed packet is dropped and decoding continues. EOF from send only means the
        // decoder is already draining, so frames it still holds are collected below.
        if (rc == AVERROR_INVALIDDATA) return 0; // malformed packet: skip it
        if (rc < 0 && rc != AVERROR_EOF) return rc;
        for (;;) {
            rc = avcodec_receive_frame(s_.codec, s_.frame);
            // EAGAIN means the decoder needs another packet, and EOF means draining is complete;
            // both end this call without error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            // A malformed frame is skipped, and the loop asks for the next one.
            if (rc == AVERROR_INVALIDDATA) continue;
            if (rc < 0) return rc;
            take(*s_.frame);
            // Unref releases the frame's buffers so s_.frame can be reused for the next receive.
            av_frame_unref(s_.frame);
        }
    }

    DecodedAudio& audio() { return audio_; }

  private:
    // The first non-empty frame fixes the channel count. If a later frame has more channels, the
    // extras are dropped; if it has fewer, the missing channels are padded with silence.
    void take(const AVFrame& f) {
        const int frame_channels = f.ch_layout.nb_channels;
        if (frame_channels <= 0 || f.nb_samples <= 0) return;
        if (audio_.channels.empty()) {
            audio_.channels.resize(static_cast<std::size_t>(frame_channels));
            // Reserve a little over the declared length: estimates (MP3 without an index) run
            // short, and untouched reserved pages cost no memory.
            if (declared_frames_ > 0) {
                // Example: 1,000,000 declared frames reserve 1,000,000 + 31,250 + 8,192 =
                // 1,039,442 floats per channel.
                const std::size_t want = declared_frames_ + declared_frames_ / 32 + 8192;
                for (auto& ch : audio_.channels)
                    ch.reserve(want);
            }
        }
        // Takes the rate from a frame only when the stream parameters gave none.
        if (audio_.sample_rate == 0 && f.sample_rate > 0)
            audio_.sample_rate = static_cast<std::uint32_t>(f.sample_rate);
        const int fixed = static_cast<int>(audio_.channels.size());
        for (int c = 0; c < fixed; ++c) {
            auto& out = audio_.channels[static_cast<std::size_t>(c)];
            if (c < frame_channels) {
                append_channel(out, f, c, frame_channels);
            } else {
                // A layout change to fewer channels: keep every channel the same length.
                out.resize(out.size() + static_cast<std::size_t>(f.nb_samples), 0.0f);
            }
        }
    }

    detail::Session& s_;
    std::size_t declared_frames_;
    DecodedAudio audio_;
};

} // namespace

// [shared plumbing] ---------------------------------------------------------------------------

namespace detail {

// Frees in reverse order of setup, and each free tolerates null, so a Session left half-built by a
// failed open_source is released too. The I/O buffer is freed through io, because FFmpeg may have
// swapped in a new allocation.
Session::~Session() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
}

DecodeError decode_error(int av_error) {
    return {DecodeError::Kind::Decode, av_error_text(av_error)};
}

// Estimates the length from the header: the stream's duration rescaled from its time base to
// 1/rate, or else the container's duration in AV_TIME_BASE units. For example, a 3-minute
// container at 44100 Hz gives 7,938,000 frames. Returns 0 when the length is unknown, so nothing
// is reserved.
std::size_t declared_frames(const AVFormatContext& fmt, const AVStream& st, int rate) {
    if (rate <= 0) return 0;
    std::int64_t frames = 0;
    if (st.duration > 0 && st.time_base.den > 0) {
        frames = av_rescale_q(st.duration, st.time_base, AVRational{1, rate});
    } else if (fmt.duration > 0) {
        frames = av_rescale_q(fmt.duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
    }
    // A corrupt header must not make us reserve absurd amounts: cap at 24 h.
    const std::int64_t cap = static_cast<std::int64_t>(rate) * 86400;
    return frames > 0 ? static_cast<std::size_t>(std::min(frames, cap)) : 0;
}

// Converts count frames of one channel, starting at frame from, into dst, which must hold count
// floats. For packed data the start is from * channels + channel; for example, frame 10 of channel
// 1 in stereo is sample 21.
void convert_channel(const AVFrame& f, int channel, std::size_t from, std::size_t count,
                     float* dst) {
    const auto fmt = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const std::size_t channels = static_cast<std::size_t>(f.ch_layout.nb_channels);
    const std::uint8_t* data = planar ? f.extended_data[channel] : f.extended_data[0];
    const std::size_t stride = planar ? 1 : channels;
    const std::size_t offset = (planar ? 0 : static_cast<std::size_t>(channel)) + from * stride;
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        convert_samples<std::uint8_t>(dst, data, count, offset, stride);
        break;
    case AV_SAMPLE_FMT_S16:
        convert_samples<std::int16_t>(dst, data, count, offset, stride);
        break;
    case AV_SAMPLE_FMT_S32:
        convert_samples<std::int32_t>(dst, data, count, offset, stride);
        break;
    case AV_SAMPLE_FMT_S64:
        convert_samples<std::int64_t>(dst, data, count, offset, stride);
        break;
    case AV_SAMPLE_FMT_FLT:
        convert_samples<float>(dst, data, count, offset, stride);
        break;
    case AV_SAMPLE_FMT_DBL:
        convert_samples<double>(dst, data, count, offset, stride);
        break;
    default:
        // An unknown sample format writes silence.
        std::fill(dst, dst + count, 0.0f);
        break;
    }
}

// Builds a Session that reads from source. The I/O context keeps only the stream's address, so
// source must outlive the returned Session.
Result<std::unique_ptr<Session>, DecodeError> open_source(std::istream& source,
                                                          const std::optional<std::string>& hint) {
    // Failures are returned, never printed.
    static std::once_flag quiet;
    // FFmpeg's log level is process-wide, so it is set once under call_once.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto owned = std::make_unique<Session>();
    Session& s = *owned;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
    if (!buffer) return Err(decode_error(AVERROR(ENOMEM)));
    s.io =
        avio_alloc_context(buffer, io_buffer_size, 0, &source, &read_stream, nullptr, &seek_stream);
    if (!s.io) {
        // The buffer is freed by hand only on this path, before io owns it. Afterwards the Session
        // destructor frees it through io.
        av_free(buffer);
        return Err(decode_error(AVERROR(ENOMEM)));
    }
    s.format = avformat_alloc_context();
    if (!s.format) return Err(decode_error(AVERROR(ENOMEM)));
    s.format->pb = s.io;
    // With CUSTOM_IO set, closing the input leaves s.io alone; the Session frees it itself.
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The probe looks at the name's extension only as a hint next to the content. A format
    // chosen on the extension alone (a text file called .mp3) is no recognition at all.
    const std::string name = hint ? "input." + *hint : std::string();
    const AVInputFormat* container = nullptr;
    int rc = av_probe_input_buffer2(s.io, &container, name.c_str(), nullptr, 0, 0);
    if (rc < 0) return Err(map_setup_error(rc));
    // A missing format, or a probe score below AVPROBE_SCORE_RETRY, is refused instead of being
    // decoded on a weak guess.
    if (!container || rc < AVPROBE_SCORE_RETRY) return Err(unsupported());
    rc = avformat_open_input(&s.format, name.c_str(), container, nullptr);
    if (rc < 0) return Err(map_setup_error(rc)); // s.format is freed by the failed open
    rc = avformat_find_stream_info(s.format, nullptr);
    // EOF while gathering stream info is tolerated, so a short input still goes on to decode.
    if (rc < 0 && rc != AVERROR_EOF) return Err(map_setup_error(rc));

    const AVCodec* codec = nullptr;
    // Picks FFmpeg's top-ranked audio stream and its decoder. A negative result goes through
    // map_setup_error, where STREAM_NOT_FOUND becomes no track.
    const int index = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0) return Err(map_setup_error(index));
    // A stream that has no available decoder counts as unsupported.
    if (!codec) return Err(unsupported());
    s.stream_index = index;
    const AVStream* stream = s.format->streams[index];

    s.codec = avcodec_alloc_context3(codec);
    if (!s.codec) return Err(decode_error(AVERROR(ENOMEM)));
    rc = avcodec_parameters_to_context(s.codec, stream->codecpar);
    if (rc < 0) return Err(map_setup_error(rc));
    rc = avcodec_open2(s.codec, codec, nullptr);
    if (rc < 0) return Err(map_setup_error(rc));

    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) return Err(decode_error(AVERROR(ENOMEM)));
    return owned;
}

Result<std::unique_ptr<Session>, DecodeError> open_path(const std::filesystem::path& path) {
    // Opened by hand for the system's own error text. Without O_NONBLOCK a FIFO would wait for
    // a writer for ever; a folder, FIFO or device would only fail later, or never.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Err(open_error(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Err(open_error(std::strerror(err)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Err(open_error(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read through the descriptor that was checked, not the path again.
    auto buf =
        std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
    // The filebuf closes fd when destroyed. Both it and the istream move into the Session on
    // success, so they live as long as FFmpeg reads through them; on failure they are destroyed
    // when this function returns.
    auto file = std::make_unique<std::istream>(buf.get());

    std::optional<std::string> hint;
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A dot at index 0 marks a hidden name with no extension, so ".flac" gives no hint while
    // "a.flac" gives "flac". An extension that is not valid UTF-8 is dropped.
    if (dot != std::string::npos && dot != 0) {
        std::string ext = name.substr(dot + 1);
        if (text::is_valid_utf8(ext)) hint = std::move(ext);
    }
    auto session = open_source(*file, hint);
    if (!session) return session;
    (*session)->file_buf = std::move(buf);
    (*session)->file = std::move(file);
    return session;
}

} // namespace detail

namespace {

// Reads every packet, decodes only those of the chosen stream, and drains the decoder with a null
// packet. It fails with no track when every channel came out empty.
DecodeResult decode_all(detail::Session& s) {
    const AVStream* stream = &s.stream();
    const int index = s.stream_index;
    const int rate = stream->codecpar->sample_rate;
    Decoder decoder(s, detail::declared_frames(*s.format, *stream, rate));
    // The rate from the stream parameters is set first; Decoder fills it from frames only when
    // this left it at zero.
    if (rate > 0) decoder.audio().sample_rate = static_cast<std::uint32_t>(rate);

    int rc = 0;
    for (;;) {
        rc = av_read_frame(s.format, s.packet);
        if (rc == AVERROR_EOF) break; // includes a file cut short
        if (rc < 0) return Err(decode_error(rc));
        if (s.packet->stream_index == index) {
            rc = decoder.decode(s.packet);
            if (rc < 0) {
                // The packet is unreferenced on both the error path and the normal path, so its
                // buffers are released before the next read or the return.
                av_packet_unref(s.packet);
                return Err(decode_error(rc));
            }
        }
        av_packet_unref(s.packet);
    }
    // A null packet flushes the frames still held inside the decoder; without it the file's last
    // frames would be missing.
    rc = decoder.decode(nullptr);
    if (rc < 0) return Err(decode_error(rc));

    DecodedAudio& audio = decoder.audio();
    const bool any = std::any_of(audio.channels.begin(), audio.channels.end(),
                                 [](const std::vector<float>& ch) { return !ch.empty(); });
    if (!any) return Err(no_track());
    return std::move(audio);
}

} // namespace

// [entry points] ------------------------------------------------------------------------------

DecodeResult decode_source(std::istream& source, const std::optional<std::string>& extension_hint) {
    // The Session, and every FFmpeg object with it, is freed when this returns, so source is read
    // only during this call.
    auto session = detail::open_source(source, extension_hint);
    if (!session) return Err(session.error());
    return decode_all(**session);
}

DecodeResult decode_path(const std::filesystem::path& path) {
    auto session = detail::open_path(path);
    if (!session) return Err(session.error());
    return decode_all(**session);
}

} // namespace pel
