/*
 * Stores each file's FileSettings as the bytes of its JSON text, under "settings." plus the path
 * as text.
 */
#include <pel/persist/settings_store.hpp>

#include <pel/persist/path_text.hpp>

namespace pel {

std::string SettingsStore::key(const std::filesystem::path& path) {
    return "settings." + persist::path_text(path);
}

std::optional<FileSettings> SettingsStore::load(const std::filesystem::path& path) const {
    // The bytes are viewed as characters without copying; FileSettings::from_json decides whether
    // they parse.
    const auto bytes = defaults_.data(key(path));
    if (!bytes) return std::nullopt;
    return FileSettings::from_json(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void SettingsStore::save(const FileSettings& settings, const std::filesystem::path& path) {
    defaults_.set_data(key(path), settings.to_json());
}

} // namespace pel
