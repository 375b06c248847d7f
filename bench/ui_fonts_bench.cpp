// Start-up cost of the theme: registering the embedded fonts and rasterising the atlas, and the
// per-frame cost of drawing the help window.
#include <pel/ui/windows/help.hpp>
#include <pel/ui/kit/theme.hpp>

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace {

// Asking for the alpha texture data makes ImGui rasterise the font atlas if it is not built yet;
// the pixels are unused, only the build and the size it leaves in TexWidth and TexHeight matter.
void build_atlas() {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
}

void BM_InstallAndBuildAtlas(benchmark::State& state) {
    int width = 0, height = 0;
    for (auto _ : state) {
        // A new context per iteration gets a new atlas, so each pass registers and rasterises the
        // fonts again instead of reusing earlier work.
        ImGuiContext* ctx = ImGui::CreateContext();
        pel::ui::theme::install(ctx);
        build_atlas();
        width = ImGui::GetIO().Fonts->TexWidth;
        height = ImGui::GetIO().Fonts->TexHeight;
        ImGui::DestroyContext(ctx);
    }
    // The atlas size comes from the last iteration.
    state.counters["atlas_w"] = width;
    state.counters["atlas_h"] = height;
}
BENCHMARK(BM_InstallAndBuildAtlas)->Unit(benchmark::kMillisecond);

void BM_HelpWindowFrame(benchmark::State& state) {
    ImGuiContext* ctx = ImGui::CreateContext();
    pel::ui::theme::install(ctx);
    build_atlas();
    ImGuiIO& io = ImGui::GetIO();
    // No ini file, so window settings are neither read nor written between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = {1200, 860};
    io.DeltaTime = 1.0f / 60;
    bool open = true;
    for (auto _ : state) {
        ImGui::NewFrame();
        pel::ui::help::window(open, "0.1.3");
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_HelpWindowFrame)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
