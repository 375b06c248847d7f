#pragma once
// The strip's bars as one picture, kept as a texture and drawn again only when what it shows
// changes: the peaks, the zoom, the offset, the width or the pixel scale. The bars are white on
// transparent; a frame tints them with the region colours, so neither the region nor the
// theme needs a new picture. [ui thread]

#include <cstdint>
#include <imgui.h>
#include <pel/ui/kit/textures.hpp>
#include <pel/ui/panels/waveform_view.hpp>
#include <span>
#include <utility>
#include <vector>

namespace pel::ui::waveform {

// Coverage of each pixel, top row first.
struct StripImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> alpha;
    std::uint8_t at(int x, int y) const {
        return alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)];
    }
};

// A strip picture as a texture of the store in use: uploaded again only when the picture or
// the store changed. Owns the texture.
class StripTexture {
  public:
    StripTexture() = default;
    ~StripTexture() { release(); }
    StripTexture(StripTexture&& other) noexcept { *this = std::move(other); }
    StripTexture& operator=(StripTexture&& other) noexcept;
    StripTexture(const StripTexture&) = delete;
    StripTexture& operator=(const StripTexture&) = delete;

    // `image` in white, its coverage as alpha; `changed` when it differs from the last one
    // shown. Null while no texture store is set.
    ImTextureID show(const StripImage& image, bool changed);

  private:
    void release();

    TextureStore* store_ = nullptr;
    ImTextureID texture_ = nullptr;
};

// The visible bars of `peaks` in view `v` (its `left` is ignored), `scale` pixels per point,
// placed and sized as a one-point line at each bar's x.
StripImage draw_bars(std::span<const float> peaks, const View& v, float scale);

class Strip {
  public:
    Strip() = default;
    Strip(Strip&& other) noexcept { *this = std::move(other); }
    Strip& operator=(Strip&& other) noexcept;
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;

    // The texture of the bars for this view, drawn again only when something it shows
    // changed since the last call. Null while no texture store is set.
    ImTextureID texture(std::span<const float> peaks, const View& v, float scale);

    const StripImage& image() const { return image_; }
    int rebuilds() const { return rebuilds_; }
    int bars() const { return bars_; } // bars in the picture
    double width() const { return width_; } // points, as of the last call

  private:
    std::vector<float> peaks_;
    double zoom_ = 0.0, view_start_ = 0.0, width_ = 0.0;
    float scale_ = 0.0f;
    bool built_ = false;
    StripImage image_;
    int rebuilds_ = 0;
    int bars_ = 0;
    StripTexture texture_;
};

} // namespace pel::ui::waveform
