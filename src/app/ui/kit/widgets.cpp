/*
 * Small ImGui widgets for the panels: a vertical divider, wrapped error text, tooltips that can be
 * silenced for a scope, a spinning arc, a text link, and labels that shorten long text in the
 * middle. Colours come from the theme of the current context. Tooltips switch to the body font, so
 * they read as ordinary text even over items drawn in a larger font. Text widths are measured with
 * the font current at the call, which is the font the caller will draw with.
 */
#include <pel/ui/kit/widgets.hpp>

#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace pel::ui::widgets {

void vertical_separator() {
    // Leaves 6 points of space on each side of the divider.
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, 6.0f);
}

void error_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          theme::visuals_of_ctx(ImGui::GetCurrentContext()).error_text.vec4());
    // A negative wrap position means none is pushed; only then is one pushed, and 0 wraps at the
    // window's content edge.
    const bool wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos < 0.0f;
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

namespace {
bool tooltips_quiet = false; // ui thread only
} // namespace

// Scopes nest: once an outer scope is quiet, an inner QuietTooltips(false) stays quiet. The
// destructor restores the value seen at construction, so the scopes must end in reverse order.
QuietTooltips::QuietTooltips(bool quiet) : previous_(tooltips_quiet) {
    tooltips_quiet = tooltips_quiet || quiet;
}

QuietTooltips::~QuietTooltips() { tooltips_quiet = previous_; }

void tooltip(const char* text) {
    if (tooltips_quiet) return;
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    // Icon buttons draw their glyph in a larger font; the tip is ordinary text.
    theme::FontScope body(theme::TextStyle::Body);
    ImGui::SetTooltip("%s", text);
}

void spinner(float radius) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float h = ImGui::GetFrameHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves the circle's width plus 2 and a full frame height, so the arc is centred vertically
    // on the line.
    ImGui::Dummy({radius * 2 + 2, h});
    const ImVec2 c{pos.x + radius + 1, pos.y + h / 2};
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    // A three-quarter arc whose start turns at 6 radians per second.
    w->DrawList->PathArcTo(c, radius, t, t + IM_PI * 1.5f, 24);
    w->DrawList->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

bool link(std::string_view text, const char* id) {
    const theme::Palette& p = theme::of_ctx();
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(id);
    // The invisible button takes the clicks; the text is then drawn over the spot where the cursor
    // stood before the button.
    const bool clicked = ImGui::InvisibleButton("link", size);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(pos, p.blue.u32(), begin, end);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        dl->AddLine({pos.x, pos.y + size.y}, {pos.x + size.x, pos.y + size.y}, p.blue.u32());
    }
    return clicked;
}

std::string middle_ellipsis(std::string_view text, float max_width) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (ImGui::CalcTextSize(begin, end).x <= max_width) return std::string(text);
    // Byte offsets of the code points, so a cut never splits one.
    std::vector<std::size_t> starts;
    for (const char* s = begin; s < end;) {
        starts.push_back(static_cast<std::size_t>(s - begin));
        unsigned c = 0;
        const int n = ImTextCharFromUtf8(&c, s, end);
        // A byte that does not decode still advances by one, so the loop always ends.
        s += n > 0 ? n : 1;
    }
    const std::size_t count = starts.size();
    auto cut = [&](std::size_t keep) {
        // The odd character goes to the head: keeping 5 gives 3 before the ellipsis and 2 after
        // it.
        const std::size_t head = (keep + 1) / 2, tail = keep / 2;
        std::string out(text.substr(0, head < count ? starts[head] : text.size()));
        out += "\xE2\x80\xA6";
        if (tail > 0) out += text.substr(starts[count - tail]);
        return out;
    };
    // The most characters that still fit; the ellipsis alone when none do.
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        // Rounding up lets `lo = mid` make progress; lo = 0 leaves the ellipsis alone.
        const std::size_t mid = (lo + hi + 1) / 2;
        const std::string candidate = cut(mid);
        if (ImGui::CalcTextSize(candidate.c_str()).x <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return cut(lo);
}

void fitted_label(std::string_view text, float max_width) {
    const std::string shown = middle_ellipsis(text, max_width);
    ImGui::TextUnformatted(shown.c_str());
    // Only a shortened label gets a tooltip, which shows the full text in the body font.
    if (shown.size() != text.size() && ImGui::IsItemHovered()) {
        theme::FontScope body(theme::TextStyle::Body);
        ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
    }
}

} // namespace pel::ui::widgets
