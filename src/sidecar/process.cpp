#include <pel/sidecar/process.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <pel/core/text.hpp>

extern char** environ;

namespace pel::process {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

Result<Child, std::error_code> Child::spawn(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return Err{last_error()};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        const auto ec = last_error();
        ::close(out_pipe[0]), ::close(out_pipe[1]);
        return Err{ec};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<char*> argv;
    std::string argv0 = program.string();
    argv.push_back(argv0.data());
    std::vector<std::string> owned(args);
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv0.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]), ::close(err_pipe[0]);
        return Err{std::error_code(rc, std::system_category())};
    }
    Child c;
    c.pid_ = pid;
    c.out_ = out_pipe[0];
    c.err_ = err_pipe[0];
    return c;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_(o.out_), err_(o.err_), reaped_(o.reaped_), status_(o.status_) {
    o.pid_ = -1, o.out_ = -1, o.err_ = -1, o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        this->~Child();
        new (this) Child(std::move(o));
    }
    return *this;
}

Child::~Child() {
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

void Child::read_all(std::string& out, std::string& err) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buf[65536];
    int open = (out_ >= 0) + (err_ >= 0);
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll ignores negative descriptors
                --open;
            }
        }
    }
    close_pipes();
}

int Child::wait() {
    if (!reaped_ && pid_ > 0) {
        while (::waitpid(pid_, &status_, 0) < 0) {
            if (errno != EINTR) {
                status_ = 0;
                break;
            }
        }
        reaped_ = true;
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return -1;
}

void Child::kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

Result<Output, std::error_code> run(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) {
    auto child = Child::spawn(program, args);
    if (!child) return Err{child.error()};
    Output o;
    child->read_all(o.out, o.err);
    o.exit_code = child->wait();
    return o;
}

namespace {

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto len = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

} // namespace

std::string clean_diagnostic(std::string_view bytes) {
    return std::string(text::trim(replace_invalid_utf8(bytes)));
}

std::string display(const std::filesystem::path& p) { return replace_invalid_utf8(p.native()); }

} // namespace pel::process
