// Stem mode in the window.
//
// [SECTION] Rules
// [SECTION] Stem mode
// [SECTION] Frame

#include <pel/ui/stems/stems.hpp>

#include <utility>

#include <pel/sidecar/dirs.hpp>

namespace pel::ui::stems {

namespace fs = std::filesystem;

namespace {
JobStarter job_starter = &jobs::StemJob::start;
} // namespace

JobStarter replace_job_starter(JobStarter starter) { return std::exchange(job_starter, starter); }

// [SECTION] Rules

fs::path stems_folder(const Persistence& persistence) {
    return persistence.stems_dir().value_or(dirs::default_stems_dir());
}

StemSession session_of(const pel::stems::StemMap& separated) {
    StemSession session;
    for (std::string_view name : pel::stems::stem_names) {
        const auto it = separated.find(std::string(name));
        if (it != separated.end()) session.stems.push_back(Stem{it->first, it->second, false});
    }
    return session;
}

std::string remaining_text(double) { return {}; }

// [SECTION] Stem mode

void restore_for_path(AppState&, AudioHost&, Persistence&, const fs::path&) {}
void start_load(AppState&, AudioHost&, const StemSession&) {}
void exit(AppState&, AudioHost&) {}

void reset_for_open(AppState& state) {
    StemUiState& s = state.stems;
    if (s.job) {
        s.job->cancel->cancel();
        s.job.reset();
    }
    s.show_sheet = false;
    s.status = StemStatus{};
    s.confirm_delete = false;
}

void reset_for_loaded(AppState& state) {
    state.stems.loaded_stems.reset();
    state.stems.loading = false;
}

// [SECTION] Frame

void poll(AppState&, AudioHost&, Persistence&) {}
void card(AppState&, AudioHost&, Persistence&) {}
void sheet(ImGuiContext*, AppState&, Persistence&) {}

} // namespace pel::ui::stems
