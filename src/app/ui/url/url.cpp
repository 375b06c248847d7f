// The "Open from URL" sheet and its download.

#include <pel/ui/url/url.hpp>

#include <utility>
#include <variant>

#include <imgui.h>
#include <imgui_stdlib.h>
#include <pel/core/text.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/platform/file_dialog.hpp>

namespace pel::ui::url {

namespace {

// Starts downloads; replace_job_starter swaps in another starter and returns the previous one so
// it can be put back.
JobStarter job_starter = &jobs::DownloadJob::start;

constexpr float content_width = 420.0f;
constexpr const char* folder_picker_title = "Choose download folder";
constexpr const char* worker_died = "download worker stopped unexpectedly";

} // namespace

JobStarter replace_job_starter(JobStarter starter) { return std::exchange(job_starter, starter); }

// Returns at once while the sheet is hidden; submit and close are applied after the window ends.
void sheet(ImGuiContext* ctx, AppState& state) {
    if (!state.show_url_sheet) return;
    ImGui::SetCurrentContext(ctx);
    // The job as it was when the frame began: a click this frame shows its spinner next frame.
    const bool busy = state.download_job.has_value();
    bool open = true, submit = false, cancel = false;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // ImGuiCond_Always with a 0.5 pivot recenters the sheet on the main viewport every frame.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowContentSize({content_width, 0.0f});
    if (theme::begin_window("Open from URL", &open,
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                ImGuiWindowFlags_AlwaysAutoResize |
                                ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted("URL");
        ImGui::BeginDisabled(busy);
        // -FLT_MIN stretches the field to the right edge of the content width.
        ImGui::SetNextItemWidth(-FLT_MIN);
        const std::string hint(example_address);
        ImGui::InputTextWithHint("##url", hint.c_str(), &state.url_input);
        ImGui::EndDisabled();

        theme::add_space(8.0f);
        ImGui::TextUnformatted("Download folder");
        ImGui::AlignTextToFramePadding();
        // lossy_utf8 lets a folder path whose bytes are not valid UTF-8 still be shown.
        ImGui::TextUnformatted(text::lossy_utf8(state.download_dir.native()).c_str());
        ImGui::SameLine();
        ImGui::BeginDisabled(busy);
        if (ImGui::Button("Change\xE2\x80\xA6")) {
            // An empty result, such as a dismissed dialog, keeps the current folder.
            if (auto chosen = pick_folder(folder_picker_title, state.download_dir))
                state.download_dir = std::move(*chosen);
        }
        ImGui::EndDisabled();

        if (state.url_error) {
            theme::add_space(8.0f);
            widgets::error_text(*state.url_error);
        }

        theme::add_space(12.0f);
        if (busy) {
            widgets::spinner();
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Downloading\xE2\x80\xA6");
        } else {
            // Disabled while the trimmed input is empty, so whitespace alone cannot start a
            // download.
            ImGui::BeginDisabled(text::trim(state.url_input).empty());
            submit = theme::primary("Download & Open");
            ImGui::EndDisabled();
            ImGui::SameLine();
            cancel = ImGui::Button("Cancel");
        }
    }
    ImGui::End();

    if (submit) {
        // The previous error is cleared only when a new attempt starts.
        state.url_error.reset();
        // Any earlier job goes on alone; its result is no longer wanted.
        state.download_job =
            job_starter(std::string(text::trim(state.url_input)), state.download_dir);
    }
    // Closing only hides the sheet: a running download finishes and is still collected.
    if (cancel || !open) state.show_url_sheet = false;
}

// Checks the job without waiting: Empty leaves it running, while a closed channel becomes an error
// with the worker_died text.
void poll(AppState& state, AudioHost& audio, Persistence& persistence) {
    if (!state.download_job) return;
    auto got = state.download_job->try_recv();
    if (std::holds_alternative<Empty>(got)) return;
    jobs::DownloadOutcome outcome =
        std::holds_alternative<Disconnected>(got)
            ? jobs::DownloadOutcome(Err{std::string(worker_died)})
            : std::move(std::get<jobs::DownloadOutcome>(got));
    // Cleared before the outcome is handled, so success and failure both end the job and free the
    // sheet from its busy state.
    state.download_job.reset();
    if (!outcome) {
        // On failure the sheet stays as it was with the input kept, and the error appears in it
        // for a retry.
        state.url_error = std::move(outcome.error());
        return;
    }
    // Only success closes the sheet and clears the URL.
    state.show_url_sheet = false;
    state.url_input.clear();
    // A path downloaded before keeps the practice setup saved for it.
    open_path(state, audio, persistence, outcome.value(), true);
}

} // namespace pel::ui::url
