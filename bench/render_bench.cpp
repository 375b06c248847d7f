// The audio thread's whole chain (commands, scheduler, Rubber Band, equaliser, device
// resampler) against the bare Rubber Band library doing the same stretch on the same audio, in
// the same run and interleaved call by call, so that machine noise hits both alike.
//
// Two bare set-ups: "bare" is the library as one would use it directly (pitch through its own
// pitch scale with high consistency); "same" is the library doing exactly the stretch the
// adapter asks of it (time ratio times transposition, pitch left at 1), so chain/same is the
// cost of everything around the library.
//
// Counters, all relative to the device buffer period (512 frames at 48 kHz, 10.67 ms):
//   chain_rt  mean CPU time of one chain callback   bare_rt, same_rt  the same for the bare set-ups
//   ratio     chain_rt / bare_rt                    ratio_same  chain_rt / same_rt
//   chain_p99  99th percentile of one chain callback
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <rubberband/RubberBandStretcher.h>

#include <pel/audio/rubberband_stretcher.hpp>
#include <pel/audio/stream.hpp>

namespace {

constexpr std::uint32_t source_rate = 44100;
constexpr std::uint32_t device_rate = 48000;
constexpr std::size_t buffer_frames = 512;
constexpr double period = double(buffer_frames) / device_rate;

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Twenty seconds of chord-like material with a little noise: the stretcher's cost hardly
// depends on content, but silence would flatter it.
pel::SharedAudio music() {
    constexpr std::size_t frames = 20 * source_rate;
    auto a = std::make_shared<pel::DecodedAudio>();
    a->sample_rate = source_rate;
    a->channels.assign(2, std::vector<float>(frames));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / source_rate;
        double s = 0;
        for (double hz : {110.0, 220.0, 277.2, 329.6, 440.0, 880.0})
            s += 0.1 * std::sin(2 * std::numbers::pi * hz * t) * (1 + 0.5 * std::sin(3 * t));
        a->channels[0][i] = float(s) + noise(rng);
        a->channels[1][i] = float(s * 0.8) + noise(rng);
    }
    return a;
}

void BM_ChainVsBareRubberBand(benchmark::State& state) {
    const double speed = double(state.range(0));
    const double cents = double(state.range(1));
    static const pel::SharedAudio audio = music();

    // The chain, installed the way the app installs a file.
    auto channel = pel::make_command_channel();
    auto shared = std::make_shared<pel::SharedPlayback>();
    pel::StreamRenderer renderer(pel::Scheduler(std::move(channel.source), shared), device_rate, 2);
    pel::Transport t(std::move(channel.sink), shared);
    t.install_file(pel::cmd::LoadSingle{audio, pel::Engine::for_single(audio, device_rate)});
    t.set_speed(speed);
    t.set_pitch(cents);
    t.set_eq_enabled(true);
    const double gains[] = {3.0, -2.5, 1.0, 4.0, -6.0};
    for (std::size_t band = 0; band < 5; ++band) t.set_eq_band(band, gains[band]);
    t.toggle_play_pause();
    std::vector<float> out(buffer_frames * 2);
    renderer.fill_interleaved(out, 2);

    // The bare library, fed the same audio at the same ratio.
    using RB = RubberBand::RubberBandStretcher;
    constexpr RB::Options common = RB::OptionProcessRealTime | RB::OptionEngineFiner |
                                   RB::OptionChannelsTogether | RB::OptionThreadingNever;
    const double transpose = pel::RubberBandStretcher::transpose_factor(cents);
    RB bare(source_rate, 2, common | RB::OptionPitchHighConsistency, 100.0 / speed, transpose);
    RB same(source_rate, 2, common, 100.0 / speed * transpose, 1.0);
    bare.setMaxProcessSize(1024);
    same.setMaxProcessSize(1024);
    std::vector<float> sink(2 * 8192);
    float* sink_ptrs[] = {sink.data(), sink.data() + 8192};
    const double out_per_buffer = buffer_frames * double(source_rate) / device_rate;
    struct Feed {
        RB& lib;
        double per_buffer;
        double due = 0.0;
        std::size_t read = 0;
    };
    Feed feeds[] = {{bare, out_per_buffer * speed / 100.0}, {same, out_per_buffer * speed / 100.0 / transpose}};
    auto run_bare = [&](Feed& f) {
        f.due += f.per_buffer;
        while (f.due >= 1.0) {
            const std::size_t n = std::min<std::size_t>(std::size_t(f.due), 1024);
            if (f.read + n > audio->frames()) f.read = 0;
            const float* in[] = {audio->channels[0].data() + f.read,
                                 audio->channels[1].data() + f.read};
            f.lib.process(in, n, false);
            f.read += n;
            f.due -= double(n);
            while (f.lib.available() > 0) {
                const auto k = std::min<std::size_t>(std::size_t(f.lib.available()), 8192);
                f.lib.retrieve(sink_ptrs, k);
            }
        }
    };

    std::vector<double> chain_times;
    chain_times.reserve(1 << 16);
    double chain_total = 0.0, bare_total = 0.0, same_total = 0.0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        renderer.fill_interleaved(out, 2);
        const double t1 = thread_seconds();
        run_bare(feeds[0]);
        const double t2 = thread_seconds();
        run_bare(feeds[1]);
        const double t3 = thread_seconds();
        chain_total += t1 - t0;
        bare_total += t2 - t1;
        same_total += t3 - t2;
        if (chain_times.size() < chain_times.capacity()) chain_times.push_back(t1 - t0);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(sink.data());
    }

    const double n = double(state.iterations());
    std::sort(chain_times.begin(), chain_times.end());
    const double p99 = chain_times[std::min(chain_times.size() - 1,
                                            std::size_t(0.99 * double(chain_times.size())))];
    state.counters["chain_rt"] = chain_total / n / period;
    state.counters["bare_rt"] = bare_total / n / period;
    state.counters["same_rt"] = same_total / n / period;
    state.counters["ratio"] = chain_total / bare_total;
    state.counters["ratio_same"] = chain_total / same_total;
    state.counters["chain_p99"] = p99 / period;
}

BENCHMARK(BM_ChainVsBareRubberBand)
    ->ArgsProduct({{50, 100, 200}, {0, 700}})
    ->ArgNames({"speed", "cents"})
    ->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond);

// What a Play costs the audio thread: the stretcher is fed ahead so that it sounds at once,
// which puts its start-up work into the first callbacks. Counters, relative to the buffer
// period: start_worst the costliest of the first 16 callbacks after a Play (worst over all
// Plays), start_mean their mean; steady_mean the mean callback once playing; callbacks_silent
// the mean count of callbacks before the first sound.
void BM_PlayStart(benchmark::State& state) {
    const double speed = double(state.range(0));
    static const pel::SharedAudio audio = music();
    auto channel = pel::make_command_channel();
    auto shared = std::make_shared<pel::SharedPlayback>();
    pel::StreamRenderer renderer(pel::Scheduler(std::move(channel.source), shared), device_rate, 2);
    pel::Transport t(std::move(channel.sink), shared);
    t.install_file(pel::cmd::LoadSingle{audio, pel::Engine::for_single(audio, device_rate)});
    t.set_speed(speed);
    t.set_eq_enabled(true);
    t.toggle_play_pause();
    std::vector<float> out(buffer_frames * 2);
    renderer.fill_interleaved(out, 2);

    double worst = 0.0, start_total = 0.0, steady_total = 0.0, silent = 0.0;
    std::size_t start_calls = 0, steady_calls = 0;
    for (auto _ : state) {
        // A seek while playing restarts there: a Play at a new place each time.
        t.seek(1.0 + 0.37 * double(start_calls / 16 % 40));
        bool heard = false;
        for (int k = 0; k < 48; ++k) {
            const double t0 = thread_seconds();
            renderer.fill_interleaved(out, 2);
            const double dt = thread_seconds() - t0;
            if (k < 16) {
                worst = std::max(worst, dt);
                start_total += dt;
                ++start_calls;
            } else {
                steady_total += dt;
                ++steady_calls;
            }
            if (!heard && std::any_of(out.begin(), out.end(),
                                      [](float x) { return std::fabs(x) > 1e-3f; }))
                heard = true;
            else if (!heard)
                silent += 1.0;
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double plays = double(state.iterations());
    state.counters["start_worst"] = worst / period;
    state.counters["start_mean"] = start_total / double(start_calls) / period;
    state.counters["steady_mean"] = steady_total / double(steady_calls) / period;
    state.counters["callbacks_silent"] = silent / plays;
}

BENCHMARK(BM_PlayStart)->Arg(25)->Arg(50)->Arg(95)->Arg(300)->ArgNames({"speed"})->Iterations(60);

} // namespace

BENCHMARK_MAIN();
