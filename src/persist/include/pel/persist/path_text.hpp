#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pel::persist {

bool is_valid_utf8(std::string_view bytes);

/// The bytes as UTF-8 text, each maximal invalid sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// A path as the stores key and record it: its bytes as lossy UTF-8 text.
std::string path_text(const std::filesystem::path& path);

} // namespace pel::persist
