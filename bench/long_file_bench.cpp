// Long files: today's whole-file decode against the progressive decode to a temporary file with
// range decoding before it gets there. A plain program printing one table; each measurement runs
// in a child process of its own so its peak resident memory (VmHWM) is its alone.
//
//   long_file_bench [minutes...]      default: 1 10 60
//
// Fixtures (two independent pink-noise channels, 44.1 kHz; MP3 at 192 kb/s and 16-bit WAV) are
// made once with Debian's ffmpeg in $TMPDIR/pellorin-long-bench and kept for later runs.
//
// Columns, in seconds and MiB:
//   start 5 s   open to the first 5 s of audio decoded at the file's start
//   end 5 s     open to 5 s decoded starting 30 s before the end (a restored region), in a run
//               of its own with the progressive decode under way meanwhile
//   total       open to the whole file decoded (the temporary file complete, overview included)
//   peak RSS    the process's VmHWM after all of it
// For the whole-file decode every column but the last is the time of the one decode.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pel/audio/decode.hpp>
#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/waveform.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1.0;
}

struct Row {
    double start5 = -1, end5 = -1, total = -1, rss = -1;
};

// Runs `measure` in a child and returns what it wrote back.
template <class F> Row in_child(F measure) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Row r = measure();
        r.rss = peak_rss_mib();
        [[maybe_unused]] auto n = ::write(fds[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    Row r;
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

Row whole_decode(const fs::path& file) {
    const auto t0 = clock_type::now();
    auto audio = pel::decode_path(file);
    if (!audio) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), audio.error().message().c_str());
        return {};
    }
    auto peaks = pel::waveform::generate(*audio, 2000); // the load worker does this too
    const double t = seconds_since(t0);
    return {t, t, t, -1};
}

// Opens, starts the decode and reads 5 s at `at` (negative: that many seconds before the
// declared end); with `to_the_end` also waits for the whole decode.
Row progressive(const fs::path& file, const fs::path& folder, double at, bool to_the_end) {
    Row r;
    const auto t0 = clock_type::now();
    auto opened = pel::ProgressiveDecode::open(file, folder, 2000);
    if (!opened) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), opened.error().message().c_str());
        return {};
    }
    pel::ProgressiveDecode& d = **opened;
    d.start();
    const std::size_t rate = d.sample_rate();
    std::vector<std::vector<float>> buf(d.channels(), std::vector<float>(5 * rate));
    std::vector<float*> out;
    for (auto& c : buf)
        out.push_back(c.data());
    // Before the decode ends only the declared length can place a point near the end.
    const auto first = static_cast<std::size_t>(
        at >= 0 ? at * rate : static_cast<double>(d.declared_frames()) + at * rate);
    if (!d.read(first, 5 * rate, out).ok()) return {};
    (at >= 0 ? r.start5 : r.end5) = seconds_since(t0);
    if (to_the_end) {
        d.wait();
        r.total = seconds_since(t0);
    }
    return r;
}

// The file for `minutes` in `ext`, made on first use.
fs::path fixture(const fs::path& dir, int minutes, const std::string& ext) {
    const fs::path out = dir / ("noise-" + std::to_string(minutes) + "min." + ext);
    if (fs::exists(out)) return out;
    const std::string tmp = (dir / ("making." + ext)).string();
    const std::string seconds = std::to_string(minutes * 60);
    const std::string codec = ext == "mp3" ? "-c:a libmp3lame -b:a 192k" : "-c:a pcm_s16le";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=color=pink:amplitude=0.4:seed=1:d=" +
        seconds + " -f lavfi -i anoisesrc=color=pink:amplitude=0.4:seed=2:d=" + seconds +
        " -filter_complex '[0:a][1:a]amerge=inputs=2[a]' -map '[a]' -ar 44100 " + codec + " '" +
        tmp + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    fs::rename(tmp, out);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> minutes;
    for (int i = 1; i < argc; ++i)
        minutes.push_back(std::atoi(argv[i]));
    if (minutes.empty()) minutes = {1, 10, 60};
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    const fs::path dir = base / "pellorin-long-bench";
    fs::create_directories(dir / "decoded");

    std::printf("%-5s %4s  %-12s %9s %9s %9s %10s\n", "file", "min", "path", "start 5 s", "end 5 s",
                "total", "peak RSS");
    for (const std::string ext : {"mp3", "wav"}) {
        for (int m : minutes) {
            const fs::path file = fixture(dir, m, ext);
            if (file.empty()) {
                std::fprintf(stderr, "could not make the %d-minute %s file\n", m, ext.c_str());
                return 1;
            }
            const Row w = in_child([&] { return whole_decode(file); });
            Row p = in_child([&] { return progressive(file, dir / "decoded", 0.0, true); });
            const Row e =
                in_child([&] { return progressive(file, dir / "decoded", -30.0, false); });
            p.end5 = e.end5;
            p.rss = std::max(p.rss, e.rss);
            std::printf("%-5s %4d  %-12s %9.3f %9.3f %9.2f %6.0f MiB\n", ext.c_str(), m, "whole",
                        w.start5, w.end5, w.total, w.rss);
            std::printf("%-5s %4d  %-12s %9.3f %9.3f %9.2f %6.0f MiB\n", ext.c_str(), m,
                        "progressive", p.start5, p.end5, p.total, p.rss);
            std::fflush(stdout);
        }
    }
    return 0;
}
