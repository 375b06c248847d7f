#pragma once
// The strip drawn from the samples themselves once it is zoomed in past what the peaks
// resolve: the lowest and highest sample under each pixel column. The columns are computed on
// a worker for the span in view and a view's width either side, and kept per zoom level, so
// the interface thread never reads more than the picture it draws. [ui thread] unless marked.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <stop_token>
#include <vector>

#include <imgui.h>
#include <pel/audio/decode.hpp>
#include <pel/core/channel.hpp>
#include <pel/host/audio_host.hpp>
#include <pel/ui/kit/textures.hpp>
#include <pel/ui/panels/waveform_strip.hpp>

namespace pel::ui::waveform {

/// The decoded samples, wherever they are kept.
class SampleReader {
  public:
    virtual ~SampleReader() = default;
    virtual std::size_t channels() const = 0;
    virtual std::size_t frames() const = 0;
    /// Frames [first, first + n) of every channel into `out` (one pointer per channel). Returns
    /// the frames written, fewer only at the end. A worker that was stopped may still be in
    /// here while the next one reads. [worker thread]
    virtual std::size_t read(std::size_t first, std::size_t n, std::span<float* const> out) = 0;
};

/// A reader over a file decoded into memory.
std::shared_ptr<SampleReader> memory_samples(SharedAudio audio);
/// A reader over a long file streamed from its decode.
std::shared_ptr<SampleReader> stream_samples(SharedStream stream);

/// Lowest and highest sample, over every channel, of the pixel columns [first, first + count)
/// of the whole track drawn `total` pixels wide.
struct Columns {
    double total = 0.0;
    std::int64_t first = 0;
    std::vector<float> lo, hi;
    std::uint64_t serial = 0; ///< tells computations apart, whatever they hold
    std::int64_t last() const { return first + static_cast<std::int64_t>(lo.size()); }
};

/// First frame under pixel column `c` of `frames` drawn `total` pixels wide.
std::size_t column_frame(std::int64_t c, double total, std::size_t frames);

/// The columns [first, last) read through `reader`; nothing once `stop` is asked. A column
/// narrower than a frame takes the frame it starts in. [worker thread]
std::optional<Columns> compute_columns(SampleReader& reader, double total, std::int64_t first,
                                       std::int64_t last, std::stop_token stop = {});

/// Whether a strip `pixels` wide across the whole track shows fewer than one of `peaks` per
/// two pixels, so that the peaks' bars would stand apart. Never at 1×.
bool beyond_peaks(double zoom, double pixels, std::size_t peaks);

/// The columns of the file in view, per zoom level, and the worker computing the next.
class SampleColumns {
  public:
    SampleColumns() = default;
    SampleColumns(SampleColumns&& other) noexcept { *this = std::move(other); }
    SampleColumns& operator=(SampleColumns&&) noexcept;
    /// A computation still running is stopped; its result is dropped.
    ~SampleColumns();

    /// Reads from `reader` from now on; the columns of the previous one are forgotten.
    void set_reader(std::shared_ptr<SampleReader> reader);
    /// Follows the file in memory: a new reader only when the audio itself changed.
    void follow(const SharedAudio& audio);
    /// The same for whichever of the two the file is played from (the other is null).
    void follow(const SharedAudio& audio, const SharedStream& stream);
    bool has_reader() const { return reader_ != nullptr; }

    /// Takes a finished computation into the cache; whether one arrived.
    bool poll();
    /// Columns covering [first, last) of a strip `total` pixels wide, when cached; otherwise
    /// starts computing them (unless that is under way already) and returns null.
    const Columns* get(double total, std::int64_t first, std::int64_t last);
    bool computing() const { return rx_.has_value(); }
    int computations() const { return started_; } ///< started so far

    static constexpr std::size_t kept_zooms = 6;

  private:
    void stop();

    std::shared_ptr<SampleReader> reader_;
    const void* followed_ = nullptr;
    std::size_t followed_frames_ = 0;
    std::map<double, Columns> cache_; ///< by `total`
    std::vector<double> recent_;      ///< keys of `cache_`, most recently used last
    std::optional<Receiver<Columns>> rx_;
    std::optional<std::stop_source> stop_;
    double wanted_total_ = 0.0;
    std::int64_t wanted_first_ = 0, wanted_last_ = 0;
    int started_ = 0;
    std::uint64_t arrived_ = 0;
};

/// The columns [first, first + width) as a white-on-transparent picture `scale` pixels per
/// point, filled between each column's lowest and highest sample.
StripImage draw_columns(const Columns& c, std::int64_t first, int width, float scale);

/// The columns' picture as a texture, drawn again only when what it shows changed.
class ColumnPicture {
  public:
    ColumnPicture() = default;
    ColumnPicture(ColumnPicture&& other) noexcept { *this = std::move(other); }
    ColumnPicture& operator=(ColumnPicture&& other) noexcept;
    ColumnPicture(const ColumnPicture&) = delete;
    ColumnPicture& operator=(const ColumnPicture&) = delete;

    /// Null while no texture store is set.
    ImTextureID texture(const Columns& c, std::int64_t first, int width, float scale);
    const StripImage& image() const { return image_; }
    int rebuilds() const { return rebuilds_; }

  private:
    std::uint64_t serial_ = 0;
    std::int64_t first_ = 0;
    int width_ = 0;
    float scale_ = 0.0f;
    bool built_ = false;
    StripImage image_;
    int rebuilds_ = 0;
    StripTexture texture_;
};

} // namespace pel::ui::waveform
