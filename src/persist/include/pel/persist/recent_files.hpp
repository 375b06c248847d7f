#pragma once
// The ten most recently opened files, newest first, in "recent_files.json".
// All operations: [ui thread].

#include <filesystem>
#include <vector>

#include <pel/persist/defaults.hpp>

namespace pel {

class RecentFilesStore {
  public:
    static constexpr std::size_t capacity = 10;

    explicit RecentFilesStore(Defaults defaults) : defaults_(std::move(defaults)) {}

    /// The stored list, as the file holds it now, without the paths that no longer exist;
    /// when any were dropped the shortened list is written back.
    std::vector<std::filesystem::path> all();
    /// Moves (or adds) the path to the front of the list the file holds now, keeping at most
    /// `capacity` entries, and writes the file.
    void push(const std::filesystem::path& path);

    const Defaults& defaults() const { return defaults_; }
    Defaults& defaults() { return defaults_; }

  private:
    Defaults defaults_;
};

} // namespace pel
