#pragma once
// The settings window: appearance and the waveform cache's limits. The selector rules are
// plain functions so tests can read them. [ui thread]

#include <cstdint>
#include <optional>
#include <pel/host/persistence.hpp>
#include <pel/ui/frame/state.hpp>
#include <span>
#include <string>
#include <string_view>

struct ImGuiContext;

namespace pel::ui::settings {

inline constexpr double seconds_per_day = 86'400.0;
inline constexpr std::uint64_t bytes_per_mb = 1'048'576;

struct AgePreset {
    std::string_view label;
    int days;
    double seconds() const { return days * seconds_per_day; }
};
std::span<const AgePreset> age_presets();         // 7 days … 1 year
std::span<const std::uint64_t> size_presets_mb(); // 1, 50, 100

// The preset within 1 s of the limit, if any.
std::optional<AgePreset> age_preset_of(double seconds);
// A limit that no preset matches.
bool age_is_custom(std::optional<double> seconds);
// "Indefinite", a preset's label, or the days as a plain decimal ("45 days", "2.5 days").
std::string age_label(std::optional<double> seconds);
// The limit "Custom" puts in force: the current one, or 180 days when there is none.
double age_custom_start(std::optional<double> seconds);
// The number field's start: whole days, at least 1.
int age_field_days(double seconds);

bool size_is_custom(std::optional<std::uint64_t> bytes);
// "Unlimited", "1 MB"/"50 MB"/"100 MB", or "Custom".
std::string size_label(std::optional<std::uint64_t> bytes);
std::uint64_t size_custom_start(std::optional<std::uint64_t> bytes);
// Whole mebibytes rounded down, at least 1.
int size_field_mb(std::uint64_t bytes);

// "3 file(s) · 12.4 MB"
std::string usage_text(std::size_t entries, std::uint64_t bytes);

// The two selectors (with their number fields when custom).
void age_control(WaveformCache& cache);
void size_control(WaveformCache& cache);

// The window's content: appearance, cache, then the sections of stem mode and updates.
void content(ImGuiContext* ctx, Persistence& persistence, AppState& state, UpdaterHost& updater);

// The "Settings" window while `state.show_settings`.
void window(ImGuiContext* ctx, Persistence& persistence, AppState& state, UpdaterHost& updater);

} // namespace pel::ui::settings
