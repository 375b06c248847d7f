/*
 * Starts child processes with posix_spawn and owns their descriptors and process ids. Child::spawn
 * connects standard output (unless discarded) and standard error to pipes whose read ends the
 * Child keeps, and standard input reads /dev/null. Callers either drain both pipes with read_all,
 * or take the descriptors and drain them with read_both; wait_checked then reaps the process once
 * and caches its status. Moving a Child marks the source as reaped with no pid, so the source
 * never kills or waits. Destroying an unreaped Child kills and reaps it, and run chains spawn,
 * reading and waiting for short commands.
 */
#include <pel/sidecar/process.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


#include <pel/core/text.hpp>

extern char** environ;

namespace pel::process {

namespace {

// Must be called right after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Setting -1 afterwards makes a second call a no-op, so cleanup paths can pass any descriptor,
// open or not.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// Closes what this object held before taking the other's descriptor; the self-check keeps it from
// closing the descriptor it is about to keep.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Fd::reset() { close_fd(fd_); }

Result<Child, std::error_code> Child::spawn(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            SpawnOptions options) {
    // Left at -1 when stdout is discarded, so the later closes and the Child's out_ see no
    // descriptor.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    // O_CLOEXEC keeps these pipe ends out of the spawned program; the dup2 actions below give it
    // its own copies on 1 and 2, which don't carry the flag.
    if (!options.discard_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return Err{last_error()};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        const auto ec = last_error();
        close_fd(out_pipe[0]), close_fd(out_pipe[1]);
        return Err{ec};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a child that reads input gets end-of-file at once instead
    // of blocking.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.discard_stdout)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own lets kill() signal the child together with any processes it starts.
    if (options.own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0); // a group of its own, led by the child
    }

    // posix_spawn wants mutable char pointers, so the arguments are copied into strings that stay
    // alive until the call returns; argv[0] is the program path.
    std::vector<char*> argv;
    std::string argv0 = program.string();
    argv.push_back(argv0.data());
    std::vector<std::string> owned(args);
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and it does no PATH search, so
    // program must name the file itself.
    const int rc = posix_spawn(&pid, argv0.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops its write ends at once; while it held one, reads would never see
    // end-of-file.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_fd(out_pipe[0]), close_fd(err_pipe[0]);
        return Err{std::error_code(rc, std::system_category())};
    }
    Child c;
    c.pid_ = pid;
    c.out_ = out_pipe[0];
    c.err_ = err_pipe[0];
    c.own_group_ = options.own_group;
    return c;
}

// The source is left with no pid or pipes and marked reaped, so its destructor neither closes,
// kills nor waits.
Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_(o.out_), err_(o.err_), own_group_(o.own_group_), reaped_(o.reaped_),
      status_(o.status_) {
    o.pid_ = -1, o.out_ = -1, o.err_ = -1, o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // Destroying first kills and reaps any child this object still owned before the other one
        // is moved in.
        this->~Child();
        new (this) Child(std::move(o));
    }
    return *this;
}

Child::~Child() {
    // The child is killed before the wait, so the destructor can't block on a process that never
    // exits.
    close_pipes();
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
}

void Child::close_pipes() {
    close_fd(out_);
    close_fd(err_);
}

// Ownership of the read end passes to the caller; the Child won't close it any more.
Fd Child::take_stdout() {
    Fd fd(out_);
    out_ = -1;
    return fd;
}

Fd Child::take_stderr() {
    Fd fd(err_);
    err_ = -1;
    return fd;
}

// Polls both descriptors until each reaches end-of-file or a read error. Standard output is
// appended to out, and each standard-error piece of up to chunk bytes goes to on_err. A negative
// descriptor counts as already closed, so either side can be skipped; a poll failure other than
// EINTR ends the loop.
void read_both(int out_fd, int err_fd, std::string& out,
               const std::function<void(std::string_view)>& on_err, std::size_t chunk) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::vector<char> buf(chunk);
    int open = (out_fd >= 0) + (err_fd >= 0);
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                const std::string_view got(buf.data(), static_cast<std::size_t>(n));
                if (i == 0)
                    out.append(got);
                else
                    on_err(got);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll ignores negative descriptors
                --open;
            }
        }
    }
}

void Child::read_all(std::string& out, std::string& err) {
    // read_both never closes descriptors, so the pipes are closed here.
    read_both(out_, err_, out, [&err](std::string_view piece) { err.append(piece); });
    close_pipes();
}

// Reaps at most once and caches the raw status, so later calls give the same code without calling
// waitpid; a child ended by a signal yields -1.
Result<int, std::error_code> Child::wait_checked() {
    if (!reaped_ && pid_ > 0) {
        while (::waitpid(pid_, &status_, 0) < 0) {
            if (errno != EINTR) {
                const auto ec = last_error();
                // A zeroed status reads as exit code 0 on any later call.
                status_ = 0;
                reaped_ = true; // nothing left to wait for
                return Err{ec};
            }
        }
        reaped_ = true;
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return -1;
}

// A failed wait is reported as 0.
int Child::wait() {
    auto code = wait_checked();
    return code ? *code : 0;
}

void Child::kill() {
    // Once the child is reaped its pid may belong to another process, so nothing is signalled; a
    // negative pid signals the whole process group.
    if (pid_ <= 0 || reaped_) return;
    ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

Result<Output, std::error_code> run(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) {
    // Both pipes are read to the end before waiting, so a child that fills a pipe is never left
    // blocked while the caller waits on it.
    auto child = Child::spawn(program, args);
    if (!child) return Err{child.error()};
    Output o;
    child->read_all(o.out, o.err);
    o.exit_code = child->wait();
    return o;
}

std::string clean_diagnostic(std::string_view bytes) {
    // Invalid UTF-8 is replaced rather than rejected, then surrounding whitespace is trimmed.
    return std::string(text::trim(text::lossy_utf8(bytes)));
}

std::string display(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

} // namespace pel::process
