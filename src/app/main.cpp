#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include <pel/app/diagnose.hpp>
#include <pel/app/version.hpp>
#include <pel/sidecar/convert.hpp>

int main(int argc, char** argv) {
    const auto has = [&](std::string_view flag) {
        return std::any_of(argv + 1, argv + argc, [&](const char* a) { return flag == a; });
    };
    if (has("--diagnose-paths")) {
        const std::string report = pel::diagnose::report();
        std::fwrite(report.data(), 1, report.size(), stdout);
        return 0;
    }

    // Leftovers of earlier runs that ended abnormally; nobody waits for this.
    std::thread(pel::convert::sweep_orphaned_temp_wavs).detach();

    // The window arrives with the application shell; until then the binary only names itself.
    fmt::print("Pellorin {}\n", pel::app::version);
    return 0;
}
