/*
 * Finds helper executables and bundled data files by checking an ordered list of folders and
 * returning the first regular file found. The list is built from the folder of the running
 * executable, read through /proc/self/exe, and from a repository root fixed at build time by
 * PEL_SIDECAR_SOURCE_DIR. Binaries also fall back to a search of PATH. File-system errors count as
 * "not found" rather than throwing, and nothing is cached, so each call looks at the disk again.
 */
#include <pel/sidecar/paths.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef PEL_SIDECAR_SOURCE_DIR
#error "PEL_SIDECAR_SOURCE_DIR must name this library's source folder"
#endif

namespace fs = std::filesystem;

namespace pel::paths {

namespace {

// The error_code overload turns a missing file, a broken link or a permission failure into false
// instead of an exception.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec); // follows links
}

// Folders are tried in the given order, so an earlier folder shadows a later one that holds the
// same name.
std::optional<fs::path> first_file(const std::vector<fs::path>& folders, std::string_view name) {
    for (const auto& folder : folders) {
        fs::path candidate = folder / name;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace

// Reads the link the kernel keeps for the running process; when it can't be read, callers just
// leave the executable's folders out of their search.
std::optional<fs::path> exe_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// Example: a source folder of /work/src/sidecar gives /work; a folder too shallow to have a
// grandparent falls back to the current folder.
fs::path repo_root() {
    const fs::path sidecar(PEL_SIDECAR_SOURCE_DIR);
    // The library's folder is <root>/src/sidecar.
    if (!sidecar.has_parent_path()) return ".";
    const fs::path src = sidecar.parent_path();
    if (!src.has_parent_path() || src.parent_path() == src) return ".";
    return src.parent_path();
}

std::optional<fs::path> resolve_binary(std::string_view name) {
    std::vector<fs::path> folders;
    if (auto e = exe_dir()) folders.push_back(*e);
    // The build tree's vendor folder comes second, so a binary next to the executable wins over
    // it.
    folders.push_back(repo_root() / "vendor" / "bin");
    if (auto hit = first_file(folders, name)) return hit;

    const char* path_var = std::getenv("PATH");
    if (path_var == nullptr) return std::nullopt;
    const std::string_view entries(path_var);
    std::size_t start = 0;
    // Walks PATH one ':'-separated entry at a time; the last entry has no colon after it, so find
    // returns npos and substr takes the rest. Example: "/a::/b" tries /a/name, then the bare name,
    // then /b/name.
    for (;;) {
        const std::size_t end = entries.find(':', start);
        const std::string_view entry = entries.substr(start, end - start);
        // An empty entry is the current folder: the bare name, relative.
        const fs::path candidate = entry.empty() ? fs::path(name) : fs::path(entry) / name;
        if (is_file(candidate)) return candidate;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_resource(std::string_view name) {
    std::vector<fs::path> folders;
    if (auto e = exe_dir()) {
        folders.push_back(*e);
        folders.push_back(*e / "resources");
        if (e->has_parent_path()) {
            folders.push_back(e->parent_path() / "Resources");
            // Installed: <prefix>/bin/pellorin with <prefix>/share/pellorin.
            folders.push_back(e->parent_path() / "share" / "pellorin");
        }
    }
    // The repository's resources folder is tried last, after every folder near the executable.
    folders.push_back(repo_root() / "resources");
    return first_file(folders, name);
}

} // namespace pel::paths
