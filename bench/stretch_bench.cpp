// The Rubber Band adapter's process call at -12, 0 and +12 semitones against the bare library
// doing exactly the stretch the adapter asks of it (time ratio times transposition, pitch left
// at 1), interleaved call by call so that machine noise hits both alike. The difference is
// what the adapter adds: mostly its pitch resampler, plus the FIFO.
//
// Counters, per call of 512 stereo frames at 44.1 kHz (11.6 ms of audio), CPU time of the
// calling thread:
//   adapter_us  mean of one adapter call     library_us  mean of one bare library call
//   extra_us    adapter_us - library_us      extra_pct   extra_us relative to the call's audio
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include <rubberband/RubberBandStretcher.h>

#include <pel/audio/rubberband_stretcher.hpp>

namespace {

constexpr double rate = 44100.0;
constexpr std::size_t block = 512;
constexpr std::size_t channels = 2;

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Ten seconds of chord-like material with a little noise and some treble, so that the
// resampler's work is not on silence.
std::vector<std::vector<float>> music() {
    const auto frames = static_cast<std::size_t>(10 * rate);
    std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double s = 0;
        for (double hz : {110.0, 220.0, 277.2, 440.0, 880.0, 5000.0, 12000.0})
            s += 0.08 * std::sin(2 * std::numbers::pi * hz * t);
        x[0][i] = float(s) + noise(rng);
        x[1][i] = float(s * 0.8) + noise(rng);
    }
    return x;
}

void BM_AdapterProcess(benchmark::State& state) {
    const double cents = double(state.range(0));
    const auto src = music();
    auto adapter = pel::RubberBandStretcher::create(channels, float(rate));
    adapter->set_pitch_cents(cents);
    adapter->configure(channels, float(rate));
    using RB = RubberBand::RubberBandStretcher;
    const double t = pel::RubberBandStretcher::transpose_factor(cents);
    RB bare(std::size_t(rate), channels,
            RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionChannelsTogether |
                RB::OptionThreadingNever,
            t, 1.0);
    bare.setMaxProcessSize(block);

    std::vector<std::vector<float>> out(channels, std::vector<float>(block * 8));
    std::size_t at = 0;
    double adapter_time = 0, library_time = 0;
    std::size_t calls = 0;
    for (auto _ : state) {
        if (at + block > src[0].size()) at = 0;
        const std::span<const float> in[channels] = {std::span(src[0]).subspan(at, block),
                                                     std::span(src[1]).subspan(at, block)};
        const std::span<float> o[channels] = {std::span(out[0]).first(block),
                                              std::span(out[1]).first(block)};
        double t0 = thread_seconds();
        adapter->process(in, block, o, block);
        double t1 = thread_seconds();
        const float* bin[channels] = {src[0].data() + at, src[1].data() + at};
        bare.process(bin, block, false);
        float* bout[channels] = {out[0].data(), out[1].data()};
        while (bare.available() > 0)
            bare.retrieve(bout, std::min<std::size_t>(std::size_t(bare.available()),
                                                      out[0].size()));
        double t2 = thread_seconds();
        adapter_time += t1 - t0;
        library_time += t2 - t1;
        ++calls;
        at += block;
        benchmark::DoNotOptimize(out[0].data());
    }
    const double n = double(std::max<std::size_t>(calls, 1));
    state.counters["adapter_us"] = adapter_time / n * 1e6;
    state.counters["library_us"] = library_time / n * 1e6;
    state.counters["extra_us"] = (adapter_time - library_time) / n * 1e6;
    state.counters["extra_pct"] = (adapter_time - library_time) / n / (block / rate) * 100.0;
}
BENCHMARK(BM_AdapterProcess)->Arg(-1200)->Arg(0)->Arg(1200)->Iterations(4000);

} // namespace

BENCHMARK_MAIN();
