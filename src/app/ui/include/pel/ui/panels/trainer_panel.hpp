#pragma once
// The speed trainer card, the count-in card and the loop counter of the transport row, with
// the per-file keeping of their settings in the practice store. [ui thread]

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <pel/core/practice_tools.hpp>
#include <pel/core/tap_tempo.hpp>
#include <pel/ui/kit/fields.hpp>

namespace pel {
class Transport;
class TempoDetector;
class PracticeStore;
} // namespace pel

namespace pel::ui::practice_tools {

/// What the two cards edit, and what was last written for the open file.
struct State {
    TrainerSettings trainer;
    CountInSettings count_in;
    TapTempo taps;
    FieldState start_field, target_field, step_field, passes_field;
    FieldState beats_field, bpm_field;
    /// The file the settings belong to; nothing before the first load.
    std::optional<std::filesystem::path> path;
    TrainerSettings saved_trainer;
    CountInSettings saved_count_in;
    /// The frame's time, for taps on the button.
    std::chrono::steady_clock::time_point now{};
};

using Clock = std::chrono::steady_clock;

// [SECTION] Texts

/// "×7": region passes completed since Play.
std::string pass_count_text(std::uint64_t passes);
/// "120" for whole tempi, "92.5" otherwise (one decimal).
std::string bpm_text(double bpm);
/// What the detector says: "≈ 120 BPM", "No steady beat found", or "Finding the tempo…" while
/// it runs; nothing before a file is loaded.
std::optional<std::string> detected_text(const TempoDetector& detector);
/// The trainer's progress as the audio thread published it: "Rung 2 of 5 · 1 pass left",
/// "At the target speed" once its last rung is done; nothing while it is not running.
std::optional<std::string> rung_text(std::uint32_t rung, std::uint32_t rungs,
                                     std::uint32_t passes_left);

// [SECTION] Rules

/// A tempo typed into the field: a number kept in 20..400 BPM, rounded to a tenth; other text
/// (and not-a-number) is nothing.
std::optional<double> typed_bpm(std::string_view text);

// [SECTION] The cards

/// "Trainer": on/off, start, target, step, passes per rung, stop or keep looping at the target,
/// and the rung it is on.
void trainer_card(State& s, Transport& t);
/// "Count-in": on/off, beats, the tempo (typed, tapped, or the detected one).
void count_in_card(State& s, const TempoDetector& detector);

// [SECTION] Frame hooks

/// One tap of the tempo key or button; four or more in a row set the count-in's tempo.
void tap(State& s, Clock::time_point now);
/// After a load: the file's saved trainer and count-in when `restore`, else both off, applied
/// to playback. Comes after the per-file settings, so a running trainer sets the speed.
void restore(State& s, Transport& t, const PracticeStore& store,
             const std::filesystem::path& path, bool restore);
/// Once per frame after the cards: the count-in playback has follows the settings and the
/// detected tempo; changed settings are written to the store (its writer thread does the I/O).
void end_frame(State& s, Transport& t, const TempoDetector& detector, PracticeStore& store);

} // namespace pel::ui::practice_tools
