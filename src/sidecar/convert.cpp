/*
 * Turns a file into a 32-bit float WAV in the temporary folder by running "ffmpeg" on it. The
 * output name is reserved first by creating the file, and TempWav owns it from then on, so every
 * failure after that point deletes it. The start-up sweep finds files that earlier runs left
 * behind by their name prefix and ".wav" suffix, and deletes those that are an hour old or more.
 */
#include <pel/sidecar/convert.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <pel/core/text.hpp>

#include <pel/sidecar/dirs.hpp>
#include <pel/sidecar/paths.hpp>
#include <pel/sidecar/process.hpp>

namespace fs = std::filesystem;

namespace pel::convert {

TempWav& TempWav::operator=(TempWav&& o) noexcept {
    if (this != &o) {
        this->~TempWav();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

// An empty path marks a moved-from or released handle, which has no file to delete.
TempWav::~TempWav() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

// "-y" is needed because mkstemps has already created the output file, "-vn" drops any video
// stream, and pcm_f32le writes little-endian 32-bit float samples.
std::vector<std::string> build_args(const fs::path& input, const fs::path& output) {
    return {"-hide_banner", "-nostats", "-loglevel", "error", "-y",     "-i",
            process::display(input), "-vn", "-acodec", "pcm_f32le", process::display(output)};
}

Result<TempWav, ConvertError> convert_to_wav(const fs::path& input) {
    const auto ffmpeg = paths::resolve_binary("ffmpeg");
    if (!ffmpeg) return Err{ConvertError{ConvertError::Kind::NotFound, {}, 0, {}}};

    // mkstemps replaces the six X's and leaves the last 4 characters (".wav") as they are. The
    // name is rewritten in place, so name then holds the real path.
    std::string name = (dirs::temp_dir() / (std::string(temp_prefix) + "XXXXXX.wav")).string();
    const int fd = ::mkstemps(name.data(), 4); // exclusive creation
    if (fd < 0)
        return Err{ConvertError{ConvertError::Kind::TempFile, {errno, std::system_category()}, 0, {}}};
    ::close(fd);
    TempWav wav{fs::path(name)}; // deletes the file on every early return below

    auto out = process::run(*ffmpeg, build_args(input, wav.path()));
    if (!out) return Err{ConvertError{ConvertError::Kind::Start, out.error(), 0, {}}};
    if (out->exit_code != 0)
        return Err{ConvertError{ConvertError::Kind::Failed, {}, out->exit_code,
                                process::clean_diagnostic(out->err)}};
    struct stat st{};
    // mkstemps created the file empty, so a size of zero means the converter wrote nothing into it
    // despite exiting with status 0.
    if (::stat(wav.path().c_str(), &st) != 0 || st.st_size == 0)
        return Err{ConvertError{ConvertError::Kind::EmptyOutput, {}, 0, {}}};
    return wav;
}

void sweep_orphaned_temp_wavs() {
    const fs::path dir = dirs::temp_dir();
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!text::is_valid_utf8(name) || !name.starts_with(temp_prefix) ||
            !name.ends_with(".wav"))
            continue;
        struct stat st{};
        if (::lstat((dir / name).c_str(), &st) != 0) continue; // a link is judged by itself
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // Files dated in the future are skipped rather than treated as old.
        if (mtime > now) continue;
        // For example, a file modified 3600 seconds or more before now is deleted, while one 3599
        // seconds old stays.
        if (now - mtime >= std::chrono::seconds(3600)) ::unlink((dir / name).c_str());
    }
}

} // namespace pel::convert
