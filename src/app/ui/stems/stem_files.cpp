// The stem files on disk: their size, the two delete dialogs and the settings section.
//
// [SECTION] Sizes
// [SECTION] Delete dialogs
// [SECTION] Settings section

#include <algorithm>
#include <fmt/core.h>
#include <imgui.h>
#include <pel/core/text.hpp>
#include <pel/sidecar/stems.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/platform/file_dialog.hpp>
#include <pel/ui/stems/stems.hpp>
#include <sys/stat.h>
#include <system_error>

namespace pel::ui::stems {

namespace fs = std::filesystem;

// [SECTION] Sizes

std::uint64_t dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // lstat, not the entry's cached type: a link counts its own length, never its target's.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            total += dir_size(it->path());
        else
            total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

std::vector<fs::path> track_folders(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool hash_name =
            name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            });
        std::error_code type_ec;
        if (hash_name && it->is_directory(type_ec) && !it->is_symlink(type_ec))
            found.push_back(it->path());
    }
    return found;
}

std::uint64_t stored_size(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const fs::path& track : track_folders(folder))
        total += dir_size(track);
    return total;
}

void delete_all_stems(const fs::path& folder) {
    std::error_code ignored;
    for (const fs::path& track : track_folders(folder))
        fs::remove_all(track, ignored);
    fs::remove(folder, ignored); // only when nothing of the user's is left in it
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    if (bytes < gib)
        return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(mib));
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(gib));
}

// [SECTION] Delete dialogs

namespace {

// A question in the middle of the screen whose text wraps at `content_width`. Pair with
// ImGui::End() whatever it returns.
bool begin_dialog(const char* title, bool* open, float content_width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    // Height 0 fits the content every frame.
    ImGui::SetNextWindowSize({content_width + 2 * ImGui::GetStyle().WindowPadding.x, 0.0f},
                             ImGuiCond_Always);
    return theme::begin_window(title, open,
                               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoSavedSettings);
}

void wrapped_text(const std::string& text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
}

} // namespace

void confirm_delete_dialog(ImGuiContext*, AppState& state, AudioHost& audio,
                           Persistence& persistence) {
    StemUiState& s = state.stems;
    if (!s.confirm_delete) return;
    bool erase = false;
    if (begin_dialog("Delete stem files?", &s.confirm_delete, 360.0f)) {
        wrapped_text("Delete the separated stem files for this track to free up disk space? They can "
                "be recreated by running separation again.");
        theme::add_space(12.0f);
        erase = theme::destructive("Delete");
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) s.confirm_delete = false;
    }
    ImGui::End();
    if (!erase) return;

    s.confirm_delete = false;
    if (state.current_path) {
        std::error_code ignored;
        fs::remove_all(pel::stems::output_directory(stems_folder(persistence), *state.current_path),
                       ignored);
        persistence.stem_sessions.defaults().remove(StemSessionStore::key(*state.current_path));
    }
    s.disk_usage.reset();
    stems::exit(state, audio);
}

void confirm_delete_all_dialog(ImGuiContext*, AppState& state, AudioHost& audio,
                               Persistence& persistence) {
    StemUiState& s = state.stems;
    if (!s.confirm_delete_all) return;
    const fs::path folder = stems_folder(persistence);
    // Measured every frame: a separation may still be writing into it.
    const std::uint64_t bytes = stored_size(folder);
    bool erase = false;
    if (begin_dialog("Delete all stems?", &s.confirm_delete_all, 380.0f)) {
        wrapped_text(fmt::format("Delete {} of separated stem files for every track to free up disk "
                            "space? They can be recreated by running separation again.",
                            size_text(bytes)));
        theme::add_space(12.0f);
        erase = theme::destructive("Delete all");
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) s.confirm_delete_all = false;
    }
    ImGui::End();
    if (!erase) return;

    s.confirm_delete_all = false;
    // Not the whole folder: the user may have chosen one that holds other things too.
    delete_all_stems(folder);
    persistence.stem_sessions.clear_all();
    s.disk_usage.reset();
    if (s.loaded_stems) stems::exit(state, audio);
}

// [SECTION] Settings section

void settings_section(AppState& state, Persistence& persistence) {
    StemUiState& s = state.stems;
    const fs::path folder = stems_folder(persistence);

    theme::separator(6.0f);
    theme::strong_text("Stem Separation");
    theme::weak_text("Where separated instrument tracks are stored on disk.");
    theme::add_space(8.0f);

    ImGui::TextUnformatted("Stems folder");
    ImGui::SameLine(0.0f, 8.0f);
    // Long paths wrap under themselves rather than run out of the fixed-width window.
    ImGui::PushTextWrapPos(0.0f);
    theme::weak_text(text::lossy_utf8(folder.native()));
    ImGui::PopTextWrapPos();

    if (ImGui::Button("Change\xE2\x80\xA6")) {
        if (auto chosen = pick_folder("Choose stems folder", folder)) {
            persistence.set_stems_dir(*chosen);
            s.disk_usage.reset();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to default")) {
        persistence.stem_settings.remove("stemsDirectory");
        s.disk_usage.reset();
    }

    theme::add_space(8.0f);
    // Once per showing of the window: the settings window clears it while closed.
    if (!s.disk_usage) s.disk_usage = stored_size(stems_folder(persistence));
    const std::uint64_t bytes = *s.disk_usage;
    ImGui::BeginDisabled(bytes == 0);
    if (ImGui::Button("Delete all stems\xE2\x80\xA6")) s.confirm_delete_all = true;
    ImGui::EndDisabled();
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(fmt::format("{} on disk", size_text(bytes)).c_str());
}

} // namespace pel::ui::stems
