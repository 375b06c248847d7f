#pragma once
// Detached worker threads. [ui thread]

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace pel {

/// Runs `body` on a thread nobody joins. A worker that cannot be created stops the program:
/// the interface would otherwise wait for its message for ever.
template <class F>
void spawn_detached(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

} // namespace pel
