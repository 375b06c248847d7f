/*
 * Downloads the audio of a web address by running "yt-dlp" under "uv", with "ffmpeg" passed in for
 * extraction. The three programs are looked up first, and a missing one becomes its own error
 * kind. The downloader prints the final file path on standard output, and that text becomes the
 * result. Start failures, nonzero exits and an empty printout each map to a DownloadError, and
 * message() turns it into text.
 */
#include <pel/sidecar/download.hpp>

#include <fmt/core.h>

#include <pel/sidecar/paths.hpp>
#include <pel/sidecar/process.hpp>

namespace fs = std::filesystem;

namespace pel::download {

std::string DownloadError::message() const {
    switch (kind) {
    case Kind::UvMissing: return "uv was not found";
    case Kind::DownloaderMissing: return "yt-dlp was not found";
    case Kind::FfmpegMissing: return "ffmpeg was not found";
    // The OS error is shown only for Start; the other kinds do not fill it.
    case Kind::Start: return fmt::format("could not start the download process: {}", os_error.message());
    case Kind::Failed: return fmt::format("download failed (exit {}): {}", exit_code, stderr_text);
    case Kind::NoPath: return "download succeeded but no output file path was reported";
    }
    return {};
}

std::vector<std::string> build_args(const fs::path& downloader, const fs::path& ffmpeg,
                                    const std::string& output_template, const std::string& url) {
    return {"run",
            "--python",
            "3.12",
            process::display(downloader),
            "-x",
            "--no-playlist",
            "--audio-format",
            "m4a",
            "--ffmpeg-location",
            process::display(ffmpeg),
            "--print",
            "after_move:filepath",
            "-o",
            output_template,
            "--",
            url};
}

Result<fs::path, DownloadError> download(const std::string& url, const fs::path& folder) {
    auto missing = [](DownloadError::Kind kind) { return Err{DownloadError{kind, {}, 0, {}}}; };
    // Looked up in this order, and no further than the first that is missing.
    const auto uv = paths::resolve_binary("uv");
    if (!uv) return missing(DownloadError::Kind::UvMissing);
    const auto downloader = paths::resolve_binary("yt-dlp");
    if (!downloader) return missing(DownloadError::Kind::DownloaderMissing);
    const auto ffmpeg = paths::resolve_binary("ffmpeg");
    if (!ffmpeg) return missing(DownloadError::Kind::FfmpegMissing);

    // For example, folder /music gives "/music/%(title)s.%(ext)s", which the downloader fills in
    // with the title and extension.
    const std::string output_template = process::display(folder) + "/%(title)s.%(ext)s";
    auto out = process::run(*uv, build_args(*downloader, *ffmpeg, output_template, url));
    if (!out) return Err{DownloadError{DownloadError::Kind::Start, out.error(), 0, {}}};
    if (out->exit_code != 0)
        return Err{DownloadError{DownloadError::Kind::Failed, {}, out->exit_code,
                                 process::clean_diagnostic(out->err)}};
    // All of standard output, cleaned and trimmed, is taken as the path. Output that is only white
    // space counts as no path.
    std::string printed = process::clean_diagnostic(out->out);
    if (printed.empty()) return missing(DownloadError::Kind::NoPath);
    return fs::path(std::move(printed));
}

} // namespace pel::download
