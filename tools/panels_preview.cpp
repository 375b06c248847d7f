/*
 * Draws the practice cards against a real Transport that nothing plays, to preview how they look.
 * A function-local static Screen is built on the first call. Its constructor installs a silent
 * track 180 seconds long and sets a region, cursor, speed, pitch, EQ gains and loop delay, so
 * every card has values to show. Each frame, panels_screen first discards the commands that the
 * panels queued on the previous frame. It then fills the viewport with one window: the waveform
 * card on top, and two equal columns of cards below, each fed the Screen fields that hold its
 * state between frames.
 */
#include "panels_preview.hpp"

#include <cmath>
#include <imgui.h>
#include <memory>
#include <pel/audio/shared.hpp>
#include <pel/audio/transport.hpp>
#include <pel/ui/panels.hpp>
#include <pel/ui/theme.hpp>
#include <vector>

namespace pel::tools {

namespace {

namespace theme = ui::theme;

// Peaks of a made-up song: phrases of notes with decaying attacks over a slow swell.
std::vector<float> synthetic_peaks(int n) {
    std::vector<float> peaks(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        // t runs over [0, 1) across the track, so t·180 is seconds and doubling it counts notes;
        // fmod keeps the position inside the current note, e.g. i = 1001 of 2000 gives t·360 =
        // 180.18 and note = 0.18.
        const double note = std::fmod(t * 180.0 * 2.0, 1.0); // two notes a second
        // 1 at each note's start, falling to exp(-5) ≈ 0.007 by its end.
        const double attack = std::exp(-5.0 * note);
        // Swings between 0.1 and 0.8, three cycles over the track (6.283 ≈ 2π).
        const double swell = 0.45 + 0.35 * std::sin(t * 6.283 * 3.0 - 1.2);
        // A product of sines gives repeatable jitter within ±0.08, the same on every run.
        const double grit = 0.08 * std::sin(i * 12.9898) * std::sin(i * 78.233);
        // The smallest envelope is 0.1 × 0.35 = 0.035, so the clamp mainly catches negative grit
        // and keeps every bar at least 0.02 high.
        peaks[static_cast<std::size_t>(i)] =
            static_cast<float>(std::clamp(swell * (0.35 + 0.65 * attack) + grit, 0.02, 1.0));
    }
    return peaks;
}

struct Screen {
    CommandChannel channel = make_command_channel();
    // The panels push commands into channel.sink; drain empties channel.source.
    Transport t{channel.sink, std::make_shared<SharedPlayback>()};
    std::vector<float> peaks = synthetic_peaks(2000);
    double zoom = 1.0, view_start = 0.0;
    std::optional<ui::waveform::Drag> drag;
    double speed_step = 5.0;
    bool custom_step = false;
    PitchUnit unit = PitchUnit::Semitones;
    ui::FieldState speed_field, pitch_field, custom_step_field;
    ui::FieldState loop_s, loop_ms, hold_window;
    ui::TimePicker start_picker, end_picker;

    Screen() {
        // A silent track of 180 one-frame seconds: only its length is drawn.
        auto track = std::make_shared<DecodedAudio>();
        // One channel of 180 samples at 1 Hz lasts 180 seconds, which matches the 180 in
        // synthetic_peaks.
        track->channels = {std::vector<float>(180)};
        track->sample_rate = 1;
        t.install_file(cmd::LoadSingle{track});
        // The cursor set by the next line, 63 s, lies inside this 42.5–97.25 s region.
        t.set_region(42.5, 97.25);
        t.seek(63.0);
        t.set_speed(85.0);
        t.set_pitch(-150.0);
        t.set_eq_enabled(true);
        const double gains[] = {3.0, -1.5, 0.0, 2.5, -6.0};
        for (std::size_t band = 0; band < 5; ++band) t.set_eq_band(band, gains[band]);
        // One second plus 500 ms.
        t.set_loop_delay(1, 500);
    }

    // Nothing plays here; keep the queue from filling up.
    void drain() {
        AudioCommand c;
        // pop returns false once the queue is empty.
        while (channel.source.pop(c)) {
        }
    }
};

} // namespace

void panels_screen() {
    // Static, so state such as zoom, drag and field edits persists between frames; the lambdas
    // below reach it without capturing anything.
    static Screen s;
    s.drain();
    const theme::Palette& p = theme::of_ctx();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 12.0f});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg.vec4());
    ImGui::Begin("practice", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    // The three vars and the colour are consumed by Begin, so they are popped straight away and do
    // not affect the cards.
    ImGui::PopStyleVar(3);

    theme::card([] { ui::waveform::panel(s.t, s.peaks, s.zoom, s.view_start, s.drag); });
    if (ImGui::BeginTable("columns", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        theme::card([] {
            ui::speed::panel(s.t, s.speed_step, s.custom_step, s.speed_field, s.custom_step_field);
        });
        theme::card([] { ui::region::panel(s.t, s.start_picker, s.end_picker); });
        theme::card([] { ui::loop_hold::hold_panel(s.t, s.hold_window); });
        ImGui::TableNextColumn();
        theme::card([] { ui::loop_hold::loop_panel(s.t, s.loop_s, s.loop_ms); });
        theme::card([] { ui::pitch::panel(s.t, s.unit, s.pitch_field); });
        theme::card([] { ui::eq::panel(s.t); });
        ImGui::EndTable();
    }
    // End pairs with Begin whatever Begin returned.
    ImGui::End();
}

} // namespace pel::tools
