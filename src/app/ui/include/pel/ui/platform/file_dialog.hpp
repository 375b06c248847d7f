#pragma once
// The desktop's native open-file and choose-folder dialogs (GTK's file chooser, through the portal where one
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

// The desktop's native choose-folder dialog, starting in `start`. The chosen folder, or
// nothing when cancelled or when no dialog can be shown.
std::optional<std::filesystem::path> choose_folder(std::string_view title,
                                                   const std::filesystem::path& start);

// What the sheets call to choose a folder: `choose_folder` unless replaced. Returns the one it
// replaces, so tests can put in a stand-in and restore the native dialog after.
using FolderChooser = std::optional<std::filesystem::path> (*)(std::string_view title,
                                                               const std::filesystem::path& start);
FolderChooser replace_folder_chooser(FolderChooser chooser);
std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::filesystem::path& start);

// "*.[mM][pP]3" for "mp3": GTK 3 patterns are case-sensitive.
std::string any_case_pattern(std::string_view extension);

} // namespace pel::ui
