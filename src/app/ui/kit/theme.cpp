// [SECTION] Per-context theme state
// [SECTION] Style and visuals
// [SECTION] Preference
// [SECTION] Install

#include <pel/ui/kit/theme.hpp>

#include "installed_fonts.hpp"
#include <pel/ui/kit/font_atlas.hpp>

#include <pel/ui/platform/system_appearance.hpp>

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace pel::ui::theme {

// [SECTION] Per-context theme state

namespace {

// Everything the theme keeps for one context: both finished styles and visuals, the chosen
// preference, where the desktop's darkness comes from, and the fonts built for it. Its address is
// the new-frame hook's user data, so it must not move; the unique_ptr keeps it in place while the
// vector grows.
struct State {
    ImGuiContext* ctx = nullptr;
    ImGuiStyle light_style;
    ImGuiStyle dark_style;
    Visuals light_visuals;
    Visuals dark_visuals;
    ThemeChoice preference = ThemeChoice::System;
    std::function<bool()> system_dark;
    // The system_dark lambda holds a raw pointer into this watcher, so the lambda has to be
    // replaced before the watcher is reset or destroyed.
    std::unique_ptr<SystemAppearance> desktop; // set by follow_system
    // Which of the two styles is in effect; dark_in_use and visuals_of_ctx read it, so it also
    // decides the palette and visuals callers get.
    bool dark = false;
    bool applied = false; // the style of `dark` is in the context
    detail::InstalledFonts fonts;
};

// One entry per ImGui context the theme is installed on; ui thread only.
std::vector<std::unique_ptr<State>>& states() {
    // A function-local static, so the list exists before its first use from any install call.
    static std::vector<std::unique_ptr<State>> all;
    return all;
}

// Linear search by context pointer; null when install has not run for ctx or its shutdown hook has
// already dropped the entry.
State* find_state(ImGuiContext* ctx) {
    for (auto& s : states())
        if (s->ctx == ctx) return s.get();
    return nullptr;
}

// Erasing frees the State, and with it the desktop watcher and the fonts list kept for ctx.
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
    // With no source set, the desktop counts as light.
    const bool system_dark = s.system_dark ? s.system_dark() : false;
    const bool dark = dark_in_effect(s.preference, system_dark);
    // Without this early return the whole style would be copied every frame and wipe out later
    // adjustments; `applied` false forces one copy even when `dark` already matches, which install
    // relies on after rebuilding both styles.
    if (s.applied && dark == s.dark) return;
    s.dark = dark;
    s.applied = true;
    // The whole ImGuiStyle is replaced, sizes as well as colours.
    s.ctx->Style = s.dark ? s.dark_style : s.light_style;
}

// The user data is the State that install registered for this context.
void on_new_frame(ImGuiContext*, ImGuiContextHook* hook) {
    choose_style(*static_cast<State*>(hook->UserData));
}

void on_shutdown(ImGuiContext* ctx, ImGuiContextHook*) { drop_state(ctx); }

} // namespace

const detail::InstalledFonts* detail::installed_fonts(ImGuiContext* ctx) {
    const State* s = find_state(ctx);
    return s ? &s->fonts : nullptr;
}

// [SECTION] Style and visuals

void style(ImGuiStyle& st) {
    // Sizes shared by light and dark; install runs this on each stock style before apply sets the
    // colours.
    st.ItemSpacing = spacing.item_spacing;
    // Body text plus padding reaches the minimum widget height; horizontal padding as buttons.
    const float body = std::round(text_style(TextStyle::Body).size); // rasterised height
    // For example, with a 14 px body and a 24-point minimum widget height, the vertical padding is
    // at least (24 - 14) / 2 = 5, even if the button padding asks for less.
    st.FramePadding = {spacing.button_padding.x,
                       std::max(spacing.button_padding.y, (spacing.interact_size.y - body) / 2)};
    st.WindowPadding = {spacing.window_margin, spacing.window_margin};
}

// Straight blend per channel: t = 0 gives a and t = 1 gives b; 200 and 40 at t = 0.5 give 200 +
// (40 - 200) * 0.5 = 120. The subtraction happens in int, so it can go negative.
Color mix(Color a, Color b, float t) {
    auto ch = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)};
}


// Maps a palette to widget states: idle and non-interactive use plain text and border, while
// hovered, active and open use strong text and a strong border; every state has 6-point rounding
// and a 1-point outline.
Visuals visuals(const Palette& p, bool dark) {
    Visuals v;
    v.dark = dark;
    v.noninteractive = {p.bg, 1.0f, p.border, p.text, 6.0f};
    v.inactive = {p.control, 1.0f, p.border, p.text, 6.0f};
    v.hovered = {p.control_hover, 1.0f, p.border_strong, p.text_strong, 6.0f};
    v.active = {p.control_active, 1.0f, p.border_strong, p.text_strong, 6.0f};
    v.open = {p.control_hover, 1.0f, p.border_strong, p.text_strong, 6.0f};
    v.selection_bg = p.accent_blue;
    v.error_text = p.red;
    v.faint_bg = p.surface;
    v.extreme_bg = p.sunken;
    v.window_fill = p.bg;
    v.window_stroke_width = 1.0f;
    v.window_stroke = p.border_strong;
    v.window_rounding = 10.0f;
    v.menu_rounding = 8.0f;
    v.slider_trailing_fill = true;
    v.strong_text = p.text_strong;
    v.weak_text = mix(p.text, p.bg, 0.5f);
    return v;
}

// Writes the visuals into ImGui's colour table and its rounding and border sizes; palette(v.dark)
// supplies the accents Visuals does not carry, namely plot lines, histograms and drag-drop
// targets.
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
    // The dimming behind modals and window switching is the same translucent black in both themes.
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

void set_preference(ImGuiContext* ctx, ThemeChoice choice) {
    // Does nothing for a context without the theme; otherwise the new style is in place at once,
    // not only at the next frame.
    if (State* s = find_state(ctx)) {
        s->preference = choice;
        choose_style(*s);
    }
}

ThemeChoice preference(ImGuiContext* ctx) {
    const State* s = find_state(ctx);
    // A context without the theme reports System.
    return s ? s->preference : ThemeChoice::System;
}

// The lambda is swapped before the watcher is reset, so no live function still points into the
// watcher it frees.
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
    // Cleared first so that, while start replaces the old watcher, no lambda points into it.
    s->system_dark = nullptr;
    s->desktop = SystemAppearance::start(std::move(on_change));
    SystemAppearance* desktop = s->desktop.get();
    // The raw pointer stays valid as long as s->desktop holds this watcher.
    s->system_dark = [desktop] { return desktop->dark(); };
    // Give the portal a moment to answer so a dark desktop does not see a light first frame.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    // Blocks the caller for at most 250 ms, polling every 2 ms; if the watcher never settles, the
    // style follows whatever dark() reports at that point.
    while (!desktop->settled() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    choose_style(*s);
}

bool dark_in_use(ImGuiContext* ctx) {
    const State* s = find_state(ctx);
    // False for a context without the theme, so such contexts get the light palette.
    return s && s->dark;
}

const Palette& of_ctx(ImGuiContext* ctx) { return palette(dark_in_use(ctx)); }

const Visuals& visuals_of_ctx(ImGuiContext* ctx) {
    // Built on the first call that finds no state, and then reused.
    static const Visuals fallback = visuals(light_palette, false);
    const State* s = find_state(ctx);
    if (!s) return fallback;
    return s->dark ? s->dark_visuals : s->light_visuals;
}

// [SECTION] Install

void install(ImGuiContext* ctx, float pixels_per_point) {
    // GetIO and the style functions act on the current context, so ctx is made current for the
    // duration of the call.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);

    // A repeat install, for instance at a new pixels_per_point, reuses the State and rebuilds the
    // fonts and styles, but adds no second pair of hooks.
    const bool first_install = find_state(ctx) == nullptr;
    if (first_install) {
        states().push_back(std::make_unique<State>());
        states().back()->ctx = ctx;
    }
    State& s = *find_state(ctx);

    ImGuiIO& io = ImGui::GetIO();
    s.fonts = detail::build_atlas(*io.Fonts, pixels_per_point);
    // Fonts are rasterised in pixels and scaled back to points; at 2 pixels per point, a font
    // built 28 px tall draws at 14 points.
    io.FontGlobalScale = 1.0f / pixels_per_point;
    io.FontDefault = font(TextStyle::Body);

    ImGuiStyle light;
    // Starting from ImGui's stock style means any field that style() and apply() do not set keeps
    // ImGui's value.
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
    // Forces the next choose_style to copy in the freshly built style, even when light or dark has
    // not changed.
    s.applied = false;

    if (first_install) {
        ImGuiContextHook frame_hook;
        frame_hook.Type = ImGuiContextHookType_NewFramePre;
        frame_hook.Callback = on_new_frame;
        // &s stays valid because the State lives in its unique_ptr until the shutdown hook drops
        // it.
        frame_hook.UserData = &s;
        ImGui::AddContextHook(ctx, &frame_hook);
        ImGuiContextHook shutdown_hook;
        shutdown_hook.Type = ImGuiContextHookType_Shutdown;
        shutdown_hook.Callback = on_shutdown;
        ImGui::AddContextHook(ctx, &shutdown_hook);
    }
    choose_style(s);

    // If no context was current before the call, ctx stays current.
    ImGui::SetCurrentContext(previous ? previous : ctx);
}

} // namespace pel::ui::theme
