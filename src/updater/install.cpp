// Checked tool runs and the bundle swap.
//
// [SECTION] Child processes
// [SECTION] Install

#include "internal.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <pel/core/text.hpp>
#include <pel/updater/install.hpp>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so every child gets this process's environment.
extern char** environ;

namespace pel::updater {

namespace fs = std::filesystem;

// [SECTION] Child processes

namespace {

// The returned pointers point into program and call.args, so both must outlive the spawn. That is
// why the caller owns program.
std::vector<char*> argv_of(const ToolCall& call, std::string& program) {
    program = call.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (const std::string& a : call.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reads both pipes to their ends without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::string* sinks[2] = {&out, &err};
    char buf[8192];
    // Counts the pipes not yet at end of file. A finished pipe gets fd -1, which poll skips.
    int open = 2;
    while (open > 0) {
        // A timeout of -1 blocks until a pipe is ready. Any poll error but EINTR stops reading and
        // keeps what was gathered.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP and POLLERR are read too, so the read returns 0 or an error and the pipe is
            // retired.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

Result<CapturedOutput, std::string> run_checked(const ToolCall& call, std::string_view label) {
    const auto no_start = [&](int err) {
        return Err(fmt::format("{} failed to start: {}", label, std::strerror(err)));
    };
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 installs them as
    // descriptors 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return no_start(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return no_start(e);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a tool that reads it sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::string program;
    std::vector<char*> argv = argv_of(call, program);
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, so rc goes straight to
    // no_start. program is used as a path, with no PATH search.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return no_start(rc);
    }
    CapturedOutput captured;
    // Draining before waitpid keeps a child that prints a lot from blocking on a full pipe.
    drain(out_pipe[0], err_pipe[0], captured.out, captured.err);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal is recorded as 128 plus the signal number, so SIGKILL (9) gives
    // 137. That case, like any nonzero exit, fails with the trimmed standard error.
    captured.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
        return Err(
            fmt::format("{} failed: {}", label, text::trim(text::lossy_utf8(captured.err))));
    return captured;
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    // Any failure to resolve the link gives nullopt, which install reports as not_installed.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

// [SECTION] Install

namespace macos {

namespace {

constexpr const char* not_installed = "Not running from an installed app; cannot self-update.";

// "Foo.app" has the extension ".app", but a name of only ".app" has none.
bool has_app_extension(const fs::path& name) {
    // ".app" alone is a hidden name, not an extension: path::extension agrees.
    return name.extension() == ".app";
}

// The bundle around Contents/MacOS/<exe>; the middle folder's name is not checked.
std::optional<fs::path> installed_app(const std::optional<fs::path>& exe) {
    // Walks up three levels: "/Applications/Foo.app/Contents/MacOS/foo" gives MacOS, then
    // Contents, then "/Applications/Foo.app". The equality checks stop at a root, whose parent is
    // itself.
    if (!exe) return std::nullopt;
    const fs::path macos = exe->parent_path();
    if (macos.empty() || macos == *exe || macos.filename() != "MacOS") return std::nullopt;
    const fs::path contents = macos.parent_path();
    if (contents.empty() || contents == macos) return std::nullopt;
    const fs::path app = contents.parent_path();
    if (app.empty() || app == contents || !has_app_extension(app.filename())) return std::nullopt;
    return app;
}

Result<std::monostate, std::string> install_from(const fs::path& archive, const fs::path& extract,
                                                 const fs::path& app, const InstallTools& tools) {
    // ditto -x -k unpacks the zip archive into the fresh extract folder.
    if (auto r = run_checked({tools.ditto, {"-xk", archive.string(), extract.string()}},
                             "Extracting the update");
        !r)
        return Err(r.error());

    std::error_code ec;
    std::vector<fs::path> apps;
    fs::directory_iterator it(extract, ec);
    if (ec) return Err(fmt::format("Update failed: {}", ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break; // the listing broke off: what was read so far decides
        if (has_app_extension(it->path().filename())) apps.push_back(it->path());
    }
    // Only top-level entries ending in ".app" count; none or several are refused.
    if (apps.size() != 1)
        return Err(std::string("The downloaded update does not contain exactly one app."));
    const fs::path& fresh = apps.front();

    if (auto r = run_checked({tools.codesign, {"--verify", "--deep", "--strict", fresh.string()}},
                             "Verifying the update's signature");
        !r)
        return Err(r.error());
    // codesign -d writes its description to standard error, which is why err is searched.
    auto described = run_checked({tools.codesign, {"-d", "--verbose=2", fresh.string()}},
                                 "Reading the update's signature");
    if (!described) return Err(described.error());
    // A plain substring search: "TeamIdentifier=" followed by team_id anywhere in that output
    // passes.
    if (text::lossy_utf8(described->err).find("TeamIdentifier=" + tools.team_id) ==
        std::string::npos)
        return Err(std::string("The update is not signed by the expected developer."));

    const fs::path folder = app.parent_path();
    if (folder.empty() || folder == app)
        return Err(std::string("Installed app has no parent directory."));
    // The process id in the names keeps two processes updating the same folder from sharing
    // staging paths.
    const long pid = static_cast<long>(::getpid());
    const fs::path staged = folder / fmt::format(".pel-update-{}.app", pid);
    const fs::path backup = folder / fmt::format(".pel-old-{}.app", pid);

    fs::remove_all(staged, ec); // a leftover of an earlier attempt by a process of this id
    if (auto r =
            run_checked({tools.ditto, {fresh.string(), staged.string()}}, "Staging the update");
        !r)
        return Err(r.error());

    // The old app moves aside before the staged copy takes its name. If the second rename fails,
    // the backup is moved back and the staged copy deleted, so on that failure the old app is put
    // back in place.
    fs::rename(app, backup, ec);
    if (ec) return Err(fmt::format("Could not replace the installed app: {}", ec.message()));
    fs::rename(staged, app, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(backup, app, ignored);
        fs::remove_all(staged, ignored);
        return Err(fmt::format("Could not install the update: {}", ec.message()));
    }
    // Removing the backup is best effort; ec is not checked afterwards.
    fs::remove_all(backup, ec);

    // The one shell command: wait for this process to go, then open the new copy.
    const std::string command = "sleep 1; open -n \"" + app.string() + "\"";
    std::string program = tools.sh.string();
    std::string dash_c = "-c";
    // sh -c runs command as a single argument. The one-second sleep gives this process time to
    // exit before the new copy opens.
    char* argv[] = {program.data(), dash_c.data(), const_cast<char*>(command.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session, so closing the terminal that ran the update does not take it along.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // The child is never waited for; only a failure to start it is reported, after the swap has
    // already happened.
    const int rc = ::posix_spawn(&child, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Err(fmt::format("Installed, but relaunch failed: {}", std::strerror(rc)));
    return std::monostate{};
}

} // namespace

Result<std::monostate, std::string> install(const fs::path& archive, const InstallTools& tools) {
    // tools.executable, when set, replaces the running executable's path.
    const std::optional<fs::path> app =
        installed_app(tools.executable ? tools.executable : running_executable());
    if (!app) return Err(std::string(not_installed));

    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return Err(fmt::format("Update failed: {}", ec.message()));
    std::string name = (tmp / ".tmpXXXXXX").string();
    // mkdtemp creates a new directory and replaces XXXXXX in place, like mkstemp for the download.
    if (!::mkdtemp(name.data())) return Err(fmt::format("Update failed: {}", std::strerror(errno)));
    const fs::path extract = name;
    auto result = install_from(archive, extract, *app, tools);
    // The extract folder is removed whatever install_from returned, and a removal error does not
    // change the result.
    fs::remove_all(extract, ec);
    return result;
}

} // namespace macos
} // namespace pel::updater
