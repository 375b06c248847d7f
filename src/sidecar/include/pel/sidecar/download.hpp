#pragma once
// Fetching the audio of a web address into a folder with "yt-dlp", run under "uv", with
// "ffmpeg" doing the extraction.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <pel/core/result.hpp>

namespace pel::download {

struct DownloadError {
    enum class Kind { UvMissing, DownloaderMissing, FfmpegMissing, Start, Failed, NoPath };
    Kind kind;
    std::error_code os_error; ///< Start
    int exit_code = 0;        ///< Failed: the status, or -1 for a signal
    std::string stderr_text;  ///< Failed: trimmed diagnostic output

    /// The sentence the interface shows.
    std::string message() const;
};

/// The arguments for "uv": run `downloader` under Python 3.12 to extract the audio of `url` as
/// m4a into `output_template`, printing the final path. "--" keeps an address that starts with
/// "-" from being read as an option.
std::vector<std::string> build_args(const std::filesystem::path& downloader,
                                    const std::filesystem::path& ffmpeg,
                                    const std::string& output_template, const std::string& url);

/// Downloads `url` into `folder` and returns the file's path as the downloader printed it.
/// Blocks until the downloader ends. [worker thread]
Result<std::filesystem::path, DownloadError> download(const std::string& url,
                                                      const std::filesystem::path& folder);

} // namespace pel::download
