/*
 * Turns audio samples into per-column lowest and highest values and draws them as an alpha strip.
 * Two SampleReader adapters give the same frames, channels and read interface over either audio
 * held in memory or a progressive decode. compute_columns walks a range of columns, reads the
 * frames in blocks, and reduces each column to the lowest and highest sample across all channels.
 * SampleColumns owns one reader and runs compute_columns on a detached worker with a stop token
 * and a channel; poll must be called to move a finished result into the cache, and get serves
 * cached columns or starts a job. The cache is keyed by total column count and drops the least
 * recently used entries past kept_zooms. draw_columns and ColumnPicture turn a Columns into an
 * image and texture, and redraw only when the serial, offset, width or scale changes.
 */
#include <pel/ui/panels/waveform_columns.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/sample_window.hpp>
#include <pel/host/thread.hpp>

namespace pel::ui::waveform {

namespace {

// Reads audio that is fully in memory as one vector per channel, copying straight out of those
// vectors.
class MemorySamples final : public SampleReader {
  public:
    explicit MemorySamples(SharedAudio audio) : audio_(std::move(audio)) {}
    std::size_t channels() const override { return audio_->channels.size(); }
    std::size_t frames() const override { return audio_->frames(); }
    // Clamps n to the frames left after first, copies from each channel that both out and the
    // audio have, and zero-fills what a shorter channel lacks. It returns the clamped n, or 0 when
    // first is at or past the end. Example: with 100 frames, first 90 and n 32, it copies and
    // returns 10.
    std::size_t read(std::size_t first, std::size_t n, std::span<float* const> out) override {
        const std::size_t total = frames();
        if (first >= total) return 0;
        n = std::min(n, total - first);
        // Output buffers beyond the audio's channel count are left untouched.
        for (std::size_t ch = 0; ch < out.size() && ch < channels(); ++ch) {
            const std::vector<float>& src = audio_->channels[ch];
            // Channels of one file may differ in length by a packet.
            const std::size_t have = src.size() > first ? std::min(n, src.size() - first) : 0;
            std::copy_n(src.data() + first, have, out[ch]);
            std::fill(out[ch] + have, out[ch] + n, 0.0f);
        }
        return n;
    }

  private:
    SharedAudio audio_;
};

// A long file read back from its decode: the temporary file where the decode has been, a
// decode on the spot elsewhere. The decode serialises its readers, so the playback keeper only
// ever waits for one of these blocks.
class StreamSamples final : public SampleReader {
  public:
    explicit StreamSamples(SharedStream stream) : stream_(std::move(stream)) {}
    std::size_t channels() const override { return stream_->decode->channels(); }
    // The length comes from the window and is read again on every call, so read always clamps
    // against the current total.
    std::size_t frames() const override { return stream_->window->total_frames(); }
    // Returns the clamped n even when the decode delivered fewer frames or failed, so
    // compute_columns never sees a short block here. Every output buffer is zeroed past what
    // actually arrived.
    std::size_t read(std::size_t first, std::size_t n, std::span<float* const> out) override {
        const std::size_t total = frames();
        if (first >= total) return 0;
        n = std::min(n, total - first);
        auto got = stream_->decode->read(first, n, out);
        // A failed read draws as silence rather than stopping the picture.
        const std::size_t have = got ? std::min(got.value(), n) : 0;
        for (std::size_t ch = 0; ch < out.size(); ++ch) std::fill(out[ch] + have, out[ch] + n, 0.0f);
        return n;
    }

  private:
    SharedStream stream_;
};

// Length of [a0, a1) inside [b0, b1).
float covered(float a0, float a1, float b0, float b1) {
    // Example: [2.3, 5.7) against the pixel row [5, 6) gives 0.7. Disjoint ranges give 0, not a
    // negative length.
    return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

// Gives null unless the stream, its decode and its window are all present, so StreamSamples can
// dereference all three without checks.
std::shared_ptr<SampleReader> stream_samples(SharedStream stream) {
    if (!stream || !stream->decode || !stream->window) return nullptr;
    return std::make_shared<StreamSamples>(std::move(stream));
}

// Null audio gives a null reader, and SampleColumns::get then returns null for every request.
std::shared_ptr<SampleReader> memory_samples(SharedAudio audio) {
    if (!audio) return nullptr;
    return std::make_shared<MemorySamples>(std::move(audio));
}

// Maps column c of total columns to its first frame as floor(c·frames/total), capped at frames.
// Example: 1000 frames over 300 columns puts column 7 at floor(23.33) = 23. A c of zero or less
// gives frame 0, and so does a total that is zero, negative or NaN.
std::size_t column_frame(std::int64_t c, double total, std::size_t frames) {
    if (!(total > 0.0) || c <= 0) return 0;
    const double f = std::floor(static_cast<double>(c) * static_cast<double>(frames) / total);
    return static_cast<std::size_t>(std::min(f, static_cast<double>(frames)));
}

// True only when zoom is above 1 and there are more than two pixels per overview peak. Example:
// 1000 peaks across 2500 pixels is beyond them, while 1000 across 1800 is not.
bool beyond_peaks(double zoom, double pixels, std::size_t peaks) {
    return zoom > 1.0 && peaks > 0 && 2.0 * static_cast<double>(peaks) < pixels;
}

// Fills lo and hi for columns [first, last) of a layout of total columns spread over the reader's
// frames. It returns nullopt only when stop is seen before a block read. An empty range or an
// empty reader gives a Columns with no values.
std::optional<Columns> compute_columns(SampleReader& reader, double total, std::int64_t first,
                                       std::int64_t last, std::stop_token stop) {
    Columns out;
    out.total = total;
    out.first = first;
    const std::size_t frames = reader.frames();
    const std::size_t channels = reader.channels();
    // Returns with total and first set but lo and hi empty.
    if (last <= first || frames == 0 || channels == 0) return out;
    const auto count = static_cast<std::size_t>(last - first);
    out.lo.assign(count, 0.0f);
    out.hi.assign(count, 0.0f);

    // Each read fetches up to 32768 frames per channel into buffers that are reused for every
    // read.
    constexpr std::size_t block = 1 << 15;
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(block));
    std::vector<float*> pointers(channels);
    // The frames in the buffers: [held, held + got).
    std::size_t held = 0, got = 0;
    // Columns advance through the frames in order, so one block usually serves many columns. A new
    // read happens only when f0 leaves [held, held + got).
    for (std::size_t col = 0; col < count; ++col) {
        const std::int64_t c = first + static_cast<std::int64_t>(col);
        // Example: 1000 frames over 4000 columns puts both column 5 and column 6 at frame
        // floor(5000/4000) = 1, so f1 is raised to 2 and column 5 shows frame 1.
        std::size_t f0 = column_frame(c, total, frames);
        // A column narrower than a frame shows the frame it starts in.
        const std::size_t f1 = std::min(frames, std::max(column_frame(c + 1, total, frames), f0 + 1));
        // Both values stay 0 if every read for this column returns nothing, and such a column
        // draws as a flat bar.
        float lo = 0.0f, hi = 0.0f;
        bool any = false;
        while (f0 < f1) {
            if (f0 < held || f0 >= held + got) {
                // Stop is checked only before each read, so a cancelled job still finishes
                // reducing the block it holds.
                if (stop.stop_requested()) return std::nullopt;
                for (std::size_t ch = 0; ch < channels; ++ch)
                    pointers[ch] = buffers[ch].data();
                held = f0;
                // Reads from f0 rather than from the column's start, and never asks past the last
                // frame.
                got = reader.read(f0, std::min(block, frames - f0), pointers);
                // A read that returns nothing ends this column with whatever extremes it has so
                // far. Because got is then 0, the next column reads again.
                if (got == 0) break;
            }
            // This is the part of the column that lies in the held block. A column that crosses a
            // block edge takes two passes of the while loop.
            const std::size_t run = std::min(f1, held + got) - f0;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const float* s = buffers[ch].data() + (f0 - held);
                const auto [mn, mx] = std::minmax_element(s, s + run);
                // The first channel of the first run seeds lo and hi, and every later channel and
                // run only widens them.
                lo = any ? std::min(lo, *mn) : *mn;
                hi = any ? std::max(hi, *mx) : *mx;
                any = true;
            }
            f0 += run;
        }
        out.lo[col] = lo;
        out.hi[col] = hi;
    }
    return out;
}

// [SECTION] The cache and its worker

SampleColumns& SampleColumns::operator=(SampleColumns&& other) noexcept {
    if (this == &other) return *this;
    // Cancels this object's own job before its receiver and stop source are replaced by the
    // other's.
    stop();
    reader_ = std::move(other.reader_);
    followed_ = other.followed_;
    followed_frames_ = other.followed_frames_;
    cache_ = std::move(other.cache_);
    recent_ = std::move(other.recent_);
    // The other object loses its receiver and stop source, so its own stop() cannot cancel the job
    // that this object now waits on.
    rx_ = std::exchange(other.rx_, std::nullopt);
    stop_ = std::exchange(other.stop_, std::nullopt);
    wanted_total_ = other.wanted_total_;
    wanted_first_ = other.wanted_first_;
    wanted_last_ = other.wanted_last_;
    started_ = other.started_;
    arrived_ = other.arrived_;
    return *this;
}

// The worker holds its own share of the reader and its own sender, so it can finish running
// detached after this object is gone.
SampleColumns::~SampleColumns() { stop(); }

// The worker checks the token again before sending, so a result that finishes after this call is
// never sent.
void SampleColumns::stop() {
    if (stop_) stop_->request_stop();
    stop_.reset();
    rx_.reset();
}

// Cached columns are laid out on the old reader's frames, so they are dropped along with it.
// followed_ is cleared, and follow sets it again afterwards.
void SampleColumns::set_reader(std::shared_ptr<SampleReader> reader) {
    stop();
    cache_.clear();
    recent_.clear();
    reader_ = std::move(reader);
    followed_ = nullptr;
}

void SampleColumns::follow(const SharedAudio& audio) { follow(audio, nullptr); }

// Uses the audio if there is any, otherwise the stream, and takes the object's address as the
// identity of the source.
void SampleColumns::follow(const SharedAudio& audio, const SharedStream& stream) {
    const void* source = audio ? static_cast<const void*>(audio.get()) : stream.get();
    // The cache is kept only for the same source when a reader exists exactly when a source does.
    // A source whose reader could not be built is therefore tried again on every call.
    if (source == followed_ && (reader_ != nullptr) == (source != nullptr)) {
        // A long file's length is the declared one until its decode ends: columns laid out
        // on the old length would sit a little off.
        if (reader_ && reader_->frames() != followed_frames_) {
            // Keeps the same reader, but set_reader still cancels the job and clears the cache,
            // because columns are laid out on the frame count. followed_ must be set again because
            // set_reader clears it.
            auto same = std::move(reader_);
            set_reader(std::move(same));
            followed_ = source;
            followed_frames_ = reader_->frames();
        }
        return;
    }
    set_reader(audio ? memory_samples(audio) : stream_samples(stream));
    followed_ = source;
    followed_frames_ = reader_ ? reader_->frames() : 0;
}

// Takes at most one message per call. An empty channel keeps waiting, while a result or a dead
// worker ends the job. Returns true only when new columns have entered the cache.
bool SampleColumns::poll() {
    if (!rx_) return false;
    auto msg = rx_->try_recv();
    if (std::holds_alternative<Empty>(msg)) return false;
    rx_.reset();
    stop_.reset();
    // A worker that died leaves the peaks in place; the next frame asks again.
    if (std::holds_alternative<Disconnected>(msg)) return false;
    Columns& got = std::get<Columns>(msg);
    // Each arrival gets a new serial, so ColumnPicture redraws even when the new columns replace
    // older ones at the same total.
    got.serial = ++arrived_;
    const double key = got.total;
    // The key is the total alone, so a newer range at the same zoom replaces the older range
    // instead of adding to it.
    cache_[key] = std::move(got);
    std::erase(recent_, key);
    recent_.push_back(key);
    // recent_ runs from oldest to newest, so evicting from the front keeps at most kept_zooms
    // totals.
    while (recent_.size() > kept_zooms) {
        cache_.erase(recent_.front());
        recent_.erase(recent_.begin());
    }
    return true;
}

// Returns the cached columns if they cover [first, last) at this total. Otherwise it starts or
// keeps waiting on a job and returns null, and the caller must poll and ask again on a later
// frame.
const Columns* SampleColumns::get(double total, std::int64_t first, std::int64_t last) {
    if (!reader_ || !(total > 0.0)) return nullptr;
    // The view's width is measured before clamping, so the margin stays a full view wide even near
    // the track's ends.
    const auto span = std::max<std::int64_t>(0, last - first);
    const auto whole = static_cast<std::int64_t>(std::ceil(total));
    // Example: a total of 1000.4 makes whole 1001, and first −20 with last 80 clamps to [0, 80]
    // with a span of 100.
    first = std::clamp<std::int64_t>(first, 0, whole);
    last = std::clamp<std::int64_t>(last, first, whole);
    if (auto it = cache_.find(total);
        it != cache_.end() && it->second.first <= first && it->second.last() >= last) {
        // A hit moves this total to the back of recent_, so it becomes the last to be evicted.
        if (recent_.back() != total) {
            std::erase(recent_, total);
            recent_.push_back(total);
        }
        return &it->second;
    }
    // A job already covering this request at this total is left running. Any other job is
    // cancelled by the stop() below.
    if (rx_ && wanted_total_ == total && wanted_first_ <= first && wanted_last_ >= last)
        return nullptr; // on its way
    stop();
    // A view's width either side, so that panning a little finds the columns ready.
    wanted_total_ = total;
    // Example: with total 2000, a view of [500, 600) asks for [400, 700).
    wanted_first_ = std::max<std::int64_t>(0, first - span);
    wanted_last_ = std::min(whole, last + span);
    auto [tx, rx] = make_channel<Columns>();
    std::stop_source source;
    // The worker holds its own share of the reader, so set_reader or destruction never frees the
    // reader while it is reading.
    spawn_detached([tx = std::move(tx), reader = reader_, total, a = wanted_first_,
                    b = wanted_last_, token = source.get_token()]() mutable {
        // An exception ends the worker without sending anything, so the cache stays as it was.
        try {
            auto got = compute_columns(*reader, total, a, b, token);
            // Drops the worker's share of the reader as soon as the reading ends, rather than when
            // the closure is destroyed.
            reader.reset();
            if (got && !token.stop_requested()) tx.send(std::move(*got));
        } catch (...) {
        }
    });
    rx_.emplace(std::move(rx));
    stop_.emplace(std::move(source));
    // Counts every job that is started, alongside arrived_, which counts the results received.
    ++started_;
    return nullptr;
}

// [SECTION] The picture

StripImage draw_columns(const Columns& c, std::int64_t first, int width, float scale) {
    // Draws one image column per layout column, starting at first and spanning width columns.
    StripImage img;
    img.width = std::max(1, width);
    img.height = std::max(1, static_cast<int>(std::lround(strip_height * scale)));
    img.alpha.assign(static_cast<std::size_t>(img.width) * img.height, 0);
    const float mid = strip_height / 2.0f * scale;
    const float reach = 0.95f * strip_height / 2.0f * scale; // full scale, as a bar of peak 1
    const float least = 0.5f * scale;                        // half a point each way, as a bar
    for (int x = 0; x < img.width; ++x) {
        const std::int64_t g = first + x;
        // Image columns that fall outside the columns c holds stay transparent.
        if (g < c.first || g >= c.last()) continue;
        const auto i = static_cast<std::size_t>(g - c.first);
        // Values beyond ±1 are clipped so that a bar never leaves the strip.
        const float hi = std::clamp(c.hi[i], -1.0f, 1.0f), lo = std::clamp(c.lo[i], -1.0f, 1.0f);
        float y0 = mid - hi * reach, y1 = mid - lo * reach;
        // A flat or nearly flat column is widened to a bar 2·least tall around its centre.
        // Example: at scale 2, least is 1, so a column with lo equal to hi draws as a 2-pixel bar.
        if (y1 - y0 < 2.0f * least) {
            const float centre = (y0 + y1) / 2.0f;
            y0 = centre - least;
            y1 = centre + least;
        }
        const int r0 = std::max(0, static_cast<int>(std::floor(y0)));
        const int r1 = std::min(img.height, static_cast<int>(std::ceil(y1)));
        for (int r = r0; r < r1; ++r) {
            // Edge rows get alpha in proportion to how much of the row the bar covers, which
            // antialiases the bar's ends. Example: with y0 at 10.25, row 10 gets round(0.75·255) =
            // 191.
            const float a = covered(y0, y1, static_cast<float>(r), r + 1.0f);
            img.alpha[static_cast<std::size_t>(r) * img.width + x] =
                static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
        }
    }
    return img;
}

ColumnPicture& ColumnPicture::operator=(ColumnPicture&& other) noexcept {
    if (this == &other) return *this;
    serial_ = other.serial_;
    first_ = other.first_;
    width_ = other.width_;
    scale_ = other.scale_;
    // The other object is marked unbuilt, so it draws again before it shows anything.
    built_ = std::exchange(other.built_, false);
    image_ = std::move(other.image_);
    rebuilds_ = other.rebuilds_;
    texture_ = std::move(other.texture_);
    return *this;
}

// Redraws only when the serial, first, width or scale differs from the last draw. show uploads the
// image only then, or when the texture store has changed.
ImTextureID ColumnPicture::texture(const Columns& c, std::int64_t first, int width, float scale) {
    const bool same = built_ && c.serial == serial_ && first == first_ && width == width_ &&
                      scale == scale_;
    if (!same) {
        serial_ = c.serial;
        first_ = first;
        width_ = width;
        scale_ = scale;
        image_ = draw_columns(c, first, width, scale);
        built_ = true;
        ++rebuilds_;
    }
    return texture_.show(image_, !same);
}

} // namespace pel::ui::waveform
