#pragma once
// Child processes with an explicit argument list, never a shell. Standard input is empty;
// standard output and error are pipes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <sys/types.h>

#include <pel/core/result.hpp>

namespace pel::process {

/// An owned file descriptor, closed when released.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

struct SpawnOptions {
    /// Standard output goes to /dev/null instead of a pipe.
    bool discard_stdout = false;
    /// The child leads a new process group, and `kill` ends the whole group: whatever the
    /// child starts in turn dies with it.
    bool own_group = false;
};

/// A started child. Owns its pipes; reaps the child when destroyed (killing it if still running).
class Child {
public:
    /// Starts `program` (a path; not searched on PATH) with `args` (not including argv[0]).
    static Result<Child, std::error_code> spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                SpawnOptions options = {});
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    /// Hand the pipes over to a reader that must not hold the child itself.
    Fd take_stdout();
    Fd take_stderr();

    /// Reads both pipes to their ends without letting either fill up.
    void read_all(std::string& out, std::string& err);
    /// Waits for the child (retrying on EINTR); its exit code, or -1 when a signal ended it.
    /// A failed wait reads as exit code 0.
    int wait();
    /// Like `wait`, but a failed wait is an error.
    Result<int, std::error_code> wait_checked();
    /// Sends SIGKILL, to the child's group when it has one, if the child has not been reaped yet.
    void kill();

private:
    Child() = default;
    void close_pipes();
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool own_group_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

/// Reads two pipes (either may be -1) to their ends at once, so a child blocked on a full pipe
/// never waits for us. Standard output is collected in `out`; each piece of standard error is
/// handed to `on_err` as soon as it is read, at most `chunk` bytes at a time. A read error ends
/// that pipe like end of file.
void read_both(int out_fd, int err_fd, std::string& out,
               const std::function<void(std::string_view)>& on_err, std::size_t chunk = 65536);

struct Output {
    int exit_code = 0; ///< -1 when ended by a signal
    std::string out;
    std::string err;
};

/// Runs a program to its end, capturing everything it writes.
Result<Output, std::error_code> run(const std::filesystem::path& program,
                                    const std::vector<std::string>& args);

/// UTF-8 with invalid bytes replaced by U+FFFD and surrounding white space removed.
std::string clean_diagnostic(std::string_view bytes);

/// Path as display text: invalid UTF-8 becomes U+FFFD.
std::string display(const std::filesystem::path& p);

} // namespace pel::process
