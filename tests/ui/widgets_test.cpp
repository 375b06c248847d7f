// The shared widgets in headless frames: ImGui needs only a display size and a built atlas.
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>

namespace pel::ui {
namespace {

class Widgets : public ::testing::Test {
protected:
    // Builds a fresh context for each test with the theme installed. IniFilename is null, so no
    // window settings are read from or written to disk. NewFrame asserts that the display size is
    // set, that DeltaTime is positive and that the font atlas is built. Asking for the alpha8
    // texture data builds the atlas, since no renderer backend is here to do it. The assertion
    // stops the test if building failed.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx_);
        theme::install(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {800.0f, 600.0f};
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        ASSERT_TRUE(io.Fonts->IsBuilt());
    }
    // Every test starts from a new context, so hover, tooltip and click state never carries over
    // from one test to the next.
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // One frame with `draw` inside a plain window at the top left.
    const ImDrawData* frame(const std::function<void()>& draw) {
        // NewFrame through Render is one whole frame. The returned draw data belongs to the
        // context and only holds until the next NewFrame, so callers read it before calling frame
        // again.
        ImGui::NewFrame();
        // The same position and size every frame keep item rectangles stable, which the hover
        // tests rely on when they aim the mouse at a rectangle measured in an earlier frame.
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 400});
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
        return ImGui::GetDrawData();
    }

    // Created in SetUp and destroyed in TearDown.
    ImGuiContext* ctx_ = nullptr;
};

// Vertices drawn in `colour`, and their bounds.
struct Drawn {
    int vertices = 0;
    // Starts far below any real coordinate, so the first matching vertex sets it; with no match it
    // stays at this value.
    float max_y = -1e9f;
};
// Counts only exact matches of the packed colour. Vertices whose alpha differs, such as
// anti-aliased fringes, are not counted, and neither are vertices in a different colour.
Drawn drawn_in(const ImDrawData* d, ImU32 colour) {
    Drawn out;
    for (int i = 0; i < d->CmdListsCount; ++i)
        for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
            if (v.col == colour) {
                ++out.vertices;
                out.max_y = std::max(out.max_y, v.pos.y);
            }
    return out;
}

TEST_F(Widgets, MiddleEllipsisKeepsBothEndsWithinTheWidthAndWholeCharacters) {
    // The three-byte UTF-8 sequence the function is expected to insert.
    const std::string ellipsis = "\xE2\x80\xA6";
    // "é" and "ü" are two bytes each, so a cut by bytes would split them.
    const std::string name = "Ça fait déjà über-long — live at the Olympia, take 12 (remaster).flac";
    // CalcTextSize needs the current font, which is only set during a frame, so every measurement
    // and check runs inside one.
    frame([&] {
        const float whole = ImGui::CalcTextSize(name.c_str()).x;
        // The widths run from exactly fitting, through the smallest possible cut (whole - 1), down
        // to 1, which leaves no room even for the ellipsis.
        const struct {
            const char* name;
            float width;
        } cases[] = {
            {"fits", whole}, {"a bit short", whole - 1}, {"half", whole / 2},
            {"a few characters", 40}, {"nothing but the ellipsis", 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string shown = widgets::middle_ellipsis(name, c.width);
            // A width that fits returns the name unchanged, with no ellipsis.
            if (c.width >= whole) {
                EXPECT_EQ(shown, name);
                continue;
            }
            const auto at = shown.find(ellipsis);
            ASSERT_NE(at, std::string::npos);
            const std::string head = shown.substr(0, at), tail = shown.substr(at + ellipsis.size());
            // rfind with position 0 only matches at the start, so this is a prefix test.
            EXPECT_EQ(name.rfind(head, 0), 0u) << "the beginning is kept";
            EXPECT_TRUE(name.size() >= tail.size() &&
                        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                << "the end is kept";
            // Neither cut lands inside a character.
            EXPECT_NE(static_cast<unsigned char>(name[head.size()]) & 0xC0, 0x80);
            // name[head.size()] is the first byte dropped after the head. A byte whose top two
            // bits are 10 is a UTF-8 continuation byte, so neither it nor the tail's first byte
            // may be one. The guard skips the tail check when nothing of the end is kept.
            if (!tail.empty())
                EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80);
            // At width 1 not even the ellipsis fits, yet the result is the ellipsis alone. So only
            // the wider cases check the measured width and the balance.
            if (c.width > 1) {
                EXPECT_LE(ImGui::CalcTextSize(shown.c_str()).x, c.width);
                // Counted in bytes, the tail may be at most one longer than the head. For example,
                // a head of 10 allows a tail of 11 but fails a tail of 12.
                EXPECT_GE(head.size() + 1, tail.size()) << "balanced, the extra one in front";
            } else {
                EXPECT_EQ(shown, ellipsis);
            }
        }
        // ".flac" is the name's last five bytes, so it survives whenever the kept tail is at least
        // that long.
        EXPECT_EQ(widgets::middle_ellipsis(name, whole / 2).find(".flac") != std::string::npos,
                  true)
            << "a file name keeps its extension";
    });
}

TEST_F(Widgets, TooltipOfADisabledButtonInALargeFontIsBodyText) {
    const char* tip = "Stop and reset";
    ImVec2 button_centre{};
    auto draw = [&] {
        // Declared first in the lambda, so the button and the tooltip call both run while the
        // large font is in effect.
        theme::FontScope large(theme::Family::Proportional, 18.0f);
        ImGui::BeginDisabled();
        ImGui::Button("\xE2\x8F\xB9");
        ImGui::EndDisabled();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        button_centre = {(a.x + b.x) / 2, (a.y + b.y) / 2};
        // Called right after EndDisabled, so the tooltip belongs to the disabled button as the
        // last item.
        widgets::tooltip(tip);
    };
    frame(draw);
    EXPECT_EQ(ImGui::FindWindowByName("##Tooltip_00"), nullptr) << "no tooltip before hovering";

    // Set only after the first frame, because button_centre is measured while that frame is drawn.
    ImGui::GetIO().MousePos = button_centre;
    frame(draw);
    frame(draw);
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(w, nullptr) << "a disabled button still explains itself";
    // A window found by name can be left over from an earlier frame; Active means it was submitted
    // in the last frame.
    EXPECT_TRUE(w->Active);
    // The tooltip is sized to its text in the body font, not in the button's font.
    ImGui::NewFrame();
    // A bare NewFrame/EndFrame pair gives CalcTextSize a current font without submitting any
    // window, so the tooltip's recorded content size is left as it was.
    float body_width = 0.0f, large_width = 0.0f;
    {
        theme::FontScope body(theme::TextStyle::Body);
        body_width = ImGui::CalcTextSize(tip).x;
    }
    {
        theme::FontScope large(theme::Family::Proportional, 18.0f);
        large_width = ImGui::CalcTextSize(tip).x;
    }
    ImGui::EndFrame();
    // The two widths must differ clearly, or the near match below could not tell which font the
    // tooltip used.
    ASSERT_GT(large_width - body_width, 4.0f);
    EXPECT_NEAR(w->ContentSize.x, body_width, 1.0f); // ImGui floors content sizes

    // Far outside both the 600x400 window and the button.
    ImGui::GetIO().MousePos = {700, 500};
    frame(draw);
    w = ImGui::FindWindowByName("##Tooltip_00");
    // A missing window and an inactive one both count as gone.
    EXPECT_FALSE(w && w->Active) << "the tooltip goes with the pointer";
}

TEST_F(Widgets, LinkIsBlueUnderlinedUnderThePointerAndReportsOneClick) {
    // The link colour, packed the same way as vertex colours, so drawn_in can match it exactly.
    const ImU32 blue = theme::of_ctx(ctx_).blue.u32();
    ImVec2 at{};
    ImVec2 size{};
    bool first = false, second = false;
    auto draw = [&] {
        at = ImGui::GetCursorScreenPos();
        first = widgets::link("Etude.mp3", "recent0");
        size = ImGui::GetItemRectSize();
        // The same text under another id is a separate link.
        second = widgets::link("Etude.mp3", "recent1");
    };
    ImGuiIO& io = ImGui::GetIO();
    // The mouse starts at ImGui's invalid position, so nothing is hovered in this frame.
    Drawn resting = drawn_in(frame(draw), blue);
    EXPECT_GT(resting.vertices, 0) << "the text is in the link colour";
    EXPECT_FALSE(first || second);

    io.MousePos = {at.x + size.x / 2, at.y + size.y / 2};
    Drawn hovered = drawn_in(frame(draw), blue);
    // The underline is drawn in the same colour, so hovering can only add matching vertices.
    EXPECT_GT(hovered.vertices, resting.vertices) << "an underline under the pointer";
    // The half-point tolerance lets the line sit slightly above the item's bottom edge.
    EXPECT_GE(hovered.max_y, at.y + size.y - 0.5f) << "the underline sits below the text";

    // This frame has the button held down; the next frame has it released.
    io.MouseDown[0] = true;
    frame(draw);
    EXPECT_FALSE(first) << "a link acts on release";
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_TRUE(first);
    // The second link lies below the pointer's row, so it is never hovered or clicked.
    EXPECT_FALSE(second);
    // A further frame with no input must not report the same click again.
    frame(draw);
    EXPECT_FALSE(first) << "one click, one report";
}

TEST_F(Widgets, VerticalSeparatorKeepsBothItemsOnOneRowWithALineBetween) {
    ImRect left, right;
    const ImDrawData* d = frame([&] {
        ImGui::Button("left");
        left = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        widgets::vertical_separator();
        ImGui::Button("right");
        right = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    });
    // Equal tops show that the separator kept both buttons on one line.
    EXPECT_EQ(right.Min.y, left.Min.y);
    EXPECT_GE(right.Min.x - left.Max.x, 12.0f) << "6 points clear on each side";
    // GetColorU32 applies the style's alpha, which is what the separator's vertices carry.
    const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
    bool between = false;
    // Any vertex in the separator colour lying strictly between the two buttons counts.
    for (int i = 0; i < d->CmdListsCount; ++i)
        for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
            between = between || (v.col == line && v.pos.x > left.Max.x && v.pos.x < right.Min.x);
    EXPECT_TRUE(between);
}

} // namespace
} // namespace pel::ui
