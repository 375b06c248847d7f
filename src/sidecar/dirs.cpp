/*
 * Works out per-user folders from the home folder and environment variables without creating
 * anything. An environment variable that is set but empty counts as unset. The download folder
 * comes from the XDG user-dirs file when it yields an absolute path, and otherwise falls back to
 * home.
 */
#include <pel/sidecar/dirs.hpp>

#include <pel/core/user_home.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace pel::dirs {

namespace {

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a quoted value, absolute or "$HOME/..."-relative.
std::optional<fs::path> xdg_download_dir(const fs::path& home) {
    const fs::path config = env_path("XDG_CONFIG_HOME").value_or(home / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        const auto pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line.compare(pos, key.size(), key) != 0) continue;
        std::string value = line.substr(pos + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // Only the first XDG_DOWNLOAD_DIR line counts: an unquoted value ends the search with
        // nothing rather than trying later lines.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
        value = value.substr(1, value.size() - 2);
        // "$HOME" alone gives home and "$HOME/Music" gives home/Music. "$HOMEX" or any other
        // relative value gives nothing.
        if (value.rfind("$HOME", 0) == 0) {
            const std::string rest = value.substr(5);
            if (rest.empty()) return home;
            if (rest.front() != '/') return std::nullopt;
            return home / rest.substr(1);
        }
        if (!value.empty() && value.front() == '/') return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

fs::path home() { return user_home().value_or(fs::path(".")); }

fs::path default_venv_dir() { return home() / ".pellorin" / "venv"; }

fs::path default_stems_dir() { return home() / ".pellorin" / "stems"; }

// When the home folder is unknown the XDG file is not read at all, and home() falls back to ".".
fs::path default_download_dir() {
    const auto h = user_home();
    if (h) {
        if (auto d = xdg_download_dir(*h)) return *d;
    }
    return home();
}

fs::path temp_dir() { return env_path("TMPDIR").value_or(fs::path("/tmp")); }

} // namespace pel::dirs
