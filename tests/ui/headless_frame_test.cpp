// Frames rendered without a window or GPU: ImGui only needs a display size and a built atlas.
#include "headless_context.hpp"

#include <pel/ui/windows/help.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace pel::ui {
namespace {

using theme::Family;

// Bounds start inverted, so the first matching vertex sets both corners; with no match the box
// stays inverted and vertices is 0, which callers assert before using the bounds.
struct Box {
    ImVec2 min{1e9f, 1e9f};
    ImVec2 max{-1e9f, -1e9f};
    int vertices = 0;
};

// Bounds of all vertices drawn in one colour.
Box vertices_of(const ImDrawData* data, ImU32 colour) {
    // Scans every draw list of the frame and matches the packed colour exactly, so a vertex whose
    // alpha differs from the given colour is not counted.
    Box b;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.col == colour) {
                b.min = {std::min(b.min.x, v.pos.x), std::min(b.min.y, v.pos.y)};
                b.max = {std::max(b.max.x, v.pos.x), std::max(b.max.y, v.pos.y)};
                ++b.vertices;
            }
    return b;
}

// frame runs the given calls between NewFrame and Render and returns that frame's draw data, which
// is only meaningful until the next frame starts.
class HeadlessFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = test::headless_context();
        ImGuiIO& io = ImGui::GetIO();
        // A null IniFilename stops ImGui from reading or writing a settings file.
        io.IniFilename = nullptr;
        io.DisplaySize = {1280.0f, 900.0f};
        // NewFrame needs a positive time step.
        io.DeltaTime = 1.0f / 60.0f;
        // Confirms headless_context left the atlas built before any frame is drawn.
        ASSERT_TRUE(io.Fonts->IsBuilt());
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    const ImDrawData* frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        return ImGui::GetDrawData();
    }

    ImGuiContext* ctx_ = nullptr;
};

TEST_F(HeadlessFrame, EveryAtlasFontLoadsWithTextAndSymbolGlyphs) {
    // Latin, ellipsis, arrows, the transport symbols, minus sign, the gear.
    const ImWchar needed[] = {u'A', u'g', u'\u2026', u'\u2192', u'\u23EE', u'\u23F9', u'\u23E9',
                              u'\u23EA', u'\u23F8', u'\u25B6', u'\u2212', u'\u2699'};
    // Each font spec the theme puts in the atlas is checked on its own: it resolves through
    // theme::font, is loaded, and holds every needed code point itself.
    for (const theme::FontSpec& spec : theme::atlas_fonts()) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(spec.family) << " " << spec.size);
        ImFont* f = theme::font(spec.family, spec.size);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->IsLoaded());
        // Rasterised at whole pixel heights so wrapped lines stay on the pixel grid.
        EXPECT_FLOAT_EQ(f->FontSize, std::round(spec.size));
        for (ImWchar c : needed) {
            // FindGlyphNoFallback gives null for a missing code point instead of the fallback
            // glyph, so presence is really tested.
            const ImFontGlyph* g = f->FindGlyphNoFallback(c);
            ASSERT_NE(g, nullptr) << "U+" << std::hex << c;
            EXPECT_TRUE(g->Visible) << "U+" << std::hex << c;
        }
    }
    // The body text style supplies the context's default font.
    EXPECT_EQ(ImGui::GetIO().FontDefault, theme::font(theme::TextStyle::Body));
}

TEST_F(HeadlessFrame, SymbolGlyphsShareTheEmOfTheTextFont) {
    // The fallback fonts have much taller line metrics than Inter; sized naively their symbols
    // would come out a third smaller than the letters around them.
    ImFont* f = theme::font(Family::Proportional, 16.0f);
    const ImFontGlyph* letter = f->FindGlyphNoFallback(u'H');
    const ImFontGlyph* play = f->FindGlyphNoFallback(u'\u25B6');     // from Inter
    const ImFontGlyph* previous = f->FindGlyphNoFallback(u'\u23EE'); // from Noto Sans Symbols 2
    ASSERT_TRUE(letter && play && previous);
    // Sizes are taken from the glyph quads, so the 0.6 bounds compare the drawn size of the symbol
    // with the letter's height and with the triangle's width.
    const float letter_height = letter->Y1 - letter->Y0;
    EXPECT_GT(previous->Y1 - previous->Y0, 0.6f * letter_height);
    EXPECT_GT(previous->X1 - previous->X0, 0.6f * (play->X1 - play->X0));
}

TEST_F(HeadlessFrame, WidgetsAreTheMinimumHeightWithBodyText) {
    frame([] {
        ImGui::Begin("sizes");
        // ImGui's frame height is the font size plus twice the vertical frame padding, so this
        // pins the body font and the padding together; the check runs inside the frame.
        EXPECT_FLOAT_EQ(ImGui::GetFrameHeight(), 26.0f);
        ImGui::Button("OK");
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 26.0f);
        ImGui::End();
    });
}

TEST_F(HeadlessFrame, FamiliesPutTheirOwnFontFirst) {
    ImFont* regular = theme::font(Family::Proportional, 18.0f);
    ImFont* semibold = theme::font(Family::Semibold, 18.0f);
    ImFont* mono = theme::font(Family::Monospace, 13.0f);
    // Semi-bold letters are wider than regular ones; monospace letters all share one advance.
    EXPECT_GT(semibold->FindGlyph(u'W')->AdvanceX, regular->FindGlyph(u'W')->AdvanceX);
    EXPECT_EQ(mono->FindGlyph(u'i')->AdvanceX, mono->FindGlyph(u'W')->AdvanceX);
    // The regular family's advances differ, showing the monospace check above is not trivially
    // true.
    EXPECT_NE(regular->FindGlyph(u'i')->AdvanceX, regular->FindGlyph(u'W')->AdvanceX);
    // Asking for a size that is not in the atlas gives the nearest one of the family.
    EXPECT_EQ(theme::font(Family::Semibold, 29.0f), theme::font(Family::Semibold, 30.0f));
    EXPECT_EQ(theme::font(Family::Monospace, 16.0f), theme::font(Family::Monospace, 17.0f));
}

TEST_F(HeadlessFrame, PreferencePicksTheStyleBeforeEachFrame) {
    const auto window_bg = [] {
        return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    };
    bool system_dark = false;
    // The source is asked on each frame; capturing system_dark by reference lets the test flip the
    // desktop's mode between frames.
    theme::set_system_dark_source(ctx_, [&] { return system_dark; });

    // A fresh context follows the system source, which reports light here, and the frame applies
    // that palette to the style's window background.
    frame([] {});
    EXPECT_EQ(&theme::of_ctx(ctx_), &theme::light_palette);
    EXPECT_EQ(window_bg(), theme::light_palette.bg.u32());

    // The desktop turns dark while the app runs: the next frame uses the dark style.
    system_dark = true;
    frame([] {});
    EXPECT_TRUE(theme::dark_in_use(ctx_));
    EXPECT_EQ(&theme::of_ctx(ctx_), &theme::dark_palette);
    EXPECT_EQ(window_bg(), theme::dark_palette.bg.u32());
    EXPECT_EQ(theme::visuals_of_ctx(ctx_).error_text, theme::dark_palette.red);

    // An explicit Light preference wins over the dark desktop.
    theme::set_preference(ctx_, ThemeChoice::Light);
    frame([] {});
    EXPECT_EQ(&theme::of_ctx(ctx_), &theme::light_palette);
    EXPECT_EQ(theme::preference(ctx_), ThemeChoice::Light);

    system_dark = false;
    // An explicit Dark preference wins over the light desktop.
    theme::set_preference(ctx_, ThemeChoice::Dark);
    frame([] {});
    EXPECT_EQ(&theme::of_ctx(ctx_), &theme::dark_palette);
    EXPECT_EQ(window_bg(), theme::dark_palette.bg.u32());
}

TEST_F(HeadlessFrame, StyleAdjustmentsLastUntilTheModeSwitches) {
    frame([] {});
    // A manual style change made between frames.
    ImGui::GetStyle().ScrollbarSize = 21.0f;
    frame([] {});
    frame([] {});
    EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, 21.0f);
    // Switching mode rebuilds the style from the dark palette, dropping the manual scrollbar size;
    // only the red channel of the new background is compared.
    theme::set_preference(ctx_, ThemeChoice::Dark);
    frame([] {});
    EXPECT_NE(ImGui::GetStyle().ScrollbarSize, 21.0f);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, theme::dark_palette.bg.vec4().x);
}

TEST_F(HeadlessFrame, CardFrameUsesTheModeColoursAndWrapsItsContent) {
    // The card is drawn once per mode, and its fill and outline are found by the surface and
    // border colours of that mode's palette.
    for (auto pref : {ThemeChoice::Light, ThemeChoice::Dark}) {
        theme::set_preference(ctx_, pref);
        const theme::Palette& p = theme::palette(pref == ThemeChoice::Dark);
        SCOPED_TRACE(pref == ThemeChoice::Dark ? "dark" : "light");
        ImVec2 content_min, card_min, card_max, after_card;
        float available = 0;
        const ImDrawData* data = frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({600, 400});
            // No window outline: it would share the card outline's colour.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("cards", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            // Content width before the card, which the card must fill exactly.
            available = ImGui::GetContentRegionAvail().x;
            theme::card([&] {
                theme::card_title("Speed");
                content_min = ImGui::GetItemRectMin();
                ImGui::TextUnformatted("Body text");
            });
            // The card is submitted as one item, so the last item rectangle after it is the whole
            // card.
            card_min = ImGui::GetItemRectMin();
            card_max = ImGui::GetItemRectMax();
            after_card = ImGui::GetCursorScreenPos();
            ImGui::End();
        });
        const Box fill = vertices_of(data, p.surface.u32());
        const Box outline = vertices_of(data, p.border.u32());
        ASSERT_GT(fill.vertices, 0);
        ASSERT_GT(outline.vertices, 0);
        // The card spans the whole width and encloses its content with a 12-point margin.
        EXPECT_FLOAT_EQ(card_max.x - card_min.x, available);
        // Anti-aliasing puts the opaque vertices of a filled shape half a pixel inside.
        EXPECT_NEAR(fill.min.x, card_min.x, 1.0f);
        EXPECT_NEAR(fill.max.x, card_max.x, 1.0f);
        EXPECT_NEAR(fill.min.y, card_min.y, 1.0f);
        EXPECT_NEAR(fill.max.y, card_max.y, 1.0f);
        EXPECT_NEAR(outline.min.x, card_min.x, 1.0f);
        EXPECT_NEAR(outline.max.y, card_max.y, 1.0f);
        EXPECT_FLOAT_EQ(content_min.x - card_min.x, 12.0f);
        EXPECT_FLOAT_EQ(content_min.y - card_min.y, 12.0f);
        // The height must exceed both margins plus a further 26 points, which only holds with the
        // body line inside the card.
        EXPECT_GT(card_max.y - card_min.y, 2 * 12.0f + 2 * 13.0f);
        // The cursor moves one item spacing below the card, as after any other item.
        EXPECT_FLOAT_EQ(after_card.y, card_max.y + ImGui::GetStyle().ItemSpacing.y);
    }
}

TEST_F(HeadlessFrame, NestedCardsAndPrimaryButton) {
    const ImDrawData* data = nullptr;
    // A new auto-sized window stays hidden for its first frame while ImGui measures it.
    for (int i = 0; i < 2; ++i) data = frame([&] {
        ImGui::Begin("nested");
        theme::card([&] {
            theme::card([&] { ImGui::TextUnformatted("inner"); });
            // Not clicked, so primary returns false; the requested size is used exactly.
            EXPECT_FALSE(theme::primary("Open file\xE2\x80\xA6", {200, 44}));
            const ImVec2 size = ImGui::GetItemRectSize();
            EXPECT_FLOAT_EQ(size.x, 200.0f);
            EXPECT_FLOAT_EQ(size.y, 44.0f);
        });
        ImGui::End();
    });
    // The orange accent and the fixed hex colour must each appear, and the border colour on at
    // least 2 * 4 vertices for the two nested cards.
    EXPECT_GT(vertices_of(data, theme::light_palette.accent_orange.u32()).vertices, 0);
    EXPECT_GT(vertices_of(data, theme::Color::hex(0xfbf1c7).u32()).vertices, 0);
    EXPECT_GE(vertices_of(data, theme::light_palette.border.u32()).vertices, 2 * 4);
}

TEST_F(HeadlessFrame, SliderTrailingFillReachesTheHandle) {
    struct Case {
        float value;
        float filled_fraction; // of the usable track
    };
    // From the minimum to past the maximum: -12 dB fills nothing, 0 dB half the track, 12 dB all
    // of it, and 30 dB gives the same full fill.
    for (const Case c : {Case{-12.0f, 0.0f}, Case{0.0f, 0.5f}, Case{12.0f, 1.0f}, Case{30.0f, 1.0f}}) {
        SCOPED_TRACE(c.value);
        // A local copy, since the slider writes through the pointer it is given.
        float v = c.value;
        ImVec2 frame_min, frame_max;
        const ImDrawData* data = frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({400, 200});
            ImGui::Begin("slider", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetNextItemWidth(300);
            theme::slider_float("##gain", &v, -12.0f, 12.0f, "%+.1f dB");
            frame_min = ImGui::GetItemRectMin();
            frame_max = ImGui::GetItemRectMax();
            ImGui::End();
        });
        const auto& vis = theme::visuals_of_ctx(ctx_);
        // The trailing fill is drawn in the selection background at 55 % alpha; its left, top and
        // bottom edges match the slider frame.
        const Box fill = vertices_of(data, vis.selection_bg.u32(0.55f));
        ASSERT_GT(fill.vertices, 0);
        EXPECT_NEAR(fill.min.x, frame_min.x, 1.0f);
        EXPECT_NEAR(fill.min.y, frame_min.y, 1.0f);
        EXPECT_NEAR(fill.max.y, frame_max.y, 1.0f);
        const float grab = ImGui::GetStyle().GrabMinSize;
        // The handle centre sits 2 points plus half a grab in from the left, and the usable track
        // is the width minus 4 and one grab; for a 10-point grab at 0 dB that is min.x + 2 + 5 +
        // 0.5 × 286 = min.x + 150, the frame's middle.
        const float handle = frame_min.x + 2 + grab / 2 + c.filled_fraction * (300 - 4 - grab);
        EXPECT_NEAR(fill.max.x, handle, 1.0f);
    }
}

TEST_F(HeadlessFrame, AlignRightEndsAtTheCardsInnerEdge) {
    ImVec2 card_max, button_max, title_max;
    // The values checked are the ones left by the second frame.
    for (int i = 0; i < 2; ++i)
        frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({500, 300});
            ImGui::Begin("right", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::Indent(30); // a group offset that ImGui::SameLine(offset) would add in
            theme::card([&] {
                theme::card_title("Speed");
                title_max = ImGui::GetItemRectMax();
                theme::align_right(60);
                ImGui::Button("Reset", {60, 0});
                button_max = ImGui::GetItemRectMax();
            });
            card_max = ImGui::GetItemRectMax();
            ImGui::End();
        });
    // align_right(60) puts a 60-wide button's right edge on the card's inner edge, 12 points
    // inside the card, despite the indent.
    EXPECT_FLOAT_EQ(button_max.x, card_max.x - 12.0f);
    // Same line as the title.
    EXPECT_LT(button_max.y - 26.0f, title_max.y);
}

TEST_F(HeadlessFrame, ComboListUsesTheMenuMargin) {
    ImGuiWindow* list = nullptr;
    // Frame 0 opens the popup under the ID ImGui derives for a combo's list; later frames keep it
    // open, and list holds the popup window from the last frame that drew it.
    for (int i = 0; i < 3; ++i)
        frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({400, 300});
            ImGui::Begin("combo", nullptr, ImGuiWindowFlags_NoDecoration);
            // What a click on the combo does.
            if (i == 0) ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##theme")));
            if (theme::begin_combo("##theme", "System")) {
                list = ImGui::GetCurrentWindow();
                ImGui::Selectable("System", true);
                ImGui::Selectable("Light");
                ImGui::EndCombo();
            }
            ImGui::End();
        });
    ASSERT_NE(list, nullptr);
    // The list uses menu_margin as its vertical padding while the style outside keeps
    // window_margin, so the change is scoped to the list.
    EXPECT_FLOAT_EQ(list->WindowPadding.y, theme::spacing.menu_margin);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.y, theme::spacing.window_margin);
}

// Returns the first child window whose parent is Help, or null when Help does not exist yet.
ImGuiWindow* help_scroll_area() {
    ImGuiWindow* help = ImGui::FindWindowByName("Help");
    if (!help) return nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->ParentWindow == help && (w->Flags & ImGuiWindowFlags_ChildWindow)) return w;
    return nullptr;
}

TEST_F(HeadlessFrame, HelpWindowRendersInBothModesAndScrollsItsContent) {
    for (auto pref : {ThemeChoice::Light, ThemeChoice::Dark}) {
        theme::set_preference(ctx_, pref);
        bool open = true;
        const ImDrawData* data = nullptr;
        // Four frames let the window settle its size and scroll range before it is measured.
        for (int i = 0; i < 4; ++i) data = frame([&] { help::window(open, "0.1.3"); });
        EXPECT_TRUE(open);
        ASSERT_NE(data, nullptr);
        // More than 1000 vertices shows the help text was drawn, not just an empty window.
        EXPECT_GT(data->TotalVtxCount, 1000);
        ImGuiWindow* help = ImGui::FindWindowByName("Help");
        ASSERT_NE(help, nullptr);
        EXPECT_FLOAT_EQ(help->Size.x, help::window_width);
        ImGuiWindow* scroll = help_scroll_area();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FLOAT_EQ(scroll->Size.y, help::max_scroll_height);
        EXPECT_GT(scroll->ScrollMax.y, 0.0f) << "the help text is taller than the scroll area";
        // The window stays under the scroll height plus 120 points, so long text scrolls instead
        // of stretching the window.
        EXPECT_LT(help->Size.y, help::max_scroll_height + 120.0f);
    }
}

TEST_F(HeadlessFrame, CloseButtonClearsTheFlagAndReopeningKeepsTheScroll) {
    bool open = true;
    for (int i = 0; i < 3; ++i) frame([&] { help::window(open, "0.1.3"); });
    ImGuiWindow* help = ImGui::FindWindowByName("Help");
    ImGuiWindow* scroll = help_scroll_area();
    ASSERT_NE(help, nullptr);
    ASSERT_NE(scroll, nullptr);

    // Scroll the text with the wheel.
    ImGuiIO& io = ImGui::GetIO();
    // The pointer rests over the scroll area for one frame so it is hovered before the wheel
    // turns.
    io.MousePos = {scroll->Pos.x + 100, scroll->Pos.y + 100};
    frame([&] { help::window(open, "0.1.3"); });
    // A negative wheel value scrolls the text down.
    io.MouseWheel = -5.0f;
    frame([&] { help::window(open, "0.1.3"); });
    io.MouseWheel = 0.0f;
    frame([&] { help::window(open, "0.1.3"); });
    const float scrolled = scroll->Scroll.y;
    EXPECT_GT(scrolled, 0.0f);

    // Click the close button in the title bar's right end.
    const ImGuiStyle& st = ImGui::GetStyle();
    // The title bar height minus its padding is the font size, and the close button is a square of
    // that size at the bar's right end; the point aimed at is its centre.
    const float font = help->TitleBarHeight() - 2 * st.FramePadding.y;
    io.MousePos = {help->Pos.x + help->Size.x - st.FramePadding.x - font / 2,
                   help->Pos.y + st.FramePadding.y + font / 2};
    frame([&] { help::window(open, "0.1.3"); });
    // Press and release happen on separate frames; open is cleared once the release frame has run.
    io.MouseDown[0] = true;
    frame([&] { help::window(open, "0.1.3"); });
    io.MouseDown[0] = false;
    frame([&] { help::window(open, "0.1.3"); });
    EXPECT_FALSE(open);

    // Moving the pointer away and drawing more frames must not reopen the window.
    io.MousePos = {-1, -1};
    for (int i = 0; i < 3; ++i) frame([&] { help::window(open, "0.1.3"); });
    EXPECT_FALSE(open);
    // Reopening the same named window brings back its child's state, so the scroll offset is the
    // one left before closing.
    open = true;
    for (int i = 0; i < 2; ++i) frame([&] { help::window(open, "0.1.3"); });
    EXPECT_TRUE(open);
    EXPECT_FLOAT_EQ(help_scroll_area()->Scroll.y, scrolled);
}

TEST(ThemeLifetime, DestroyingTheContextForgetsItsTheme) {
    // A context on its own atlas, apart from the shared one.
    ImGuiContext* ctx = ImGui::CreateContext();
    theme::install(ctx);
    theme::set_preference(ctx, ThemeChoice::Dark);
    EXPECT_TRUE(theme::dark_in_use(ctx));
    ImGui::DestroyContext(ctx);
    // Only the address is compared; the context is gone.
    EXPECT_FALSE(theme::dark_in_use(ctx));
    // A destroyed context is answered with the light palette.
    EXPECT_EQ(&theme::of_ctx(ctx), &theme::light_palette);
}

// Whether a frame drew the glyph of `c` from `font`.
bool draws_glyph(const ImDrawData* data, const ImFont* font, ImWchar c) {
    // Returns false when the font lacks the glyph; otherwise a vertex at the glyph's top-left UV
    // means it was drawn from this font, since glyph quads copy those coordinates.
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    if (!g) return false;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.uv.x == g->U0 && v.uv.y == g->V0) return true;
    return false;
}

// Contexts on one atlas: the first install rasterises the theme's fonts, later ones draw with
// them as they are; another scale, or fonts that are not the theme's, make the atlas again.
TEST(SharedAtlas, LaterContextsDrawWithTheFontsTheFirstRasterised) {
    // A local atlas holding ImGui's default font; both contexts below use it and are destroyed
    // before it goes out of scope.
    ImFontAtlas atlas;
    atlas.AddFontDefault();
    ImGuiContext* first = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(first);
    theme::install(first);
    // Installing into an atlas that holds other fonts leaves exactly the theme's fonts.
    ASSERT_EQ(atlas.Fonts.Size, static_cast<int>(theme::atlas_fonts().size()))
        << "the fonts already there are replaced";
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Builds the atlas and keeps its pixel buffer, to tell later whether it was rasterised again.
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    ImFont* const body = theme::font(theme::TextStyle::Body);
    ImFont* const heading = theme::font(theme::TextStyle::Heading);

    ImGuiContext* second = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(second);
    // A second install on the already themed atlas reuses it: same pixel buffer, same font
    // pointers, and the body font as default.
    theme::install(second);
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_EQ(atlas.TexPixelsAlpha8, pixels) << "rasterised again";
    EXPECT_EQ(theme::font(theme::TextStyle::Body), body);
    EXPECT_EQ(theme::font(theme::TextStyle::Heading), heading);
    EXPECT_EQ(ImGui::GetIO().FontDefault, body);

    ImGui::GetIO().DisplaySize = {400.0f, 300.0f};
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({300, 200});
    ImGui::Begin("shared");
    ImGui::TextUnformatted("Q");
    {
        // Heading font until the end of this block.
        theme::FontScope h1(theme::TextStyle::Heading);
        ImGui::TextUnformatted("W");
    }
    ImGui::End();
    ImGui::Render();
    // Each letter was drawn from the font its style selects, on the atlas the first context built.
    EXPECT_TRUE(draws_glyph(ImGui::GetDrawData(), body, 'Q'));
    EXPECT_TRUE(draws_glyph(ImGui::GetDrawData(), heading, 'W'));
    // Destroying the first context leaves the atlas in use by the second.
    ImGui::DestroyContext(first);

    // Installing at scale 2 rebuilds the atlas, with body text at the rounded doubled size.
    theme::install(second, 2.0f);
    // Other sizes are rasterised at once: the drawn symbols go into the new pixels.
    EXPECT_TRUE(atlas.IsBuilt());
    const ImFont* big = theme::font(theme::TextStyle::Body);
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    EXPECT_EQ(big->FontSize, std::round(theme::text_style(theme::TextStyle::Body).size * 2.0f));
    // A repeat install at the same scale leaves the pixel buffer as it is.
    theme::install(second, 2.0f);
    EXPECT_EQ(atlas.TexPixelsAlpha8, pixels);
    ImGui::DestroyContext(second);
}

} // namespace
} // namespace pel::ui
