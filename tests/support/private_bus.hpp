/*
 * Spawns `dbus-daemon` with `--nofork`, so the spawned pid is the daemon itself, listening on a
 * `bus` socket inside the given folder. The daemon writes its address to a pipe whose write-end
 * number it is given. The constructor waits up to 20 seconds for that line; `ready()` holds only
 * once an address was read, and otherwise `why_not_ready()` names the step that failed. The
 * destructor stops and reaps the daemon.
 */
#pragma once
// A session bus of the test's own: dbus-daemon with the session configuration on a socket in
// a temporary folder, ready once it has printed its address.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pel::test {

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        int fds[2];
        if (::pipe(fds) != 0) {
            why_ = "no pipe";
            return;
        }
        const std::string listen = "--address=unix:path=" + (folder / "bus").string();
        // The daemon is given the descriptor number itself; the child inherits `fds[1]` because no
        // spawn action closes it.
        const std::string print = "--print-address=" + std::to_string(fds[1]);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              listen.c_str(), print.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets no copy of the read end.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The daemon's stdin is `/dev/null`.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int rc = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr,
                                      const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            why_ = "dbus-daemon could not be started";
            return;
        }
        // The address line comes once the daemon listens; a generous bound keeps a broken
        // daemon from hanging the test.
        pollfd p{fds[0], POLLIN, 0};
        char buf[512];
        ssize_t n = 0;
        // One read of at most 511 bytes within a 20000 ms poll; on a timeout `n` stays 0.
        if (::poll(&p, 1, 20000) == 1) n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        if (n <= 0) {
            why_ = "dbus-daemon printed no address";
            return;
        }
        address_.assign(buf, static_cast<std::size_t>(n));
        // Drops the trailing newline and any NUL bytes, so `address()` can be used as is.
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\0'))
            address_.pop_back();
    }
    ~PrivateBus() {
        // `pid_` is -1 only when the spawn failed. A daemon that printed no address is still
        // running and is stopped here, then reaped so no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Copies are deleted because two owners would signal and reap the same pid.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return !address_.empty(); }
    const std::string& why_not_ready() const { return why_; }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string why_;
};

} // namespace pel::test
