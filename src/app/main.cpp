#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <pel/app/command_line.hpp>
#include <pel/app/diagnose.hpp>
#include <pel/sidecar/convert.hpp>
#include <pel/app/app.hpp>
#include <pel/ui/platform/desktop_bus.hpp>
#include <pel/ui/platform/window.hpp>
#include <pel/updater/headless.hpp>
#include <span>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// SDL's display probing keeps a libdbus connection that libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// Without this the report of the suppression itself would follow the app's own last line.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    const auto request = pel::command_line::parse(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (request.mode == pel::command_line::Mode::DiagnosePaths) {
        const std::string report = pel::diagnose::report();
        std::fwrite(report.data(), 1, report.size(), stdout);
        return 0;
    }
    if (request.mode == pel::command_line::Mode::SelfUpdate) {
        auto updated = pel::updater::run_headless();
        if (!updated) {
            fmt::print(stderr, "Self-update failed: {}\n", updated.error());
            return 1;
        }
        return 0;
    }

    // One copy per session: a second start hands its file to the first and ends. Without a
    // bus every start runs on its own, as before.
    auto claim = pel::desktop::Session::claim(request.file, pel::ui::Window::wake,
                                              std::chrono::seconds(5));
    if (claim.outcome == pel::desktop::Session::Outcome::HandedOver) return 0;

    // Leftovers of earlier runs that ended abnormally; nobody waits for this.
    try {
        std::thread(pel::convert::sweep_orphaned_temp_wavs).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }

    auto ran = pel::ui::run(pel::ui::WindowOptions{}, [&](pel::ui::Window& window) {
        return pel::create_app(window, request.file, std::move(claim.session));
    });
    if (!ran) {
        fmt::print(stderr, "Error: {}\n", ran.error());
        return 1;
    }
    return 0;
}
