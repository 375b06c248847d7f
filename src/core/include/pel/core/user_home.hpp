#pragma once

#include <filesystem>
#include <optional>

namespace pel {

/// The user's home folder: $HOME when it is set and not empty, else the password
/// database's entry for the real user; nothing when neither names one. Any thread.
std::optional<std::filesystem::path> user_home();

} // namespace pel
