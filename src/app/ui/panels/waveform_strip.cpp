/*
 * Rasterises the overview peaks into an antialiased alpha strip and keeps that strip uploaded as a
 * texture. draw_bars places each peak as a bar one point wide at the x the view arithmetic gives,
 * and accumulates coverage per pixel. StripTexture owns the upload in whatever store
 * texture_store() reports and releases it when that store changes. Strip keeps the last image and
 * redraws it only when the peaks, zoom, offset, width or scale change.
 */
#include <pel/ui/panels/waveform_strip.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pel::ui::waveform {

namespace {
// Length of [a0, a1) inside [b0, b1).
float overlap(float a0, float a1, float b0, float b1) {
    return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0));
}
} // namespace

StripImage draw_bars(std::span<const float> peaks, const View& v, float scale) {
    StripImage img;
    // The image is the strip's size in pixels: view width and strip height, each times the display
    // scale.
    img.width = std::max(1, static_cast<int>(std::lround(v.width * scale)));
    img.height = std::max(1, static_cast<int>(std::lround(strip_height * scale)));
    std::vector<float> cover(static_cast<std::size_t>(img.width) * img.height, 0.0f);
    const int n = static_cast<int>(std::min<std::size_t>(peaks.size(), INT32_MAX));
    // left is set to 0 so that x is measured from the image's own left edge.
    const View at_zero{0.0, v.width, v.zoom, v.view_start};
    const BarRange range = visible_bars(at_zero, n);
    // Where the renderer puts a one-point line: half a point right and down of its ends.
    const float mid = (strip_height / 2.0f + 0.5f) * scale;
    for (int i = range.first; i < range.last; ++i) {
        const double t = (i + 0.5) / n; // duration 1: the bar's place in the track
        // Example: at scale 2, a bar whose x_of is 100.0 is centred at 201 pixels and spans [200,
        // 202).
        const float x = static_cast<float>(x_of(at_zero, t, 1.0) + 0.5) * scale;
        const float h = bar_half_height(peaks[static_cast<std::size_t>(i)]) * scale;
        const float x0 = x - 0.5f * scale, x1 = x + 0.5f * scale;
        const float y0 = mid - h, y1 = mid + h;
        const int c0 = std::max(0, static_cast<int>(std::floor(x0)));
        const int c1 = std::min(img.width, static_cast<int>(std::ceil(x1)));
        const int r0 = std::max(0, static_cast<int>(std::floor(y0)));
        const int r1 = std::min(img.height, static_cast<int>(std::ceil(y1)));
        for (int c = c0; c < c1; ++c) {
            const float cx = overlap(x0, x1, static_cast<float>(c), c + 1.0f);
            for (int r = r0; r < r1; ++r) {
                // Example: two bars that each cover half a pixel build up to 0.5 + 0.5·0.5 = 0.75,
                // not 1.
                const float a = cx * overlap(y0, y1, static_cast<float>(r), r + 1.0f);
                float& dst = cover[static_cast<std::size_t>(r) * img.width + c];
                dst += a * (1.0f - dst); // bars closer than a pixel build up as they overlap
            }
        }
    }
    img.alpha.resize(cover.size());
    std::transform(cover.begin(), cover.end(), img.alpha.begin(), [](float a) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
    });
    return img;
}

// Releases this object's texture from its store, then takes the other's texture, leaving the other
// object with nothing to release.
StripTexture& StripTexture::operator=(StripTexture&& other) noexcept {
    if (this == &other) return *this;
    release();
    store_ = std::exchange(other.store_, nullptr);
    texture_ = std::exchange(other.texture_, nullptr);
    return *this;
}

void StripTexture::release() {
    if (store_ && texture_) store_->release(texture_);
    texture_ = nullptr;
    store_ = nullptr;
}

// Uploads only when the image has changed or the store differs from the one the texture lives in.
// A texture from an old store is released there first. Pixels are white with the image's alpha, so
// the tint passed to AddImage sets the colour. With no store, texture_ stays null.
ImTextureID StripTexture::show(const StripImage& image, bool changed) {
    TextureStore* store = texture_store();
    if (!changed && store == store_) return texture_;
    if (store != store_) release();
    store_ = store;
    if (store_) {
        std::vector<std::uint8_t> rgba(image.alpha.size() * 4, 255);
        for (std::size_t i = 0; i < image.alpha.size(); ++i)
            rgba[4 * i + 3] = image.alpha[i];
        texture_ = store_->replace(texture_, image.width, image.height, rgba.data());
    }
    return texture_;
}

Strip& Strip::operator=(Strip&& other) noexcept {
    if (this == &other) return *this;
    peaks_ = std::move(other.peaks_);
    zoom_ = other.zoom_;
    view_start_ = other.view_start_;
    width_ = other.width_;
    scale_ = other.scale_;
    built_ = std::exchange(other.built_, false);
    image_ = std::move(other.image_);
    rebuilds_ = other.rebuilds_;
    bars_ = other.bars_;
    texture_ = std::move(other.texture_);
    return *this;
}

// The peaks are compared by value, so a different set of peaks redraws even when the view is
// unchanged. bars_ records how many bars are visible.
ImTextureID Strip::texture(std::span<const float> peaks, const View& v, float scale) {
    const bool same = built_ && v.zoom == zoom_ && v.view_start == view_start_ &&
                      v.width == width_ && scale == scale_ &&
                      std::equal(peaks.begin(), peaks.end(), peaks_.begin(), peaks_.end());
    if (!same) {
        peaks_.assign(peaks.begin(), peaks.end());
        zoom_ = v.zoom;
        view_start_ = v.view_start;
        width_ = v.width;
        scale_ = scale;
        image_ = draw_bars(peaks, v, scale);
        const BarRange r = visible_bars({0.0, v.width, v.zoom, v.view_start},
                                        static_cast<int>(peaks.size()));
        bars_ = r.last - r.first;
        built_ = true;
        ++rebuilds_;
    }
    return texture_.show(image_, !same);
}

} // namespace pel::ui::waveform
