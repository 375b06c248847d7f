// The Rubber Band adapter's process call at -12, 0 and +12 semitones against the bare library
// doing exactly the stretch the adapter asks of it (time ratio times transposition, pitch left
// at 1), interleaved call by call so that machine noise hits both alike. The difference is
// what the adapter adds: mostly its pitch resampler, plus the FIFO.
//
// Counters, per call of 512 stereo frames at 44.1 kHz (11.6 ms of audio), CPU time of the
// calling thread:
//   adapter_us  mean of one adapter call     library_us  mean of one bare library call
//   extra_us    adapter_us - library_us      extra_pct   extra_us relative to the call's audio
//
// Two measurements ride along, one iteration each (their figures are not times):
//   BM_PitchSweep/cents  tones of 0.5 to 21.9 kHz one at a time through the adapter; worst_db is
//                        the loudest alias (up) or image (down) relative to the tone, pass_db
//                        the wanted tone's level for 9.5 kHz to 19 kHz (up) or 19 kHz to
//                        9.5 kHz (down)
//   BM_FirstSound/speed  a 1 kHz tone from the first source frame after a reset; first_frames
//                        is the output frame where it is first heard (above -20 dB), first_ms
//                        the same in milliseconds at 44.1 kHz
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <complex>
#include <numbers>
#include <pel/audio/rubberband_stretcher.hpp>
#include <random>
#include <rubberband/RubberBandStretcher.h>
#include <span>
#include <time.h>
#include <vector>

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
            bare.retrieve(bout,
                          std::min<std::size_t>(std::size_t(bare.available()), out[0].size()));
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

std::vector<float> tone(double hz, std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

// Mono output of `frames` frames for `src` played at `speed` in blocks of `block`.
std::vector<float> play(pel::RubberBandStretcher& s, const std::vector<float>& src, double speed,
                        std::size_t frames) {
    std::vector<float> out, buf(block);
    std::size_t fed = 0;
    while (out.size() < frames) {
        const auto n = std::size_t(std::lround(speed * double(block)));
        if (fed + n > src.size()) break;
        const std::span<const float> in[1] = {std::span(src).subspan(fed, n)};
        const std::span<float> o[1] = {buf};
        s.process(in, n, o, block);
        fed += n;
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
}

// Amplitude of the `hz` component by a Blackman-Harris windowed DFT bin (-92 dB side lobes).
double amplitude_at(std::span<const float> x, double hz) {
    std::complex<double> acc = 0.0;
    double weight = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double a = 2 * std::numbers::pi * double(i) / double(x.size() - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        weight += w;
        acc += double(x[i]) * w * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate);
    }
    return 2 * std::abs(acc) / weight;
}

void BM_PitchSweep(benchmark::State& state) {
    const double cents = double(state.range(0));
    const double t = std::pow(2.0, cents / 1200.0);
    double worst = -400.0, top_pass = 0.0;
    for (auto _ : state) {
        for (double hz = 500.0; hz <= 21900.0; hz += hz < 10000.0 ? 1500.0 : 200.0) {
            auto s = pel::RubberBandStretcher::create(1, float(rate));
            s->set_pitch_cents(cents);
            s->configure(1, float(rate));
            const auto out = play(*s, tone(hz, std::size_t(6 * rate)), 1.0, std::size_t(4 * rate));
            const std::span<const float> steady = std::span(out).last(65536);
            // Where the tone folds to: above the new Nyquist shifting up, the image of the old
            // Nyquist shifting down.
            const double spurious =
                t > 1.0 ? (hz * t > rate / 2 ? rate - hz * t : 0.0) : (rate - hz) * t;
            if (spurious > 0.0)
                worst = std::max(worst, 20 * std::log10(amplitude_at(steady, spurious) / 0.5));
            if (std::abs(hz - (t > 1.0 ? 9500.0 : 19000.0)) < 1.0)
                top_pass = 20 * std::log10(amplitude_at(steady, hz * t) / 0.5);
        }
    }
    state.counters["worst_db"] = worst;
    state.counters["pass_db"] = top_pass;
}
BENCHMARK(BM_PitchSweep)->Arg(-1200)->Arg(1200)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FirstSound(benchmark::State& state) {
    const double speed = double(state.range(0)) / 100.0;
    std::size_t first = 0;
    for (auto _ : state) {
        auto s = pel::RubberBandStretcher::create(1, float(rate));
        s->configure(1, float(rate));
        s->reset();
        const auto out = play(*s, tone(1000.0, std::size_t(4 * rate)), speed, 30 * block);
        first = std::size_t(
            std::find_if(out.begin(), out.end(), [](float v) { return std::abs(v) > 0.05f; }) -
            out.begin());
    }
    state.counters["first_frames"] = double(first);
    state.counters["first_ms"] = double(first) / rate * 1000.0;
}
BENCHMARK(BM_FirstSound)->Arg(25)->Arg(50)->Arg(100)->Arg(300)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
