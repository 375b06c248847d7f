// The settings window.
//
// [SECTION] Selector rules
// [SECTION] Cache selectors
// [SECTION] Window

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/core.h>
#include <imgui.h>
#include <pel/ui/windows/settings.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/stems/stems.hpp>
#include <pel/ui/windows/updates.hpp>

namespace pel::ui::settings {

// [SECTION] Selector rules

std::span<const AgePreset> age_presets() {
    // Presets in display order, counted in days. They are compared with cache limits through
    // p.seconds().
    static constexpr std::array<AgePreset, 5> list{
        {{"7 days", 7}, {"14 days", 14}, {"1 month", 30}, {"6 months", 180}, {"1 year", 365}}};
    return list;
}

// Sizes in megabytes. They are multiplied by bytes_per_mb wherever they are compared with or
// stored as a byte limit.
std::span<const std::uint64_t> size_presets_mb() {
    static constexpr std::array<std::uint64_t, 3> list{1, 50, 100};
    return list;
}

// Matches within one second, so a limit stored as a double still maps back to its preset. Returns
// nothing when no preset is that close, which callers treat as a custom age.
std::optional<AgePreset> age_preset_of(double seconds) {
    for (const AgePreset& p : age_presets())
        if (std::fabs(p.seconds() - seconds) < 1.0) return p;
    return std::nullopt;
}

// Indefinite (no value) is not custom. Only a set value that matches no preset counts as custom.
bool age_is_custom(std::optional<double> seconds) {
    return seconds && !age_preset_of(*seconds);
}

// Checks in order: no limit, then a preset's own label, then the raw day count. For example, a
// limit of two and a half days' worth of seconds reads as "2.5 days".
std::string age_label(std::optional<double> seconds) {
    if (!seconds) return "Indefinite";
    if (auto p = age_preset_of(*seconds)) return std::string(p->label);
    // fmt writes the shortest form that reads back: 45, 2.5.
    return fmt::format("{} days", *seconds / seconds_per_day);
}

// The custom field starts from the current limit. Starting from Indefinite, it begins at 180 days.
double age_custom_start(std::optional<double> seconds) {
    return seconds.value_or(180 * seconds_per_day);
}

// Rounds to whole days and clamps to the field's 1..10000 range. The negated comparison also sends
// NaN to 1, because NaN >= 1 is false.
int age_field_days(double seconds) {
    const double days = std::round(seconds / seconds_per_day);
    if (!(days >= 1.0)) return 1;
    return static_cast<int>(std::min(days, 10'000.0));
}

// Compares exact byte counts against each preset, so any limit that is not exactly a preset size
// counts as custom. Having no limit is never custom.
bool size_is_custom(std::optional<std::uint64_t> bytes) {
    if (!bytes) return false;
    const auto& presets = size_presets_mb();
    return std::none_of(presets.begin(), presets.end(),
                        [&](std::uint64_t mb) { return mb * bytes_per_mb == *bytes; });
}

// A custom size shows only "Custom" in the closed combo; the number itself appears in the field
// beside it.
std::string size_label(std::optional<std::uint64_t> bytes) {
    if (!bytes) return "Unlimited";
    if (size_is_custom(bytes)) return "Custom";
    return fmt::format("{} MB", *bytes / bytes_per_mb);
}

std::uint64_t size_custom_start(std::optional<std::uint64_t> bytes) {
    return bytes.value_or(100 * bytes_per_mb);
}

// Integer division floors, so one and a half megabytes of bytes shows as 1. The clamp to the
// field's 1..100000 range also keeps the value within an int.
int size_field_mb(std::uint64_t bytes) {
    const std::uint64_t mb = bytes / bytes_per_mb;
    return static_cast<int>(std::clamp<std::uint64_t>(mb, 1, 100'000));
}

// Example: 3 entries and 1,572,864 bytes, with 1,048,576 bytes per MB, print as "3 file(s)", the
// separator, then "1.5 MB".
std::string usage_text(std::size_t entries, std::uint64_t bytes) {
    return fmt::format("{} file(s) \xC2\xB7 {:.1f} MB", entries,
                       static_cast<double>(bytes) / static_cast<double>(bytes_per_mb));
}

// [SECTION] Cache selectors

namespace {

// "Custom" chosen while a preset is in force keeps that preset but opens the number field;
// the wish lives in the toolkit's per-window storage until another entry is chosen.
bool& custom_mode(const char* id) {
    // Keyed by an ID hashed in the current window's ID stack, so the age and size wishes are
    // separate entries. Each defaults to false and persists across frames.
    return *ImGui::GetStateStorage()->GetBoolRef(ImGui::GetID(id), false);
}

constexpr float selector_width = 150.0f;
constexpr float field_width = 110.0f;

} // namespace

// Each frame, reads the limit from the cache, draws the combo, and shows a day field when the
// limit matches no preset or the user has chosen Custom. Choosing a preset or Indefinite clears
// the wish, which hides the field again.
void age_control(WaveformCache& cache) {
    const std::optional<double> limit = cache.max_age_seconds();
    const bool custom = age_is_custom(limit);
    bool& wished = custom_mode("age_custom_mode");
    ImGui::SetNextItemWidth(selector_width);
    const std::string closed = age_label(limit);
    if (ImGui::BeginCombo("##max_age", closed.c_str())) {
        for (const AgePreset& p : age_presets()) {
            const std::string label(p.label);
            // Uses the same one-second tolerance as age_preset_of, so the highlighted entry agrees
            // with the closed label.
            const bool selected = limit && std::fabs(p.seconds() - *limit) < 1.0;
            if (ImGui::Selectable(label.c_str(), selected)) {
                cache.set_max_age_seconds(p.seconds());
                wished = false;
            }
        }
        if (ImGui::Selectable("Indefinite", !limit)) {
            cache.set_max_age_seconds(std::nullopt);
            wished = false;
        }
        // Choosing Custom while already custom changes nothing. Otherwise the limit is set to the
        // start value and the wish is raised; a preset limit keeps its value, so the field opens
        // showing its day count.
        if (ImGui::Selectable("Custom", custom) && !custom) {
            cache.set_max_age_seconds(age_custom_start(limit));
            wished = true;
        }
        ImGui::EndCombo();
    }
    // The field appears when the limit is custom, or when a wish is raised and a limit exists;
    // with no limit there is nothing to edit. The cache is read again here because the combo may
    // have just changed the limit.
    if (custom || (wished && limit)) {
        ImGui::SameLine();
        int days = age_field_days(*cache.max_age_seconds());
        ImGui::SetNextItemWidth(field_width);
        // A speed of 0.25 means four pixels of drag per day. AlwaysClamp also keeps typed values
        // within 1..10000, and the cache is written only when the value changes.
        if (ImGui::DragInt("##max_age_days", &days, 0.25f, 1, 10'000, "%d days",
                           ImGuiSliderFlags_AlwaysClamp))
            cache.set_max_age_seconds(static_cast<double>(days) * seconds_per_day);
    }
}

// Works like age_control, but in bytes: presets match by exact byte count, and Unlimited clears
// the limit.
void size_control(WaveformCache& cache) {
    const std::optional<std::uint64_t> limit = cache.max_total_bytes();
    const bool custom = size_is_custom(limit);
    bool& wished = custom_mode("size_custom_mode");
    ImGui::SetNextItemWidth(selector_width);
    const std::string closed = size_label(limit);
    if (ImGui::BeginCombo("##max_size", closed.c_str())) {
        for (std::uint64_t mb : size_presets_mb()) {
            const std::string label = fmt::format("{} MB", mb);
            if (ImGui::Selectable(label.c_str(), limit == mb * bytes_per_mb)) {
                cache.set_max_total_bytes(mb * bytes_per_mb);
                wished = false;
            }
        }
        if (ImGui::Selectable("Unlimited", !limit)) {
            cache.set_max_total_bytes(std::nullopt);
            wished = false;
        }
        if (ImGui::Selectable("Custom", custom) && !custom) {
            cache.set_max_total_bytes(size_custom_start(limit));
            wished = true;
        }
        ImGui::EndCombo();
    }
    if (custom || (wished && limit)) {
        ImGui::SameLine();
        // Re-read after the combo. A limit that is not a whole number of MB is floored for display
        // and is only written back if the field is edited.
        int mb = size_field_mb(*cache.max_total_bytes());
        ImGui::SetNextItemWidth(field_width);
        if (ImGui::DragInt("##max_size_mb", &mb, 0.25f, 1, 100'000, "%d MB",
                           ImGuiSliderFlags_AlwaysClamp))
            cache.set_max_total_bytes(static_cast<std::uint64_t>(mb) * bytes_per_mb);
    }
}

// [SECTION] Window

namespace {

// Pairs each theme choice with the label shown in the combo.
struct ThemeEntry {
    const char* label;
    ThemeChoice choice;
};
constexpr std::array<ThemeEntry, 3> theme_entries{
    {{"System", ThemeChoice::System}, {"Light", ThemeChoice::Light}, {"Dark", ThemeChoice::Dark}}};

} // namespace

void content(ImGuiContext* ctx, Persistence& persistence, AppState& state, UpdaterHost& updater) {
    (void)state;

    theme::strong_text("Appearance");
    theme::weak_text("Theme for the app window.");
    theme::add_space(8.0f);
    const ThemeChoice current = persistence.theme_choice();
    // Falls back to the System label when the stored choice matches no entry.
    const char* closed = "System";
    for (const ThemeEntry& e : theme_entries)
        if (e.choice == current) closed = e.label;
    ImGui::SetNextItemWidth(selector_width);
    if (ImGui::BeginCombo("##theme", closed)) {
        for (const ThemeEntry& e : theme_entries) {
            // Choosing the current theme again does nothing. A new choice is both saved and
            // applied to the context at once.
            if (ImGui::Selectable(e.label, e.choice == current) && e.choice != current) {
                persistence.set_theme_choice(e.choice);
                theme::set_preference(ctx, e.choice);
            }
        }
        ImGui::EndCombo();
    }

    theme::separator(6.0f);
    theme::strong_text("Cache");
    theme::weak_text("Speeds up reopening songs you've opened before.");
    theme::add_space(8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {8.0f, 5.0f}); // 16 between columns, 10 rows
    if (ImGui::BeginTable("##cache_limits", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Lines the label's text up with the framed combo in the next column.
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Max size");
        ImGui::TableNextColumn();
        size_control(persistence.waveform_cache);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Max age");
        ImGui::TableNextColumn();
        age_control(persistence.waveform_cache);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    theme::separator(6.0f);
    // Clears on click, with no confirmation step. The usage text beside the button reads the cache
    // in this same frame, so it already shows the cleared totals.
    if (ImGui::Button("Clear cache")) persistence.waveform_cache.clear_all();
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::AlignTextToFramePadding();
    theme::weak_text(usage_text(persistence.waveform_cache.entry_count(),
                                persistence.waveform_cache.total_bytes()));
    stems::settings_section(state, persistence);
    updates::settings_section(updater);
}

// On first use, places the window's top centre 90 below the work area top. Width is fixed at 380
// and height fits the content. NoSavedSettings keeps its position out of the toolkit's saved
// layout.
void window(ImGuiContext* ctx, Persistence& persistence, AppState& state, UpdaterHost& updater) {
    if (!state.show_settings) {
        // Measured afresh each time the window opens.
        state.stems.disk_usage.reset();
        return;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos({vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + 90.0f},
                            ImGuiCond_FirstUseEver, {0.5f, 0.0f});
    ImGui::SetNextWindowSize({380.0f, 0.0f}, ImGuiCond_Always);
    if (theme::begin_window("Settings", &state.show_settings,
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                ImGuiWindowFlags_NoSavedSettings))
        content(ctx, persistence, state, updater);
    // Called whether or not begin_window returned true.
    ImGui::End();
}

} // namespace pel::ui::settings
