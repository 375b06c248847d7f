/*
 * Turns a path's native bytes into lossy UTF-8 text for store keys.
 */
#include <pel/core/text.hpp>
#include <pel/persist/path_text.hpp>

namespace pel::persist {

std::string path_text(const std::filesystem::path& path) {
    return text::lossy_utf8(path.native());
}

} // namespace pel::persist
