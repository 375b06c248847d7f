// Decoding a 5-minute stereo file with decode_path against the ffmpeg program decoding the
// same file to 32-bit floats (to /dev/null), in the same run; then the peak memory of one
// decode against the size of the decoded samples.
//
// Fixtures (MP3 192 kb/s, FLAC, AAC 160 kb/s in M4A; two independent pink-noise channels) are
// made with Debian's ffmpeg in a temporary folder before the benchmarks run.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pel/audio/decode.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so each child runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Length of every fixture in seconds, spliced into the anoisesrc duration.
constexpr int seconds = 300;

fs::path g_dir;
std::map<std::string, fs::path> g_files;
// Filled by record and read by main after the run. A benchmark that was skipped or ran no
// iterations leaves no entry, so main's operator[] reads 0 and its ratio prints as 0.
std::map<std::string, double> g_seconds_per_run; // benchmark name -> mean wall time

// Runs argv[0], looked up on PATH, with stdin, stdout and stderr all on /dev/null, then waits for
// it. Returns the exit status, or -1 when it could not start or did not exit normally (for
// instance, killed by a signal). argv must not be empty.
int spawn_quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The c_str pointers stay valid while argv lives, which covers the spawn and the wait. The
    // const_cast only fits the char* const* type that posix_spawn takes.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_fixtures() {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/pel-decode-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_dir = tmpl;
    const std::string d = std::to_string(seconds);
    // Two pink-noise sources with different seeds (s=1, s=2) are merged into two channels, so left
    // and right are independent. This prefix is shared by every format.
    const std::vector<std::string> noise{"ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "anoisesrc=d=" + d + ":c=pink:r=44100:a=0.3:s=1",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "anoisesrc=d=" + d + ":c=pink:r=44100:a=0.3:s=2",
                                         "-filter_complex",
                                         "[0:a][1:a]amerge=inputs=2[a]",
                                         "-map",
                                         "[a]"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> formats{
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"flac", {"-c:a", "flac"}},
        {"m4a", {"-c:a", "aac", "-b:a", "160k"}},
    };
    // Each format copies the prefix, appends its codec options and then the output path. The first
    // failure returns false, and main then stops.
    for (const auto& [ext, codec] : formats) {
        std::vector<std::string> argv = noise;
        argv.insert(argv.end(), codec.begin(), codec.end());
        const fs::path out = g_dir / ("five_minutes." + ext);
        argv.push_back(out.string());
        if (spawn_quiet(argv) != 0) return false;
        g_files[ext] = out;
    }
    return true;
}

// Stores the mean wall time per run. Zero runs stores nothing, which avoids dividing by zero.
void record(benchmark::State& state, const std::string& name, double total, std::int64_t runs) {
    if (runs > 0) g_seconds_per_run[name] = total / static_cast<double>(runs);
    state.SetLabel(name);
}

void BM_decode_path(benchmark::State& state, const std::string& ext) {
    const fs::path file = g_files.at(ext);
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        // This is timed separately from the library's own timer so the table gets the mean of the
        // decode call alone. For example, 3 runs totalling 0.6 s give 0.2 s.
        const auto t0 = std::chrono::steady_clock::now();
        auto r = pel::decode_path(file);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r.ok()) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r.value().channels.data());
        total += std::chrono::duration<double>(t1 - t0).count();
        ++runs;
    }
    record(state, "decode_path " + ext, total, runs);
}

void BM_ffmpeg_program(benchmark::State& state, const std::string& ext) {
    const fs::path file = g_files.at(ext);
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // "-f f32le -" writes raw 32-bit floats to stdout, which spawn_quiet points at /dev/null.
        // The time includes process start-up and decoding but no file writing.
        const int rc =
            spawn_quiet({"ffmpeg", "-v", "quiet", "-i", file.string(), "-f", "f32le", "-"});
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        total += std::chrono::duration<double>(t1 - t0).count();
        ++runs;
    }
    record(state, "ffmpeg " + ext, total, runs);
}

// Returns the number after "key:" on the matching line of /proc/self/status, a value in kB, or -1
// when no line starts with that key.
long status_kib(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0) return std::strtol(line.c_str() + k.size(), nullptr, 10);
    return -1;
}

// Peak resident memory added by one decode, measured in a fresh child so nothing the
// benchmarks left in the heap is reused. Returns {peak bytes, decoded bytes}.
std::pair<double, double> decode_peak(const fs::path& file) {
    int fds[2];
    if (pipe(fds) != 0) return {0, 0};
    // The child measures and sends two doubles through the pipe; the parent only reads them and
    // reaps the child.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Reset the high-water mark to what is resident now.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = status_kib("VmRSS");
        auto r = pel::decode_path(file);
        const long peak = status_kib("VmHWM");
        double out[2] = {0, 0};
        if (r.ok()) {
            // The kB difference is turned into bytes.
            out[0] = static_cast<double>(peak - before) * 1024.0;
            // Frames × channels × 4 bytes. For 300 s at 44.1 kHz in stereo this is about 300 ×
            // 44100 × 2 × 4 = 105,840,000 bytes, roughly 101 MiB.
            out[1] = static_cast<double>(r->frames() * r->channels.size() * sizeof(float));
        }
        // _exit skips flushing the stdio buffers copied from the parent and running static
        // destructors, so the child adds nothing to the parent's output.
        if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double in[2] = {0, 0};
    // A short read, from a failed write or a child that died, yields {0, 0}, which main prints as
    // zero ratios.
    if (read(fds[0], in, sizeof in) != static_cast<ssize_t>(sizeof in)) in[0] = in[1] = 0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {in[0], in[1]};
}

} // namespace

int main(int argc, char** argv) {
    // The library's flags are parsed and stripped from argv before the fixtures are made.
    benchmark::Initialize(&argc, argv);
    if (!make_fixtures()) {
        std::fprintf(stderr, "could not make the fixtures with ffmpeg\n");
        return 1;
    }
    // Registered at run time because each benchmark takes the extension as an extra argument. Real
    // time is used since the CPU time spent by an ffmpeg child is not this process's CPU time.
    for (const char* ext : {"mp3", "flac", "m4a"}) {
        benchmark::RegisterBenchmark((std::string("decode_path/") + ext).c_str(), BM_decode_path,
                                     ext)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3.0);
        benchmark::RegisterBenchmark((std::string("ffmpeg_program/") + ext).c_str(),
                                     BM_ffmpeg_program, ext)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3.0);
    }
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%-6s %16s %16s %8s %14s %14s %8s\n", "format", "decode_path ms", "ffmpeg ms",
                "ratio", "peak MiB", "decoded MiB", "ratio");
    for (const char* ext : {"mp3", "flac", "m4a"}) {
        // Missing entries read as 0 here.
        const double ours = g_seconds_per_run["decode_path " + std::string(ext)];
        const double theirs = g_seconds_per_run["ffmpeg " + std::string(ext)];
        // The memory figure is taken after all benchmarks, in a fresh child per format.
        const auto [peak, decoded] = decode_peak(g_files[ext]);
        // The first ratio is above 1 when decode_path is slower than ffmpeg; the second is peak
        // memory per decoded byte. Both print 0 when the divisor is 0.
        std::printf("%-6s %16.1f %16.1f %8.2f %14.1f %14.1f %8.2f\n", ext, ours * 1e3, theirs * 1e3,
                    theirs > 0 ? ours / theirs : 0.0, peak / 1048576.0, decoded / 1048576.0,
                    decoded > 0 ? peak / decoded : 0.0);
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(g_dir, ec);
    benchmark::Shutdown();
    return 0;
}
