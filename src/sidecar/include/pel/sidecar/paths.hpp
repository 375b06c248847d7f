#pragma once
// Where the external programs and shipped resource files are found. Stateless; any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pel::paths {

/// Folder holding the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> exe_dir();

/// Root of the source checkout this program was built from, or "." when it has none.
std::filesystem::path repo_root();

/// First existing regular file named `name` (links followed) in: the executable's folder, the
/// checkout's vendor/bin, then each `PATH` entry (an empty entry is the current folder).
std::optional<std::filesystem::path> resolve_binary(std::string_view name);

/// First existing regular file named `name` in: the executable's folder, its "resources",
/// the "Resources" folder beside it, "share/pellorin" beside it (an installed prefix), then the
/// checkout's "resources". `PATH` is not used.
std::optional<std::filesystem::path> resolve_resource(std::string_view name);

} // namespace pel::paths
