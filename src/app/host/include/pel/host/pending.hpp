#pragma once
// Work that may never return (a sound server that accepts the connection and then says
// nothing), run on a detached thread with its result handed back through a shared state. The
// caller waits as long as it chooses and never longer. A worker that finishes after the caller
// gave up still completes the shared state, and the last of the two to let go frees it, result
// included; one that never finishes is left behind. [ui thread]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace pel {

template <class T>
class Pending {
public:
    Pending() = default;

    /// Starts `work` on a detached thread. A thread that cannot be started aborts the process
    /// with "failed to spawn thread".
    template <class F>
    static Pending run(F work) {
        std::packaged_task<T()> task(std::move(work));
        Pending pending(task.get_future());
        try {
            std::thread(std::move(task)).detach();
        } catch (const std::system_error&) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
        return pending;
    }

    /// True until the result has been taken.
    bool waiting() const { return future_.valid(); }

    /// The result once the worker has finished, else nothing; never blocks. An exception the
    /// work threw comes out here.
    std::optional<T> take() {
        if (!future_.valid() ||
            future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return std::nullopt;
        return future_.get();
    }

    /// Waits for the result until `deadline` at the latest.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
        if (!future_.valid() || future_.wait_until(deadline) != std::future_status::ready)
            return std::nullopt;
        return future_.get();
    }

private:
    explicit Pending(std::future<T> future) : future_(std::move(future)) {}
    std::future<T> future_;
};

} // namespace pel
