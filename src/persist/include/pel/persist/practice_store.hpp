#pragma once
// Practice tools per audio file in "practice.json": markers, saved loops, the speed trainer and
// the count-in, keyed by the file's path as the per-file settings are; and the tempo detected
// for each file, kept as long as the file keeps the size and modification time the waveform
// cache checks its peaks against.
//
// Records are plain JSON objects in the file. Members this version does not know, in an entry
// or in any object inside it, are read into `extra` and written back unchanged, so a newer
// version's additions survive a rewrite by this one.
// All operations: [ui thread].

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <pel/core/practice_tools.hpp>
#include <pel/persist/defaults.hpp>

namespace pel {

/// A named point of the track; markers split it into sections.
struct Marker {
    double position = 0.0; ///< seconds
    std::string name;
    nlohmann::json extra = nlohmann::json::object(); ///< members kept from the file

    bool operator==(const Marker&) const = default;
};

/// A region stored under a name.
struct SavedLoop {
    std::string name;
    double start = 0.0; ///< seconds
    double end = 0.0;   ///< seconds
    nlohmann::json extra = nlohmann::json::object();

    bool operator==(const SavedLoop&) const = default;
};

/// One file's practice tools.
struct PracticeRecord {
    std::vector<Marker> markers; ///< by position; see `sort_markers`
    std::vector<SavedLoop> loops;
    TrainerSettings trainer; ///< no ranges enforced here
    CountInSettings count_in;
    nlohmann::json extra = nlohmann::json::object();         ///< members kept from the file
    nlohmann::json trainer_extra = nlohmann::json::object(); ///< ...of "trainer"
    nlohmann::json count_in_extra = nlohmann::json::object(); ///< ...of "countIn"

    bool operator==(const PracticeRecord&) const = default;

    /// The JSON object stored for the file. Markers are written by position; a marker or a
    /// loop with a position that is not finite is left out, and so is a trainer or count-in
    /// number that is not finite (it reads back as its default).
    nlohmann::json to_json() const;
    /// The record in `value`, markers sorted. Members are optional except a marker's
    /// "position" and a loop's "start" and "end"; nothing when `value` is not an object, a
    /// required member is missing or a known member has the wrong kind (an integer member
    /// given with a fraction included).
    static std::optional<PracticeRecord> from_json(const nlohmann::json& value);
};

/// Orders markers by position; markers at the same position keep their order.
void sort_markers(std::vector<Marker>& markers);

/// The tempo found in a file: beats per minute, or nothing when it has no steady beat.
struct DetectedTempo {
    std::optional<double> bpm;

    bool operator==(const DetectedTempo&) const = default;
};

class PracticeStore {
  public:
    explicit PracticeStore(Defaults defaults) : defaults_(std::move(defaults)) {}

    /// "practice." + the path as text, as the settings store keys it.
    static std::string key(const std::filesystem::path& path);
    /// "tempo." + the path as text, as the waveform cache keys its peaks.
    static std::string tempo_key(const std::filesystem::path& path);

    /// The saved record; nothing when none was saved or it does not read.
    std::optional<PracticeRecord> load(const std::filesystem::path& path) const;
    /// Replaces the file's record (writing "practice.json").
    void save(const PracticeRecord& record, const std::filesystem::path& path);

    /// The tempo detected earlier, while the file keeps the recorded size and a modification
    /// time within 1 s of the recorded one; nothing when it was never detected, the file
    /// changed or the entry does not read.
    std::optional<DetectedTempo> tempo(const std::filesystem::path& path) const;
    /// Records a detected tempo with the file's size and modification time. A file whose
    /// metadata cannot be read is not recorded.
    void set_tempo(const DetectedTempo& tempo, const std::filesystem::path& path);

    const Defaults& defaults() const { return defaults_; }
    Defaults& defaults() { return defaults_; }

  private:
    Defaults defaults_;
};

} // namespace pel
