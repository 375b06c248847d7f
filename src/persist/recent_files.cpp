#include <pel/persist/recent_files.hpp>

#include <algorithm>

#include <sys/stat.h>

#include <pel/persist/path_text.hpp>

namespace pel {

namespace {

constexpr std::string_view list_key = "recentFiles";

// Exists when its status can be read through any symbolic links; folders count.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Both operations start from the file's latest list: another running copy may have
// pushed since, and writing our stale list back would drop its files.
std::vector<std::filesystem::path> RecentFilesStore::all() {
    defaults_.refresh();
    const auto stored = defaults_.string_array(list_key).value_or(std::vector<std::string>{});
    std::vector<std::string> kept;
    kept.reserve(stored.size());
    for (const auto& p : stored)
        if (exists(p)) kept.push_back(p);
    if (kept.size() != stored.size()) defaults_.set_string_array(std::string(list_key), kept);
    return std::vector<std::filesystem::path>(kept.begin(), kept.end());
}

void RecentFilesStore::push(const std::filesystem::path& path) {
    const std::string text = persist::path_text(path);
    defaults_.refresh();
    auto list = defaults_.string_array(list_key).value_or(std::vector<std::string>{});
    std::erase(list, text);
    list.insert(list.begin(), text);
    if (list.size() > capacity) list.resize(capacity);
    defaults_.set_string_array(std::string(list_key), list);
}

} // namespace pel
