// [SECTION] Per-context theme state
// [SECTION] Fonts
// [SECTION] Style and visuals
// [SECTION] Preference
// [SECTION] Install
// [SECTION] Drawing helpers

#include <pel/ui/theme.hpp>

#include <pel/ui/fonts.hpp>
#include <pel/ui/system_appearance.hpp>

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pel::ui::theme {

// [SECTION] Per-context theme state

namespace {

struct State {
    ImGuiContext* ctx = nullptr;
    ImGuiStyle light_style;
    ImGuiStyle dark_style;
    Visuals light_visuals;
    Visuals dark_visuals;
    Preference preference = Preference::System;
    std::function<bool()> system_dark;
    std::unique_ptr<SystemAppearance> desktop; // set by follow_system
    bool dark = false;
    bool applied = false; // the style of `dark` is in the context
    std::vector<std::pair<FontSpec, ImFont*>> fonts;
};

// One entry per ImGui context the theme is installed on; ui thread only.
std::vector<std::unique_ptr<State>>& states() {
    static std::vector<std::unique_ptr<State>> all;
    return all;
}

State* find_state(ImGuiContext* ctx) {
    for (auto& s : states())
        if (s->ctx == ctx) return s.get();
    return nullptr;
}

void drop_state(ImGuiContext* ctx) {
    auto& all = states();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& s) { return s->ctx == ctx; }),
              all.end());
}

// Picks the style for the frame about to start; this is how a preference change, or the desktop
// switching between light and dark, shows up without a restart.
// The style is copied in only on a switch, so adjustments made to the context's style in between
// (HiDPI scaling, say) survive.
void choose_style(State& s) {
    const bool system_dark = s.system_dark ? s.system_dark() : false;
    const bool dark = dark_in_effect(s.preference, system_dark);
    if (s.applied && dark == s.dark) return;
    s.dark = dark;
    s.applied = true;
    s.ctx->Style = s.dark ? s.dark_style : s.light_style;
}

void on_new_frame(ImGuiContext*, ImGuiContextHook* hook) {
    choose_style(*static_cast<State*>(hook->UserData));
}

void on_shutdown(ImGuiContext* ctx, ImGuiContextHook*) { drop_state(ctx); }

} // namespace

// [SECTION] Fonts

namespace {

constexpr std::array<FontSpec, 12> atlas_font_table{{
    {Family::Proportional, 11.0f},
    {Family::Proportional, 13.5f},
    {Family::Proportional, 16.0f},
    {Family::Proportional, 18.0f},
    {Family::Semibold, 13.0f},
    {Family::Semibold, 13.5f},
    {Family::Semibold, 14.0f},
    {Family::Semibold, 15.0f},
    {Family::Semibold, 18.0f},
    {Family::Semibold, 30.0f},
    {Family::Monospace, 13.0f},
    {Family::Monospace, 17.0f},
}};

// Latin, punctuation, arrows, maths, the media-control symbols (Miscellaneous Technical), geometric
// shapes (play), the gear and check marks. ImGui only rasterises code points listed here, once per
// atlas size, so the list stays short.
const ImWchar glyph_ranges[] = {
    0x0020, 0x024F, // Basic Latin, Latin-1, Latin Extended-A and -B
    0x2000, 0x206F, // General Punctuation
    0x2070, 0x209F, // superscripts and subscripts
    0x20AC, 0x20AC, // euro sign
    0x2190, 0x21FF, // Arrows
    0x2200, 0x22FF, // Mathematical Operators
    0x2300, 0x23FF, // Miscellaneous Technical
    0x25A0, 0x25FF, // Geometric Shapes
    0x2690, 0x269F, // gear and its neighbours
    0x2713, 0x2718, // check marks and crosses
    0xFFFD, 0xFFFD, // replacement character
    0,
};

std::vector<std::string_view> family_fonts(Family f) {
    switch (f) {
    case Family::Proportional: return fonts::proportional_family();
    case Family::Monospace: return fonts::monospace_family();
    case Family::Semibold: return fonts::semibold_family();
    }
    return fonts::proportional_family();
}

// Height of ascender plus descender per em. ImGui's FreeType builder sizes a font by that height,
// so fonts with tall line metrics (the symbol fonts) would come out with a small em; merged fonts
// are sized to share the em of the family's first font instead.
float height_per_em(const fonts::EmbeddedFont& f) {
    static std::vector<std::pair<std::string_view, float>> cache;
    for (const auto& [name, value] : cache)
        if (name == f.name) return value;
    float value = 1.0f;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, f.data.data(), static_cast<FT_Long>(f.data.size()), 0,
                               &face) == 0) {
            if (face->units_per_EM > 0 && face->ascender - face->descender > 0)
                value = static_cast<float>(face->ascender - face->descender) /
                        static_cast<float>(face->units_per_EM);
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
    }
    cache.emplace_back(f.name, value);
    return value;
}

// The fonts of one family at one size as the atlas takes them: the first font sized by the
// text size, the rest merged into it at the same em.
void add_family_configs(std::vector<ImFontConfig>& out, Family family, float size,
                        float pixels_per_point) {
    bool first = true;
    float em_pixels = 0.0f;
    for (auto name : family_fonts(family)) {
        const fonts::EmbeddedFont* f = fonts::find(name);
        if (!f) continue;
        // The rasteriser takes whole pixel heights; whole line heights also keep every line of
        // wrapped text on the pixel grid.
        float pixels = std::round(size * pixels_per_point);
        if (first)
            em_pixels = pixels / height_per_em(*f);
        else
            pixels = std::max(1.0f, std::round(em_pixels * height_per_em(*f)));
        ImFontConfig cfg;
        cfg.FontData = const_cast<unsigned char*>(f->data.data());
        cfg.FontDataSize = static_cast<int>(f->data.size());
        cfg.FontDataOwnedByAtlas = false; // the bytes live in the program image
        cfg.SizePixels = pixels;
        cfg.GlyphRanges = glyph_ranges;
        cfg.MergeMode = !first;
        cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
        std::snprintf(cfg.Name, sizeof cfg.Name, "%.*s %.1f", static_cast<int>(name.size()),
                      name.data(), static_cast<double>(size));
        out.push_back(cfg);
        first = false;
    }
}

std::vector<ImFontConfig> atlas_configs(float pixels_per_point) {
    std::vector<ImFontConfig> configs;
    for (const FontSpec& spec : atlas_font_table)
        add_family_configs(configs, spec.family, spec.size, pixels_per_point);
    return configs;
}

// An atlas shared by several contexts (ImGui::CreateContext(atlas)) holds these fonts from the
// first install on; rasterising is most of an install's cost, so it is kept as it is.
bool holds(const ImFontAtlas& atlas, const std::vector<ImFontConfig>& configs) {
    if (atlas.ConfigData.Size != static_cast<int>(configs.size())) return false;
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        const ImFontConfig& have = atlas.ConfigData[i];
        const ImFontConfig& want = configs[static_cast<std::size_t>(i)];
        // The atlas may keep a copy of the font bytes; the name and size say which font it is.
        if (std::strcmp(have.Name, want.Name) != 0 || have.FontDataSize != want.FontDataSize ||
            have.SizePixels != want.SizePixels ||
            have.MergeMode != want.MergeMode || have.GlyphRanges != want.GlyphRanges ||
            have.FontBuilderFlags != want.FontBuilderFlags)
            return false;
    }
    return atlas.FontBuilderIO == ImGuiFreeType::GetBuilderForFreeType();
}

} // namespace

std::span<const FontSpec> atlas_fonts() { return atlas_font_table; }

ImFont* font(Family family, float size) {
    State* s = find_state(ImGui::GetCurrentContext());
    if (!s) return nullptr; // ImGui::PushFont(nullptr) falls back to the default font
    ImFont* best = nullptr;
    float best_distance = 0.0f;
    for (const auto& [spec, f] : s->fonts) {
        if (spec.family != family) continue;
        const float d = std::fabs(spec.size - size);
        if (!best || d < best_distance) {
            best = f;
            best_distance = d;
        }
    }
    return best;
}

ImFont* font(TextStyle style) {
    const TextStyleSpec spec = text_style(style);
    return font(spec.family, spec.size);
}

// [SECTION] Style and visuals

void style(ImGuiStyle& st) {
    st.ItemSpacing = spacing.item_spacing;
    // Body text plus padding reaches the minimum widget height; horizontal padding as buttons.
    const float body = std::round(text_style(TextStyle::Body).size); // rasterised height
    st.FramePadding = {spacing.button_padding.x,
                       std::max(spacing.button_padding.y, (spacing.interact_size.y - body) / 2)};
    st.WindowPadding = {spacing.window_margin, spacing.window_margin};
}

namespace {

Color mix(Color a, Color b, float t) {
    auto ch = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)};
}

} // namespace

Visuals visuals(const Palette& p, bool dark) {
    Visuals v;
    v.dark = dark;
    v.noninteractive = {p.bg, p.bg, 1.0f, p.border, 1.0f, p.text, 6.0f};
    v.inactive = {p.control, p.control, 1.0f, p.border, 1.0f, p.text, 6.0f};
    v.hovered = {p.control_hover, p.control_hover, 1.0f, p.border_strong, 1.5f, p.text_strong, 6.0f};
    v.active = {p.control_active, p.control_active, 1.0f, p.border_strong, 1.5f, p.text_strong, 6.0f};
    v.open = {p.control_hover, p.control_hover, 1.0f, p.border_strong, 1.0f, p.text_strong, 6.0f};
    v.selection_bg = p.accent_blue;
    v.selection_stroke_width = 1.0f;
    v.selection_stroke = Color::hex(0xfbf1c7);
    v.hyperlink = p.blue;
    v.warn_text = p.yellow;
    v.error_text = p.red;
    v.faint_bg = p.surface;
    v.code_bg = p.surface;
    v.extreme_bg = p.sunken;
    v.window_fill = p.bg;
    v.panel_fill = p.bg;
    v.window_stroke_width = 1.0f;
    v.window_stroke = p.border_strong;
    v.window_rounding = 10.0f;
    v.menu_rounding = 8.0f;
    v.text_cursor = p.orange;
    v.slider_trailing_fill = true;
    v.strong_text = p.text_strong;
    v.weak_text = mix(p.text, p.bg, 0.5f);
    return v;
}

void apply(const Visuals& v, ImGuiStyle& st) {
    const Palette& p = palette(v.dark);
    ImVec4* c = st.Colors;
    const ImVec4 clear{0, 0, 0, 0};

    c[ImGuiCol_Text] = v.noninteractive.text.vec4();
    c[ImGuiCol_TextDisabled] = v.weak_text.vec4();
    c[ImGuiCol_WindowBg] = v.window_fill.vec4();
    c[ImGuiCol_ChildBg] = clear;
    c[ImGuiCol_PopupBg] = v.window_fill.vec4();
    c[ImGuiCol_Border] = v.inactive.outline.vec4();
    c[ImGuiCol_BorderShadow] = clear;
    // ImGui's frames are text entries, check boxes and slider tracks: the sunken areas.
    c[ImGuiCol_FrameBg] = v.extreme_bg.vec4();
    c[ImGuiCol_FrameBgHovered] = v.hovered.bg_fill.vec4();
    c[ImGuiCol_FrameBgActive] = v.active.bg_fill.vec4();
    c[ImGuiCol_TitleBg] = v.faint_bg.vec4();
    c[ImGuiCol_TitleBgActive] = v.faint_bg.vec4();
    c[ImGuiCol_TitleBgCollapsed] = v.faint_bg.vec4();
    c[ImGuiCol_MenuBarBg] = v.faint_bg.vec4();
    c[ImGuiCol_ScrollbarBg] = clear;
    c[ImGuiCol_ScrollbarGrab] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_ScrollbarGrabHovered] = v.hovered.bg_fill.vec4();
    c[ImGuiCol_ScrollbarGrabActive] = v.active.bg_fill.vec4();
    c[ImGuiCol_CheckMark] = v.strong_text.vec4();
    c[ImGuiCol_SliderGrab] = v.active.bg_fill.vec4();
    c[ImGuiCol_SliderGrabActive] = v.active.outline.vec4();
    c[ImGuiCol_Button] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_ButtonHovered] = v.hovered.bg_fill.vec4();
    c[ImGuiCol_ButtonActive] = v.active.bg_fill.vec4();
    c[ImGuiCol_Header] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_HeaderHovered] = v.open.bg_fill.vec4();
    c[ImGuiCol_HeaderActive] = v.active.bg_fill.vec4();
    c[ImGuiCol_Separator] = v.noninteractive.outline.vec4();
    c[ImGuiCol_SeparatorHovered] = v.hovered.outline.vec4();
    c[ImGuiCol_SeparatorActive] = v.active.outline.vec4();
    c[ImGuiCol_ResizeGrip] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_ResizeGripHovered] = v.hovered.bg_fill.vec4();
    c[ImGuiCol_ResizeGripActive] = v.active.bg_fill.vec4();
    c[ImGuiCol_Tab] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_TabHovered] = v.hovered.bg_fill.vec4();
    c[ImGuiCol_TabActive] = v.active.bg_fill.vec4();
    c[ImGuiCol_TabUnfocused] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_TabUnfocusedActive] = v.open.bg_fill.vec4();
    c[ImGuiCol_PlotLines] = p.accent_blue.vec4();
    c[ImGuiCol_PlotLinesHovered] = p.blue.vec4();
    c[ImGuiCol_PlotHistogram] = p.accent_orange.vec4();
    c[ImGuiCol_PlotHistogramHovered] = p.orange.vec4();
    c[ImGuiCol_TableHeaderBg] = v.inactive.bg_fill.vec4();
    c[ImGuiCol_TableBorderStrong] = v.window_stroke.vec4();
    c[ImGuiCol_TableBorderLight] = v.noninteractive.outline.vec4();
    c[ImGuiCol_TableRowBg] = clear;
    c[ImGuiCol_TableRowBgAlt] = v.faint_bg.vec4();
    c[ImGuiCol_TextSelectedBg] = v.selection_bg.vec4();
    c[ImGuiCol_DragDropTarget] = p.accent_orange.vec4();
    c[ImGuiCol_NavHighlight] = v.selection_bg.vec4();
    c[ImGuiCol_NavWindowingHighlight] = v.selection_bg.vec4();
    c[ImGuiCol_NavWindowingDimBg] = {0, 0, 0, 0.35f};
    c[ImGuiCol_ModalWindowDimBg] = {0, 0, 0, 0.35f};

    st.WindowRounding = v.window_rounding;
    st.PopupRounding = v.menu_rounding;
    st.ChildRounding = 8.0f;
    st.FrameRounding = v.inactive.rounding;
    st.GrabRounding = v.inactive.rounding;
    st.TabRounding = v.inactive.rounding;
    st.WindowBorderSize = v.window_stroke_width;
    st.PopupBorderSize = v.window_stroke_width;
    st.ChildBorderSize = v.noninteractive.outline_width;
    st.FrameBorderSize = v.inactive.outline_width;
}

// [SECTION] Preference

Preference parse_preference(std::string_view stored) {
    if (stored == "dark") return Preference::Dark;
    if (stored == "light") return Preference::Light;
    return Preference::System;
}

std::string_view preference_key(Preference p) {
    switch (p) {
    case Preference::System: return "system";
    case Preference::Light: return "light";
    case Preference::Dark: return "dark";
    }
    return "system";
}

void set_preference(ImGuiContext* ctx, Preference p) {
    if (State* s = find_state(ctx)) {
        s->preference = p;
        choose_style(*s);
    }
}

Preference preference(ImGuiContext* ctx) {
    const State* s = find_state(ctx);
    return s ? s->preference : Preference::System;
}

void set_system_dark_source(ImGuiContext* ctx, std::function<bool()> source) {
    if (State* s = find_state(ctx)) {
        s->system_dark = std::move(source);
        s->desktop.reset();
        choose_style(*s);
    }
}

void follow_system(ImGuiContext* ctx, std::function<void()> on_change) {
    State* s = find_state(ctx);
    if (!s) return;
    s->system_dark = nullptr;
    s->desktop = SystemAppearance::start(std::move(on_change));
    SystemAppearance* desktop = s->desktop.get();
    s->system_dark = [desktop] { return desktop->dark(); };
    // Give the portal a moment to answer so a dark desktop does not see a light first frame.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (!desktop->settled() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    choose_style(*s);
}

bool dark_in_use(ImGuiContext* ctx) {
    const State* s = find_state(ctx);
    return s && s->dark;
}

const Palette& of_ctx(ImGuiContext* ctx) { return palette(dark_in_use(ctx)); }

const Visuals& visuals_of_ctx(ImGuiContext* ctx) {
    static const Visuals fallback = visuals(light_palette, false);
    const State* s = find_state(ctx);
    if (!s) return fallback;
    return s->dark ? s->dark_visuals : s->light_visuals;
}

// [SECTION] Install

void install(ImGuiContext* ctx, float pixels_per_point) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);

    const bool first_install = find_state(ctx) == nullptr;
    if (first_install) {
        states().push_back(std::make_unique<State>());
        states().back()->ctx = ctx;
    }
    State& s = *find_state(ctx);

    ImGuiIO& io = ImGui::GetIO();
    const std::vector<ImFontConfig> configs = atlas_configs(pixels_per_point);
    if (!holds(*io.Fonts, configs)) {
        io.Fonts->Clear();
        io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        for (const ImFontConfig& cfg : configs)
            io.Fonts->AddFont(&cfg);
    }
    // Each family starts with an unmerged font, in table order.
    s.fonts.clear();
    for (const ImFontConfig& cfg : io.Fonts->ConfigData)
        if (!cfg.MergeMode)
            s.fonts.emplace_back(atlas_font_table[s.fonts.size()], cfg.DstFont);
    io.FontGlobalScale = 1.0f / pixels_per_point;
    io.FontDefault = font(TextStyle::Body);

    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    style(light);
    s.light_visuals = visuals(light_palette, false);
    apply(s.light_visuals, light);
    s.light_style = light;

    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    style(dark);
    s.dark_visuals = visuals(dark_palette, true);
    apply(s.dark_visuals, dark);
    s.dark_style = dark;
    s.applied = false;

    if (first_install) {
        ImGuiContextHook frame_hook;
        frame_hook.Type = ImGuiContextHookType_NewFramePre;
        frame_hook.Callback = on_new_frame;
        frame_hook.UserData = &s;
        ImGui::AddContextHook(ctx, &frame_hook);
        ImGuiContextHook shutdown_hook;
        shutdown_hook.Type = ImGuiContextHookType_Shutdown;
        shutdown_hook.Callback = on_shutdown;
        ImGui::AddContextHook(ctx, &shutdown_hook);
    }
    choose_style(s);

    ImGui::SetCurrentContext(previous ? previous : ctx);
}

// [SECTION] Drawing helpers

namespace {

struct CardFrame {
    ImDrawListSplitter splitter;
    ImDrawList* draw_list = nullptr;
    ImVec2 start;
    float width = 0.0f;
    float saved_work_max_x = 0.0f;
    float saved_content_max_x = 0.0f;
};

constexpr float card_margin = 12.0f;
constexpr float card_rounding = 8.0f;

// Cards nest; frames are kept between frames so their buffers are reused.
std::vector<std::unique_ptr<CardFrame>> card_stack;
std::size_t card_depth = 0;

std::string label_text(std::string_view s) { return std::string(s); }

} // namespace

void begin_card() {
    if (card_depth == card_stack.size()) card_stack.push_back(std::make_unique<CardFrame>());
    CardFrame& f = *card_stack[card_depth++];
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    f.draw_list = w->DrawList;
    f.start = ImGui::GetCursorScreenPos();
    f.width = std::max(ImGui::GetContentRegionAvail().x, 2 * card_margin);
    // Content draws on the upper channel; the frame goes underneath once its height is known.
    f.splitter.Split(f.draw_list, 2);
    f.splitter.SetCurrentChannel(f.draw_list, 1);
    // Narrow the window's usable width so the content wraps and fills inside the margin.
    f.saved_work_max_x = w->WorkRect.Max.x;
    f.saved_content_max_x = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = f.start.x + f.width - card_margin;
    ImGui::SetCursorScreenPos({f.start.x + card_margin, f.start.y + card_margin});
    ImGui::BeginGroup();
}

void end_card() {
    IM_ASSERT(card_depth > 0 && "end_card without begin_card");
    CardFrame& f = *card_stack[--card_depth];
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->WorkRect.Max.x = f.saved_work_max_x;
    w->ContentRegionRect.Max.x = f.saved_content_max_x;

    const Palette& p = of_ctx();
    const ImVec2 max{f.start.x + f.width, content_max.y + card_margin};
    f.splitter.SetCurrentChannel(f.draw_list, 0);
    f.draw_list->AddRectFilled(f.start, max, p.surface.u32(), card_rounding);
    f.draw_list->AddRect({f.start.x + 0.5f, f.start.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f},
                         p.border.u32(), card_rounding, 0, 1.0f);
    f.splitter.Merge(f.draw_list);

    ImGui::SetCursorScreenPos(f.start);
    ImGui::Dummy({f.width, max.y - f.start.y});
}

void card_title(std::string_view text) {
    FontScope semibold(Family::Semibold, 13.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, of_ctx().text_strong.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

ImVec2 button_size(std::string_view label, ImVec2 min_size) {
    const std::string l = label_text(label);
    const ImVec2 text = ImGui::CalcTextSize(l.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    return {std::max({text.x + 2 * pad.x, min_size.x, spacing.interact_size.x}),
            std::max({text.y + 2 * pad.y, min_size.y, spacing.interact_size.y})};
}

bool primary(std::string_view text, ImVec2 min_size) {
    const Palette& p = of_ctx();
    const Color fill = p.accent_orange;
    FontScope semibold(Family::Semibold, text_style(TextStyle::Button).size);
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, mix(fill, Color::hex(0xffffff), 0.12f).vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, mix(fill, Color::hex(0x000000), 0.15f).vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, mix(fill, Color::hex(0x000000), 0.1f).vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, Color::hex(0xfbf1c7).vec4());
    const std::string l = label_text(text);
    const bool clicked = ImGui::Button(l.c_str(), button_size(text, min_size));
    ImGui::PopStyleColor(5);
    return clicked;
}

bool slider_float(const char* label, float* value, float min, float max, const char* format) {
    const Visuals& v = visuals_of_ctx(ImGui::GetCurrentContext());
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (!v.slider_trailing_fill || w->SkipItems)
        return ImGui::SliderFloat(label, value, min, max, format);
    // The slider draws its outline, handle and text on top; its track and the fill go underneath.
    ImDrawListSplitter splitter;
    splitter.Split(w->DrawList, 2);
    splitter.SetCurrentChannel(w->DrawList, 1);
    const float frame_w = ImGui::CalcItemWidth(); // before the slider consumes the next width
    const ImVec4 clear{0, 0, 0, 0};
    ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear);
    const bool changed = ImGui::SliderFloat(label, value, min, max, format);
    ImGui::PopStyleColor(3);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The frame is the item minus its label.
    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max{frame_min.x + frame_w, ImGui::GetItemRectMax().y};
    const ImGuiCol track = ImGui::IsItemActive()    ? ImGuiCol_FrameBgActive
                           : ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered
                                                    : ImGuiCol_FrameBg;
    // Same handle geometry as ImGui's slider: a 2-pixel inset, the handle GrabMinSize wide.
    const float inset = 2.0f;
    const float grab = std::min(st.GrabMinSize, frame_w - 2 * inset);
    const float usable = frame_w - 2 * inset - grab;
    const float t = max > min ? std::clamp((*value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    const float handle_x = frame_min.x + inset + grab / 2 + t * usable;
    splitter.SetCurrentChannel(w->DrawList, 0);
    w->DrawList->AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(track), st.FrameRounding);
    w->DrawList->AddRectFilled(frame_min, {handle_x, frame_max.y}, v.selection_bg.u32(0.55f),
                               st.FrameRounding, ImDrawFlags_RoundCornersLeft);
    splitter.Merge(w->DrawList);
    return changed;
}

void align_right(float item_width) {
    ImGui::SameLine();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float right = ImGui::GetContentRegionMaxAbs().x;
    w->DC.CursorPos.x = std::max(w->DC.CursorPos.x, right - item_width);
}

void spinner(float radius) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float h = ImGui::GetFrameHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({radius * 2 + 2, h});
    const ImVec2 c{pos.x + radius + 1, pos.y + h / 2};
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    w->DrawList->PathArcTo(c, radius, t, t + IM_PI * 1.5f, 24);
    w->DrawList->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

void add_space(float points) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos.y += points;
}

void separator(float total) {
    // ImGui's separator has no spacing of its own: reserve `total` and draw in the middle.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float y = std::floor(w->DC.CursorPos.y + total / 2) + 0.5f;
    w->DrawList->AddLine({w->DC.CursorPos.x, y}, {w->WorkRect.Max.x, y},
                         ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    ImGui::Dummy({0.0f, total});
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    // The list window takes its vertical padding from WindowPadding when it opens.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {spacing.menu_margin, spacing.menu_margin});
    const bool open = ImGui::BeginCombo(label, preview, flags);
    ImGui::PopStyleVar();
    return open;
}

bool begin_window(const char* title, bool* open, ImGuiWindowFlags flags) {
    const Visuals& v = visuals_of_ctx(ImGui::GetCurrentContext());
    ImGui::PushStyleColor(ImGuiCol_Border, v.window_stroke.vec4());
    const bool visible = ImGui::Begin(title, open, flags);
    ImGui::PopStyleColor();
    return visible;
}

void strong_text(std::string_view text) {
    FontScope semibold(Family::Semibold, text_style(TextStyle::Body).size);
    ImGui::PushStyleColor(ImGuiCol_Text, of_ctx().text_strong.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void weak_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

} // namespace pel::ui::theme
