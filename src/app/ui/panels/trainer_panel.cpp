// The trainer and count-in cards, the loop counter's text, and their per-file settings.
#include "panel_layout.hpp"

#include <cmath>
#include <fmt/core.h>
#include <imgui.h>
#include <pel/audio/transport.hpp>
#include <pel/core/speed_parser.hpp>
#include <pel/core/text.hpp>
#include <pel/host/tempo_detector.hpp>
#include <pel/persist/practice_store.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/panels/trainer_panel.hpp>

namespace pel::ui::practice_tools {

// [SECTION] Texts

std::string pass_count_text(std::uint64_t passes) {
    // A fixed prefix comes before the pass count.
    return fmt::format("\xC3\x97{}", passes);
}

std::string bpm_text(double bpm) {
    // The value is rounded to tenths, and whole numbers drop the decimal. Example: 120.04 gives
    // "120"; 98.46 gives "98.5".
    const double tenths = std::round(bpm * 10.0) / 10.0;
    if (tenths == std::round(tenths)) return fmt::format("{:.0f}", tenths);
    return fmt::format("{:.1f}", tenths);
}

std::optional<std::string> detected_text(const TempoDetector& detector) {
    // A running detection takes priority over any earlier result.
    if (detector.detecting()) return "Finding the tempo\xE2\x80\xA6";
    const auto& found = detector.current();
    if (!found) return std::nullopt;
    // A finished result without a tempo gets its own message.
    if (!found->bpm) return "No steady beat found";
    return fmt::format("\xE2\x89\x88 {} BPM", bpm_text(*found->bpm));
}

std::optional<std::string> rung_text(std::uint32_t rung, std::uint32_t rungs,
                                     std::uint32_t passes_left) {
    // Rung 0 gives no line. The target message appears only once the last rung is reached and no
    // passes are left. Otherwise the line shows the rung, the rung count and the passes left, with
    // "pass" for exactly one.
    if (rung == 0) return std::nullopt;
    if (rung >= rungs && passes_left == 0) return "At the target speed";
    return fmt::format("Rung {} of {} \xC2\xB7 {} {} left", rung, rungs, passes_left,
                       passes_left == 1 ? "pass" : "passes");
}

// [SECTION] Rules

std::optional<double> typed_bpm(std::string_view text) {
    // NaN is rejected, and infinities land on the bounds through the clamp. The kept value is
    // rounded to tenths, like the text that shows it.
    const auto n = text::read_number(text::trim(text));
    if (!n || std::isnan(*n)) return std::nullopt;
    const double kept = std::clamp(*n, practice::min_bpm, practice::max_bpm);
    return std::round(kept * 10.0) / 10.0;
}

namespace {

double clamp_speed(double v) { return std::clamp(v, speed::min_speed, speed::max_speed); }

// The caption before a field, on the field's text line.
void caption(const char* text) {
    ImGui::AlignTextToFramePadding();
    theme::weak_text(text);
    ImGui::SameLine();
}

void unit(const char* text) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
}

// The card title with a checkbox "Enabled" at the right end; true when toggled.
bool title_with_switch(const char* title, const char* id, bool on) {
    ImGui::AlignTextToFramePadding();
    theme::card_title(title);
    layout::same_line_right(layout::checkbox_width(id));
    // The checkbox edits a local copy. The caller flips its own flag when this returns true.
    bool checked = on;
    return ImGui::Checkbox(id, &checked);
}

// A speed entry as the speed card reads it: relative entries from the value shown.
bool speed_entry(const char* id, FieldState& field, double& value) {
    // The field starts from the displayed value. Its snapshot lets relative entries apply to that
    // value.
    auto text = widgets::text_field(id, field, speed::display(value), 52.0f, value);
    if (!text) return false;
    const auto r = speed::typed(*text, field.snapshot);
    if (!r) return false;
    // A parsed value is clamped into the speed range before it is stored. Text that does not parse
    // returns false and leaves value as it was.
    value = clamp_speed(*r);
    return true;
}

} // namespace

// [SECTION] The cards

void trainer_card(State& s, Transport& t) {
    TrainerSettings& tr = s.trainer;
    // Every edit on the card adds to this flag, which decides whether the transport hears of the
    // change.
    bool changed = false;
    if (title_with_switch("Trainer", "Enabled##trainer", tr.on)) {
        tr.on = !tr.on;
        changed = true;
    }

    caption("From");
    changed |= speed_entry("trainer_start", s.start_field, tr.start_percent);
    unit("%");
    ImGui::SameLine();
    caption("to");
    changed |= speed_entry("trainer_target", s.target_field, tr.target_percent);
    unit("%");

    // The unit sits in the caption, so the step does not read as the speed card's step menu.
    caption("Step (%)");
    if (auto text = widgets::text_field("trainer_step", s.step_field,
                                        speed::display(tr.step_percent), 44.0f, 0.0)) {
        // A step that does not parse leaves the setting unchanged.
        if (auto step = speed::typed_custom_step(*text)) {
            tr.step_percent = *step;
            changed = true;
        }
    }
    ImGui::SameLine();
    caption("every");
    if (auto n = widgets::int_field("trainer_passes", s.passes_field, tr.passes_per_rung,
                                    practice::min_passes_per_rung, practice::max_passes_per_rung, 1,
                                    36.0f)) {
        tr.passes_per_rung = *n;
        changed = true;
    }
    unit(tr.passes_per_rung == 1 ? "pass" : "passes");

    caption("At the target");
    // The boolean maps onto radio indices: 0 keeps looping and 1 stops.
    int at_target = tr.stop_at_target ? 1 : 0;
    bool picked = ImGui::RadioButton("keep looping", &at_target, 0);
    ImGui::SameLine();
    picked |= ImGui::RadioButton("stop", &at_target, 1);
    if (picked) {
        tr.stop_at_target = at_target == 1;
        changed = true;
    }

    // When off, a hint shows. When on, the rung line shows only while rung_text gives one.
    if (!tr.on)
        theme::weak_text("Raises the speed step by step as the region loops.");
    else if (auto rung = rung_text(t.trainer_rung(), t.trainer_rungs(), t.trainer_passes_left()))
        theme::weak_text(*rung);

    // A change while it runs starts it again from its start speed; off, the speed stays.
    if (changed && (tr.on || t.trainer().on)) t.set_trainer(tr);
}

void count_in_card(State& s, const TempoDetector& detector) {
    CountInSettings& c = s.count_in;
    if (title_with_switch("Count-in", "Enabled##count_in", c.on)) c.on = !c.on;

    caption("Beats");
    if (auto n = widgets::int_field("count_in_beats", s.beats_field, c.beats,
                                    practice::min_count_in_beats, practice::max_count_in_beats, 1,
                                    36.0f))
        c.beats = *n;

    // The detected tempo counts only when the detector has a result, and that result may carry no
    // tempo.
    const std::optional<double> found = detector.current() ? detector.current()->bpm : std::nullopt;
    // This is both the tempo shown and what the field edits against.
    const double bpm = practice::count_in_bpm(c, found);
    caption("Tempo");
    if (auto text = widgets::text_field("count_in_bpm", s.bpm_field, bpm_text(bpm), 52.0f, bpm)) {
        // A typed tempo becomes an override in c.bpm.
        if (auto typed = typed_bpm(*text)) c.bpm = *typed;
    }
    unit("BPM");
    ImGui::SameLine();
    if (ImGui::Button("Tap")) tap(s, s.now);
    widgets::tooltip("Tap four times or more in tempo (T)");
    if (c.bpm && found) {
        ImGui::SameLine();
        // The button appears only when there is both an override and a detected tempo. Clearing
        // the override hands the tempo back to detection.
        if (ImGui::SmallButton("Use detected")) c.bpm.reset();
    }
    if (auto line = detected_text(detector)) theme::weak_text(*line);
}

// [SECTION] Frame hooks

void tap(State& s, Clock::time_point now) {
    // The time point becomes seconds since the clock's epoch for the tap tracker. A tempo it
    // returns is clamped and rounded to tenths, like typed_bpm.
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    if (auto bpm = s.taps.tap(seconds))
        s.count_in.bpm = std::round(std::clamp(*bpm, practice::min_bpm, practice::max_bpm) * 10.0) /
                         10.0;
}

void restore(State& s, Transport& t, const PracticeStore& store,
             const std::filesystem::path& path, bool restore) {
    std::optional<PracticeRecord> saved;
    // With restore off, defaults are used, but the path is still recorded below.
    if (restore) saved = store.load(path);
    const PracticeRecord record = saved.value_or(PracticeRecord{});
    s.trainer = record.trainer;
    // Loaded values are clamped into the same ranges the fields enforce, so a bad file cannot push
    // them out of range.
    s.trainer.start_percent = clamp_speed(s.trainer.start_percent);
    s.trainer.target_percent = clamp_speed(s.trainer.target_percent);
    s.trainer.step_percent =
        std::clamp(s.trainer.step_percent, practice::min_step_percent, practice::max_step_percent);
    s.trainer.passes_per_rung = std::clamp(
        s.trainer.passes_per_rung, practice::min_passes_per_rung, practice::max_passes_per_rung);
    s.count_in = record.count_in;
    s.count_in.beats = std::clamp(s.count_in.beats, practice::min_count_in_beats,
                                  practice::max_count_in_beats);
    // A non-finite override is dropped so the tempo falls back to detection.
    if (s.count_in.bpm && !std::isfinite(*s.count_in.bpm)) s.count_in.bpm.reset();
    // Taps from the previous file do not carry over into this file's tempo.
    s.taps.reset();
    s.path = path;
    // What was read is what is saved: reading alone never writes the file.
    s.saved_trainer = s.trainer;
    s.saved_count_in = s.count_in;
    // The trainer is pushed when either side is on, so a file with the trainer off also switches
    // off one that was running.
    if (s.trainer.on || t.trainer().on) t.set_trainer(s.trainer);
}

void end_frame(State& s, Transport& t, const TempoDetector& detector, PracticeStore& store) {
    // Nothing happens until restore has recorded a path.
    if (!s.path) return;
    const std::optional<double> found = detector.current() ? detector.current()->bpm : std::nullopt;
    const double bpm = practice::count_in_bpm(s.count_in, found);
    // The transport is compared every frame and told only on a difference. A new detected tempo
    // reaches it here without any edit on the card.
    if (t.count_in_enabled() != s.count_in.on ||
        t.count_in_beats() != static_cast<std::uint32_t>(s.count_in.beats) ||
        t.count_in_bpm() != bpm)
        t.set_count_in(s.count_in.on, static_cast<std::uint32_t>(s.count_in.beats), bpm);

    // The file is written only when a setting differs from what was last read or saved.
    if (s.trainer == s.saved_trainer && s.count_in == s.saved_count_in) return;
    // Markers and saved loops share the record: only these two parts are replaced.
    PracticeRecord record = store.load(*s.path).value_or(PracticeRecord{});
    record.trainer = s.trainer;
    record.count_in = s.count_in;
    store.save(record, *s.path);
    s.saved_trainer = s.trainer;
    s.saved_count_in = s.count_in;
}

} // namespace pel::ui::practice_tools
