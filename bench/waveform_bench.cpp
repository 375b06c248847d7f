// Waveform peaks of a 180 s stereo file at 44.1 kHz (7 938 000 frames, 2000 buckets) against a
// plain loop that reads and sums the same samples in the same order.

#include <benchmark/benchmark.h>
#include <cmath>
#include <pel/audio/waveform.hpp>
#include <vector>

namespace {

// Built once on first use and shared by both benchmarks, so filling 7 938 000 frames per channel
// stays outside every timed loop.
const pel::DecodedAudio& audio() {
    static const pel::DecodedAudio a = [] {
        pel::DecodedAudio d;
        d.sample_rate = 44100;
        const std::size_t frames = 7'938'000;
        d.channels.assign(2, std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            d.channels[0][i] = 0.5f * std::sin(static_cast<float>(i) * 0.0627f);
            d.channels[1][i] = 0.4f * std::sin(static_cast<float>(i) * 0.0411f);
        }
        return d;
    }();
    return a;
}

void BM_waveform_generate(benchmark::State& state) {
    const auto& a = audio();
    for (auto _ : state) {
        auto peaks = pel::waveform::generate(a, 2000);
        benchmark::DoNotOptimize(peaks.data());
    }
    // Items are frames, so the items-per-second figure compares directly with the plain sum's.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(a.frames()));
}
BENCHMARK(BM_waveform_generate)->Unit(benchmark::kMillisecond);

// The baseline reads both channels once in frame order and does nothing else, so its time is the
// floor that reading the samples sets.
void BM_plain_sum(benchmark::State& state) {
    const auto& a = audio();
    const float* l = a.channels[0].data();
    const float* r = a.channels[1].data();
    const std::size_t n = a.frames();
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            sum += l[i] + r[i];
        // Without this the unused sum would let the compiler drop the loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_plain_sum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
