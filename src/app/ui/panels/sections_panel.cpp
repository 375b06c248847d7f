// The "Sections" card: markers and the sections they cut, saved loops; and the marker keys.
#include "panel_layout.hpp"

#include <algorithm>
#include <cfloat>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <initializer_list>
#include <pel/audio/transport.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/panels/sections.hpp>

namespace pel::ui::sections {

namespace fs = std::filesystem;

// [SECTION] Rules

std::vector<Section> split(std::span<const Marker> markers, double duration) {
    // A negative duration counts as an empty track, and positions are clamped into it. Markers are
    // taken in list order, which add_marker keeps sorted. Each section runs from its marker to the
    // next one, or to the track end. Example: duration 60 with markers at 10 and 30 gives [0,10]
    // under first_section_name, [10,30] for marker 0 and [30,60] for marker 1.
    const double d = std::max(0.0, duration);
    auto in_track = [&](double t) { return std::clamp(t, 0.0, d); };
    std::vector<Section> out;
    const double first = markers.empty() ? d : in_track(markers.front().position);
    // A marker at 0 leaves no leading section. With no markers, first is the duration, so a
    // non-empty track yields one section covering all of it. The empty last field means that
    // section has no marker.
    if (first > same_place) out.push_back({std::string(first_section_name), 0.0, first, {}});
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const double end = i + 1 < markers.size() ? in_track(markers[i + 1].position) : d;
        // The last field is the marker's index, which the table uses to edit or delete that
        // marker.
        out.push_back({markers[i].name, in_track(markers[i].position), end, i});
    }
    return out;
}

std::optional<std::size_t> selected(std::span<const Section> sections, double region_start,
                                    double region_end) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        // A section matches only when both its bounds lie within same_place of the region.
        // Zero-length sections are skipped, and the first match wins.
        if (s.end > s.start && std::abs(s.start - region_start) < same_place &&
            std::abs(s.end - region_end) < same_place)
            return i;
    }
    return std::nullopt;
}

std::optional<double> next_marker(std::span<const Marker> markers, double position) {
    // The same_place margin means standing on a marker moves to the following one, not to itself.
    for (const Marker& m : markers)
        if (m.position > position + same_place) return m.position;
    return std::nullopt;
}

std::optional<double> previous_marker(std::span<const Marker> markers, double position,
                                      bool playing) {
    // While playing, the larger previous_grace margin is used, so a marker only just passed is
    // skipped for the one before it. Stopped, only a marker at the cursor itself is skipped.
    const double before = position - (playing ? previous_grace : same_place);
    for (auto m = markers.rbegin(); m != markers.rend(); ++m)
        if (m->position < before) return m->position;
    return std::nullopt;
}

std::string default_name(std::string_view prefix, std::span<const std::string> taken) {
    // Counting starts just past the number of names taken and climbs until a name is free.
    // Example: with {"Marker 1","Marker 2"} it tries "Marker 3" first; with only {"Marker 3"} it
    // gives "Marker 2".
    for (std::size_t n = taken.size() + 1;; ++n) {
        std::string name = fmt::format("{} {}", prefix, n);
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
    }
}

std::optional<std::size_t> add_marker(std::vector<Marker>& markers, double position) {
    // A position within same_place of an existing marker adds nothing and returns empty.
    for (const Marker& m : markers)
        if (std::abs(m.position - position) < same_place) return std::nullopt;
    std::vector<std::string> names;
    for (const Marker& m : markers)
        names.push_back(m.name);
    // upper_bound places the new marker after any equal positions, which keeps the list sorted.
    // The returned index is where it landed.
    const auto at = std::upper_bound(markers.begin(), markers.end(), position,
                                     [](double p, const Marker& m) { return p < m.position; });
    const auto index = static_cast<std::size_t>(at - markers.begin());
    markers.insert(at, Marker{.position = position, .name = default_name("Marker", names)});
    return index;
}

std::optional<std::size_t> save_loop(std::vector<SavedLoop>& loops, double start, double end) {
    // The negated comparison also rejects a NaN bound.
    if (!(end > start)) return std::nullopt;
    std::vector<std::string> names;
    for (const SavedLoop& l : loops)
        names.push_back(l.name);
    loops.push_back(SavedLoop{.name = default_name("Loop", names), .start = start, .end = end});
    return loops.size() - 1;
}

std::string committed_name(std::string_view typed, std::string_view before) {
    constexpr std::string_view blanks = " \t\r\n";
    // Spaces, tabs and line breaks are trimmed at both ends. An empty or all-blank entry keeps the
    // earlier name. Example: "  Verse \n" becomes "Verse".
    const auto first = typed.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string(before);
    const auto last = typed.find_last_not_of(blanks);
    return std::string(typed.substr(first, last - first + 1));
}

// [SECTION] Card, keys and store

void restore(State& s, const PracticeStore& store, const fs::path& path) {
    // The whole state is reset first, including the drag and the unsaved flag, so a failed load
    // leaves empty lists.
    s = State{};
    if (auto record = store.load(path)) {
        s.markers = std::move(record->markers);
        s.loops = std::move(record->loops);
    }
}

void save(State& s, PracticeStore& store, const fs::path& path) {
    // The record holds the other practice tools too: only these two lists are ours.
    std::optional<PracticeRecord> loaded = store.load(path);
    // A missing or unreadable record starts from defaults. Otherwise the fields this card does not
    // own are written back as loaded.
    if (!loaded) loaded.emplace();
    PracticeRecord& record = *loaded;
    record.markers = s.markers;
    // Only the saved copy is sorted; s.markers stays in its own order.
    sort_markers(record.markers);
    record.loops = s.loops;
    store.save(record, path);
    s.unsaved = false;
}

void keys(State& s, Transport& t, bool add, bool previous, bool next) {
    const double d = t.duration();
    // Nothing happens unless the duration is positive; a NaN duration is also rejected here.
    if (!(d > 0.0)) return;
    // Not while a handle is held: the held marker is known by its place in the list.
    if (add && !s.drag && add_marker(s.markers, std::clamp(t.position(), 0.0, d))) s.unsaved = true;
    if (previous) {
        if (auto to = previous_marker(s.markers, t.position(), t.playing())) t.seek(*to);
    }
    if (next) {
        if (auto to = next_marker(s.markers, t.position())) t.seek(*to);
    }
}

namespace {

const char* const delete_label = "\xC3\x97"; // ×

// An inline name: the text as typed shows at once (on the strip too); what is kept is trimmed,
// and a name emptied keeps the one it had. True when a changed name was committed.
bool name_field(const char* id, std::string& name, std::string& before) {
    // The field stretches to the right edge of its column.
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText(id, &name);
    // The name is recorded on activation, so an edit emptied to blanks can return to it. One
    // before string serves every row, which works because only one item is active at a time.
    if (ImGui::IsItemActivated()) before = name;
    if (!ImGui::IsItemDeactivatedAfterEdit()) return false;
    // Trimming happens only when the edit ends. While typing, the raw text stays in the list.
    name = committed_name(name, before);
    return true;
}

// A row that acts when clicked anywhere outside its fields and buttons. Its text sits on the
// line of the fields beside it.
bool row_selectable(const std::string& text, bool selected) {
    ImGui::AlignTextToFramePadding();
    // SpanAllColumns stretches the hit area over the whole row. AllowItemOverlap lets the name
    // field and delete button on that row still take their own clicks.
    return ImGui::Selectable(text.c_str(), selected,
                             ImGuiSelectableFlags_SpanAllColumns |
                                 ImGuiSelectableFlags_AllowItemOverlap);
}

void column_heads(std::initializer_list<const char*> heads) {
    ImGui::TableNextRow();
    for (const char* head : heads) {
        ImGui::TableNextColumn();
        theme::weak_text(head);
    }
}

bool delete_button(const char* tooltip) {
    // The button is square, with its width equal to the frame height.
    const bool clicked = ImGui::Button(delete_label, {ImGui::GetFrameHeight(), 0.0f});
    widgets::tooltip(tooltip);
    return clicked;
}

// The title (or a heading) with one button at the right end of its line.
bool heading_with_button(bool title, const char* text, const char* button, bool enabled) {
    ImGui::AlignTextToFramePadding();
    if (title)
        theme::card_title(text);
    else
        theme::strong_text(text);
    // The button's width is reserved so that it ends at the line's right edge.
    layout::same_line_right(theme::button_size(button).x);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(button, theme::button_size(button));
    ImGui::EndDisabled();
    return clicked;
}

void set_region(Transport& t, double start, double end) {
    const double d = t.duration();
    // Both bounds are clamped into the track before the length is checked.
    start = std::clamp(start, 0.0, d);
    end = std::clamp(end, 0.0, d);
    // Too short to play: a section between two markers at one place.
    if (end - start < waveform::min_region) return;
    region_change::set(t, start, end);
}

constexpr ImGuiTableFlags table_flags =
    ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;

void sections_table(State& s, Transport& t) {
    // The sections are rebuilt every frame from the current markers, so renames and deletions show
    // at once.
    const std::vector<Section> all = split(s.markers, t.duration());
    const auto chosen = selected(all, t.region_start(), t.region_end());
    // Deletion is deferred until after the table is drawn, so the indices used while drawing stay
    // valid for the whole loop.
    std::optional<std::size_t> remove;
    if (!ImGui::BeginTable("##sections", 4, table_flags)) return;
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("start");
    ImGui::TableSetupColumn("length");
    ImGui::TableSetupColumn("delete");
    column_heads({"", "From", "Length", ""});
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Section& sec = all[i];
        // A per-row ID keeps the many "##name" fields distinct.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Only sections backed by a marker can be renamed or deleted. The leading section shows
        // its fixed name.
        if (sec.marker) {
            if (name_field("##name", s.markers[*sec.marker].name, s.name_before)) s.unsaved = true;
        } else {
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(sec.name.c_str());
        }
        ImGui::TableNextColumn();
        {
            theme::FontScope mono(theme::TextStyle::Monospace);
            // Clicking a row loops that section, unless it is shorter than min_region.
            if (row_selectable(time_text(sec.start), chosen == i))
                set_region(t, sec.start, sec.end);
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            theme::weak_text(time_text(sec.end - sec.start));
        }
        ImGui::TableNextColumn();
        if (sec.marker && delete_button("Delete marker")) remove = *sec.marker;
        ImGui::PopID();
    }
    ImGui::EndTable();
    if (remove) {
        s.markers.erase(s.markers.begin() + static_cast<std::ptrdiff_t>(*remove));
        // A held handle is known by its index, which the erase has just shifted.
        s.drag.reset();
        s.unsaved = true;
    }
}

void loops_table(State& s, Transport& t) {
    std::optional<std::size_t> remove;
    if (!ImGui::BeginTable("##loops", 3, table_flags)) return;
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("region");
    ImGui::TableSetupColumn("delete");
    for (std::size_t i = 0; i < s.loops.size(); ++i) {
        SavedLoop& loop = s.loops[i];
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (name_field("##name", loop.name, s.name_before)) s.unsaved = true;
        ImGui::TableNextColumn();
        // Each loop matching the region within same_place is highlighted, so identical loops all
        // light up.
        const bool current = std::abs(loop.start - t.region_start()) < same_place &&
                             std::abs(loop.end - t.region_end()) < same_place;
        {
            theme::FontScope mono(theme::TextStyle::Monospace);
            const std::string span =
                fmt::format("{} \xE2\x80\x93 {}", time_text(loop.start), time_text(loop.end));
            if (row_selectable(span, current)) set_region(t, loop.start, loop.end);
        }
        ImGui::TableNextColumn();
        if (delete_button("Delete loop")) remove = i;
        ImGui::PopID();
    }
    ImGui::EndTable();
    // Deletion waits until after EndTable, as in the sections table.
    if (remove) {
        s.loops.erase(s.loops.begin() + static_cast<std::ptrdiff_t>(*remove));
        s.unsaved = true;
    }
}

} // namespace

void panel(State& s, Transport& t, PracticeStore& store, const std::optional<fs::path>& path) {
    const double d = t.duration();
    ImGui::PushID("sections");
    // The button goes through keys with only the add flag set, so its duration and drag checks
    // apply here too.
    if (heading_with_button(true, "Sections", "Add marker", d > 0.0))
        keys(s, t, true, false, false);
    if (s.markers.empty())
        theme::weak_text("Add markers at the cursor (M) to cut the track into sections.");
    else
        sections_table(s, t);

    theme::add_space(6.0f);
    // The button is enabled only for a non-empty region, and save_loop checks this again. It sets
    // unsaved only when a loop was actually added.
    if (heading_with_button(false, "Saved loops", "Save loop", t.region_end() > t.region_start()) &&
        save_loop(s.loops, t.region_start(), t.region_end()))
        s.unsaved = true;
    if (s.loops.empty())
        theme::weak_text("Save the region to come back to it with one click.");
    else
        loops_table(s, t);
    ImGui::PopID();

    // A handle dragged on the strip earlier in the frame is saved here as well.
    if (s.unsaved && path) save(s, store, *path);
}

} // namespace pel::ui::sections
