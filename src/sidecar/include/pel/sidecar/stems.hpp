#pragma once
// The stem separation runner: a private Python environment kept in step with the shipped
// "requirements.txt" through "uv", the per-track output folder, the separation script's
// command line, its progress lines and its result document, and cancellation.
//
// [SECTION] Folders, errors and progress
// [SECTION] Cancellation
// [SECTION] The run
// [SECTION] Building blocks

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <pel/core/result.hpp>
#include <pel/sidecar/process.hpp>

namespace pel::stems {

// [SECTION] Folders, errors and progress

/// The two folders a run uses.
struct StemDirs {
    std::filesystem::path stems_dir; ///< root of every track's output folder
    std::filesystem::path venv_dir;  ///< the private Python environment
};

/// The six stems, in the order the interface lists them.
inline constexpr std::array<std::string_view, 6> stem_names = {"vocals", "drums", "bass",
                                                               "guitar", "piano", "other"};
inline constexpr std::string_view model_name = "htdemucs_6s";

/// Stem name to stem file, ordered by name.
using StemMap = std::map<std::string, std::filesystem::path>;

struct StemError {
    enum class Kind { BinaryMissing, FileMissing, Io, ProcessFailed, Message, Cancelled };
    Kind kind;
    std::string text;         ///< BinaryMissing, FileMissing: the name; ProcessFailed: the
                              ///< trimmed error output; Message: the whole message
    std::error_code os_error; ///< Io
    int exit_code = 0;        ///< ProcessFailed: the status, or -1 for a signal

    /// The sentence the interface shows.
    std::string message() const;
};

struct SettingUp {};
struct Separating {};
struct Message {
    std::string text;
};
struct Fraction {
    double value; ///< 0..1
};
/// What a run reports while it works.
using StemProgress = std::variant<SettingUp, Separating, Message, Fraction>;

// [SECTION] Cancellation

/// Shared between the job's thread, which registers each child it starts, and the interface
/// thread, which cancels. The mutex guards only the registration; nobody holds it while reading
/// or waiting.
class Cancel {
public:
    /// Sets the flag, then kills the registered child and everything it started. Any thread,
    /// any time, more than once.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    /// Registers the running child, replacing any earlier one. A child registered after the
    /// flag was set is killed at once, so a cancel that races a start is not lost.
    void set_child(process::Child child);
    /// Removes and returns the registered child.
    std::optional<process::Child> take_child();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::optional<process::Child> child_;
};

// [SECTION] The run

using ProgressFn = std::function<void(const StemProgress&)>;

/// Separates `input` into the six stems, or returns them at once when they are already on disk.
/// Blocks for the whole run; `progress` is called on the calling thread. [worker thread]
Result<StemMap, StemError> separate(const std::filesystem::path& input, const StemDirs& dirs,
                                    Cancel& cancel, const ProgressFn& progress);

// [SECTION] Building blocks

/// True when the environment has no interpreter, no readable ".req-hash", or one that differs
/// (white space aside) from the hash of `requirements`.
bool needs_environment_setup(const std::filesystem::path& venv_dir, std::string_view requirements);

/// Creates (or recreates) the environment with Python 3.12 and installs the requirements.
Result<std::monostate, StemError> install_environment(const StemDirs& dirs,
                                                      const std::filesystem::path& requirements,
                                                      Cancel& cancel);

/// Runs a short helper to its end: no output kept, its error output for the failure text.
Result<std::monostate, StemError> run_simple(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, Cancel& cancel);

/// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string requirements_hash(std::string_view bytes);
/// The first three bytes of the SHA-256 of the path's text, as six hexadecimal digits.
std::string path_hash(const std::filesystem::path& input);
/// stems_dir / path_hash(input): the same input always lands in the same folder.
std::filesystem::path output_directory(const std::filesystem::path& stems_dir,
                                       const std::filesystem::path& input);
/// venv_dir/bin/python3.
std::filesystem::path venv_python(const std::filesystem::path& venv_dir);
/// All six output/htdemucs_6s/<track>/<stem>.wav files, or nothing when any is missing.
std::optional<StemMap> detect_cached_stems(const std::filesystem::path& output_dir,
                                           const std::string& track);
/// The "message" string of a line that is exactly one JSON object.
std::optional<std::string> parse_progress_message(std::string_view line);
/// The percentage just before the line's last "%", as 0..1.
std::optional<double> progress_fraction(std::string_view line);
/// The stems of a successful result document; nothing for anything else.
std::optional<StemMap> parse_result(std::string_view text);

} // namespace pel::stems
