#pragma once
// Test helpers: temporary folders, real fixture files made with Debian's ffmpeg, synthetic
// signals and simple measurements on them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <pel/audio/decode.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pel::testing {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exit_code = -1; ///< -1 when the program could not be started or did not exit normally
    std::string output; ///< standard output and standard error together
};

/// Runs `argv` (argv[0] looked up on PATH) with empty standard input and no shell.
ProcessResult run_process(const std::vector<std::string>& argv);

/// Runs `ffmpeg -nostdin -v error -y <args...>`; true on exit status 0. On failure the
/// current test gets a non-fatal failure carrying ffmpeg's diagnostic.
bool ffmpeg(const std::vector<std::string>& args);

/// Sine tones rendered by ffmpeg's lavfi source into `out`, one tone per channel (amplitude
/// 1/8, ffmpeg's default), so channel order can be checked after decoding.
struct ToneFile {
    std::vector<double> channel_hz{440.0};
    std::uint32_t sample_rate = 44100;
    double seconds = 1.0;
    /// Output options placed before the file name, e.g. {"-c:a", "flac"} or {"-f", "wav"}.
    std::vector<std::string> codec_args;
};
/// Makes the file; returns false (with a test failure) when ffmpeg fails.
bool make_tone_file(const std::filesystem::path& out, const ToneFile& spec);

/// Independent pink noise per channel (one seed each), made by ffmpeg's noise source into `out`:
/// unlike a tone, no two stretches of it look alike, so a sample read from the wrong place shows.
struct NoiseFile {
    std::vector<int> channel_seeds{1, 2};
    std::uint32_t sample_rate = 44100;
    double seconds = 1.0;
    std::vector<std::string> codec_args; ///< as for ToneFile
};
bool make_noise_file(const std::filesystem::path& out, const NoiseFile& spec);

/// 20 s of two-channel noise at `rate` encoded with `codec_args`, made once per build tree and
/// decoded whole once per test process: long enough to span many decoding blocks.
struct LongNoise {
    std::filesystem::path path;
    DecodedAudio whole; ///< empty when making or decoding the file failed (a test failure too)
};
const LongNoise& long_noise(const std::string& file_name,
                            const std::vector<std::string>& codec_args, std::uint32_t rate);

/// Writes raw bytes to `out` (for corrupt or hand-made fixtures).
void write_bytes(const std::filesystem::path& out, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& in);

/// amplitude * sin(2 pi hz t + phase) for `frames` samples at `rate`.
std::vector<float> sine(double hz, double rate, std::size_t frames, float amplitude = 0.5f,
                        double phase = 0.0);

/// Frequency of a (roughly) pure tone from its rising zero crossings with hysteresis and
/// linear interpolation; 0 when fewer than two crossings are found.
double estimate_frequency(std::span<const float> samples, double rate);

/// Counts heap calls made on the constructing thread while it lives, allocations and frees
/// alike: every global operator new and delete of the test program, and (in builds without
/// AddressSanitizer, which owns them there) malloc, calloc, realloc, posix_memalign,
/// aligned_alloc, memalign and free, which libraries such as Rubber Band call directly. Nests.
class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::size_t count() const { return count_; }
    /// True when the malloc family is counted too, not only operator new.
    static bool counts_malloc();

  private:
    std::size_t count_ = 0;
    std::size_t* previous_ = nullptr;
};

/// Root mean square of the samples (0 for an empty span).
double rms(std::span<const float> samples);

} // namespace pel::testing
