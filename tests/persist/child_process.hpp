#pragma once
// Runs test code in a forked child (its own mount namespace, a dropped user) and brings its
// findings back to the parent, where gtest asserts on them.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pel::test {

struct ChildReport {
    std::optional<std::string> unavailable; ///< why the child could not set itself up
    std::map<std::string, std::string> findings;
    int status = 0; ///< as `waitpid` gives it
};

/// Forks; in the child `setup` returns an empty text when it managed to prepare itself (or
/// the reason why not) and `body` then reports "key=value" lines. Values hold no line breaks.
inline ChildReport run_in_child(const std::function<std::string()>& setup,
                                const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {std::string("pipe: ") + std::strerror(errno), {}};
    const pid_t pid = ::fork();
    if (pid < 0) return {std::string("fork: ") + std::strerror(errno), {}};
    if (pid == 0) {
        ::close(fds[0]);
        std::string why = setup();
        const std::string out = why.empty() ? "ok\n" + body() : "unavailable\n" + why;
        std::string_view rest = out;
        while (!rest.empty()) {
            const ssize_t n = ::write(fds[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ChildReport report;
    ::waitpid(pid, &report.status, 0);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (line == "unavailable") {
        report.unavailable = lines.str().substr(line.size() + 1);
        return report;
    }
    if (line != "ok") {
        report.unavailable =
            "the child died before reporting (status " + std::to_string(report.status) + ")";
        return report;
    }
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        report.findings[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return report;
}

/// Child setup: a private mount namespace (through a user namespace when not root) with a
/// tmpfs of the given options mounted on `dir`; other processes never see the mount.
inline std::string private_tmpfs(const std::filesystem::path& dir, const std::string& options) {
    auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    } else {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making / private");
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return failed("mounting a tmpfs");
    return {};
}

} // namespace pel::test
