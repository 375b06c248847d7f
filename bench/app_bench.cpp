// The whole app, headless: no window, no GPU, no audio device. Figures cover the interface
// thread's work (and the load worker's, for the open); the GPU drawing the lists and the SDL
// window and audio stream set-up are not in them. Figures and method: bench/README.md.
//
//   BM_StartupToFirstFrame  fresh GUI context, theme with font atlas rasterised, the six store
//                           files of an empty store folder, App, first ui::draw + Render
//   BM_OpenToReady          open_path of a 5-minute stereo MP3 (192 kb/s) with an empty
//                           waveform cache, frames until the load is taken in: decode, peaks,
//                           cache write, settings and recent-files writes
//   BM_PracticeFrame        one ui::draw + Render of the practice view, 2000 peaks, paused
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <imgui.h>
#include <memory>
#include <optional>
#include <pel/app/app.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/theme.hpp>

#include "headless_app.hpp"
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_dir;
fs::path g_mp3;

bool make_fixture() {
    std::string tmpl = (fs::temp_directory_path() / "pel-app-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    g_dir = tmpl;
    g_mp3 = g_dir / "five minutes.mp3";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'anoisesrc=d=300:c=pink:r=44100:a=0.3' "
        "-ac 2 -c:a libmp3lame -b:a 192k '" +
        g_mp3.string() + "'";
    return std::system(cmd.c_str()) == 0 && fs::exists(g_mp3);
}

fs::path fresh_store() {
    static int n = 0;
    const fs::path p = g_dir / ("store" + std::to_string(n++));
    fs::create_directories(p);
    return p;
}

// A running app on an empty store, no audio device.
struct Headless : pel::bench::HeadlessApp {
    explicit Headless(const fs::path& store)
        : HeadlessApp(pel::Persistence::open_in(store)) {}
    bool open(const fs::path& file) {
        pel::ui::open_path(app->state, app->audio, app->persistence, file, false);
        for (auto end = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < end;) {
            frame();
            if (!app->audio.loading()) return app->state.current_path == file;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

void BM_StartupToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path store = fresh_store();
        std::optional<Headless> ui;
        state.ResumeTiming();
        ui.emplace(store);
        benchmark::DoNotOptimize(ui->frame());
        state.PauseTiming();
        ui.reset(); // teardown is not part of the figure
        state.ResumeTiming();
    }
}

void BM_OpenToReady(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Headless ui(fresh_store());
        ui.frame();
        state.ResumeTiming();
        if (!ui.open(g_mp3)) {
            state.SkipWithError("the load failed");
            break;
        }
        state.PauseTiming();
        state.counters["peaks"] = static_cast<double>(ui.app->state.peaks.size());
        state.ResumeTiming();
    }
}

void BM_PracticeFrame(benchmark::State& state) {
    Headless ui(fresh_store());
    if (!ui.open(g_mp3) || ui.app->state.peaks.size() != 2000) {
        state.SkipWithError("the load failed");
        return;
    }
    pel::Transport& t = ui.app->audio.transport();
    t.set_region(60.0, 150.0); // a region, so both bar colours are drawn
    t.seek(75.0);
    for (int i = 0; i < 5; ++i)
        ui.frame(); // past the start-up redraws and the autosave of the region change
    int vertices = 0;
    for (auto _ : state)
        vertices = ui.frame();
    state.counters["vertices"] = vertices;
}

} // namespace

BENCHMARK(BM_StartupToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_OpenToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PracticeFrame)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

int main(int argc, char** argv) {
    if (!make_fixture()) {
        std::fprintf(stderr, "could not make the MP3 with ffmpeg\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
