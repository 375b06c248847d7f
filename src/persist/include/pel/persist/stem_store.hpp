#pragma once
// Each separated track's stems and their mute states, in "stem_sessions.json".
// All operations: [ui thread].

#include <filesystem>
#include <optional>
#include <string>

#include <pel/core/stem_session.hpp>
#include <pel/persist/defaults.hpp>

namespace pel {

class StemSessionStore {
  public:
    explicit StemSessionStore(Defaults defaults) : defaults_(std::move(defaults)) {}

    static std::string key(const std::filesystem::path& path);

    /// The stored session; nothing when there is none or any element is unreadable
    /// (a missing key or a value of the wrong kind fails the whole list).
    std::optional<StemSession> load(const std::filesystem::path& path) const;
    /// Replaces the file's session and writes the file at once.
    void save(const StemSession& session, const std::filesystem::path& path);
    /// Removes every session entry (one write per entry). Stem audio files are not touched.
    void clear_all();

    /// `[{"key":..,"filePath":..,"isMuted":..},...]`
    static std::string to_json(const StemSession& session);
    static std::optional<StemSession> from_json(std::string_view json);

    const Defaults& defaults() const { return defaults_; }
    Defaults& defaults() { return defaults_; }

  private:
    Defaults defaults_;
};

} // namespace pel
