#pragma once
// Conversion of files the decoder cannot read into temporary float WAV files with "ffmpeg".

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <pel/core/result.hpp>

namespace pel::convert {

/// An owned temporary file; deleted when the handle is released.
class TempWav {
public:
    explicit TempWav(std::filesystem::path p) : path_(std::move(p)) {}
    TempWav(TempWav&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempWav& operator=(TempWav&& o) noexcept;
    TempWav(const TempWav&) = delete;
    TempWav& operator=(const TempWav&) = delete;
    ~TempWav();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ConvertError {
    enum class Kind { NotFound, TempFile, Start, Failed, EmptyOutput };
    Kind kind;
    std::error_code os_error; ///< TempFile and Start
    int exit_code = 0;        ///< Failed: the status, or -1 for a signal
    std::string stderr_text;  ///< Failed: trimmed diagnostic output
};

/// Name prefix of every temporary WAV file, so the start-up sweep can find leftovers.
inline constexpr std::string_view temp_prefix = "pellorin-convert-";

/// The eleven "ffmpeg" arguments that turn `input` into a 32-bit float WAV at `output`.
std::vector<std::string> build_args(const std::filesystem::path& input,
                                    const std::filesystem::path& output);

/// Converts `input` with the "ffmpeg" found by `paths::resolve_binary`. Blocks. [worker thread]
Result<TempWav, ConvertError> convert_to_wav(const std::filesystem::path& input);

/// Deletes temporary WAV files at least an hour old left by earlier runs. Silent.
void sweep_orphaned_temp_wavs();

} // namespace pel::convert
