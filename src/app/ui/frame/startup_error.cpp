/*
 * Draws the full-window screen shown when audio output cannot start. It stacks a centred heading,
 * the message in the theme's error colour wrapped to fit, and a fixed hint. update redraws it
 * every frame from the stored message.
 */
#include <pel/ui/frame/startup_error.hpp>

#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>

#include <imgui.h>

#include <algorithm>

namespace pel::ui {

void StartupError::draw(const std::string& message) {
    const theme::Palette& p = theme::of_ctx();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24.0f, 24.0f});
    // Without decoration, movement, saved settings or inputs, the window is a static screen.
    ImGui::Begin("##startup_error", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs);
    // The three style vars are popped right after Begin, because they only affect the window
    // itself.
    ImGui::PopStyleVar(3);

    // One centred column, as the empty state has it.
    const auto centred = [](float width) {
        const float avail = ImGui::GetContentRegionAvail().x;
        // Centring pads the line by half the free width, or not at all when the line is wider.
        // With 800 px available and a 300 px line, the pad is 250 px.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
    };
    const char* hint = "Connect an audio output device and relaunch.";
    // The heading sits near 30% of the height, less 60 px, and is flush to the top on short
    // windows. A height of 1000 px gives a 240 px gap.
    theme::add_space(std::max(0.0f, vp->WorkSize.y * 0.3f - 60.0f));
    {
        theme::FontScope heading(theme::Family::Semibold, 30.0f);
        centred(ImGui::CalcTextSize("Pellorin").x);
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        ImGui::TextUnformatted("Pellorin");
        ImGui::PopStyleColor();
    }
    theme::add_space(6.0f);
    const float width =
        std::min(ImGui::CalcTextSize(message.c_str()).x, ImGui::GetContentRegionAvail().x);
    centred(width);
    const theme::Color red = theme::visuals_of_ctx(ImGui::GetCurrentContext()).error_text;
    ImGui::PushStyleColor(ImGuiCol_Text, red.vec4());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(message.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    centred(ImGui::CalcTextSize(hint).x);
    ImGui::TextUnformatted(hint);
    // Every style var and colour pushed since Begin has been popped before the window ends.
    ImGui::End();
}

void StartupError::update(ui::Window&) {
    draw(message);
}

} // namespace pel::ui
