// One ImGui frame holding only the waveform panel, against the same frame with the strip empty,
// so the difference is the cost of the bars. Headless: no window, no GPU; the figure covers
// building the draw lists, not the GPU drawing them. The bars are one picture kept between
// frames; the third argument moves the view every frame, so it is drawn again each time.
//
// Measured 2026-12-13, Release build, ./build/bench/waveform_panel_bench, on the shared 2-core
// VM with other builds running; CPU time per frame, 1200-point strip:
//   empty strip 6.2 us; picture kept: 2000 bars 7.8 us, 8000 bars 11.1 us, 32000 bars 25.3 us;
//   picture drawn again every frame: 2000 bars 535 us, 32000 bars 1907 us.
// When every bar was its own line: 2000 bars 77 us, 32000 bars 1156 us, every frame.
//
// BM_LongTrackFrame, the same day and machine: a 60-minute stereo track, hold on, pointer over
// the strip, 1184-point strip: 1x 7.7 us; 50x from the sample columns, picture kept 14.5 us,
// picture drawn again every frame 313 us (median of 3).
#include <pel/audio/shared.hpp>
#include <pel/audio/transport.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/kit/theme.hpp>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace {

struct Headless {
    ImGuiContext* ctx = ImGui::CreateContext();
    Headless() {
        pel::ui::theme::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1280.0f, 900.0f};
        io.DeltaTime = 1.0f / 60.0f;
        // As the OpenGL 3 backend declares: draw lists may pass 64K vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~Headless() { ImGui::DestroyContext(ctx); }
};

// range(0): number of peaks (0 = empty strip); range(1): zoom.
void BM_WaveformFrame(benchmark::State& state) {
    Headless ui;
    pel::CommandChannel channel = pel::make_command_channel();
    pel::Transport t{channel.sink, std::make_shared<pel::SharedPlayback>()};
    // A silent track of 180 one-frame seconds: only its length matters to the panel.
    auto track = std::make_shared<pel::DecodedAudio>();
    track->channels = {std::vector<float>(180)};
    track->sample_rate = 1;
    t.install_file(pel::cmd::LoadSingle{track});
    t.set_region(40.0, 100.0);
    t.seek(63.0);
    std::vector<float> peaks(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = 0.5f + 0.4f * static_cast<float>(std::sin(static_cast<double>(i) * 0.37));
    double zoom = static_cast<double>(state.range(1)), view_start = 0.0;
    std::optional<pel::ui::waveform::Drag> drag;
    pel::ui::waveform::Strip strip;
    // range(2): the view moves every frame, so the bars' picture is drawn again each time.
    const bool moving = state.range(2) != 0;
    int vertices = 0;
    for (auto _ : state) {
        if (moving) view_start = view_start > 0.0 ? 0.0 : 1.0;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 400});
        ImGui::Begin("waveform", nullptr, ImGuiWindowFlags_NoDecoration);
        pel::ui::waveform::panel(t, peaks, zoom, view_start, drag, strip);
        ImGui::End();
        ImGui::Render();
        vertices = ImGui::GetDrawData()->TotalVtxCount;
    }
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_WaveformFrame)
    ->Args({0, 1, 0})
    ->Args({2000, 1, 0})
    ->Args({8000, 1, 0})
    ->Args({32000, 1, 0})
    ->Args({32000, 8, 0})
    ->Args({2000, 2, 1})
    ->Args({32000, 2, 1})
    ->Unit(benchmark::kMicrosecond);

// A 60-minute stereo track at 44.1 kHz, made up as it is read: a 220 Hz tone whose level
// swells every few seconds. The frame never reads samples; the columns' worker does.
class LongTrack final : public pel::ui::waveform::SampleReader {
  public:
    static constexpr std::size_t rate = 44100, length = 60 * 60 * rate;
    std::size_t channels() const override { return 2; }
    std::size_t frames() const override { return length; }
    std::size_t read(std::size_t first, std::size_t n, std::span<float* const> out) override {
        n = std::min(n, length - std::min(first, length));
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            const double level = 0.2 + 0.6 * std::abs(std::sin(t * 0.7));
            const auto v = static_cast<float>(level * std::sin(t * 2.0 * 3.141592653589793 * 220.0));
            out[0][i] = v;
            out[1][i] = -0.5f * v;
        }
        return n;
    }
};

// The panel with its zoomed-in extras on the 60-minute track, hold on: range(0) is the zoom;
// range(1) moves the view every frame (within the columns kept), so the columns' picture is
// drawn again each time. The columns are computed before the clock starts.
void BM_LongTrackFrame(benchmark::State& state) {
    Headless ui;
    pel::CommandChannel channel = pel::make_command_channel();
    pel::Transport t{channel.sink, std::make_shared<pel::SharedPlayback>()};
    // Only the length of the installed audio matters to the panel: one frame a second.
    auto track = std::make_shared<pel::DecodedAudio>();
    track->channels = {std::vector<float>(3600)};
    track->sample_rate = 1;
    t.install_file(pel::cmd::LoadSingle{track});
    t.set_region(1700.0, 1900.0);
    t.seek(1800.0);
    t.toggle_hold();
    std::vector<float> peaks(2000);
    for (std::size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = 0.5f + 0.4f * static_cast<float>(std::sin(static_cast<double>(i) * 0.37));
    const double zoom_at = static_cast<double>(state.range(0));
    double zoom = zoom_at, view_start = 0.0;
    std::optional<pel::ui::waveform::Drag> drag;
    pel::ui::waveform::Strip strip;
    pel::ui::waveform::Detail detail;
    detail.columns.set_reader(std::make_shared<LongTrack>());
    const bool moving = state.range(1) != 0;
    // The view's left edge at 29:50, the pointer over the strip for the hover time.
    const double centre = (1790.0 / 3600.0) * zoom_at * 1184.0;
    auto frame = [&] {
        ImGui::GetIO().MousePos = {600.0f, 100.0f};
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 400});
        ImGui::Begin("waveform", nullptr, ImGuiWindowFlags_NoDecoration);
        pel::ui::waveform::panel(t, peaks, zoom, view_start, drag, strip, nullptr, &detail);
        ImGui::End();
        ImGui::Render();
    };
    view_start = zoom_at > 1.0 ? centre : 0.0;
    for (int i = 0; i < 2000 && zoom_at > 1.0 && !detail.shown().samples; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (zoom_at > 1.0 && !detail.shown().samples) state.SkipWithError("columns never came");
    int vertices = 0;
    for (auto _ : state) {
        if (moving && zoom_at > 1.0) view_start = view_start > centre ? centre : centre + 1.0;
        frame();
        vertices = ImGui::GetDrawData()->TotalVtxCount;
    }
    state.counters["vertices"] = vertices;
    state.counters["samples"] = detail.shown().samples ? 1 : 0;
    state.counters["computations"] = detail.columns.computations();
}
BENCHMARK(BM_LongTrackFrame)
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
