// Interface-thread frame times while files are opened with a large waveform cache: 1000
// entries of 2000 peaks (an 82 MB store file), no limits. One run opens a cached file, then
// an uncached one, drawing frames as the window loop does (every 1 ms while a load runs) and
// timing every frame: the one that calls `open_path`, the ones while the worker loads, the
// one that takes the load in (cache `set`, settings, recent files) and five after it.
//
// Both ways of writing the stores run in the same process, interleaved run by run:
//   sync    every store change written on the interface thread (no writer)
//   writer  the app's way: one writer thread, the settings file written when another file
//           opens
// Counters: the longest frame by wall time and by the interface thread's CPU time, and the
// frames that open each file and take its load in. Figures and method: bench/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <imgui.h>

#include <pel/persist/defaults_json.hpp>
#include <pel/app/app.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/theme.hpp>

#include "headless_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int entry_count = 1000;
constexpr int peak_count = 2000;

fs::path g_dir;
fs::path g_cached;
fs::path g_uncached;
fs::path g_template; // the store folder every run starts from

bool make_fixture() {
    std::string tmpl = (fs::temp_directory_path() / "pel-open-frames-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    g_dir = tmpl;
    g_cached = g_dir / "cached take.wav";
    g_uncached = g_dir / "new take.wav";
    for (const auto& p : {g_cached, g_uncached}) {
        const std::string cmd = fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i "
                                            "'sine=frequency=440:duration=10:sample_rate=44100' "
                                            "-ac 2 '{}'",
                                            p.string());
        if (std::system(cmd.c_str()) != 0 || !fs::exists(p)) return false;
    }

    g_template = g_dir / "template";
    fs::create_directories(g_template);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    auto entry = [&](std::int64_t size, double mod, double accessed) {
        std::vector<float> peaks(peak_count);
        for (auto& p : peaks)
            p = d(rng);
        const pel::WaveformCacheEntry e{pel::WaveformCacheEntry::encode_peaks(peaks), size, mod,
                                        accessed};
        const std::string text = e.to_json();
        return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    pel::persist::Entries entries;
    const double now = pel::WaveformCache::system_now();
    for (int i = 1; i < entry_count; ++i)
        entries[pel::WaveformCache::key(
            fmt::format("/home/user/Music/Some Artist/Album/{:04} Track Title.flac", i))] =
            entry(1000 + i, now - 1000, now - i);
    const auto meta = pel::WaveformCache::file_metadata(g_cached);
    entries[pel::WaveformCache::key(g_cached)] =
        entry(static_cast<std::int64_t>(meta->size), meta->modified, now);
    entries["waveformCacheSettings.hasMaxAge"] = true;
    entries["waveformCacheSettings.maxAge"] = 0.0;
    entries["waveformCacheSettings.hasMaxSize"] = true;
    entries["waveformCacheSettings.maxSize"] = 0;
    auto store = pel::Defaults::open(g_template / "waveform_cache.json");
    pel::persist::set_many(store, std::move(entries));
    return true;
}

fs::path fresh_store() {
    static int n = 0;
    const fs::path p = g_dir / fmt::format("store{}", n++);
    fs::copy(g_template, p, fs::copy_options::recursive);
    return p;
}

// The stores as the app opens them, written by a writer thread or on the calling thread.
pel::Persistence open_stores(const fs::path& folder, bool writer) {
    if (writer) return pel::Persistence::open_in(folder);
    const auto open = [&](const char* name) { return pel::Defaults::open(folder / name); };
    return pel::Persistence{
        pel::SettingsStore(open("settings.json")),
        pel::RecentFilesStore(open("recent_files.json")),
        pel::WaveformCache(open("waveform_cache.json")),
        open("ui_settings.json"),
        pel::StemSessionStore(open("stem_sessions.json")),
        open("stem_settings.json"),
        pel::PracticeStore(open("practice.json")),
        nullptr,
    };
}

struct Headless : pel::bench::HeadlessApp {
    Headless(const fs::path& store, bool writer) : HeadlessApp(open_stores(store, writer)) {}
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// How often the interface thread gave up the processor: by waiting (voluntary) or because
// another thread took it (involuntary, the machine's load).
std::pair<long, long> switches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

struct Frames {
    double max_wall = 0, max_cpu = 0, last_wall = 0;
    long waits_in_longest = 0, preempted_in_longest = 0;
    int count = 0;

    template <class F> void time(F&& f) {
        const auto s0 = switches();
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_ms();
        f();
        last_wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
        const auto s1 = switches();
        if (last_wall > max_wall) {
            max_wall = last_wall;
            waits_in_longest = s1.first - s0.first;
            preempted_in_longest = s1.second - s0.second;
        }
        max_cpu = std::max(max_cpu, thread_cpu_ms() - c0);
        ++count;
    }
};

struct Opened {
    double open_wall = 0, ready_wall = 0;
    bool ok = false;
};

Opened open_file(Headless& ui, const fs::path& file, Frames& frames) {
    Opened o;
    frames.time([&] {
        pel::ui::open_path(ui.app->state, ui.app->audio, ui.app->persistence, file, false);
        ui.frame();
    });
    o.open_wall = frames.last_wall;
    for (auto end = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
        frames.time([&] { ui.frame(); });
        if (!ui.app->audio.loading()) break;
    }
    o.ready_wall = frames.last_wall;
    o.ok = ui.app->state.current_path == file;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(1ms);
        frames.time([&] { ui.frame(); });
    }
    return o;
}

void BM_OpenCachedThenUncached(benchmark::State& state) {
    const bool writer = state.range(0) != 0;
    Frames frames;
    Opened cached, uncached;
    double cached_open = 0, cached_ready = 0, uncached_open = 0, uncached_ready = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path store = fresh_store();
        std::optional<Headless> ui;
        ui.emplace(store, writer);
        ui->frame();
        // A user opens a file a good while after start-up; eviction's first reading of the
        // entries runs on its own thread meanwhile.
        std::this_thread::sleep_for(1500ms);
        state.ResumeTiming();

        cached = open_file(*ui, g_cached, frames);
        uncached = open_file(*ui, g_uncached, frames);
        if (!cached.ok || !uncached.ok || ui->app->state.peaks.empty()) {
            state.SkipWithError("a load failed");
            break;
        }
        cached_open = std::max(cached_open, cached.open_wall);
        cached_ready = std::max(cached_ready, cached.ready_wall);
        uncached_open = std::max(uncached_open, uncached.open_wall);
        uncached_ready = std::max(uncached_ready, uncached.ready_wall);

        state.PauseTiming();
        ui->app->persistence.flush();
        if (ui->app->persistence.waveform_cache.entry_count() != entry_count + 1)
            state.SkipWithError("the new file was not cached");
        ui.reset();
        fs::remove_all(store);
        state.ResumeTiming();
    }
    state.counters["max_frame_ms"] = frames.max_wall;
    state.counters["max_frame_cpu_ms"] = frames.max_cpu;
    state.counters["cached_open_ms"] = cached_open;
    state.counters["cached_ready_ms"] = cached_ready;
    state.counters["new_open_ms"] = uncached_open;
    state.counters["new_ready_ms"] = uncached_ready;
    state.counters["frames"] = frames.count;
    state.counters["longest_waits"] = static_cast<double>(frames.waits_in_longest);
    state.counters["longest_preempted"] = static_cast<double>(frames.preempted_in_longest);
}

} // namespace

// Interleaved: sync, writer, sync, writer... so that both see the same machine load.
BENCHMARK(BM_OpenCachedThenUncached)
    ->ArgNames({"writer"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(2);

int main(int argc, char** argv) {
    if (!make_fixture()) {
        std::fprintf(stderr, "could not make the fixture (ffmpeg?)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
