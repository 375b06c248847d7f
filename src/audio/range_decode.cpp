#include "ffmpeg_input.hpp"

#include <algorithm>
#include <pel/audio/range_decode.hpp>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/mathematics.h>
}

namespace pel {

namespace {

std::optional<std::int64_t> frame_time(const AVFrame& f, AVRational time_base, int rate) {
    // The decoder moves pts past samples it trims; the best-effort guess is taken before that.
    std::int64_t ts = f.pts;
    if (ts == AV_NOPTS_VALUE) ts = f.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE || time_base.den == 0 || rate <= 0) return std::nullopt;
    return av_rescale_q(ts, time_base, AVRational{1, rate});
}

} // namespace

RangeDecoder::~RangeDecoder() = default;

Result<std::unique_ptr<RangeDecoder>, DecodeError>
RangeDecoder::open(const std::filesystem::path& path) {
    std::unique_ptr<RangeDecoder> d(new RangeDecoder());
    d->path_ = path;
    if (auto err = d->reopen()) return Err(std::move(*err));
    if (!d->frame_ready_) return Err(DecodeError{DecodeError::Kind::NoTrack, {}});

    const AVFrame& f = *d->session_->frame;
    const AVCodecParameters& par = *d->session_->stream().codecpar;
    d->channels_ = static_cast<std::size_t>(f.ch_layout.nb_channels);
    d->sample_rate_ =
        static_cast<std::uint32_t>(par.sample_rate > 0 ? par.sample_rate : f.sample_rate);
    d->declared_frames_ = detail::declared_frames(*d->session_->format, d->session_->stream(),
                                                  static_cast<int>(d->sample_rate_));
    const auto t =
        frame_time(f, d->session_->stream().time_base, static_cast<int>(d->sample_rate_));
    d->has_times_ = t.has_value();
    d->origin_ = t.value_or(0);

    // Lossless frames decode on their own. Lossy decoders carry state from frame to frame
    // (overlapping transforms, MP3's bit reservoir, predictions from earlier frames): decode a
    // stretch before the target so that state is the one a decode from the start would have.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par.codec_id);
    const bool lossless = desc && (desc->props & AV_CODEC_PROP_LOSSLESS);
    if (!lossless) {
        const std::size_t rate = d->sample_rate_;
        d->preroll_ = std::max({rate / 4, 4 * static_cast<std::size_t>(std::max(par.frame_size, 0)),
                                2 * static_cast<std::size_t>(std::max(par.seek_preroll, 0))});
    }
    return d;
}

std::optional<DecodeError> RangeDecoder::reopen() {
    session_.reset(); // closes the file before it is opened again
    auto s = detail::open_path(path_);
    if (!s) return s.error();
    session_ = std::move(*s);
    // Lets the decoder move frame times past the samples it trims at the start.
    session_->codec->pkt_timebase = session_->stream().time_base;
    draining_ = false;
    frame_ready_ = false;
    at_end_ = false;
    frame_start_ = 0;
    auto got = next_frame();
    if (!got) return got.error();
    if (*got) {
        frame_ready_ = true;
    } else {
        at_end_ = true;
    }
    return std::nullopt;
}

Result<bool, DecodeError> RangeDecoder::next_frame() {
    detail::Session& s = *session_;
    for (;;) {
        av_frame_unref(s.frame);
        int rc = avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0) {
            if (s.frame->nb_samples > 0 && s.frame->ch_layout.nb_channels > 0) return true;
            continue;
        }
        if (rc == AVERROR_EOF) return false;
        if (rc == AVERROR_INVALIDDATA) continue;
        if (rc != AVERROR(EAGAIN)) return Err(detail::decode_error(rc));
        if (draining_) return false;
        for (;;) {
            rc = av_read_frame(s.format, s.packet);
            if (rc == AVERROR_EOF) {
                avcodec_send_packet(s.codec, nullptr); // let the decoder give what it holds
                draining_ = true;
                break;
            }
            if (rc < 0) return Err(detail::decode_error(rc));
            if (s.packet->stream_index != s.stream_index) {
                av_packet_unref(s.packet);
                continue;
            }
            rc = avcodec_send_packet(s.codec, s.packet);
            av_packet_unref(s.packet);
            if (rc == AVERROR_INVALIDDATA) continue; // malformed packet: skip it
            if (rc < 0 && rc != AVERROR_EOF) return Err(detail::decode_error(rc));
            break;
        }
    }
}

std::optional<DecodeError> RangeDecoder::seek_before(std::size_t first) {
    if (!has_times_) return reopen(); // nothing to place sought frames by: count from the start
    detail::Session& s = *session_;
    const AVRational tb = s.stream().time_base;
    const AVRational per_frame{1, static_cast<int>(sample_rate_)};
    std::size_t back = std::max<std::size_t>(preroll_, 1);
    for (;;) {
        // From the very start the demuxer and decoder must begin exactly as a whole decode does
        // (priming trimmed, first packets flagged), which only a fresh open guarantees.
        if (first <= back) return reopen();
        const std::int64_t target = origin_ + static_cast<std::int64_t>(first - back);
        const std::int64_t ts = av_rescale_q(target, per_frame, tb);
        if (av_seek_frame(s.format, s.stream_index, ts, AVSEEK_FLAG_BACKWARD) < 0) return reopen();
        avcodec_flush_buffers(s.codec);
        draining_ = false;
        at_end_ = false;
        frame_ready_ = false;
        auto got = next_frame();
        if (!got) return got.error();
        if (!*got) return reopen(); // sought past the end: only a decode from the start knows it
        const auto t = frame_time(*s.frame, tb, static_cast<int>(sample_rate_));
        if (!t) return reopen();
        const std::int64_t at = *t - origin_;
        // Landing too close to the target leaves the decoder unsettled: go further back.
        if (at <= static_cast<std::int64_t>(first) - static_cast<std::int64_t>(preroll_)) {
            frame_start_ = at;
            frame_ready_ = true;
            return std::nullopt;
        }
        back *= 2;
    }
}

Result<std::size_t, DecodeError> RangeDecoder::read(std::size_t first, std::size_t out_frames,
                                                    std::span<float* const> out) {
    if (out_frames == 0) return std::size_t{0};
    const auto want_from = static_cast<std::int64_t>(first);
    // Going on from where the decoder is beats a seek when the gap is short.
    const std::int64_t forward_limit = static_cast<std::int64_t>(preroll_ + sample_rate_);
    // frame_start_ is where the decoder stands: its frame in hand, or the next one to come.
    const bool continues = (frame_ready_ || !at_end_) && frame_start_ <= want_from &&
                           want_from - frame_start_ <= forward_limit;
    if (at_end_ && !frame_ready_ && want_from >= frame_start_) return std::size_t{0};
    if (!continues) {
        if (auto err = seek_before(first)) return Err(std::move(*err));
    }

    detail::Session& s = *session_;
    std::size_t written = 0;
    while (written < out_frames) {
        if (!frame_ready_) {
            if (at_end_) break;
            auto got = next_frame();
            if (!got) return Err(got.error());
            if (!*got) {
                at_end_ = true;
                break;
            }
            frame_ready_ = true;
        }
        const AVFrame& f = *s.frame;
        const std::int64_t count = f.nb_samples;
        const std::int64_t want = want_from + static_cast<std::int64_t>(written);
        if (frame_start_ + count <= want) {
            frame_start_ += count;
            frame_ready_ = false;
            continue;
        }
        const auto offset = static_cast<std::size_t>(want - frame_start_);
        const std::size_t take =
            std::min(static_cast<std::size_t>(count) - offset, out_frames - written);
        const int frame_channels = f.ch_layout.nb_channels;
        for (std::size_t c = 0; c < channels_ && c < out.size(); ++c) {
            float* dst = out[c] + written;
            if (static_cast<int>(c) < frame_channels) {
                detail::convert_channel(f, static_cast<int>(c), offset, take, dst);
            } else {
                std::fill(dst, dst + take, 0.0f); // as the whole decode pads a lost channel
            }
        }
        written += take;
        if (offset + take == static_cast<std::size_t>(count)) {
            frame_start_ += count;
            frame_ready_ = false;
        }
    }
    return written;
}

DecodeResult decode_range(const std::filesystem::path& path, std::size_t first,
                          std::size_t frames) {
    auto d = RangeDecoder::open(path);
    if (!d) return Err(d.error());
    DecodedAudio audio;
    audio.sample_rate = (*d)->sample_rate();
    audio.channels.assign((*d)->channels(), std::vector<float>(frames));
    std::vector<float*> ptrs;
    for (auto& c : audio.channels)
        ptrs.push_back(c.data());
    auto got = (*d)->read(first, frames, ptrs);
    if (!got) return Err(got.error());
    for (auto& c : audio.channels)
        c.resize(*got);
    return audio;
}

} // namespace pel
