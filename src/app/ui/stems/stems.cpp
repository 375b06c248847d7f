// Stem mode in the window.
//
// [SECTION] Rules
// [SECTION] Stem mode
// [SECTION] Frame: the poll
// [SECTION] Frame: the card
// [SECTION] Frame: the sheet

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <optional>
#include <pel/sidecar/dirs.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/stems/stems.hpp>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pel::ui::stems {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// The function every Separate click in sheet calls to launch a run; whatever it returns becomes
// s.job, so swapping it with replace_job_starter changes which job object poll drains.
JobStarter job_starter = &jobs::StemJob::start;

// Width of the sheet's text area; the window is this plus WindowPadding on both sides, with height
// 0 so it fits its content every frame.
constexpr float sheet_width = 420.0f;
// The failure text scrolls beyond this; the script's output can be long.
constexpr float failure_max_height = 220.0f;
constexpr const char* exit_hover_text = "Play the higher fidelity original track. Stems remain "
                                        "on disk so you can switch back instantly.";
} // namespace

// Installs a new starter and hands back the previous one, so the caller can put the old one back
// by passing that value in again.
JobStarter replace_job_starter(JobStarter starter) {
    return std::exchange(job_starter, starter);
}

// [SECTION] Rules

fs::path stems_folder(const Persistence& persistence) {
    // A folder chosen in persistence wins, otherwise the default stems directory; the lookup, the
    // cached-stem scan and the job start all go through this so they agree on one folder.
    return persistence.stems_dir().value_or(dirs::default_stems_dir());
}

// Builds the session in stem_names order, not the map's order, so card index i matches the index
// given to set_stem_muted and the muted list in poll. Names absent from the map are skipped and
// every stem starts unmuted; an empty map gives an empty session, which callers treat as nothing
// produced.
StemSession session_of(const pel::stems::StemMap& separated) {
    StemSession session;
    for (std::string_view name : pel::stems::stem_names) {
        const auto it = separated.find(std::string(name));
        if (it != separated.end()) session.stems.push_back(Stem{it->first, it->second, false});
    }
    return session;
}

// Example: 3725.4 rounds to 3725, which is at least 3600, so it prints 3725/3600 = 1 hour and
// 3725%3600/60 = 2 minutes, "1h 2m", dropping seconds. 75 gives "1m 15s"; 59.6 rounds to 60 and
// gives "1m 0s".
std::string remaining_text(double seconds) {
    // NaN and negatives read as nothing left; absurd values saturate instead of overflowing.
    const double rounded = seconds > 0.0 ? std::min(std::round(seconds), 1.0e15) : 0.0;
    const auto s = static_cast<std::uint64_t>(rounded);
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
    return fmt::format("{}h {}m", s / 3600, s % 3600 / 60);
}

// [SECTION] Stem mode

namespace {

// True for an empty session as well, which is why every caller checks stems.empty() first; a
// filesystem error counts as a missing file.
bool all_files_exist(const StemSession& session) {
    return std::all_of(session.stems.begin(), session.stems.end(), [](const Stem& stem) {
        std::error_code ec;
        return fs::is_regular_file(stem.path, ec);
    });
}

// Stem mode begins: the session is shown at once, its audio follows when decoded.
void enter(AppState& state, AudioHost& audio, StemSession session) {
    // start_load reads session.stems, so it must run before the move below leaves session
    // moved-from.
    start_load(state, audio, session);
    state.stems.loaded_stems = std::move(session);
}

// A saved session first, then stems already on disk; only without either does the user
// have to separate.
void mute_instruments(AppState& state, AudioHost& audio, Persistence& persistence) {
    // With no open file there is nothing to look up or separate, so the button does nothing.
    if (!state.current_path) return;
    const fs::path& path = *state.current_path;
    StemUiState& s = state.stems;

    // A session whose files are gone is passed over, not deleted: the folder may have them.
    if (auto saved = persistence.stem_sessions.load(path);
        saved && !saved->stems.empty() && all_files_exist(*saved)) {
        enter(state, audio, std::move(*saved));
        return;
    }
    const fs::path out = pel::stems::output_directory(stems_folder(persistence), path);
    // The scan looks in the track's output folder for files named after the track without its
    // extension.
    if (auto cached = pel::stems::detect_cached_stems(out, path.stem().string())) {
        StemSession session = session_of(*cached);
        if (!session.stems.empty()) {
            // Saved as a session so the next Mute Instruments, or restore_for_path on reopening,
            // takes the saved path without scanning.
            persistence.stem_sessions.save(session, path);
            enter(state, audio, std::move(session));
            return;
        }
    }
    // Opens the sheet in its Idle phase with progress and message cleared, only while no session
    // is loaded.
    if (!s.loaded_stems) {
        s.show_sheet = true;
        s.status = StemStatus{};
        s.fraction.reset();
        s.message.clear();
    }
}

} // namespace

// Called for a newly opened file: only a saved session whose files all exist brings stem mode
// back; unlike mute_instruments it never scans the folder or opens the sheet.
void restore_for_path(AppState& state, AudioHost& audio, Persistence& persistence,
                      const fs::path& path) {
    auto saved = persistence.stem_sessions.load(path);
    if (!saved || saved->stems.empty() || !all_files_exist(*saved)) return;
    enter(state, audio, std::move(*saved));
}

// loading stays true until poll gets a result from audio.poll_stems, success or error.
void start_load(AppState& state, AudioHost& audio, const StemSession& session) {
    audio.load_stems(session.stems);
    state.stems.loading = true;
}

// Returns to the original track and clears the card's state; used by the exit button, both delete
// dialogs and a failed load in poll.
void exit(AppState& state, AudioHost& audio) {
    audio.return_to_single(); // also drops a stem load still in flight
    state.stems.loaded_stems.reset();
    state.stems.loading = false;
    state.stems.confirm_delete = false;
}

// A running job is told to cancel and then dropped, so poll no longer drains its updates.
// loaded_stems is left alone; reset_for_loaded clears that.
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

// Forgets the session without touching the audio host, unlike exit.
void reset_for_loaded(AppState& state) {
    state.stems.loaded_stems.reset();
    state.stems.loading = false;
}

// [SECTION] Frame: the poll

namespace {

// Applies one report; `now` is a single time taken in poll for the whole batch.
void apply_progress(StemUiState& s, const pel::stems::StemProgress& progress,
                    Clock::time_point now) {
    // Once cancelled the sheet says so until the job ends, whatever the run still reports.
    const bool cancelling = s.status.phase == StemPhase::Cancelling;
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, pel::stems::SettingUp>) {
                if (!cancelling) s.status = StemStatus{StemPhase::SettingUp, {}};
            } else if constexpr (std::is_same_v<P, pel::stems::Separating>) {
                if (!cancelling) s.status = StemStatus{StemPhase::Working, {}};
                // This is the only place `started` is set, so an ETA can appear only after a
                // Separating report.
                s.fraction = 0.0;
                s.started = now;
                s.eta_seconds.reset();
            } else if constexpr (std::is_same_v<P, pel::stems::Message>) {
                s.message = p.text;
            } else {
                // The script's counters restart per stage; the bar never moves back.
                const double f = std::max(p.value, s.fraction.value_or(0.0));
                s.fraction = f;
                // Linear extrapolation: remaining = (1 - f) * elapsed / f. Example: f = 0.25 after
                // 60 s gives 0.75 * 60 / 0.25 = 180 s. At or below 5% no estimate is shown, since
                // dividing by a near-zero fraction swings wildly.
                if (f > 0.05 && s.started) {
                    const double elapsed = std::chrono::duration<double>(now - *s.started).count();
                    s.eta_seconds = (1.0 - f) * elapsed / f;
                } else {
                    s.eta_seconds.reset();
                }
            }
        },
        progress);
}

// Separated with stems enters stem mode and closes the sheet; Cancelled closes it; an empty result
// or any other outcome leaves the sheet open in Failed with the message shown.
void apply_outcome(AppState& state, AudioHost& audio, Persistence& persistence,
                   jobs::StemDone done) {
    StemUiState& s = state.stems;
    std::visit(
        [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, jobs::Separated>) {
                StemSession session = session_of(d.stems);
                if (session.stems.empty()) {
                    s.status = StemStatus::failed("No stems were produced.");
                    return;
                }
                // Persisted only when a file is open; stem mode is entered either way.
                if (state.current_path)
                    persistence.stem_sessions.save(session, *state.current_path);
                enter(state, audio, std::move(session));
                s.show_sheet = false;
                s.status = StemStatus{};
                s.fraction.reset();
                s.message.clear();
                s.disk_usage.reset(); // the folder grew
            } else if constexpr (std::is_same_v<D, jobs::Cancelled>) {
                s.status = StemStatus{};
                s.show_sheet = false;
                s.fraction.reset();
            } else {
                s.status = StemStatus::failed(std::move(d.message));
                s.fraction.reset();
            }
        },
        done);
}

} // namespace

// Runs every frame. All queued updates are drained in order and the last Finished in the batch is
// the one applied; the job is dropped before apply_outcome runs, so the sheet sees no job
// afterwards.
void poll(AppState& state, AudioHost& audio, Persistence& persistence) {
    StemUiState& s = state.stems;
    if (s.job) {
        const Clock::time_point now = Clock::now();
        std::optional<jobs::StemDone> outcome;
        for (jobs::StemUpdate& update : s.job->drain()) {
            if (auto* p = std::get_if<jobs::Progress>(&update))
                apply_progress(s, p->progress, now);
            else
                outcome = std::move(std::get<jobs::Finished>(update).done);
        }
        if (outcome) {
            s.job.reset();
            apply_outcome(state, audio, persistence, std::move(*outcome));
        }
    }

    // A result ends loading: either the decoded stems to install, or an error that becomes
    // load_error and leaves stem mode.
    if (auto loaded = audio.poll_stems()) {
        s.loading = false;
        if (*loaded) {
            StemsLoaded stems = std::move(loaded->value());
            // Toggles flipped while decoding were not heard yet: install what the card shows.
            if (s.loaded_stems && s.loaded_stems->stems.size() == stems.muted.size())
                for (std::size_t i = 0; i < stems.muted.size(); ++i)
                    stems.muted[i] = s.loaded_stems->stems[i].muted;
            audio.install_stems(std::move(stems));
        } else {
            state.load_error = loaded->error();
            exit(state, audio);
        }
    }
}

// [SECTION] Frame: the card

namespace {

// A button that stays lit while `on`: the selection fill, which reads the same in both themes.
bool toggle_button(const char* label, bool on) {
    // An off toggle is a plain button with no style pushed.
    if (!on) return ImGui::Button(label);
    const theme::Color fill = theme::visuals_of_ctx(ImGui::GetCurrentContext()).selection_bg;
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          theme::mix(fill, theme::Color::hex(0xffffff), 0.12f).vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                          theme::mix(fill, theme::Color::hex(0x000000), 0.15f).vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, theme::Color::hex(0xfbf1c7).vec4());
    const bool clicked = ImGui::Button(label);
    // The four colours pushed above, popped together.
    ImGui::PopStyleColor(4);
    return clicked;
}

void spinner_row(const char* text) {
    widgets::spinner();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
}

} // namespace

void card(AppState& state, AudioHost& audio, Persistence& persistence) {
    StemUiState& s = state.stems;
    // exit is deferred until both buttons are drawn; once it runs, loaded_stems is empty and the
    // early return below skips the toggles.
    if (s.loaded_stems) {
        const bool leave = ImGui::Button("Exit stem mode");
        widgets::tooltip(exit_hover_text);
        ImGui::SameLine();
        if (ImGui::Button("Delete stem files")) s.confirm_delete = true;
        if (leave) exit(state, audio);
    } else if (!audio.loading_stems()) {
        if (ImGui::Button("Mute Instruments")) mute_instruments(state, audio, persistence);
    }
    if (!s.loaded_stems) return;

    if (s.loading) spinner_row("Loading stems\xE2\x80\xA6");

    std::vector<Stem>& stems = s.loaded_stems->stems;
    // Right edge in screen coordinates, compared against the previous toggle's right edge plus
    // spacing and the next label's width.
    const float right = ImGui::GetContentRegionMaxAbs().x;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    std::string label;
    bool changed = false;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        Stem& stem = stems[i];
        const std::string name = stem_session::display_name(stem.key);
        label = stem.muted ? fmt::format("{} (muted)", name) : name;
        // Wraps like words: a toggle that no longer fits starts the next line.
        if (i > 0 && ImGui::GetItemRectMax().x + gap + theme::button_size(label).x <= right)
            ImGui::SameLine();
        // Keeps two stems with the same display name from sharing an ImGui ID.
        ImGui::PushID(static_cast<int>(i));
        const bool flipped = toggle_button(label.c_str(), stem.muted);
        ImGui::PopID();
        if (!flipped) continue;
        stem.muted = !stem.muted;
        // The transport hears the change at once; i is the stem's position in the session, the
        // same order the stems were loaded in.
        audio.transport().set_stem_muted(static_cast<std::uint32_t>(i), stem.muted);
        changed = true;
    }
    // Saved at once, so reopening the file from the recent list brings the same mix back.
    if (changed && state.current_path)
        persistence.stem_sessions.save(*s.loaded_stems, *state.current_path);
}

// [SECTION] Frame: the sheet

namespace {

void wrapped(const char* text) {
    ImGui::TextWrapped("%s", text);
}

void weak_wrapped(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void failure_text(const std::string& text) {
    // Wrapped text height plus one spacing row, capped at failure_max_height: short messages fit
    // exactly, longer ones scroll inside the child.
    const float height =
        ImGui::CalcTextSize(text.c_str(), nullptr, false, ImGui::GetContentRegionAvail().x).y +
        ImGui::GetStyle().ItemSpacing.y;
    ImGui::BeginChild("##failure", {0.0f, std::min(height, failure_max_height)});
    widgets::error_text(text);
    ImGui::EndChild();
}

} // namespace

void sheet(ImGuiContext* ctx, AppState& state, Persistence& persistence) {
    StemUiState& s = state.stems;
    if (!s.show_sheet) return;
    // The sheet draws into the context it is given, not whichever is current.
    ImGui::SetCurrentContext(ctx);
    // Clicks are only recorded while drawing; every state change happens after End.
    bool open = true, start = false, cancel = false, reset = false;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({sheet_width + 2 * ImGui::GetStyle().WindowPadding.x, 0.0f},
                             ImGuiCond_Always);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (theme::begin_window("Separate Stems", &open, flags)) {
        // Each phase decides which buttons exist; Cancelling has none, so only the window's close
        // box can set `open` false there.
        switch (s.status.phase) {
        case StemPhase::Idle:
            wrapped("Stem separation splits the track into six parts \xE2\x80\x94 Vocals, Drums, "
                    "Bass, Guitar, Piano, and Other \xE2\x80\x94 so you can mute any combination "
                    "while you practice.");
            theme::add_space(6.0f);
            weak_wrapped("The first separation runs a one-time setup that may take several "
                         "minutes. Later runs are faster.");
            theme::add_space(12.0f);
            start = ImGui::Button("Separate");
            ImGui::SameLine();
            cancel = ImGui::Button("Cancel");
            break;
        case StemPhase::SettingUp:
        case StemPhase::Working:
            spinner_row(s.message.empty() ? "Working\xE2\x80\xA6" : s.message.c_str());
            if (s.fraction) {
                theme::add_space(6.0f);
                ImGui::ProgressBar(static_cast<float>(std::clamp(*s.fraction, 0.0, 1.0)),
                                   {-FLT_MIN, 0.0f}, "");
            }
            if (s.eta_seconds) {
                theme::add_space(2.0f);
                ImGui::TextUnformatted(
                    fmt::format("About {} remaining", remaining_text(*s.eta_seconds)).c_str());
            }
            theme::add_space(12.0f);
            cancel = ImGui::Button("Cancel");
            break;
        case StemPhase::Cancelling:
            spinner_row("Cancelling\xE2\x80\xA6");
            break;
        case StemPhase::Failed:
            failure_text(s.status.failure);
            theme::add_space(12.0f);
            reset = ImGui::Button("Try Again");
            ImGui::SameLine();
            cancel = ImGui::Button("Cancel");
            break;
        }
    }
    ImGui::End();

    // A start needs an open file. The phase becomes Working at once with timing cleared, so the
    // bar and ETA appear only after the run reports Separating and then progress.
    if (start && state.current_path) {
        s.message = "Preparing\xE2\x80\xA6";
        s.status = StemStatus{StemPhase::Working, {}};
        s.fraction.reset();
        s.started.reset();
        s.eta_seconds.reset();
        s.job = job_starter(*state.current_path, stems_folder(persistence));
    }
    // Try Again goes back to Idle, showing the explanation and the Separate button again.
    if (reset) {
        s.status = StemStatus{};
        s.message.clear();
        s.eta_seconds.reset();
    }
    // Closing the window counts as Cancel. With no job the sheet just hides; with one it asks the
    // job to stop and shows Cancelling, and apply_outcome hides the sheet when the Cancelled
    // outcome arrives.
    if (cancel || !open) {
        if (!s.job) {
            s.show_sheet = false;
        } else {
            // The run ends on its own thread; the sheet waits for its last word.
            s.job->cancel->cancel();
            s.status = StemStatus{StemPhase::Cancelling, {}};
        }
    }
}

} // namespace pel::ui::stems
