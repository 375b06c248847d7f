/*
 * Finds the user's home folder: a non-empty HOME wins, otherwise the password entry of the real
 * user ID, read with a 16384-byte buffer when the system suggests no size; nothing if both fail.
 */
#include <cstdlib>
#include <pel/core/user_home.hpp>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace pel {

std::optional<std::filesystem::path> user_home() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

} // namespace pel
