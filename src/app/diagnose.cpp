/*
 * Builds a plain-text report of where the running executable, the helper tools and the bundled
 * resources resolve to, one "name: location" line each, with "NOT FOUND" for anything unresolved.
 */
#include <pel/app/diagnose.hpp>

#include <fmt/core.h>

#include <pel/sidecar/paths.hpp>
#include <pel/sidecar/process.hpp>

namespace fs = std::filesystem;

namespace pel::diagnose {

// Escapes quotes and backslashes, so a path a"b prints as Some("a\"b"), and an absent one prints
// as None.
std::string debug_path(const std::optional<fs::path>& p) {
    if (!p) return "None";
    std::string out = "Some(\"";
    for (char c : process::display(*p)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

std::string report() {
    std::optional<fs::path> exe;
    std::error_code ec;
    // A failed link read leaves exe empty, so the report prints None rather than failing.
    if (auto p = fs::read_symlink("/proc/self/exe", ec); !ec) exe = p;

    auto where = [](const std::optional<fs::path>& p) {
        return p ? process::display(*p) : std::string("NOT FOUND");
    };
    std::string out = fmt::format("executable: {}\n", debug_path(exe));
    for (const char* tool : {"uv", "ffmpeg", "yt-dlp"})
        out += fmt::format("{}: {}\n", tool, where(paths::resolve_binary(tool)));
    for (const char* res : {"separate.py", "requirements.txt"})
        out += fmt::format("{}: {}\n", res, where(paths::resolve_resource(res)));
    return out;
}

} // namespace pel::diagnose
