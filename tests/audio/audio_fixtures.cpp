/*
 * Implements the audio test helpers: temporary folders, child processes and ffmpeg runs, cached
 * fixture files built from lavfi sources, synthetic sines, frequency and RMS measures, and
 * replacements for the global allocators that feed AllocationCounter. Fixtures go from
 * make_tone_file or make_noise_file through make_merged_lavfi and cached_media to ffmpeg and
 * run_process. Every allocation hook shares the thread-local g_alloc_count, which each counter
 * points at its own count while it lives and restores on destruction, so counters nest per thread.
 * Without a sanitizer the malloc family is replaced as well, forwarding to glibc's __libc_ entry
 * points.
 */
#include "audio_fixtures.hpp"

#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <new>
#include <numbers>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the child inherits the test's environment, PATH and TMPDIR included.
extern char** environ;

namespace pel::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp overwrites the XXXXXX in place, which is why it
    // gets tmpl's own buffer.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pel-audio-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ProcessResult run_process(const std::vector<std::string>& argv) {
    ProcessResult result;
    int pipe_fds[2];
    // O_CLOEXEC keeps the raw pipe ends out of the child; only the copies dup2'd onto stdout and
    // stderr survive exec, so both streams share one pipe in write order.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        result.output = fmt::format("cannot start {}: {}", argv[0], std::strerror(rc));
        return result;
    }
    char buf[4096];
    // Reads until end of file or an error other than EINTR; interrupted reads are retried.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            result.output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Reaps the child after its output ends, retrying on EINTR; a child killed by a signal yields
    // exit_code -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {
// The file posix_spawnp would start for `name`.
std::filesystem::path on_path(const std::string& name) {
    // An empty PATH entry means the current directory; an unset PATH tries only "./name", and if
    // nothing is executable the bare name is returned. Example: PATH "/usr/bin::/bin" tries
    // /usr/bin/ffmpeg, ./ffmpeg, then /bin/ffmpeg.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        const auto colon = rest.find(':');
        const std::filesystem::path dir(rest.substr(0, colon));
        const auto candidate = (dir.empty() ? std::filesystem::path(".") : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return name;
        rest.remove_prefix(colon + 1);
    }
}
} // namespace

bool ffmpeg(const std::vector<std::string>& args) {
    // -nostdin keeps ffmpeg from reading input, -v error limits output to errors, and -y
    // overwrites an existing output file.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = run_process(argv);
    if (r.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg failed (" << r.exit_code << "): " << r.output;
        return false;
    }
    return true;
}

namespace {

// One lavfi source per channel, merged into one stream, encoded with `codec_args`; made once
// per recipe and kept in the media cache.
bool make_merged_lavfi(const std::filesystem::path& out, const std::vector<std::string>& sources,
                       const std::vector<std::string>& codec_args) {
    std::vector<std::string> args;
    for (const auto& source : sources)
        args.insert(args.end(), {"-f", "lavfi", "-i", source});
    // Two sources give the graph "[0:a][1:a]amerge=inputs=2[a]"; a single source is used as is,
    // with no filter.
    if (sources.size() > 1) {
        std::string graph;
        for (std::size_t i = 0; i < sources.size(); ++i)
            graph += fmt::format("[{}:a]", i);
        graph += fmt::format("amerge=inputs={}[a]", sources.size());
        args.insert(args.end(), {"-filter_complex", graph, "-map", "[a]"});
    }
    args.insert(args.end(), codec_args.begin(), codec_args.end());

    // The recipe is the identity of the ffmpeg binary plus every argument, one per line, so a
    // change to either names a new cache entry. The output path is appended only inside the
    // callback, so it stays out of the recipe.
    std::string recipe = pel::test::program_identity(on_path("ffmpeg"));
    for (const auto& a : args)
        recipe += "\n" + a;
    return pel::test::cached_media(out, recipe, [&](const std::filesystem::path& path) {
        args.push_back(path.string());
        return ffmpeg(args);
    });
}

} // namespace

bool make_tone_file(const std::filesystem::path& out, const ToneFile& spec) {
    std::vector<std::string> sources;
    // One sine source per channel: channel_hz {440, 660} gives two sources, merged into one stereo
    // stream.
    for (double hz : spec.channel_hz)
        sources.push_back(fmt::format("sine=frequency={}:sample_rate={}:duration={}", hz,
                                      spec.sample_rate, spec.seconds));
    return make_merged_lavfi(out, sources, spec.codec_args);
}

bool make_noise_file(const std::filesystem::path& out, const NoiseFile& spec) {
    std::vector<std::string> sources;
    for (int seed : spec.channel_seeds)
        sources.push_back(
            fmt::format("anoisesrc=color=pink:amplitude=0.4:seed={}:sample_rate={}:duration={}",
                        seed, spec.sample_rate, spec.seconds));
    return make_merged_lavfi(out, sources, spec.codec_args);
}

const LongNoise& long_noise(const std::string& file_name,
                            const std::vector<std::string>& codec_args, std::uint32_t rate) {
    // The folder and map live for the whole test process, so each key is made and decoded once per
    // process, and the folder is removed at exit.
    static TempDir dir;
    static std::map<std::string, LongNoise> made;
    // Example key: "x.flac|-c:a flac|44100".
    const std::string key = fmt::format("{}|{}|{}", file_name, fmt::join(codec_args, " "), rate);
    if (auto it = made.find(key); it != made.end()) return it->second;
    LongNoise n;
    // The made.size() prefix keeps paths apart when one file_name is asked for with other
    // arguments or rates.
    n.path = dir / fmt::format("{}-{}", made.size(), file_name);
    NoiseFile spec;
    spec.sample_rate = rate;
    spec.seconds = 20.0;
    spec.codec_args = codec_args;
    // On failure whole stays empty and the entry is still stored, so later calls return it without
    // trying again.
    if (make_noise_file(n.path, spec)) {
        auto whole = decode_path(n.path);
        if (whole.ok()) {
            n.whole = std::move(whole.value());
        } else {
            ADD_FAILURE() << "decoding " << n.path << ": " << whole.error().message();
        }
    }
    // std::map references stay valid as later keys are inserted, so the returned reference
    // outlives further calls.
    return made[key] = std::move(n);
}

void write_bytes(const std::filesystem::path& out, std::string_view bytes) {
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& in) {
    std::ifstream f(in, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<float> sine(double hz, double rate, std::size_t frames, float amplitude, double phase) {
    std::vector<float> s(frames);
    // Radians per sample: 440 Hz at 44100 gives about 0.0627.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(w * static_cast<double>(i) + phase));
    return s;
}

double estimate_frequency(std::span<const float> x, double rate) {
    if (x.size() < 2) return 0.0;
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    // A crossing counts only after the signal has dipped below -10% of the peak, so jitter around
    // zero cannot count one rise twice.
    const float hysteresis = peak * 0.1f;
    bool armed = false;
    double first = -1.0, last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i] < -hysteresis) armed = true;
        if (armed && x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Places the crossing where the line from x[i-1] to x[i] meets zero: -0.1 then 0.3
            // gives i-1 + 0.25.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
            armed = false;
        }
    }
    if (crossings < 2) return 0.0;
    // crossings-1 whole periods span last-first samples: 11 crossings over 1000 samples at 44100
    // give 441 Hz.
    return static_cast<double>(crossings - 1) * rate / (last - first);
}

double rms(std::span<const float> x) {
    if (x.empty()) return 0.0;
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

} // namespace pel::testing

// ---------------------------------------------------------------------------------------------
// Allocation counting. The replacements below are the test program's global allocators.
// A sanitizer brings its own malloc and calls it before the program starts, so under one only
// operator new is counted.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PEL_SANITIZER_MALLOC 1
#endif

namespace {
// Null while no counter lives on this thread; being thread_local keeps other threads' heap calls
// out of the count.
thread_local std::size_t* g_alloc_count = nullptr;
inline void note_allocation() {
    if (g_alloc_count) ++*g_alloc_count;
}
} // namespace

namespace pel::testing {
AllocationCounter::AllocationCounter() : previous_(g_alloc_count) {
    g_alloc_count = &count_;
}
AllocationCounter::~AllocationCounter() {
    // Adds this count to the enclosing counter before restoring it, so an outer counter also sees
    // the nested calls.
    if (previous_) *previous_ += count_;
    g_alloc_count = previous_;
}
bool AllocationCounter::counts_malloc() {
#if defined(PEL_SANITIZER_MALLOC)
    return false;
#else
    return true;
#endif
}
} // namespace pel::testing

#if !defined(PEL_SANITIZER_MALLOC)
extern "C" {
// glibc's own allocator entry points, so the replacements below can forward without calling
// themselves.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// Freeing is a heap call as much as allocating: it takes the allocator's locks too.
void free(void* p) {
    // free(nullptr) does nothing, so it is not counted.
    if (p) note_allocation();
    __libc_free(p);
}

void* malloc(std::size_t n) {
    note_allocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    note_allocation();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
    note_allocation();
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    note_allocation();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    note_allocation();
    void* p = __libc_memalign(align, n);
    // posix_memalign reports failure by return value and leaves *out untouched.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {
// Operator new counts once, not again in the malloc underneath.
void* raw_malloc(std::size_t n) {
#if defined(PEL_SANITIZER_MALLOC)
    // Under a sanitizer malloc is not replaced, so std::malloc adds no second count.
    return std::malloc(n);
#else
    return __libc_malloc(n);
#endif
}
void* counted_new(std::size_t n) {
    note_allocation();
    // A zero-byte new must still return a unique non-null pointer, hence 1 byte.
    if (n == 0) n = 1;
    // Calls the installed new handler and retries until memory comes back; with no handler it
    // throws bad_alloc.
    for (;;) {
        if (void* p = raw_malloc(n)) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        h();
    }
}
void* counted_new_aligned(std::size_t n, std::align_val_t al) {
    note_allocation();
    // memalign needs at least pointer alignment.
    const auto a = std::max(static_cast<std::size_t>(al), sizeof(void*));
#if defined(PEL_SANITIZER_MALLOC)
    // aligned_alloc wants a size that is a multiple of the alignment: n 10 with a 64 rounds up to
    // 64.
    void* p = std::aligned_alloc(a, (std::max<std::size_t>(n, 1) + a - 1) / a * a);
#else
    void* p = __libc_memalign(a, n ? n : 1);
#endif
    if (!p) throw std::bad_alloc();
    return p;
}
// Operator delete counts once, not again in the free underneath.
void counted_delete(void* p) {
#if defined(__SANITIZE_ADDRESS__)
    // Without a sanitizer the replaced free already counts, so counting here as well would count
    // each delete twice.
    if (p) note_allocation();
#endif
    std::free(p);
}
} // namespace

void* operator new(std::size_t n) {
    return counted_new(n);
}
void* operator new[](std::size_t n) {
    return counted_new(n);
}
// The nothrow forms turn bad_alloc into nullptr.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_new_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_new_aligned(n, a);
}
// Each delete form ignores size and alignment and goes through counted_delete, since both new
// paths return memory that free releases.
void operator delete(void* p) noexcept {
    counted_delete(p);
}
void operator delete[](void* p) noexcept {
    counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    counted_delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    counted_delete(p);
}
