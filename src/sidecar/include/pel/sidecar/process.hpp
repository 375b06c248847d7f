#pragma once
// Child processes with an explicit argument list, never a shell. Standard input is empty;
// standard output and error are pipes.

#include <string>
#include <system_error>
#include <vector>
#include <filesystem>
#include <sys/types.h>

#include <pel/core/result.hpp>

namespace pel::process {

/// A started child. Owns its pipes; reaps the child when destroyed (killing it if still running).
class Child {
public:
    /// Starts `program` (a path; not searched on PATH) with `args` (not including argv[0]).
    static Result<Child, std::error_code> spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }

    /// Reads both pipes to their ends without letting either fill up.
    void read_all(std::string& out, std::string& err);
    /// Waits for the child; its exit code, or -1 when a signal ended it.
    int wait();
    /// Sends SIGKILL if the child has not been reaped yet.
    void kill();

private:
    Child() = default;
    void close_pipes();
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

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
