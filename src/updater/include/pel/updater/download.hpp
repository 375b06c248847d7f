#pragma once
// Fetching a release archive into a temporary file, hashing it on the way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <pel/core/result.hpp>
#include <pel/updater/updater.hpp>
#include <string>
#include <string_view>

namespace pel::updater {

inline constexpr std::size_t read_buffer_bytes = 65'536;
inline constexpr std::uint64_t progress_step = 1'048'576;

// Called at most once per progress_step received and once at the end.
using Progress = std::function<void(std::optional<std::uint64_t> total, std::uint64_t received)>;

// "Content-Length" as a total: an unsigned 64-bit decimal with an optional leading "+";
// anything else (or overflow) is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Downloads `release.url` to ".tmp……" in the system temporary folder and checks its SHA-256
// against `release.sha256`. Returns the archive's path; on failure no file is left behind.
// Blocking; [worker thread] or the headless run.
Result<std::filesystem::path, std::string> download_and_verify(const ReleaseInfo& release,
                                                               const Progress& progress,
                                                               const Limits& limits = {});

} // namespace pel::updater
