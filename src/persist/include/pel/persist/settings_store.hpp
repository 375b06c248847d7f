#pragma once
// Per-file practice settings ("settings.json") and the recent-files list
// ("recent_files.json"). All operations: [ui thread].

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pel/core/file_settings.hpp>
#include <pel/persist/defaults.hpp>

namespace pel {

/// Each file's `FileSettings`, as the bytes of its JSON text under "settings." + path.
class SettingsStore {
  public:
    explicit SettingsStore(Defaults defaults) : defaults_(std::move(defaults)) {}

    static std::string key(const std::filesystem::path& path);

    /// The saved record; nothing when none was saved or the stored bytes do not parse.
    std::optional<FileSettings> load(const std::filesystem::path& path) const;
    /// Replaces the file's record and writes "settings.json" at once.
    void save(const FileSettings& settings, const std::filesystem::path& path);

    const Defaults& defaults() const { return defaults_; }
    Defaults& defaults() { return defaults_; }

  private:
    Defaults defaults_;
};

} // namespace pel
