// Interface-thread CPU time of one practice-view frame, paused, with stem mode on (six stems
// loaded, the Stems card drawing its two buttons and six toggles) against stem mode off (the
// card's one button). Both apps live in one process on the same 10-second stereo WAV and
// stems made by ffmpeg. Each iteration draws one frame of each, alternating, so the machine's
// load falls on both alike; every frame is timed by CLOCK_THREAD_CPUTIME_ID. The iteration's
// (manual) time is the pair; the counters give each case's mean per frame in microseconds.
// Figures and method: bench/README.md.
#include "headless_app.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/core.h>
#include <memory>
#include <pel/sidecar/stems.hpp>
#include <pel/ui/stems/stems.hpp>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_dir;
fs::path g_track;
pel::StemSession g_stems;

bool make_wav(const fs::path& out, int frequency) {
    const std::string cmd =
        fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i "
                    "'sine=frequency={}:duration=10:sample_rate=44100' -ac 2 '{}'",
                    frequency, out.string());
    return std::system(cmd.c_str()) == 0 && fs::exists(out);
}

bool make_fixture() {
    std::string tmpl = (fs::temp_directory_path() / "pel-stem-frame-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    g_dir = tmpl;
    g_track = g_dir / "song.wav";
    if (!make_wav(g_track, 440)) return false;
    int frequency = 110;
    for (std::string_view name : pel::stems::stem_names) {
        const fs::path p = g_dir / "stems" / fmt::format("{}.wav", name);
        fs::create_directories(p.parent_path());
        if (!make_wav(p, frequency)) return false;
        frequency += 55;
        g_stems.stems.push_back({std::string(name), p, name == "drums"});
    }
    return true;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The track open and settled, in stem mode or not; nothing left in flight.
std::unique_ptr<pel::bench::HeadlessApp> ready_app(const fs::path& store, bool stem_mode) {
    // ImGui makes a new context current only when none is; the app's set-up is for its own.
    ImGui::SetCurrentContext(nullptr);
    auto ui = std::make_unique<pel::bench::HeadlessApp>(pel::Persistence::open_in(store));
    // Never the user's stems folder, should anything look for it.
    ui->app->persistence.set_stems_dir(g_dir / "stems-root");
    pel::AppState& state = ui->app->state;
    pel::ui::open_path(state, ui->app->audio, ui->app->persistence, g_track, false);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    auto settle = [&](auto busy) {
        while (busy() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
            ui->frame();
        }
    };
    settle([&] { return ui->app->audio.loading(); });
    if (stem_mode) {
        pel::ui::stems::start_load(state, ui->app->audio, g_stems);
        state.stems.loaded_stems = g_stems;
        settle([&] { return ui->app->audio.loading_stems() || state.stems.loading; });
    }
    // Past the start-up redraws and the writes of opening the file.
    for (int i = 0; i < 10; ++i)
        ui->frame();
    ui->app->persistence.flush();
    return ui;
}

std::unique_ptr<pel::bench::HeadlessApp> g_off, g_on;

bool in_state(pel::bench::HeadlessApp& ui, bool stem_mode) {
    return ui.app->state.current_path == g_track &&
           ui.app->audio.transport().stem_mode() == stem_mode &&
           ui.app->state.stems.loaded_stems.has_value() == stem_mode;
}

void BM_PracticeFrameStemsOffThenOn(benchmark::State& state) {
    if (!in_state(*g_off, false) || !in_state(*g_on, true)) {
        state.SkipWithError("an app did not reach the state to measure");
        return;
    }
    double off = 0.0, on = 0.0;
    int off_vertices = 0, on_vertices = 0;
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        off_vertices = g_off->frame();
        const double c1 = thread_cpu_seconds();
        on_vertices = g_on->frame();
        const double c2 = thread_cpu_seconds();
        off += c1 - c0;
        on += c2 - c1;
        state.SetIterationTime(c2 - c0);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["off_us"] = off / n * 1e6;
    state.counters["on_us"] = on / n * 1e6;
    state.counters["on_minus_off_us"] = (on - off) / n * 1e6;
    state.counters["off_vertices"] = off_vertices;
    state.counters["on_vertices"] = on_vertices;
}

} // namespace

BENCHMARK(BM_PracticeFrameStemsOffThenOn)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!make_fixture()) {
        fmt::print(stderr, "could not make the fixture with ffmpeg\n");
        return 1;
    }
    g_off = ready_app(g_dir / "store-off", false);
    g_on = ready_app(g_dir / "store-on", true);
    benchmark::RunSpecifiedBenchmarks();
    g_off.reset();
    g_on.reset();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
