#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pel::diagnose {

/// `Some("…")` with quotes and backslashes escaped, or `None`.
std::string debug_path(const std::optional<std::filesystem::path>& p);

/// The six lines of "--diagnose-paths", each ending in a newline.
std::string report();

} // namespace pel::diagnose
