// The main window: one frame of the whole interface, and opening files.
//
// [SECTION] Rules: labels and time text
// [SECTION] Opening files and finishing loads
// [SECTION] Small widgets
// [SECTION] Top bar
// [SECTION] Empty state
// [SECTION] Practice view
// [SECTION] The frame

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/updater/build_config.hpp>
#include <pel/core/text.hpp>
#include <pel/ui/platform/file_dialog.hpp>
#include <pel/ui/windows/help.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/windows/settings.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/panels/sections.hpp>
#include <pel/ui/frame/shortcuts.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/panels/transport_row.hpp>
#include <pel/ui/panels/trainer_panel.hpp>
#include <pel/ui/panels/output_panel.hpp>
#include <pel/ui/windows/updates.hpp>
#include <pel/ui/stems/stems.hpp>
#include <pel/ui/url/url.hpp>

namespace pel::ui {

namespace fs = std::filesystem;
using theme::Family;

namespace {
// A load in flight has no way to wake the loop, so its frame polls at this pace.
constexpr std::chrono::milliseconds load_poll_interval{33};
// A download or separation finishing wakes nothing either; with the sheet hidden nothing
// else may draw a frame, so the result is looked for at least this often.
constexpr std::chrono::milliseconds job_poll_interval{250};
// The waveform's sample columns take a few frames' time; the strip shows them once there.
constexpr std::chrono::milliseconds columns_poll_interval{16};
FileChooser file_chooser = &choose_file;
} // namespace

// [SECTION] Rules: labels and time text

std::string file_label(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string& n = name.native();
    if (n.empty() || n == "." || n == "..") return text::lossy_utf8(path.native());
    return text::lossy_utf8(n);
}

std::string time_text(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0; // negatives and NaN
    // Very long values saturate instead of overflowing the conversion.
    const double ms_f = std::min(std::floor(seconds * 1000.0), 9.0e15);
    const auto ms = static_cast<std::uint64_t>(ms_f);
    return fmt::format("{:02}:{:02}.{:03}", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

std::span<const std::string_view> audio_extensions() {
    static constexpr std::array<std::string_view, 11> list{
        "mp3", "m4a", "aac", "wav", "aiff", "aif", "flac", "ogg", "oga", "opus", "wma"};
    return list;
}

std::string window_title(const AppState& state) {
    if (!state.current_path) return "Pellorin";
    return fmt::format("Pellorin \xE2\x80\x94 {}", state.file_label);
}

// [SECTION] Opening files and finishing loads

FileChooser replace_file_chooser(FileChooser chooser) {
    return std::exchange(file_chooser, chooser);
}

void open_dialog(AppState& state, AudioHost& audio, Persistence& persistence) {
    if (auto chosen = file_chooser("Open audio file", "Audio", audio_extensions()))
        open_path(state, audio, persistence, *chosen, true);
}

void open_path(AppState& state, AudioHost& audio, Persistence& persistence, const fs::path& path,
               bool restore) {
    if (state.current_path) {
        persistence.settings.save(
            persistence::live_settings(audio.transport(), state.speed_step, state.pitch_unit),
            *state.current_path);
        persistence.flush_settings(); // on disk before anything of the next file happens
    }
    state.save_deadline.reset();
    stems::reset_for_open(state);
    state.cached_peaks = persistence.waveform_cache.get(path);
    state.restore_on_load = restore;
    audio.open(path, !state.cached_peaks.has_value());
    state.load_error.reset();
}

void finish_load(AppState& state, AudioHost& audio, Persistence& persistence, LoadOk loaded) {
    std::optional<std::vector<float>> cached = std::move(state.cached_peaks);
    state.cached_peaks.reset();
    if (cached) {
        state.peaks = std::move(*cached);
    } else {
        state.peaks = loaded.peaks ? std::move(*loaded.peaks) : std::vector<float>{};
        // A long file's overview is cached once its decode has completed it.
        if (!loaded.peaks_pending) persistence.waveform_cache.set(state.peaks, loaded.path);
    }
    state.file_label = file_label(loaded.path);
    state.load_error.reset();
    state.zoom = 1.0;
    state.view_start = 0.0;

    std::optional<FileSettings> saved;
    if (state.restore_on_load) saved = persistence.settings.load(loaded.path);
    persistence::apply_settings(audio.transport(), state.speed_step, state.pitch_unit,
                                saved.value_or(FileSettings{}), state.restore_on_load);

    audio.tempo().start(loaded.path, loaded.audio, loaded.stream, persistence.practice);
    sections::restore(state.sections, persistence.practice, loaded.path);
    practice_tools::restore(state.practice_tools, audio.transport(), persistence.practice,
                            loaded.path, state.restore_on_load);
    persistence.recent.push(loaded.path);
    state.recent_files = persistence.recent.all();
    state.current_path = loaded.path;
    stems::reset_for_loaded(state);
    if (state.restore_on_load) stems::restore_for_path(state, audio, persistence, loaded.path);

    state.saved_settings =
        persistence::live_settings(audio.transport(), state.speed_step, state.pitch_unit);
    state.save_deadline.reset();
}

// [SECTION] Small widgets

namespace {

const char* ellipsis_label(std::string& buf, std::string_view text) {
    buf.assign(text);
    return buf.c_str();
}

void text_in(Family family, float size, theme::Color colour, std::string_view text) {
    theme::FontScope f(family, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// Starts the next item so that an item `width` wide is centred in the space available.
void centre_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
}

constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// [SECTION] Top bar

const ImVec2 top_bar_margin{12.0f, 8.0f};
const ImVec2 corner_button_min{32.0f, 26.0f};

float gear_width() {
    theme::FontScope f(Family::Proportional, 16.0f);
    return theme::button_size("\xE2\x9A\x99", corner_button_min).x;
}

float help_width() {
    theme::FontScope f(Family::Semibold, 15.0f);
    return theme::button_size("?", corner_button_min).x;
}

// The "?" and gear buttons with the gap between them.
float corner_buttons_width() {
    return help_width() + ImGui::GetStyle().ItemSpacing.x + gear_width();
}

// Returns the bar's height.
float top_bar(AppState& state, AudioHost& audio, Persistence& persistence) {
    const theme::Palette& p = theme::of_ctx();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float inner = std::max(ImGui::GetFrameHeight(), corner_button_min.y);
    const float height = inner + 2 * top_bar_margin.y;
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize({vp->WorkSize.x, height});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, top_bar_margin);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.vec4());
    ImGui::Begin("##top_bar", nullptr, panel_flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    std::optional<fs::path> reopen;
    if (!state.current_path) {
        ImGui::AlignTextToFramePadding();
        text_in(Family::Semibold, 14.0f, p.text_strong, "Pellorin");
    } else {
        if (ImGui::Button("Open\xE2\x80\xA6")) open_dialog(state, audio, persistence);
        ImGui::SameLine();
        if (ImGui::Button("Open URL\xE2\x80\xA6")) {
            state.show_url_sheet = true;
            state.url_error.reset();
        }
        if (!state.recent_files.empty()) {
            ImGui::SameLine();
            const float w = theme::button_size("Recent").x + ImGui::GetFrameHeight();
            ImGui::SetNextItemWidth(w);
            // A drop-down that looks like the buttons beside it.
            ImGui::PushStyleColor(ImGuiCol_FrameBg, ImGui::GetStyleColorVec4(ImGuiCol_Button));
            ImGui::PushStyleColor(ImGuiCol_FrameBgHovered,
                                  ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered));
            const bool open = ImGui::BeginCombo("##recent", "Recent");
            ImGui::PopStyleColor(2);
            if (open) {
                std::string label;
                for (std::size_t i = 0; i < state.recent_files.size(); ++i) {
                    ImGui::PushID(static_cast<int>(i));
                    if (ImGui::Selectable(ellipsis_label(label, file_label(state.recent_files[i])),
                                          false))
                        reopen = state.recent_files[i];
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        widgets::vertical_separator();
        if (!audio.loading()) {
            ImGui::AlignTextToFramePadding();
            const std::string& label =
                state.file_label.empty() ? std::string("No file loaded") : state.file_label;
            // A long name gives way before the buttons at the right end do.
            widgets::fitted_label(label, ImGui::GetContentRegionAvail().x - corner_buttons_width() -
                                             ImGui::GetStyle().ItemSpacing.x);
        } else {
            widgets::spinner();
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Loading\xE2\x80\xA6");
        }
    }

    // Right end, right to left: the gear, then "?" to its left.
    const float gear_w = gear_width(), help_w = help_width();
    theme::align_right(corner_buttons_width());
    {
        theme::FontScope f(Family::Semibold, 15.0f);
        if (ImGui::Button("?", {help_w, std::max(inner, corner_button_min.y)}))
            state.show_help = true;
    }
    widgets::tooltip("Help");
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Proportional, 16.0f);
        if (ImGui::Button("\xE2\x9A\x99", {gear_w, std::max(inner, corner_button_min.y)}))
            state.show_settings = true;
    }
    widgets::tooltip("Settings");
    // A hairline under the bar.
    const ImVec2 wmin = ImGui::GetWindowPos();
    const ImVec2 wsize = ImGui::GetWindowSize();
    ImGui::PushClipRect(wmin, {wmin.x + wsize.x, wmin.y + wsize.y}, false);
    ImGui::GetWindowDrawList()->AddLine({wmin.x, wmin.y + wsize.y - 0.5f},
                                        {wmin.x + wsize.x, wmin.y + wsize.y - 0.5f}, p.border.u32(),
                                        1.0f);
    ImGui::PopClipRect();
    ImGui::End();

    if (reopen) open_path(state, audio, persistence, *reopen, true);
    return height;
}

// [SECTION] Empty state

void empty_state(AppState& state, AudioHost& audio, Persistence& persistence) {
    const theme::Palette& p = theme::of_ctx();
    std::optional<fs::path> reopen;

    theme::add_space(88.0f);
    {
        theme::FontScope f(Family::Semibold, 30.0f);
        centre_next(ImGui::CalcTextSize("Pellorin").x);
        text_in(Family::Semibold, 30.0f, p.text_strong, "Pellorin");
    }
    theme::add_space(6.0f);
    const char* hint = "Open an audio file to start practicing.";
    centre_next(ImGui::CalcTextSize(hint).x);
    theme::weak_text(hint);
    theme::add_space(24.0f);

    if (!audio.loading()) {
        ImVec2 open_size;
        {
            theme::FontScope f(Family::Semibold, 13.5f);
            open_size = theme::button_size("Open file\xE2\x80\xA6", {200.0f, 44.0f});
        }
        centre_next(open_size.x);
        if (theme::primary("Open file\xE2\x80\xA6", {200.0f, 44.0f}))
            open_dialog(state, audio, persistence);
        theme::add_space(8.0f);
        const ImVec2 url_size = theme::button_size("Open from URL\xE2\x80\xA6", {200.0f, 36.0f});
        centre_next(url_size.x);
        if (ImGui::Button("Open from URL\xE2\x80\xA6", url_size)) {
            state.show_url_sheet = true;
            state.url_error.reset();
        }
    } else {
        const float w =
            16.0f + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize("Loading\xE2\x80\xA6").x;
        centre_next(w);
        widgets::spinner();
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Loading\xE2\x80\xA6");
    }

    const std::array<const std::optional<std::string>*, 3> lines{
        &audio.output_problem(), &audio.output_notice(), &state.load_error};
    for (const auto* line : lines) {
        if (!*line) continue;
        theme::add_space(12.0f);
        const float w =
            std::min(ImGui::CalcTextSize((*line)->c_str()).x, ImGui::GetContentRegionAvail().x);
        centre_next(w);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        widgets::error_text(**line);
        ImGui::PopTextWrapPos();
    }

    if (!state.recent_files.empty()) {
        theme::add_space(36.0f);
        float widest = 0.0f;
        {
            theme::FontScope f(Family::Semibold, 13.0f);
            widest = ImGui::CalcTextSize("Recent files").x;
        }
        std::vector<std::string> labels;
        for (const fs::path& path : state.recent_files) {
            labels.push_back(file_label(path));
            widest = std::max(widest, ImGui::CalcTextSize(labels.back().c_str()).x);
        }
        // One left-aligned column, centred as a whole.
        const float x = ImGui::GetCursorPosX() +
                        std::max(0.0f, (ImGui::GetContentRegionAvail().x - widest) / 2);
        ImGui::SetCursorPosX(x);
        text_in(Family::Semibold, 13.0f, p.text_strong, "Recent files");
        theme::add_space(4.0f - ImGui::GetStyle().ItemSpacing.y + 2.0f);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            ImGui::SetCursorPosX(x);
            if (widgets::link(labels[i], fmt::format("recent{}", i).c_str()))
                reopen = state.recent_files[i];
        }
    }
    if (reopen) open_path(state, audio, persistence, *reopen, true);
}

// [SECTION] Practice view

void practice_view(AppState& state, AudioHost& audio, Persistence& persistence) {
    if (audio.output_problem()) widgets::error_text(*audio.output_problem());
    if (audio.output_notice()) widgets::error_text(*audio.output_notice());
    if (state.load_error) widgets::error_text(*state.load_error);
    Transport& t = audio.transport();
    theme::card([&] {
        state.waveform_width = ImGui::GetContentRegionAvail().x;
        state.waveform_detail.columns.follow(audio.current(), audio.current_stream());
        waveform::panel(t, state.peaks, state.zoom, state.view_start, state.waveform_drag,
                        state.waveform_strip, &state.sections, &state.waveform_detail);
    });
    theme::card([&] {
        ImGui::Dummy({ImGui::GetContentRegionAvail().x, 0.0f});
        transport_row::row(audio.transport().duration() > 0.0, audio);
    });

    ImGui::BeginChild("##practice_scroll", {0.0f, 0.0f}, false);
    // The scrollbar's width stays free whether it is shown or not, so the columns keep their
    // place when the cards grow past the window.
    const float scrollbar_room =
        ImGui::GetCurrentWindow()->ScrollbarY ? 0.0f : ImGui::GetStyle().ScrollbarSize;
    if (ImGui::BeginTable("##practice_columns", 2, ImGuiTableFlags_SizingStretchSame,
                          {std::max(1.0f, ImGui::GetContentRegionAvail().x - scrollbar_room),
                           0.0f})) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        theme::card([&] {
            speed::panel(t, state.speed_step, state.custom_step, state.speed_field,
                         state.custom_step_field);
        });
        theme::card([&] { region::panel(t, state.region_start_picker, state.region_end_picker); });
        theme::card([&] { loop_hold::hold_panel(t, state.hold_window_field); });
        theme::card([&] { practice_tools::trainer_card(state.practice_tools, t); });
        theme::card([&] { practice_tools::count_in_card(state.practice_tools, audio.tempo()); });
        theme::card([&] { output::panel(audio, persistence, persistence::Clock::now()); });
        ImGui::TableNextColumn();
        theme::card([&] {
            theme::card_title("Stems");
            stems::card(state, audio, persistence);
        });
        theme::card([&] {
            loop_hold::loop_panel(t, state.loop_delay_seconds_field, state.loop_delay_ms_field);
        });
        theme::card([&] { pitch::panel(t, state.pitch_unit, state.pitch_field); });
        theme::card([&] { eq::panel(t); });
        theme::card(
            [&] { sections::panel(state.sections, t, persistence.practice, state.current_path); });
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

void central_area(AppState& state, AudioHost& audio, Persistence& persistence, float top) {
    const theme::Palette& p = theme::of_ctx();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos({vp->WorkPos.x, vp->WorkPos.y + top});
    ImGui::SetNextWindowSize({vp->WorkSize.x, std::max(0.0f, vp->WorkSize.y - top)});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool practice = state.current_path.has_value();
    if (practice) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 12.0f});
        ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg.vec4());
    }
    ImGui::Begin("##central", nullptr, panel_flags);
    if (practice) {
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    }
    ImGui::PopStyleVar(2);
    // Stays until a save succeeds again: the user is still working from memory.
    if (const auto why = persistence.save_error())
        widgets::error_text(fmt::format("Settings could not be saved: {}", *why));
    if (practice) {
        widgets::QuietTooltips quiet(state.show_help || state.show_settings);
        practice_view(state, audio, persistence);
    } else
        empty_state(state, audio, persistence);
    ImGui::End();
}

// A window or pop-up that appeared this frame is drawn hidden once to measure itself; without
// another frame it would stay invisible until the next input.
bool measuring_new_window(ImGuiContext* ctx) {
    for (ImGuiWindow* w : ctx->Windows)
        if (w->Active && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0))
            return true;
    return false;
}

} // namespace

// [SECTION] The frame

Repaint draw(ImGuiContext* ctx, AppState& state, AudioHost& audio, Persistence& persistence,
             UpdaterHost& updater, persistence::Clock::time_point now) {
    ImGui::SetCurrentContext(ctx);
    Repaint repaint;

    // Update status first: a banner it shows sits above everything else.
    const updates::Polled update = updates::poll(ctx, updater);
    updates::banner(ctx, updater);
    // Work in the background, as it stands before this frame takes any result.
    const bool background_before = audio.loading() || audio.loading_stems() ||
                                   state.download_job.has_value() || state.stems.job.has_value();
    // A finished load changes what the rest of the frame draws.
    if (auto result = audio.poll()) {
        if (*result)
            finish_load(state, audio, persistence, std::move(result->value()));
        else
            state.load_error = result->error();
    }
    audio.tempo().poll(persistence.practice);
    // A long file's overview fills in while it is decoded.
    const bool streaming = audio.decoding_stream();
    if (auto update = audio.poll_peaks()) {
        state.peaks = std::move(update->values);
        if (update->complete && state.current_path)
            persistence.waveform_cache.set(state.peaks, *state.current_path);
    }
    // Job results: a finished download opens its file, a separation loads its stems.
    url::poll(state, audio, persistence);
    stems::poll(state, audio, persistence);
    // As at the start of the frame: the sheets keep turning while their job runs.
    const bool url_busy = state.show_url_sheet && state.download_job.has_value();
    const bool stems_busy = state.stems.show_sheet && state.stems.job.has_value();
    // Follow the audio thread's position; a lost output pauses first.
    audio.watch_output(now);
    audio.transport().sync();
    // Shortcuts act before the panels draw, so the panels show their effect this frame.
    shortcuts::Requests keys;
    if (shortcuts::handle(ctx, audio.transport(), state.speed_step, state.pitch_unit,
                          state.show_url_sheet, state.url_error,
                          {state.zoom, state.view_start, state.waveform_width}, &keys))
        open_dialog(state, audio, persistence);
    sections::keys(state.sections, audio.transport(), keys.add_marker, keys.previous_marker,
                   keys.next_marker);
    state.practice_tools.now = now;
    if (keys.tap_tempo && state.current_path) practice_tools::tap(state.practice_tools, now);
    const float top = top_bar(state, audio, persistence);
    central_area(state, audio, persistence, top);
    practice_tools::end_frame(state.practice_tools, audio.transport(), audio.tempo(),
                              persistence.practice);
    // Windows over the main window.
    const ThemeChoice preference_before = theme::preference(ctx);
    settings::window(ctx, persistence, state, updater);
    help::window(state.show_help, updater::own_version);
    // Sheets and dialogs over everything else.
    url::sheet(ctx, state);
    stems::sheet(ctx, state, persistence);
    stems::confirm_delete_dialog(ctx, state, audio, persistence);
    stems::confirm_delete_all_dialog(ctx, state, audio, persistence);
    // Auto-save after every change of the frame has been made.
    if (state.current_path) {
        const FileSettings live =
            persistence::live_settings(audio.transport(), state.speed_step, state.pitch_unit);
        persistence::autosave(live, state.saved_settings, state.save_deadline, now,
                              persistence.settings, *state.current_path);
        // Wake for the pending write even when this frame saw no change.
        if (state.save_deadline)
            repaint.after = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(*state.save_deadline - now, persistence::Clock::duration::zero()));
    }
    // When the next frame is due. While playing, the pacer of the window loop draws one once
    // the playhead or the time text would show something new.
    if (audio.transport().playing()) {
        const Transport& t = audio.transport();
        Motion m;
        m.position = t.position();
        m.rate = t.speed() / 100.0;
        if (state.current_path && t.duration() > 0.0)
            m.pixels_per_second = state.waveform_strip.width() * state.zoom / t.duration();
        repaint.motion = m;
    }
    // The overview grows and the clock waits without input: look again shortly.
    if (streaming || audio.transport().waiting()) {
        const auto soon = std::chrono::milliseconds(100);
        repaint.after = repaint.after ? std::min(*repaint.after, soon) : soon;
    }
    if (state.startup_redraws > 0) {
        --state.startup_redraws;
        repaint.next_frame = true;
    }
    if (measuring_new_window(ctx)) repaint.next_frame = true;
    if (url_busy || stems_busy) repaint.next_frame = true;
    // A result taken this frame may have resized a window that fits its content: the size
    // follows one frame later, and nothing else would draw that frame.
    const bool background_after = audio.loading() || audio.loading_stems() ||
                                  state.download_job.has_value() || state.stems.job.has_value();
    if (background_before && !background_after) repaint.next_frame = true;
    // A theme chosen mid-frame recolours only what came after it; draw the frame again whole.
    if (theme::preference(ctx) != preference_before) repaint.next_frame = true;
    repaint.close = update.close;
    if (update.after)
        repaint.after = repaint.after ? std::min(*repaint.after, *update.after) : *update.after;
    if (state.download_job || state.stems.job)
        repaint.after =
            repaint.after ? std::min(*repaint.after, job_poll_interval) : job_poll_interval;
    // A detection finishing wakes nothing either; the tempo shown waits for it.
    if (audio.tempo().detecting())
        repaint.after =
            repaint.after ? std::min(*repaint.after, job_poll_interval) : job_poll_interval;
    if (audio.loading() || audio.loading_stems()) {
        // Nothing wakes the loop when the worker finishes, and the spinner turns.
        repaint.after =
            repaint.after ? std::min(*repaint.after, load_poll_interval) : load_poll_interval;
    }
    // Nothing wakes the loop when the waveform's sample columns are ready either.
    if (state.waveform_detail.columns.computing())
        repaint.after =
            repaint.after ? std::min(*repaint.after, columns_poll_interval) : columns_poll_interval;
    if (const auto check = audio.output_next_check(now)) {
        // A reopen in flight or due wakes nothing either.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*check);
        repaint.after = repaint.after ? std::min(*repaint.after, wait) : wait;
    }
    return repaint;
}

} // namespace pel::ui
