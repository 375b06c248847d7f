// The windowless self-update.

#include <fmt/core.h>
#include <pel/updater/download.hpp>
#include <pel/updater/headless.hpp>

namespace pel::updater {

// Every line is flushed at once, so progress shows as it happens even when out is a pipe or fully
// buffered.
Result<std::monostate, std::string> run_headless(const Options& options, std::FILE* out) {
    fmt::print(out, "Current version: {}\n", own_version);
    fmt::print(out, "Feed: {}\n", feed_url());
    std::fflush(out);
    auto checked = check(options.limits);
    if (!checked) return Err(checked.error());
    // An empty optional means no newer release, which is a success.
    if (!*checked) {
        fmt::print(out, "Up to date.\n");
        std::fflush(out);
        return std::monostate{};
    }
    const ReleaseInfo& release = **checked;
    fmt::print(out, "Update available: {}\n", release.version);
    std::fflush(out);
    // Each report starts with a carriage return so that a terminal shows only the latest.
    auto archive = download_and_verify(
        release,
        [&](std::optional<std::uint64_t> total, std::uint64_t received) {
            // total is present only when the server sent a parsable Content-Length.
            if (total)
                fmt::print(out, "\rDownloading\u2026 {}/{} bytes", received, *total);
            else
                fmt::print(out, "\rDownloading\u2026 {} bytes", received);
            std::fflush(out);
        },
        options.limits);
    if (!archive) return Err(archive.error());
    // The leading newline ends the carriage-return progress line, so later output starts on a
    // fresh line.
    fmt::print(out, "\nInstalling\u2026\n");
    std::fflush(out);
    auto installed = macos::install(*archive, options.tools);
    std::error_code ignored;
    // The archive is removed whether or not install succeeded, since install leaves it to the
    // caller. A failure to remove it is ignored.
    std::filesystem::remove(*archive, ignored);
    if (!installed) return Err(installed.error());
    fmt::print(out, "Installed {}; relaunching.\n", release.version);
    std::fflush(out);
    return std::monostate{};
}

} // namespace pel::updater
