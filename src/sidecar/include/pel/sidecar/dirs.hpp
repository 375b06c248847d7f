#pragma once
// Per-user folders. Nothing is created here.

#include <filesystem>

namespace pel::dirs {

/// The user's home folder, or "." when it cannot be found.
std::filesystem::path home();
/// home/.pellorin/venv: the private Python environment.
std::filesystem::path default_venv_dir();
/// home/.pellorin/stems: where stems go unless the user chose a folder.
std::filesystem::path default_stems_dir();
/// The XDG Downloads folder, else home.
std::filesystem::path default_download_dir();
/// $TMPDIR when set, else /tmp.
std::filesystem::path temp_dir();

} // namespace pel::dirs
