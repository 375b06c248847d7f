// How long the audio thread spends in the device callback that applies a load command, while
// a file is playing, for a run of sources whose rate, channel count and kind keep changing
// (the worst case: everything sized for the previous source is rebuilt) and for a run of
// sources of one shape.
//
// Only the callback is timed; building the command with its engine, which the app does on the
// load worker, happens outside the timed region, on the same thread. Counters, in milliseconds
// of thread CPU time (CLOCK_THREAD_CPUTIME_ID):
//   install_ms  mean of the callback carrying the load     install_max_ms  its worst
//   plain_ms    a playing callback without a load          build_ms  building the engine
//   buffer_ms   the device buffer period the callback must fit in (512 frames at 48 kHz)
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <pel/audio/stream.hpp>

namespace {

constexpr std::uint32_t device_rate = 48000;
constexpr std::size_t buffer_frames = 512;

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

pel::SharedAudio tone(std::uint32_t rate, std::size_t channels, double hz) {
    auto a = std::make_shared<pel::DecodedAudio>();
    a->sample_rate = rate;
    const auto frames = static_cast<std::size_t>(4.0 * rate);
    a->channels.assign(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            a->channels[c][i] = 0.2f * float(std::sin(2 * std::numbers::pi * hz * double(c + 1) *
                                                      double(i) / rate));
    return a;
}

struct Load {
    std::vector<pel::SharedAudio> tracks; // one for a single file
    bool stems = false;
};

std::vector<Load> loads(bool varied) {
    if (!varied) return {{{tone(44100, 2, 220)}}, {{tone(44100, 2, 330)}}};
    return {
        {{tone(44100, 2, 220)}},
        {{tone(22050, 1, 330)}},
        {{tone(48000, 2, 110), tone(48000, 1, 220), tone(48000, 2, 440)}, true},
        {{tone(96000, 1, 550)}},
        {{tone(32000, 2, 165), tone(32000, 2, 247)}, true},
    };
}

// The engine is built here, as the load worker builds it, outside the timed callback.
pel::AudioCommand command(const Load& load) {
    if (!load.stems)
        return pel::cmd::LoadSingle{load.tracks.front(),
                                              pel::Engine::for_single(load.tracks.front(), device_rate)};
    return pel::cmd::LoadStems{load.tracks, std::vector<bool>(load.tracks.size(), false),
                                         pel::Engine::for_stems(load.tracks, device_rate)};
}

void BM_InstallCallback(benchmark::State& state) {
    const bool varied = state.range(0) != 0;
    const auto sources = loads(varied);

    auto channel = pel::make_command_channel();
    auto shared = std::make_shared<pel::SharedPlayback>();
    pel::StreamRenderer renderer(pel::Scheduler(std::move(channel.source), shared), device_rate, 2);
    std::vector<float> out(buffer_frames * 2);
    auto play = [&] {
        channel.sink.push(pel::cmd::SetRegion{0.0, 4.0});
        channel.sink.push(pel::cmd::SetSpeed{80.0});
        channel.sink.push(pel::cmd::SetPitchCents{200.0});
        channel.sink.push(pel::cmd::SetEqEnabled{true});
        channel.sink.push(pel::cmd::Play{0.5});
        // Past the stretcher's start, so the load lands in running playback.
        for (int i = 0; i < 20; ++i) renderer.fill_interleaved(out, 2);
    };
    channel.sink.push(command(sources.back()));
    play();

    double install_total = 0.0, install_max = 0.0, plain_total = 0.0, build_total = 0.0;
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double b0 = thread_seconds();
        channel.sink.push(command(sources[next]));
        build_total += thread_seconds() - b0;
        next = (next + 1) % sources.size();
        state.ResumeTiming();
        const double t0 = thread_seconds();
        renderer.fill_interleaved(out, 2);
        const double t1 = thread_seconds();
        install_total += t1 - t0;
        install_max = std::max(install_max, t1 - t0);
        state.SetIterationTime(t1 - t0);

        state.PauseTiming();
        play();
        const double t2 = thread_seconds();
        renderer.fill_interleaved(out, 2);
        plain_total += thread_seconds() - t2;
        channel.sink.release_retired();
        state.ResumeTiming();
        benchmark::DoNotOptimize(out.data());
    }
    const double n = double(state.iterations());
    state.counters["install_ms"] = install_total / n * 1e3;
    state.counters["install_max_ms"] = install_max * 1e3;
    state.counters["plain_ms"] = plain_total / n * 1e3;
    state.counters["build_ms"] = build_total / n * 1e3;
    state.counters["buffer_ms"] = double(buffer_frames) / device_rate * 1e3;
}

BENCHMARK(BM_InstallCallback)
    ->ArgNames({"varied"})
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
