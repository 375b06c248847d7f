// The update interface: poll, banner, settings section and their pieces.

#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/updater/build_config.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/windows/updates.hpp>

namespace pel::ui::updates {

using namespace update_status;

namespace {

// Minimum banner height, used when the frame height plus padding comes out smaller.
constexpr float banner_min_height = 20.0f;
constexpr const char* installing_text = "Installing update\xE2\x80\xA6";
constexpr const char* installed_text = "Update installed; restarting\xE2\x80\xA6";

// Statuses with work in progress. While any of these holds, poll asks to be called again after
// busy_interval.
bool busy(const UpdateStatus& s) {
    return std::holds_alternative<Checking>(s) || std::holds_alternative<Downloading>(s) ||
           std::holds_alternative<Installing>(s) || std::holds_alternative<Installed>(s);
}

void spinner_label(const char* text) {
    widgets::spinner();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
}

// Sends Install to the host only on the frame the button is clicked.
void install_button(UpdaterHost& host) {
    if (theme::primary("Install and relaunch")) host.send(UpdateCommand::Install);
}

std::string available_text(const ReleaseInfo& r) {
    return fmt::format("Version {} is available.", r.version);
}

// A total of zero counts as unknown, so progress never divides by zero.
bool known_total(const Downloading& d) {
    return d.total && *d.total > 0;
}

} // namespace

// Lets the host advance its status, then asks the caller to close once an install has finished.
// While busy, it also asks for another poll after busy_interval; otherwise that field keeps the
// default Polled gives it.
Polled poll(ImGuiContext*, UpdaterHost& host) {
    host.poll();
    Polled p;
    p.close = std::holds_alternative<Installed>(host.status);
    if (busy(host.status)) p.after = busy_interval;
    return p;
}

// An Available update shows the banner until the user picks Later. Downloading, installing and
// installed always show it, whatever dismissed says; every other status never does.
bool banner_shown(const UpdaterHost& host) {
    if (std::holds_alternative<Available>(host.status)) return !host.dismissed;
    return std::holds_alternative<Downloading>(host.status) ||
           std::holds_alternative<Installing>(host.status) ||
           std::holds_alternative<Installed>(host.status);
}

// Draws a borderless, full-width window pinned to the top of the work area, filled with the accent
// colour. The style pushes are popped right after Begin because they only need to shape the window
// itself, not its contents.
void banner(ImGuiContext* ctx, UpdaterHost& host) {
    if (!banner_shown(host)) return;
    ImGui::SetCurrentContext(ctx);
    // Cast to the internal viewport type to reach the work-area offset. Windows drawn later in
    // this frame see the work area that starts below the banner.
    auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImVec2 padding{12.0f, 6.0f};
    // Example: a frame height of 19 plus 2 * 6 of padding gives 31, which is above the floor of
    // 20.
    const float height = std::max(banner_min_height, ImGui::GetFrameHeight() + 2 * padding.y);
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize({vp->WorkSize.x, height});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::of_ctx(ctx).accent_blue.vec4());
    ImGui::Begin("##update_banner", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    if (const auto* a = std::get_if<Available>(&host.status)) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(available_text(a->release).c_str());
        ImGui::SameLine();
        install_button(host);
        ImGui::SameLine();
        // Later sets dismissed, which hides the banner until check_button clears it.
        if (ImGui::Button("Later")) host.dismissed = true;
    } else if (const auto* d = std::get_if<Downloading>(&host.status)) {
        progress_bar(*d);
    } else if (std::holds_alternative<Installing>(host.status)) {
        spinner_label(installing_text);
    } else {
        // Only Installed reaches this branch, because banner_shown returned early for every other
        // status.
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(installed_text);
    }
    ImGui::End();

    // The work area starts below the banner for the rest of this frame; the next frame
    // starts from the whole viewport again.
    vp->WorkOffsetMin.y += height;
    vp->UpdateWorkRect();
}

// Clears dismissed first, so an update found by this check shows its banner again.
void check_button(UpdaterHost& host) {
    if (ImGui::Button("Check for updates")) {
        host.dismissed = false;
        host.send(UpdateCommand::Check);
    }
}

// With a known total, 3 MB received of 12 MB shows 25%, and anything received beyond the total is
// capped at 100%. Without a total, it shows the MB received, e.g. 5,242,880 bytes as 5.0.
std::string progress_text(const Downloading& d) {
    if (known_total(d)) {
        const double fraction =
            std::min(1.0, static_cast<double>(d.received) / static_cast<double>(*d.total));
        return fmt::format("Downloading update\xE2\x80\xA6 {:.0f}%", fraction * 100.0);
    }
    return fmt::format("Downloading update\xE2\x80\xA6 {:.1f} MB",
                       static_cast<double>(d.received) / 1'048'576.0);
}

void progress_bar(const Downloading& d) {
    const std::string text = progress_text(d);
    if (known_total(d)) {
        const double fraction =
            std::min(1.0, static_cast<double>(d.received) / static_cast<double>(*d.total));
        // A width of -FLT_MIN stretches the bar to the right edge of the available space.
        ImGui::ProgressBar(static_cast<float>(fraction), {-FLT_MIN, 0.0f}, text.c_str());
    } else {
        spinner_label(text.c_str());
    }
}

// Draws one block per status. The final branch covers any other status and shows its message in
// the error colour, with a button to check again.
void settings_section(UpdaterHost& host) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    ImGui::Separator();
    ImGui::TextUnformatted("Updates");
    ImGui::TextUnformatted(fmt::format("Current version {}", updater::own_version).c_str());
    theme::add_space(4.0f);
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Checking>) {
                spinner_label("Checking for updates\xE2\x80\xA6");
            } else if constexpr (std::is_same_v<S, UpToDate>) {
                ImGui::TextUnformatted("You're up to date.");
                check_button(host);
            } else if constexpr (std::is_same_v<S, Available>) {
                ImGui::TextUnformatted(available_text(s.release).c_str());
                // Release notes are optional. They are passed through %s so any percent signs in
                // them are printed rather than read as format codes.
                if (s.release.notes) ImGui::TextWrapped("%s", s.release.notes->c_str());
                install_button(host);
            } else if constexpr (std::is_same_v<S, Downloading>) {
                progress_bar(s);
            } else if constexpr (std::is_same_v<S, Installing>) {
                spinner_label(installing_text);
            } else if constexpr (std::is_same_v<S, Installed>) {
                ImGui::TextUnformatted(installed_text);
            } else {
                ImGui::PushStyleColor(ImGuiCol_Text, theme::visuals_of_ctx(ctx).error_text.vec4());
                ImGui::TextWrapped("%s", s.message.c_str());
                ImGui::PopStyleColor();
                check_button(host);
            }
        },
        // A copy: the buttons may change the host's status in the same frame.
        UpdateStatus(host.status));
}

} // namespace pel::ui::updates
