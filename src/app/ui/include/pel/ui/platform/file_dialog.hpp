#pragma once
// The desktop's native open-file dialog (GTK's file chooser, through the portal where one
// runs). Blocks the ui thread while open. [ui thread]

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pel::ui {

// The chosen file, or nothing when cancelled or when no dialog can be shown. The filter
// `filter_name` lists `extensions` (matched in any letter case).
std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                 std::string_view filter_name,
                                                 std::span<const std::string_view> extensions);

// "*.[mM][pP]3" for "mp3": GTK 3 patterns are case-sensitive.
std::string any_case_pattern(std::string_view extension);

} // namespace pel::ui
