// Eq::process on one stereo device buffer (512 frames at 44.1 kHz): steady gains, a gain
// change under way in every call (a slider being dragged), and switched off.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <pel/audio/eq.hpp>
#include <span>
#include <vector>

namespace {

constexpr float rate = 44100.0f;
constexpr std::size_t frames = 512;

struct Buffers {
    static constexpr std::size_t table_frames = 64 * frames;
    std::vector<float> table = std::vector<float>(table_frames + frames);
    std::vector<float> left = std::vector<float>(frames), right = std::vector<float>(frames);
    std::span<float> spans[2] = {left, right};
    std::size_t at = 0;

    Buffers() {
        for (std::size_t n = 0; n < table.size(); ++n)
            table[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * double(n) / rate));
    }
    // Fresh audio each call, so denormals or silence never flatter the filter.
    void refill() {
        std::copy_n(table.begin() + std::ptrdiff_t(at), frames, left.begin());
        std::copy_n(table.begin() + std::ptrdiff_t(at + 7), frames - 7, right.begin());
        at = (at + frames) % table_frames;
    }
};

pel::Eq make_eq() {
    pel::Eq eq;
    eq.configure(2, rate);
    eq.set_enabled(true);
    constexpr double gains[] = {6.0, -3.0, 12.0, -9.5, 4.0};
    for (std::size_t b = 0; b < pel::Eq::band_count; ++b)
        eq.set_band(b, gains[b]);
    return eq;
}

void BM_EqSteady(benchmark::State& state) {
    pel::Eq eq = make_eq();
    Buffers buf;
    for (auto _ : state) {
        buf.refill();
        eq.process(buf.spans, frames);
        benchmark::DoNotOptimize(buf.left.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EqSteady);

// Every band moves by half a decibel before each buffer: all five always changing.
void BM_EqEveryBandMoving(benchmark::State& state) {
    pel::Eq eq = make_eq();
    Buffers buf;
    double offset = 0.0;
    for (auto _ : state) {
        offset = offset >= 6.0 ? -6.0 : offset + 0.5;
        for (std::size_t b = 0; b < pel::Eq::band_count; ++b)
            eq.set_band(b, offset);
        buf.refill();
        eq.process(buf.spans, frames);
        benchmark::DoNotOptimize(buf.left.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EqEveryBandMoving);

void BM_EqOff(benchmark::State& state) {
    pel::Eq eq = make_eq();
    eq.set_enabled(false);
    Buffers buf;
    for (int i = 0; i < 100; ++i)
        eq.process(buf.spans, frames); // past any fade
    for (auto _ : state) {
        buf.refill();
        eq.process(buf.spans, frames);
        benchmark::DoNotOptimize(buf.left.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EqOff);

} // namespace

BENCHMARK_MAIN();
