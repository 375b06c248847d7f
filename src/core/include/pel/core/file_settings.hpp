#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pel/core/pitch_unit.hpp>

namespace pel {

/// One audio file's practice settings. The record enforces no ranges; whoever applies it
/// to playback clamps what it uses.
struct FileSettings {
    double region_start = 0.0; ///< seconds
    double region_end = 0.0;   ///< seconds
    double speed = 100.0;      ///< percent of normal speed
    double speed_step = 5.0;   ///< percent
    double pitch = 0.0;        ///< cents
    PitchUnit pitch_unit = PitchUnit::Semitones;
    bool eq_enabled = false;
    std::vector<double> eq_gains = std::vector<double>(5, 0.0); ///< dB, lowest band first
    bool loop_enabled = true;
    std::int64_t loop_delay_seconds = 0;
    std::int64_t loop_delay_milliseconds = 0;

    bool operator==(const FileSettings&) const = default;

    /// Pause before each loop repeat, in seconds.
    double loop_delay() const {
        return static_cast<double>(loop_delay_seconds) +
               static_cast<double>(loop_delay_milliseconds) / 1000.0;
    }

    /// Compact JSON object with the eleven keys in field order. Non-finite floats become
    /// null, which makes the text unreadable again.
    std::string to_json() const;

    /// The record in `json`, or nothing when the text is not one readable object:
    /// unknown keys are skipped, a known key given twice, a wrong kind, a non-integer or
    /// out-of-range integer field, or an unknown pitch unit make the whole text unreadable.
    static std::optional<FileSettings> from_json(std::string_view json);
};

} // namespace pel
