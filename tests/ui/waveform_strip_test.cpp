// The waveform's bars as one cached picture: where the bars land in it, when it is drawn
// again, and that a frame of the main window draws the strip from it.
#include "app_frame.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <pel/ui/kit/textures.hpp>
#include <pel/ui/panels/waveform_strip.hpp>
#include <vector>

namespace pel::ui {
namespace {

using waveform::Strip;
using waveform::View;

// Stands in for the GL textures: hands out ids and remembers which are alive.
struct FakeTextures : TextureStore {
    std::map<ImTextureID, std::pair<int, int>> alive; // id -> width, height
    int uploads = 0;
    std::intptr_t next = 1;
    FakeTextures() { set_texture_store(this); }
    ~FakeTextures() override { set_texture_store(nullptr); }
    ImTextureID replace(ImTextureID old, int width, int height, const std::uint8_t*) override {
        ++uploads;
        if (old) release(old);
        auto id = reinterpret_cast<ImTextureID>(next++);
        alive[id] = {width, height};
        return id;
    }
    void release(ImTextureID id) override { EXPECT_EQ(alive.erase(id), 1u) << "released twice"; }
};

// [SECTION] The picture

TEST(StripPicture, ABarIsAOnePointLineAtItsPlaceAndHeight) {
    // One full-scale peak in a 100-point strip: its bar at 50 points, 0.95 × 60 points each
    // way from the middle, which the renderer puts half a point right and down.
    const std::vector<float> one{1.0f};
    const waveform::StripImage img = waveform::draw_bars(one, View{0, 100, 1, 0}, 1.0f);
    ASSERT_EQ(img.width, 100);
    ASSERT_EQ(img.height, 120);
    EXPECT_EQ(img.at(50, 60), 255);
    EXPECT_EQ(img.at(49, 60), 0);
    EXPECT_EQ(img.at(51, 60), 0);
    EXPECT_EQ(img.at(50, 4), 255);
    EXPECT_EQ(img.at(50, 3), 128) << "the top end covers half a row";
    EXPECT_EQ(img.at(50, 2), 0);
    EXPECT_EQ(img.at(50, 117), 128);
    EXPECT_EQ(img.at(50, 118), 0);

    // Twice the pixels per point: twice the size, the bar two pixels wide.
    const waveform::StripImage hi = waveform::draw_bars(one, View{0, 100, 1, 0}, 2.0f);
    ASSERT_EQ(hi.width, 200);
    ASSERT_EQ(hi.height, 240);
    EXPECT_EQ(hi.at(100, 120), 255);
    EXPECT_EQ(hi.at(101, 120), 255);
    EXPECT_EQ(hi.at(99, 120), 0);
    EXPECT_EQ(hi.at(102, 120), 0);
}

TEST(StripPicture, OnlyTheBarsInViewAreDrawn) {
    // Four bars over a 100-point strip at 2x: at 25, 75, 125 and 175 points of the magnified
    // strip, so two of them are in view at a time.
    const std::vector<float> four{0.5f, 0.5f, 0.5f, 0.5f};
    auto ink = [](const waveform::StripImage& img) {
        std::vector<int> columns;
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, 60) > 0) columns.push_back(x);
        return columns;
    };
    EXPECT_EQ(ink(waveform::draw_bars(four, View{0, 100, 2, 0}, 1.0f)), (std::vector<int>{25, 75}));
    EXPECT_EQ(ink(waveform::draw_bars(four, View{0, 100, 2, 100}, 1.0f)),
              (std::vector<int>{25, 75}));
    EXPECT_EQ(ink(waveform::draw_bars(four, View{0, 100, 2, 60}, 1.0f)),
              (std::vector<int>{15, 65}));
    // At 4x only the first, at 50 points.
    EXPECT_EQ(ink(waveform::draw_bars(four, View{0, 100, 4, 0}, 1.0f)), (std::vector<int>{50}));
    // A low peak still shows as half a point each way.
    const std::vector<float> silent{0.0f};
    const waveform::StripImage flat = waveform::draw_bars(silent, View{0, 100, 1, 0}, 1.0f);
    EXPECT_EQ(flat.at(50, 60), 255);
    EXPECT_EQ(flat.at(50, 59), 0);
    EXPECT_EQ(flat.at(50, 61), 0);
}

// [SECTION] When the picture is drawn again

TEST(StripCache, DrawnAgainOnlyWhenWhatItShowsChanges) {
    const std::vector<float> peaks(2000, 0.5f);
    const View base{40, 1000, 2, 300};
    struct Case {
        const char* what;
        std::function<void(std::vector<float>&, View&, float&)> change;
        bool rebuilt;
    };
    const Case cases[] = {
        {"nothing", [](auto&, auto&, auto&) {}, false},
        {"the strip moved on screen", [](auto&, View& v, auto&) { v.left = 90; }, false},
        {"the same peaks in another list", [](std::vector<float>& p, auto&, auto&) {
             p = std::vector<float>(p);
         }, false},
        {"one peak", [](std::vector<float>& p, auto&, auto&) { p[1234] = 0.9f; }, true},
        {"fewer peaks", [](std::vector<float>& p, auto&, auto&) { p.pop_back(); }, true},
        {"zoom", [](auto&, View& v, auto&) { v.zoom = 4; }, true},
        {"offset", [](auto&, View& v, auto&) { v.view_start = 301; }, true},
        {"width", [](auto&, View& v, auto&) { v.width = 1001; }, true},
        {"pixel scale", [](auto&, auto&, float& s) { s = 2.0f; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTextures textures;
        Strip strip;
        std::vector<float> p = peaks;
        View v = base;
        float scale = 1.0f;
        const ImTextureID first = strip.texture(p, v, scale);
        ASSERT_EQ(strip.rebuilds(), 1);
        c.change(p, v, scale);
        const ImTextureID second = strip.texture(p, v, scale);
        EXPECT_EQ(strip.rebuilds(), c.rebuilt ? 2 : 1);
        EXPECT_EQ(textures.uploads, c.rebuilt ? 2 : 1);
        EXPECT_EQ(second != first, c.rebuilt) << "a new picture is a new texture";
        EXPECT_EQ(textures.alive.size(), 1u) << "the old texture is let go";
        strip.texture(p, v, scale);
        EXPECT_EQ(strip.rebuilds(), c.rebuilt ? 2 : 1) << "and stays until the next change";
    }
}

TEST(StripCache, TexturesFollowTheStoreAndGoWithTheStrip) {
    const std::vector<float> peaks(100, 0.5f);
    const View v{0, 500, 1, 0};
    Strip strip;
    EXPECT_EQ(strip.texture(peaks, v, 1.0f), nullptr) << "no window: nothing to upload to";
    EXPECT_EQ(strip.rebuilds(), 1);
    EXPECT_EQ(strip.image().width, 500);
    {
        FakeTextures textures;
        const ImTextureID id = strip.texture(peaks, v, 1.0f);
        EXPECT_NE(id, nullptr);
        EXPECT_EQ(strip.rebuilds(), 1) << "the picture kept is uploaded as it is";
        EXPECT_EQ(textures.alive.at(id), std::make_pair(500, 120));
        Strip moved = std::move(strip);
        EXPECT_EQ(moved.texture(peaks, v, 1.0f), id);
        {
            Strip gone = std::move(moved);
        }
        EXPECT_TRUE(textures.alive.empty()) << "a dropped strip releases its texture";
    }
}

// [SECTION] The strip in the main window

// The central window's commands drawn with `texture`, and their vertices.
struct Drawn {
    int commands = 0;
    int vertices = 0;
    std::vector<ImU32> tints;
};
Drawn drawn_with(ImTextureID texture) {
    Drawn d;
    const ImGuiWindow* central = ImGui::FindWindowByName("##central");
    if (!central) return d;
    const ImDrawList& l = *central->DrawList;
    for (const ImDrawCmd& c : l.CmdBuffer) {
        if (c.TextureId != texture || c.ElemCount == 0) continue;
        ++d.commands;
        for (unsigned i = 0; i < c.ElemCount; i += 6) {
            const ImDrawVert& v = l.VtxBuffer[c.VtxOffset + l.IdxBuffer[c.IdxOffset + i]];
            d.tints.push_back(v.col);
        }
        d.vertices += static_cast<int>(c.ElemCount / 6 * 4);
    }
    return d;
}

TEST(StripInTheMainWindow, DrawnAsQuadsOfOnePictureThatPlayingNeverRedraws) {
    FakeTextures textures;
    test::Media m;
    test::AppRig rig;
    rig.open(m.a, false);
    rig.frame();
    rig.frame();
    const Strip& strip = rig.state().waveform_strip;
    const int settled = strip.rebuilds();
    ASSERT_GE(settled, 1);
    ASSERT_EQ(textures.alive.size(), 1u);
    const ImTextureID id = textures.alive.begin()->first;
    const theme::Palette& p = theme::of_ctx();

    // The region is the whole track: one quad, in the inside colour.
    Drawn d = drawn_with(id);
    EXPECT_EQ(d.vertices, 4);
    EXPECT_EQ(d.tints, (std::vector<ImU32>{p.blue.u32()}));

    // Playing: the position moves, the picture stays.
    rig.transport().toggle_play_pause();
    for (double at : {0.25, 0.5, 1.0, 1.5}) {
        rig.transport().seek(at);
        rig.frame();
    }
    rig.drain();
    EXPECT_EQ(strip.rebuilds(), settled);

    // A region inside the track: outside, inside, outside.
    rig.transport().set_region(0.5, 1.5);
    rig.frame();
    d = drawn_with(id);
    EXPECT_EQ(d.vertices, 12);
    EXPECT_EQ(d.tints, (std::vector<ImU32>{p.border_strong.u32(), p.blue.u32(),
                                           p.border_strong.u32()}));
    EXPECT_EQ(strip.rebuilds(), settled) << "the region only tints";

    // Another theme: the tints change, the picture does not.
    theme::set_preference(rig.ctx, ThemeChoice::Dark);
    rig.frame();
    rig.frame();
    const theme::Palette& dark = theme::of_ctx();
    ASSERT_NE(dark.blue.u32(), p.blue.u32());
    EXPECT_EQ(drawn_with(id).tints, (std::vector<ImU32>{dark.border_strong.u32(), dark.blue.u32(),
                                                        dark.border_strong.u32()}));
    EXPECT_EQ(strip.rebuilds(), settled);
}

TEST(StripInTheMainWindow, ViewSizeAndPeaksDrawItAgainOnce) {
    FakeTextures textures;
    test::Media m;
    test::AppRig rig;
    rig.open(m.a, false);
    rig.frame();
    rig.frame();
    const Strip& strip = rig.state().waveform_strip;
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        // 2x: still within what the peaks resolve; past it the samples are drawn instead.
        {"zoom", [&] { rig.state().zoom = 2.0; }},
        {"offset", [&] { rig.state().view_start = 200.0; }},
        {"window width", [&] { ImGui::GetIO().DisplaySize.x = 1000.0f; }},
        {"peaks", [&] { rig.state().peaks.assign(rig.state().peaks.size(), 0.25f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = strip.rebuilds();
        c.change();
        for (int i = 0; i < 3; ++i)
            rig.frame();
        EXPECT_EQ(strip.rebuilds(), before + 1);
        ASSERT_EQ(textures.alive.size(), 1u);
        EXPECT_EQ(drawn_with(textures.alive.begin()->first).commands, 1);
    }
}

} // namespace
} // namespace pel::ui
