/*
 * Decodes a source file on a worker thread into a temporary WAV of interleaved 32-bit floats,
 * building the waveform overview as it goes. open sets up the decoder and writes a placeholder
 * header, and start launches run. run writes each block at its own file offset, publishes the
 * count of decoded frames and appends bucket means under mutex_. At the end it rewrites the header
 * with the exact length and sets state_ to Done, Failed or Cancelled. read serves frames from the
 * temporary file where the decode has reached and from a second decoder of the source elsewhere.
 */
#include <pel/audio/progressive_decode.hpp>

// Sections: [temporary file] [overview] [worker] [reading]

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>

namespace pel {

namespace {

// RIFF chunk (12) + fmt chunk (24) + data chunk header (8); it must match the size of what
// wav_header builds.
constexpr std::size_t wav_header_bytes = 44;

DecodeError temp_file_error(int err) {
    return {DecodeError::Kind::Decode, std::string("temporary file: ") + std::strerror(err)};
}

bool write_all(int fd, const void* data, std::size_t bytes, std::uint64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // pwrite at an explicit offset, so blocks land at their frame position and need no shared
        // file cursor.
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t bytes, std::uint64_t offset) {
    auto* p = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of file before all the bytes came.
        if (n == 0) {
            errno = EIO; // shorter than what was published
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// [temporary file] ----------------------------------------------------------------------------

// A canonical WAV header for 32-bit float samples. Lengths past what the format can say are
// written as the largest value, which readers take as "to the end of the file".
std::string wav_header(std::size_t channels, std::uint32_t rate, std::uint64_t data_bytes) {
    std::string h;
    auto u32 = [&](std::uint64_t v) {
        // Little-endian; a value too large for 32 bits is written as 0xffffffff.
        const auto x = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xffffffffu));
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint32_t v) {
        h.push_back(static_cast<char>(v & 0xff));
        h.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    // Bytes per frame: 2 channels give 8, and at 44100 Hz a byte rate of 352800.
    const std::uint32_t block_align = static_cast<std::uint32_t>(channels * 4);
    h += "RIFF";
    u32(data_bytes + 36);
    h += "WAVEfmt ";
    u32(16);
    u16(3); // IEEE float
    u16(static_cast<std::uint32_t>(channels));
    u32(rate);
    u32(static_cast<std::uint64_t>(rate) * block_align);
    u16(block_align);
    u16(32);
    h += "data";
    u32(data_bytes);
    return h;
}

// [overview] ----------------------------------------------------------------------------------

// One pass of the overview's bucket walk, fed block by block. The arithmetic is exactly that of
// waveform::generate (the same float operations in the same order), so a walk over the whole
// file with the final bucket size gives its very values.
struct BucketWalk {
    // Kept across add calls, so a bucket can span two decoded blocks.
    std::size_t per_bucket; // 0: every frame its own bucket
    float sum = 0.0f;
    std::size_t count = 0;

    void add(std::span<const float* const> planar, std::size_t frames, std::vector<float>& out) {
        const float inv = 1.0f / static_cast<float>(planar.size());
        const std::size_t step = per_bucket == 0 ? 1 : per_bucket;
        for (std::size_t i = 0; i < frames; ++i) {
            float mono = 0.0f;
            for (const float* c : planar)
                mono += c[i];
            sum += std::fabs(mono * inv);
            // A full bucket gives the mean of its |mono| values.
            if (++count == step) {
                out.push_back(sum / static_cast<float>(count));
                sum = 0.0f;
                count = 0;
            }
        }
    }
    void finish(std::vector<float>& out) {
        // The rest of a last bucket that never filled.
        if (count > 0) out.push_back(sum / static_cast<float>(count));
        count = 0;
    }
};

void scale_to_largest(std::vector<float>& values) {
    float largest = 0.0f;
    for (float v : values)
        if (v > largest) largest = v; // NaN compares false and is skipped
    // All zeros (or empty) stays as it is rather than being divided by 0.
    if (largest > 0.0f)
        for (float& v : values)
            v /= largest;
}

} // namespace

// [worker] ------------------------------------------------------------------------------------

Result<std::unique_ptr<ProgressiveDecode>, DecodeError>
ProgressiveDecode::open(const std::filesystem::path& source, const std::filesystem::path& folder,
                        std::size_t peak_buckets) {
    auto decoder = RangeDecoder::open(source);
    if (!decoder) return Err(decoder.error());

    std::unique_ptr<ProgressiveDecode> p(new ProgressiveDecode());
    p->source_ = source;
    p->decoder_ = std::move(*decoder);
    p->channels_ = p->decoder_->channels();
    p->sample_rate_ = p->decoder_->sample_rate();
    p->declared_frames_ = p->decoder_->declared_frames();
    p->buckets_ = peak_buckets;
    // Bucket sizes follow from the whole length; until the decode ends only the declared one is
    // known. A wrong guess is put right by a second walk over the temporary file at the end.
    if (peak_buckets > 0 && p->declared_frames_ >= peak_buckets) {
        // Example: 1000 declared frames and 300 buckets give 3 frames per bucket and ceil(1000/3)
        // = 334 expected values (333 full and one of a single frame).
        p->per_bucket_ = p->declared_frames_ / peak_buckets;
        p->expected_ = (p->declared_frames_ + p->per_bucket_ - 1) / p->per_bucket_;
    }

    std::string name =
        (folder / (std::string(decoded_temp_prefix) + "XXXXXX" + std::string(decoded_temp_suffix)))
            .string();
    // mkostemps replaces the XXXXXX while keeping the suffix; the path is stored so the destructor
    // removes the file. An error return from here on destroys p, which closes the descriptor and
    // unlinks the file.
    const int fd =
        ::mkostemps(name.data(), static_cast<int>(decoded_temp_suffix.size()), O_CLOEXEC);
    if (fd < 0) return Err(temp_file_error(errno));
    p->fd_ = fd;
    p->temp_path_ = name;
    // The length is unknown yet, so the data size is written as the largest value; run rewrites
    // the header once the decode ends.
    const std::string header = wav_header(p->channels_, p->sample_rate_, ~std::uint64_t{0});
    if (!write_all(fd, header.data(), header.size(), 0)) return Err(temp_file_error(errno));

    return p;
}

void ProgressiveDecode::start() {
    // Does nothing if a worker already exists or the state is no longer Running.
    if (!worker_.joinable() && state() == State::Running) worker_ = std::thread([this] { run(); });
}

ProgressiveDecode::~ProgressiveDecode() {
    // Cancel first so run stops at its next block, then join before closing the descriptor the
    // worker writes to.
    cancel();
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) ::close(fd_);
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void ProgressiveDecode::wait() {
    if (worker_.joinable()) worker_.join();
}

std::optional<DecodeError> ProgressiveDecode::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

ProgressiveDecode::Peaks ProgressiveDecode::peaks() const {
    Peaks p;
    std::lock_guard lock(mutex_);
    p.values = means_;
    p.expected = expected_;
    p.complete = peaks_complete_;
    // While the decode runs, the copy is scaled to its own largest value; the finished values were
    // scaled in run.
    if (!p.complete) scale_to_largest(p.values);
    return p;
}

void ProgressiveDecode::run() {
    std::vector<std::vector<float>> planar(channels_, std::vector<float>(block_frames));
    std::vector<float*> out;
    for (auto& c : planar)
        out.push_back(c.data());
    // A const view of the same planar buffers, for the bucket walk and read_file.
    std::vector<const float*> in(out.begin(), out.end());
    std::vector<float> interleaved(block_frames * channels_);
    BucketWalk walk{per_bucket_};
    std::vector<float> fresh;

    auto fail = [&](DecodeError e) {
        std::lock_guard lock(mutex_);
        error_ = std::move(e);
        state_.store(State::Failed, std::memory_order_release);
    };

    std::size_t at = 0;
    for (;;) {
        // Cancellation is noticed only between blocks.
        if (cancel_.load(std::memory_order_relaxed)) {
            state_.store(State::Cancelled, std::memory_order_release);
            return;
        }
        auto got = decoder_->read(at, block_frames, out);
        if (!got) return fail(got.error());
        const std::size_t n = *got;
        if (n > 0) {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < channels_; ++c)
                    interleaved[i * channels_ + c] = planar[c][i];
            // Frames land at header + frame × channels × 4 bytes, the same layout read_file
            // expects.
            const std::uint64_t offset = wav_header_bytes + std::uint64_t{at} * channels_ * 4;
            if (!write_all(fd_, interleaved.data(), n * channels_ * sizeof(float), offset))
                return fail(temp_file_error(errno));
            if (per_bucket_ > 0) {
                fresh.clear();
                walk.add(in, n, fresh);
                std::lock_guard lock(mutex_);
                means_.insert(means_.end(), fresh.begin(), fresh.end());
            }
            at += n;
            // Published only after the bytes are written, so a reader who sees this count finds
            // them in the file.
            decoded_.store(at, std::memory_order_release);
        }
        // A short read means the source has ended.
        if (n < block_frames) break;
    }
    decoder_.reset(); // the source is not needed any more

    // Fewer decoded frames than buckets gives 0, every frame its own bucket: 1000 frames and 300
    // buckets give 3 per bucket, as in open.
    const std::size_t final_per = buckets_ == 0 ? 0 : at / buckets_;
    std::vector<float> values;
    if (buckets_ > 0 && at > 0) {
        // The guessed bucket size held, so the running means plus the last partial bucket are the
        // final values.
        if (per_bucket_ > 0 && final_per == per_bucket_) {
            std::lock_guard lock(mutex_);
            values = means_;
            walk.finish(values);
        } else {
            // The declared length was missing or wrong: walk the decoded frames again.
            BucketWalk again{final_per};
            for (std::size_t from = 0; from < at; from += block_frames) {
                const std::size_t n = std::min(block_frames, at - from);
                // Reads the temporary file back through the same planar buffers, using interleaved
                // as scratch.
                if (!read_file(from, n, out, interleaved)) return fail(temp_file_error(errno));
                again.add(in, n, values);
            }
            again.finish(values);
        }
        scale_to_largest(values);
    }
    // The real data size, so readers of the WAV see exactly the decoded frames.
    const std::string header =
        wav_header(channels_, sample_rate_, std::uint64_t{at} * channels_ * 4);
    if (!write_all(fd_, header.data(), header.size(), 0)) return fail(temp_file_error(errno));
    {
        std::lock_guard lock(mutex_);
        means_ = std::move(values);
        expected_ = means_.size();
        peaks_complete_ = true;
    }
    // Set after the header and peaks are final, so a reader who sees Done also sees them.
    state_.store(State::Done, std::memory_order_release);
}

// [reading] -----------------------------------------------------------------------------------

bool ProgressiveDecode::read_file(std::size_t first, std::size_t frames,
                                  std::span<float* const> out, std::vector<float>& buffer) {
    std::vector<float>& buf = buffer;
    buf.resize(frames * channels_);
    const std::uint64_t offset = wav_header_bytes + std::uint64_t{first} * channels_ * 4;
    if (!read_all(fd_, buf.data(), buf.size() * sizeof(float), offset)) return false;
    // Deinterleaves into as many channels as both sides have; extra outputs are left untouched.
    for (std::size_t c = 0; c < channels_ && c < out.size(); ++c) {
        float* dst = out[c];
        for (std::size_t i = 0; i < frames; ++i)
            dst[i] = buf[i * channels_ + c];
    }
    return true;
}

Result<std::size_t, DecodeError> ProgressiveDecode::read(std::size_t first, std::size_t frames,
                                                         std::span<float* const> out) {
    // Serialises callers, which share interleaved_ and reader_.
    std::lock_guard lock(read_mutex_);
    const bool done = state() == State::Done;
    const std::size_t have = frames_decoded();
    std::size_t n = frames;
    // Once the decode is done the read is cut at the end: 1000 frames, first 900 and 256 asked
    // give 100; before that, nothing is cut.
    if (done) n = first >= have ? 0 : std::min(frames, have - first);
    if (n == 0) return std::size_t{0};
    if (first + n <= have) {
        if (!read_file(first, n, out, interleaved_)) return Err(temp_file_error(errno));
        return n;
    }
    // Past the decoded part, a second decoder of its own is opened on demand, separate from the
    // worker's; it may return fewer frames than asked.
    if (!reader_) {
        auto opened = RangeDecoder::open(source_);
        if (!opened) return Err(opened.error());
        reader_ = std::move(*opened);
    }
    return reader_->read(first, n, out);
}

} // namespace pel
