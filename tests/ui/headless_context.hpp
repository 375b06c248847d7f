#pragma once
// ImGui contexts for frames without a window: themed, on one font atlas per test process.

#include <imgui.h>
#include <pel/ui/kit/theme.hpp>

namespace pel::ui::test {

// Rasterising the theme's fonts costs more than most tests that draw, so every headless context
// of the process shares one atlas, built by the first. It lives to the end of the process.
inline ImFontAtlas* shared_atlas() {
    static ImFontAtlas* atlas = new ImFontAtlas();
    return atlas;
}

// A new context made current, with the theme installed and its font atlas built.
inline ImGuiContext* headless_context() {
    ImGuiContext* ctx = ImGui::CreateContext(shared_atlas());
    ImGui::SetCurrentContext(ctx);
    theme::install(ctx);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    return ctx;
}

} // namespace pel::ui::test
