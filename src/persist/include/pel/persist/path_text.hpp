#pragma once

#include <filesystem>
#include <string>

namespace pel::persist {

/// A path as the stores key and record it: its bytes as lossy UTF-8 text.
std::string path_text(const std::filesystem::path& path);

} // namespace pel::persist
