#pragma once
// Markers, the sections they cut the track into, and saved loops: the rules, the "Sections"
// card, the marker keys and the marks on the waveform strip. Kept per file in the practice
// store. [ui thread]
//
// [SECTION] Rules
// [SECTION] State
// [SECTION] Card, keys and store
// [SECTION] On the waveform strip

#include <cstddef>
#include <filesystem>
#include <optional>
#include <pel/persist/practice_store.hpp>
#include <pel/ui/panels/waveform_view.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pel {
class Transport;
}

namespace pel::ui::sections {

// [SECTION] Rules

/// Name of the stretch before the first marker.
inline constexpr std::string_view first_section_name = "Beginning";
/// Two times this close are the same place (a section bound, a marker already there).
inline constexpr double same_place = 0.0005;
/// While playing, `[` skips a marker passed less than this long ago, so that pressing it
/// again goes further back instead of landing on the marker just played through.
inline constexpr double previous_grace = 0.5;

/// A stretch of the track between neighbouring bounds: the track start, the markers, the
/// track end.
struct Section {
    std::string name;
    double start = 0.0;
    double end = 0.0;
    std::optional<std::size_t> marker; ///< the marker it starts at; none for the first one
    friend bool operator==(const Section&, const Section&) = default;
};

/// The track of `duration` seconds cut at the markers (sorted by position). The stretch before
/// the first marker is left out when it is empty; a marker's own section is kept even when
/// empty, so that every marker has its row.
std::vector<Section> split(std::span<const Marker> markers, double duration);

/// The section whose bounds are the region, if one is.
std::optional<std::size_t> selected(std::span<const Section> sections, double region_start,
                                    double region_end);

/// Where `]` goes: the first marker after `position`.
std::optional<double> next_marker(std::span<const Marker> markers, double position);
/// Where `[` goes: the last marker before `position`, skipping one passed within
/// `previous_grace` while playing.
std::optional<double> previous_marker(std::span<const Marker> markers, double position,
                                      bool playing);

/// "{prefix} N" with the smallest N from count + 1 up that no name in `taken` has.
std::string default_name(std::string_view prefix, std::span<const std::string> taken);

/// Adds a marker named "Marker N" at `position` and keeps the list sorted; nothing when a
/// marker is already there. The index of the new marker.
std::optional<std::size_t> add_marker(std::vector<Marker>& markers, double position);

/// The region under the name "Loop N"; nothing for an empty region.
std::optional<std::size_t> save_loop(std::vector<SavedLoop>& loops, double start, double end);

/// A committed name: trimmed; an empty one keeps `before`.
std::string committed_name(std::string_view typed, std::string_view before);

// [SECTION] State

/// A marker's handle held on the strip.
struct HandleDrag {
    std::size_t marker = 0;
    double grab_offset = 0.0; ///< pointer x minus the marker line's x when pressed
    bool moved = false;
};

/// The open file's markers and loops, and the gestures on them.
struct State {
    std::vector<Marker> markers; ///< sorted by position, except while a handle is dragged
    std::vector<SavedLoop> loops;
    std::optional<HandleDrag> drag;
    std::string name_before; ///< the name a field held when its editing began
    bool unsaved = false;    ///< changed since the store last got them
};

// [SECTION] Card, keys and store

/// The file's markers and loops from the store (none when it has none); gestures dropped.
void restore(State& s, const PracticeStore& store, const std::filesystem::path& path);
/// Writes the markers and loops into the file's record, keeping what else the record holds.
void save(State& s, PracticeStore& store, const std::filesystem::path& path);

/// The marker keys of the frame: M adds a marker at the cursor, `[` and `]` seek to the
/// previous and next marker.
void keys(State& s, Transport& t, bool add, bool previous, bool next);

/// The "Sections" card: markers to name and delete, sections to select, loops to save, recall
/// and delete. Saves what changed this frame (a handle dragged on the strip included).
void panel(State& s, Transport& t, PracticeStore& store,
           const std::optional<std::filesystem::path>& path);

// [SECTION] On the waveform strip

/// Handle of the marker at x: the flag at the top of its line, name included.
struct Flag {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};
Flag flag_of(double line_x, float top, std::string_view name);

/// The markers' handles, as items placed before the strip's own so that a press on a handle
/// drags the marker and not the region. The cursor is left where it was.
void strip_handles(State& s, Transport& t, const waveform::View& v, float top);
/// The selected section's highlight, the marker lines and their names, over the strip.
void strip_marks(const State& s, const Transport& t, const waveform::View& v, float top);

} // namespace pel::ui::sections
