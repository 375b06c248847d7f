#pragma once
// The speed trainer's and the count-in's settings: what the interface edits, what the
// practice store keeps per file and what the audio thread is sent, as one record each. Counts
// are wide and unchecked here, so a stored value reads back as it was; the audio thread and
// the controls keep them in the ranges below.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pel {

/// From `start_percent` toward `target_percent` by `step_percent` every `passes_per_rung`
/// region passes, the speed changing only where a pass ends. On, the speed becomes the start
/// speed at once; off, it stays where the trainer left it.
struct TrainerSettings {
    bool on = false;
    double start_percent = 60.0;
    double target_percent = 100.0;
    double step_percent = 5.0;
    std::int64_t passes_per_rung = 2;
    bool stop_at_target = false; ///< stop once the target rung's passes are done

    bool operator==(const TrainerSettings&) const = default;
};

/// Clicks before Play and before each loop repeat, in place of the loop pause: `beats` of
/// them (the first accented) at the tempo scaled by the speed. Hold plays without them.
struct CountInSettings {
    bool on = false;
    std::int64_t beats = 4;
    /// The tempo typed or tapped by the user; nothing: the file's detected tempo. What the
    /// audio thread is sent always holds one; without it the clicks go at `default_bpm`.
    std::optional<double> bpm;

    bool operator==(const CountInSettings&) const = default;
};

namespace practice {

inline constexpr std::int64_t min_passes_per_rung = 1;
inline constexpr std::int64_t max_passes_per_rung = 99;
inline constexpr double min_step_percent = 1.0;
inline constexpr double max_step_percent = 100.0;
inline constexpr std::int64_t min_count_in_beats = 1;
inline constexpr std::int64_t max_count_in_beats = 8;
inline constexpr double min_bpm = 20.0;
inline constexpr double max_bpm = 400.0;
inline constexpr double default_bpm = 120.0;

/// The tempo the clicks go at: the user's, else the detected one, else `default_bpm`; kept in
/// `min_bpm`..`max_bpm` (not-a-number gives the default).
inline double count_in_bpm(const CountInSettings& c, std::optional<double> detected) {
    const double bpm = c.bpm ? *c.bpm : detected.value_or(default_bpm);
    if (!(bpm == bpm)) return default_bpm;
    return std::clamp(bpm, min_bpm, max_bpm);
}

} // namespace practice

} // namespace pel
