// Sound quality of the playback chain, rendered offline through the real scheduler, Rubber
// Band adapter, equaliser and device-rate converter (no device, no clock), printed as one
// Markdown table. Every signal is made in memory. References: the converter's from the `sox`
// and `ffmpeg` programs when they are on the PATH (read back through our decoder), the start
// delay and the pitch shift from the Rubber Band library on its own.
//
// The measurements, all on mono signals unless said otherwise:
//
// Seam click level (dB re signal). A sine near 220 Hz, amplitude 0.5, at 48 kHz; its
// frequency is chosen per case so that the repeated window holds a whole number of cycles
// plus a quarter: it starts at phase 0 and ends at the crest, so a hard cut jumps by the full
// amplitude. The output goes through a 4th-order Butterworth high-pass at 2 kHz, which leaves
// the sine itself about 77 dB down but passes the broadband energy of a discontinuity. The
// figure is the largest absolute high-passed sample from 50 ms after the first audible frame
// to the end of the render, relative to the sine's amplitude. "none" is the same figure for
// plain playback with no seam, the floor of the method. Speed 100 %, pitch 0.
//
// Rate-conversion spurious tones (dBc) and droop (dB). A sine of amplitude 0.5 at 1, 10 or
// 15 kHz in a 44.1 kHz (48 kHz) source, played on a 48 kHz (44.1 kHz) device through the
// `StreamRenderer`. The scheduler runs a straight-through stretcher here so that only the
// converter is measured. 65536 device frames from 0.5 s on, Kaiser window (beta 20, side lobes
// far below anything measured), zero-padded to twice the length: the largest spectrum peak
// farther than 60 Hz from the tone and its harmonics and above 20 Hz, relative to the tone's
// level; the tone's level is the windowed DFT at its exact frequency. Droop is that level
// against the input's, at 15 kHz. References: the same sine as a float WAV converted by
// `sox in.wav -r RATE out.wav` and `ffmpeg -i in.wav -ar RATE -c:a pcm_f32le out.wav`.
//
// Bypass residual (dB re signal). A 3-second stereo music-like signal (decaying harmonic
// notes, a new chord every 250 ms, a little noise) at 48 kHz, played at 100 %/0 cents with
// the equaliser off on a 48 kHz stereo device through the real stretcher. The output is
// aligned to the input by the integer lag of highest cross-correlation, then the RMS of
// output minus input over 1.5 s, relative to the input's RMS; "-inf" when every aligned
// sample is equal, i.e. bit-exact.
//
// Equaliser transients (dB re settled output). A 250 Hz sine of amplitude 0.25 (the 250 Hz
// band's centre) through the equaliser, straight-through stretcher, 256-frame blocks. The
// output goes through an 8th-order Butterworth high-pass at 1 kHz (the sine itself lies about
// 96 dB down): its peak from the change on, around a 0 -> 12 dB step of that band or during a
// drag from 0 to 12 dB in 0.5 dB steps 16 ms apart, relative to the amplitude of the settled
// output (the last 100 ms, 0.5 s after the change). "Steady before" is the same peak from
// 0.25 s to the change, the floor of the method.
//
// Start latency (ms). A 440 Hz sine from the region start, Play at the region start: output
// time from the Play command to the first frame above 0.001 (-54 dB re the sine), at
// 25/50/100/300 %, real stretcher, 48 kHz, 512-frame blocks. Reference: the start delay the
// library reports for itself at that speed.
//
// Pitch chain spurious (dB re the wanted component). A stepped sine sweep, 250 Hz to
// 21.5 kHz in 250 Hz steps of 0.4 s each (phase-continuous), amplitude 0.5, at 44.1 kHz,
// played at 100 % and +-1200 cents through the real stretcher. For every step, 4096 output
// frames ending 40 ms before the step's end (shifted by the output's start delay) get the same
// windowed spectrum, and two figures, each relative to the input's amplitude (the wanted
// component's level at unity gain) and the worst over all steps:
// - worst spurious: the largest peak above 20 Hz farther than 300 Hz from the wanted frequency
//   (input times 2 or 0.5). It includes the library's own stretch artefacts, a skirt of
//   sidebands around the wanted tone that reaches beyond 300 Hz at high frequencies;
// - worst alias (+12) or image (-12): the windowed DFT at the exact frequency where the pitch
//   resampler's product of the step's tone lands: the wanted tone above Nyquist folded back
//   (sample rate - 2 x input) at +12, the input mirrored about the old Nyquist and halved
//   ((sample rate - input) / 2) at -12.
// Reference: the same sweep through the library alone with its own pitch shift.
//
// Usage: fidelity [--no-reference] [seams|rate|bypass|eq|start|pitch]...  (all parts by default)

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <pel/audio/decode.hpp>
#include <pel/audio/engine.hpp>
#include <pel/audio/scheduler.hpp>
#include <pel/audio/shared.hpp>
#include <pel/audio/stream.hpp>
#include <pel/audio/stretch.hpp>

#include <rubberband/RubberBandStretcher.h>

namespace {

using namespace pel;
constexpr double pi = std::numbers::pi;
constexpr double rate48 = 48000.0;

// ---------------------------------------------------------------------------------------------
// Signals

SharedAudio make_audio(std::vector<std::vector<float>> channels, std::uint32_t rate) {
    auto a = std::make_shared<DecodedAudio>();
    a->channels = std::move(channels);
    a->sample_rate = rate;
    return a;
}

// amp · sin(2π f (t − t0) + phase)
std::vector<float> sine(double hz, double seconds, double rate, double amp = 0.5, double t0 = 0.0,
                        double phase = 0.0) {
    std::vector<float> v(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(amp * std::sin(2.0 * pi * hz * (double(i) / rate - t0) + phase));
    return v;
}

// A sine near `near_hz` whose period divides `window` seconds into n + 1/4 cycles.
double quarter_off_frequency(double near_hz, double window) {
    return (std::round(near_hz * window) + 0.25) / window;
}

// Decaying harmonic notes, three at a time, a new chord every 250 ms, plus a little noise;
// the two channels differ.
std::vector<std::vector<float>> music(double seconds, double rate) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::vector<float>> ch(2, std::vector<float>(frames, 0.0f));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto chord_len = static_cast<std::size_t>(0.25 * rate);
    for (std::size_t start = 0; start < frames; start += chord_len) {
        for (int note = 0; note < 3; ++note) {
            const double f0 = 110.0 * std::pow(2.0, std::floor(unit(rng) * 36.0) / 12.0);
            const double pan = unit(rng);
            for (std::size_t i = start; i < frames; ++i) {
                const double t = double(i - start) / rate;
                const double env = 0.08 * std::exp(-3.0 * t);
                if (env < 1e-5) break;
                double s = 0.0;
                for (int h = 1; h <= 6 && f0 * h < rate / 2; ++h)
                    s += std::sin(2.0 * pi * f0 * h * t) / h;
                ch[0][i] += static_cast<float>(env * s * pan);
                ch[1][i] += static_cast<float>(env * s * (1.0 - pan));
            }
        }
    }
    std::normal_distribution<double> noise(0.0, 0.003);
    for (auto& c : ch)
        for (auto& x : c) x += static_cast<float>(noise(rng));
    return ch;
}

// ---------------------------------------------------------------------------------------------
// A stretcher that copies its input when the frame counts agree (nearest frame otherwise), for
// the measurements of the converter and the equaliser alone.

class Straight final : public TimeStretcher {
public:
    void configure(std::size_t, float) override {}
    void set_pitch_cents(double) override {}
    void process(std::span<const std::span<const float>> inputs, std::size_t n,
                 std::span<const std::span<float>> outputs, std::size_t m) override {
        for (std::size_t c = 0; c < outputs.size(); ++c)
            for (std::size_t i = 0; i < m; ++i)
                outputs[c][i] = inputs[c][std::min(n - 1, i * n / m)];
    }
    void flush(std::span<const std::span<float>> outputs, std::size_t m, double) override {
        for (auto& o : outputs) std::fill(o.begin(), o.begin() + m, 0.0f);
    }
    void reset() override {}
    std::size_t input_latency() const override { return 0; }
    std::size_t output_latency() const override { return 0; }
};

std::unique_ptr<TimeStretcher> straight() { return std::make_unique<Straight>(); }

// ---------------------------------------------------------------------------------------------
// Rendering the way the device callback does, without a device

EnginePtr engine_for(const Engine::Shape& shape, std::uint32_t device_rate, bool real) {
    return real ? Engine::build(shape, device_rate) : Engine::build(shape, device_rate, straight());
}

// A scheduler at the source rate (no device conversion).
struct Player {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    bool real;
    Scheduler scheduler;
    std::vector<std::vector<float>> out;

    explicit Player(bool real_stretcher)
        : real(real_stretcher),
          scheduler(real ? Scheduler(std::move(channel.source), shared)
                         : Scheduler(std::move(channel.source), shared, straight())) {}

    void push(AudioCommand c) { channel.sink.push(std::move(c)); }
    void load(const SharedAudio& audio) {
        push(cmd::LoadSingle{audio, engine_for(Engine::shape_of(audio), 0, real)});
        push(cmd::SetRegion{0.0, audio->duration_seconds()});
    }
    void load_stems(std::vector<SharedAudio> tracks) {
        auto engine = engine_for(Engine::shape_of(tracks), 0, real);
        const std::size_t n = tracks.size();
        const double seconds = tracks.front()->duration_seconds();
        push(cmd::LoadStems{std::move(tracks), std::vector<bool>(n, false), std::move(engine)});
        push(cmd::SetRegion{0.0, seconds});
    }
    // Appends `seconds` of output rendered in `block`-frame calls.
    void render(double seconds, std::size_t channels = 1, std::size_t block = 512) {
        const double rate = scheduler.sample_rate() > 0.0 ? scheduler.sample_rate() : rate48;
        const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
        if (out.size() != channels) out.assign(channels, {});
        std::vector<std::span<float>> views(channels);
        for (std::size_t done = 0; done < frames; done += block) {
            const std::size_t n = std::min(block, frames - done);
            for (std::size_t c = 0; c < channels; ++c) {
                out[c].resize(out[c].size() + n);
                views[c] = {out[c].data() + out[c].size() - n, n};
            }
            scheduler.render(views, n);
        }
    }
};

// The scheduler behind a device renderer.
struct Device {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    bool real;
    std::uint32_t rate;
    std::uint16_t channels;
    StreamRenderer renderer;

    Device(bool real_stretcher, std::uint32_t device_rate, std::uint16_t device_channels)
        : real(real_stretcher), rate(device_rate), channels(device_channels),
          renderer(real ? Scheduler(std::move(channel.source), shared)
                        : Scheduler(std::move(channel.source), shared, straight()),
                   device_rate, device_channels) {}

    void play(const SharedAudio& audio) {
        channel.sink.push(cmd::LoadSingle{audio, engine_for(Engine::shape_of(audio), rate, real)});
        channel.sink.push(cmd::SetRegion{0.0, audio->duration_seconds()});
        channel.sink.push(cmd::Play{0.0});
    }
    // `seconds` of device output in 512-frame buffers, deinterleaved.
    std::vector<std::vector<float>> render(double seconds) {
        const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
        std::vector<float> buf(512 * channels);
        for (std::size_t done = 0; done < frames; done += 512) {
            renderer.fill_interleaved(buf, channels);
            for (std::size_t i = 0; i < 512 && done + i < frames; ++i)
                for (std::size_t c = 0; c < channels; ++c) out[c][done + i] = buf[i * channels + c];
        }
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Analysis

double db(double ratio) {
    return ratio > 0.0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// Butterworth high-pass of order 4 or 8, as RBJ biquads in double.
std::vector<double> highpass(std::span<const float> x, double fc, double rate, int order = 4) {
    static constexpr std::array<double, 2> q4{0.5411961001461969, 1.3065629648763766};
    static constexpr std::array<double, 4> q8{0.5097955791041592, 0.6013448869350453,
                                              0.9000207954112674, 2.5629154477415055};
    std::vector<double> y(x.begin(), x.end());
    for (const double q : order == 8 ? std::span<const double>(q8) : std::span<const double>(q4)) {
        const double w = 2.0 * pi * fc / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double cw = std::cos(w);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + cw) / 2.0 / a0, b1 = -(1.0 + cw) / a0, b2 = b0;
        const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

template <class T>
double peak(std::span<const T> x, std::size_t from, std::size_t to) {
    double p = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::abs(static_cast<double>(x[i])));
    return p;
}

// First frame louder than `threshold`, or the length when there is none.
std::size_t first_audible(std::span<const float> x, double threshold = 0.001) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > threshold) return i;
    return x.size();
}

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

std::vector<double> kaiser(std::size_t n, double beta) {
    auto i0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 200; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
            if (term < sum * 1e-17) break;
        }
        return sum;
    };
    std::vector<double> w(n);
    const double norm = i0(beta);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = 2.0 * double(i) / double(n - 1) - 1.0;
        w[i] = i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return w;
}

// A windowed look at x[from, from + n): amplitudes of sinusoids (a pure tone of amplitude A
// reads A at its frequency).
struct Spectrum {
    double rate = 0.0;
    double bin_hz = 0.0;
    std::vector<double> amplitude; // per bin, 0 .. Nyquist
};

Spectrum spectrum(std::span<const float> x, std::size_t from, std::size_t n, double rate) {
    const auto w = kaiser(n, 20.0);
    double wsum = 0.0;
    for (double v : w) wsum += v;
    std::vector<std::complex<double>> a(2 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) a[i] = double(x[from + i]) * w[i];
    fft(a);
    Spectrum s{rate, rate / double(2 * n), std::vector<double>(n + 1)};
    for (std::size_t k = 0; k <= n; ++k) s.amplitude[k] = 2.0 * std::abs(a[k]) / wsum;
    return s;
}

// Amplitude of the component at exactly `hz` in x[from, from + n), same window.
double tone_amplitude(std::span<const float> x, std::size_t from, std::size_t n, double hz,
                      double rate) {
    const auto w = kaiser(n, 20.0);
    std::complex<double> acc = 0.0;
    double wsum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        acc += double(x[from + i]) * w[i] * std::polar(1.0, -2.0 * pi * hz * double(i) / rate);
        wsum += w[i];
    }
    return 2.0 * std::abs(acc) / wsum;
}

struct Peak {
    double amplitude = 0.0;
    double hz = 0.0;
};

// The largest bin above 20 Hz that `excluded` lets through.
Peak largest_peak(const Spectrum& s, const std::function<bool(double)>& excluded) {
    Peak p;
    for (std::size_t k = 0; k < s.amplitude.size(); ++k) {
        const double hz = double(k) * s.bin_hz;
        if (hz < 20.0 || excluded(hz)) continue;
        if (s.amplitude[k] > p.amplitude) p = {s.amplitude[k], hz};
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Table

struct Row {
    std::string what;
    std::string ours;
    std::string reference = ""; // the same measurement on a peer, named in the cell
    std::string goal = "";
    std::string note = "";
};

std::string fmt_db(double v) {
    if (std::isinf(v) && v < 0) return "-inf";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

std::string fmt_num(double v, const char* f = "%.1f") {
    if (v == 0.0) v = 0.0; // no "-0.0"
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Seams

constexpr double seam_amp = 0.5;
constexpr double seam_hp_hz = 2000.0;

// Peak high-passed output from 50 ms after the first audible frame on, re `amplitude`.
double click_level(std::span<const float> out, double amplitude) {
    const std::size_t from = first_audible(out) + static_cast<std::size_t>(0.05 * rate48);
    const auto hp = highpass(out, seam_hp_hz, rate48);
    return db(peak<double>(hp, from, hp.size()) / amplitude);
}

// A sine whose `window` seconds from 1 s hold n + 1/4 cycles: a hard cut from the window's end
// back to its start jumps by the full amplitude.
SharedAudio seam_sine(double window) {
    return make_audio({sine(quarter_off_frequency(220.0, window), 8.0, rate48, seam_amp, 1.0)},
                      48000);
}

std::vector<Row> seam_rows() {
    std::vector<Row> rows;
    auto add = [&](std::string what, double level, std::string note = "") {
        rows.push_back({std::move(what), fmt_db(level), "", "<= -45", std::move(note)});
    };

    {
        Player p(true);
        p.load(make_audio({sine(220.0, 8.0, rate48, seam_amp, 1.0)}, 48000));
        p.push(cmd::Play{1.0});
        p.render(2.5);
        add("seam: none (floor of the method)", click_level(p.out[0], seam_amp),
            "plain playback, 220 Hz");
    }

    struct LoopCase {
        const char* what;
        bool loop;
        double delay;
        double seconds;
    };
    for (const auto& [what, loop, delay, seconds] : {
             LoopCase{"seam: loop", true, 0.0, 2.5},
             LoopCase{"seam: loop with a 0.25 s pause", true, 0.25, 3.0},
             LoopCase{"seam: loop off (region end)", false, 0.0, 1.5},
         }) {
        Player p(true);
        p.load(seam_sine(0.5));
        p.push(cmd::SetRegion{1.0, 1.5});
        p.push(cmd::SetLoop{loop});
        p.push(cmd::SetLoopDelay{delay});
        p.push(cmd::Play{1.0});
        p.render(seconds);
        add(what, click_level(p.out[0], seam_amp), "region 0.5 s");
    }

    for (const double hold : {0.020, 0.080, 0.300, 2.000}) {
        Player p(true);
        p.load(seam_sine(hold));
        p.push(cmd::SetHold{true, 1.0, hold});
        p.push(cmd::Play{1.0});
        p.render(std::max(2.5, 2.5 * hold + 0.5));
        add("seam: hold " + fmt_num(hold * 1000, "%.0f") + " ms", click_level(p.out[0], seam_amp));
    }

    {
        // Lands on the crest of the sine.
        Player p(true);
        p.load(make_audio({sine(220.0, 8.0, rate48, seam_amp, 1.0)}, 48000));
        p.push(cmd::Play{1.0});
        p.render(1.0);
        p.push(cmd::Play{3.0 + 0.25 / 220.0});
        p.render(1.0);
        add("seam: seek while playing", click_level(p.out[0], seam_amp), "to the crest");
    }

    for (const double speed : {95.0, 50.0}) {
        // Out of normal speed and back: the stretcher takes over from the untouched file,
        // then hands back to it.
        Player p(true);
        p.load(make_audio({sine(220.0, 8.0, rate48, seam_amp, 1.0)}, 48000));
        p.push(cmd::Play{1.0});
        p.render(1.0);
        p.push(cmd::SetSpeed{speed});
        p.render(1.0);
        p.push(cmd::SetSpeed{100.0});
        p.render(1.0);
        add("seam: normal speed to " + fmt_num(speed, "%.0f") + " % and back",
            click_level(p.out[0], seam_amp));
    }

    {
        // Two 200 Hz stems in quadrature, 10 ms blocks: at every block start the muted stem
        // (the cosine) is at its crest in the input.
        Player p(true);
        p.load_stems({make_audio({sine(200.0, 8.0, rate48, 0.25, 1.0)}, 48000),
                      make_audio({sine(200.0, 8.0, rate48, 0.25, 1.0, pi / 2)}, 48000)});
        p.push(cmd::Play{1.0});
        p.render(0.5, 1, 480);
        p.push(cmd::SetStemMuted{1, true});
        p.render(1.0, 1, 480);
        add("seam: stem mute", click_level(p.out[0], 0.25 * std::sqrt(2.0)),
            "re the two-stem mix");
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Device-rate conversion

struct ToneFigures {
    double spurious_dbc = 0.0;
    double level_db = 0.0; // output tone re input
};

constexpr double converter_amp = 0.5;

ToneFigures analyse_tone(std::span<const float> out, double hz, double rate) {
    const std::size_t n = 65536;
    const auto from = static_cast<std::size_t>(0.5 * rate);
    if (out.size() < from + n) return {std::nan(""), std::nan("")};
    const double level = tone_amplitude(out, from, n, hz, rate);
    const auto s = spectrum(out, from, n, rate);
    const Peak spur = largest_peak(s, [&](double f) {
        for (double h = hz; h < rate / 2 + 60.0; h += hz)
            if (std::abs(f - h) < 60.0) return true;
        return false;
    });
    return {db(spur.amplitude / level), db(level / converter_amp)};
}

ToneFigures ours_converter(double from_rate, double to_rate, double hz) {
    Device d(false, static_cast<std::uint32_t>(to_rate), 1);
    d.play(make_audio({sine(hz, 3.0, from_rate, converter_amp)},
                      static_cast<std::uint32_t>(from_rate)));
    const auto out = d.render(2.5);
    return analyse_tone(out[0], hz, to_rate);
}

void write_float_wav(const std::filesystem::path& path, std::span<const float> x, std::uint32_t rate) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(x.size() * 4);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(bytes));
}

bool on_path(const char* program) {
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Converts the same sine with an external program (`tool` is "sox" or "ffmpeg").
std::optional<ToneFigures> reference_converter(const std::string& tool,
                                               const std::filesystem::path& dir, double from_rate,
                                               double to_rate, double hz) {
    const auto in = dir / "in.wav";
    const auto out = dir / "out.wav";
    write_float_wav(in, sine(hz, 3.0, from_rate, converter_amp),
                    static_cast<std::uint32_t>(from_rate));
    std::filesystem::remove(out);
    const std::string to = fmt_num(to_rate, "%.0f");
    const std::string cmd =
        tool == "sox" ? "sox -V1 '" + in.string() + "' -r " + to + " '" + out.string() + "'"
                      : "ffmpeg -v error -nostdin -y -i '" + in.string() + "' -ar " + to +
                            " -c:a pcm_f32le '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    auto decoded = decode_path(out);
    if (!decoded || decoded->channels.empty()) return std::nullopt;
    return analyse_tone(decoded->channels[0], hz, to_rate);
}

std::string references_cell(const std::optional<ToneFigures>& sox,
                            const std::optional<ToneFigures>& ffmpeg,
                            const std::function<std::string(const ToneFigures&)>& figure) {
    std::string cell;
    if (sox) cell = "sox " + figure(*sox);
    if (ffmpeg) cell += (cell.empty() ? "" : ", ") + std::string("ffmpeg ") + figure(*ffmpeg);
    return cell;
}

std::vector<Row> converter_rows(bool references) {
    std::vector<Row> rows;
    const bool sox = references && on_path("sox");
    const bool ffmpeg = references && on_path("ffmpeg");
    std::filesystem::path dir;
    if (sox || ffmpeg) {
        char tmpl[] = "/tmp/pel-fidelity-XXXXXX";
        if (char* made = mkdtemp(tmpl)) dir = made;
    }
    struct Way {
        double from;
        double to;
        const char* name;
    };
    for (const auto& [from, to, name] : {Way{44100, 48000, "44.1->48 kHz"},
                                         Way{48000, 44100, "48->44.1 kHz"}}) {
        std::optional<ToneFigures> sox15, ffmpeg15;
        ToneFigures ours15;
        for (const double hz : {1000.0, 10000.0, 15000.0}) {
            const ToneFigures ours = ours_converter(from, to, hz);
            Row r{std::string("rate ") + name + ": spurious at " + fmt_num(hz / 1000, "%.0f") +
                      " kHz (dBc)",
                  fmt_db(ours.spurious_dbc)};
            if (!dir.empty()) {
                const auto s = sox ? reference_converter("sox", dir, from, to, hz) : std::nullopt;
                const auto f =
                    ffmpeg ? reference_converter("ffmpeg", dir, from, to, hz) : std::nullopt;
                r.reference = references_cell(s, f, [](const ToneFigures& t) {
                    return fmt_db(t.spurious_dbc);
                });
                if (hz == 15000.0) sox15 = s, ffmpeg15 = f;
            }
            if (hz == 15000.0) ours15 = ours;
            rows.push_back(std::move(r));
        }
        // Rounded first, so a level a hair under the input's reads 0.00 rather than -0.00.
        auto level = [](double v) { return fmt_num(std::round(v * 100.0) / 100.0, "%.2f"); };
        Row droop{std::string("rate ") + name + ": droop at 15 kHz (dB)", level(ours15.level_db)};
        droop.reference = references_cell(sox15, ffmpeg15, [&](const ToneFigures& t) {
            return level(t.level_db);
        });
        rows.push_back(std::move(droop));
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Bypass at 100 % / 0 cents

Row bypass_row() {
    const auto input = music(3.0, rate48);
    Device d(true, 48000, 2);
    d.play(make_audio(input, 48000));
    const auto out = d.render(2.9);

    // Align by the lag of highest correlation over 4096 frames from 1 s.
    const std::size_t probe = 48000, probe_len = 4096, max_lag = 24000;
    std::size_t lag = 0;
    double best = -1e300;
    for (std::size_t l = 0; l <= max_lag; ++l) {
        double c = 0.0;
        for (std::size_t i = 0; i < probe_len; ++i)
            c += double(out[0][probe + l + i]) * double(input[0][probe + i]);
        if (c > best) best = c, lag = l;
    }
    const std::size_t from = 24000, len = 72000;
    double diff = 0.0, sig = 0.0;
    bool exact = true;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = from; i < from + len; ++i) {
            const float o = out[c][i + lag];
            const float x = input[c][i];
            exact = exact && o == x;
            diff += (double(o) - x) * (double(o) - x);
            sig += double(x) * x;
        }
    const double level = exact ? -std::numeric_limits<double>::infinity() : db(std::sqrt(diff / sig));
    return {"bypass residual at 100 %/0 cents (dB re signal)", fmt_db(level), "", "-inf",
            "aligned by " + fmt_num(double(lag), "%.0f") + " frames" + (exact ? ", bit-exact" : "")};
}

// ---------------------------------------------------------------------------------------------
// Equaliser steps

constexpr double eq_hz = 250.0;
constexpr std::uint32_t eq_band = 1; // 250 Hz
// Two octaves above the tone: a gain that glides over 10 ms or more spreads the tone by well
// under 100 Hz, while a coefficient jump is broadband.
constexpr double eq_hp_hz = 1000.0;
constexpr int eq_order = 8;

std::vector<Row> eq_rows() {
    std::vector<Row> rows;
    struct Case {
        const char* what;
        bool drag;
    };
    for (const auto& [what, drag] :
         {Case{"EQ transient: 0->12 dB step (dB re settled output)", false},
          Case{"EQ transient: drag 0->12 dB, 0.5 dB per 16 ms (dB re settled output)", true}}) {
        Player p(false);
        p.load(make_audio({sine(eq_hz, 4.0, rate48, 0.25)}, 48000));
        p.push(cmd::SetEqEnabled{true});
        p.push(cmd::SetEqBand{eq_band, 0.0});
        p.push(cmd::Play{0.0});
        p.render(0.5, 1, 256);
        const std::size_t change = p.out[0].size();
        if (drag) {
            for (int step = 1; step <= 24; ++step) {
                p.push(cmd::SetEqBand{eq_band, 0.5 * step});
                p.render(0.016, 1, 256);
            }
        } else {
            p.push(cmd::SetEqBand{eq_band, 12.0});
        }
        p.render(0.5, 1, 256);
        const auto& out = p.out[0];
        const double settled = peak<float>(out, out.size() - 4800, out.size());
        const auto hp = highpass(out, eq_hp_hz, rate48, eq_order);
        const double floor = peak<double>(hp, 12000, change);
        const double level = peak<double>(hp, change, hp.size());
        rows.push_back({what, fmt_db(db(level / settled)), "", "<= -75",
                        "steady before: " + fmt_db(db(floor / settled))});
    }
    return rows;
}

// The pitch chain's stepped sweep: the commonest file rate, up to near its Nyquist frequency,
// spurs counted where they can be heard.
constexpr double sweep_rate = 44100.0;
constexpr double sweep_step_hz = 250.0, sweep_amp = 0.5;
constexpr int sweep_steps = 86; // 250 Hz .. 21.5 kHz
const std::size_t sweep_step_frames = static_cast<std::size_t>(0.4 * sweep_rate);

// ---------------------------------------------------------------------------------------------
// The Rubber Band library on its own, for reference: real-time mode and the R3 engine as in
// the adapter, but with the library's own pitch shifting.

using RB = RubberBand::RubberBandStretcher;
constexpr RB::Options library_options = RB::OptionProcessRealTime | RB::OptionEngineFiner |
                                        RB::OptionThreadingNever | RB::OptionPitchHighQuality;

// The library's start delay in ms of output at `speed` percent, at 48 kHz.
double library_start_delay_ms(double speed) {
    RB rb(48000, 1, library_options, 100.0 / speed, 1.0);
    return 1000.0 * double(rb.getStartDelay()) / rate48;
}

// All of `in` through the library at 100 % and `cents`, fed its preferred start pad first and
// with its start delay dropped, as its documentation asks.
std::vector<float> library_pitch_shift(std::span<const float> in, double cents) {
    RB rb(std::size_t(sweep_rate), 1, library_options, 1.0, std::pow(2.0, cents / 1200.0));
    constexpr std::size_t block = 1024;
    rb.setMaxProcessSize(block);
    std::vector<float> out;
    std::vector<float> got(block * 8);
    auto drain = [&] {
        while (rb.available() > 0) {
            const auto n = std::min<std::size_t>(std::size_t(rb.available()), got.size());
            float* ptr = got.data();
            rb.retrieve(&ptr, n);
            out.insert(out.end(), got.begin(), got.begin() + std::ptrdiff_t(n));
        }
    };
    std::vector<float> pad(rb.getPreferredStartPad(), 0.0f);
    for (std::size_t i = 0; i < pad.size(); i += block) {
        const float* ptr = pad.data() + i;
        rb.process(&ptr, std::min(block, pad.size() - i), false);
        drain();
    }
    for (std::size_t i = 0; i < in.size(); i += block) {
        const float* ptr = in.data() + i;
        rb.process(&ptr, std::min(block, in.size() - i), i + block >= in.size());
        drain();
    }
    const std::size_t delay = std::min(out.size(), rb.getStartDelay());
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(delay));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Start latency

std::vector<Row> start_rows() {
    std::vector<Row> rows;
    for (const double speed : {25.0, 50.0, 100.0, 300.0}) {
        Player p(true);
        p.load(make_audio({sine(440.0, 6.0, rate48, 0.5)}, 48000));
        p.push(cmd::SetSpeed{speed});
        p.push(cmd::Play{0.0});
        p.render(1.0);
        const std::size_t at = first_audible(p.out[0]);
        const std::string goal = speed == 100.0 ? "<= 50" : speed == 50.0 ? "<= 100" : "";
        rows.push_back({"start latency at " + fmt_num(speed, "%.0f") + " % (ms)",
                        at < p.out[0].size() ? fmt_num(1000.0 * double(at) / rate48) : "none in 1 s",
                        "library's start delay " + fmt_num(library_start_delay_ms(speed)), goal});
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Pitch chain


// The stepped sweep, phase-continuous, and a second of silence to let the output catch up.
std::vector<float> stepped_sweep() {
    std::vector<float> v(sweep_step_frames * sweep_steps + static_cast<std::size_t>(sweep_rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < sweep_step_frames * sweep_steps; ++i) {
        const double hz = sweep_step_hz * double(1 + i / sweep_step_frames);
        v[i] = static_cast<float>(sweep_amp * std::sin(phase));
        phase = std::fmod(phase + 2.0 * pi * hz / sweep_rate, 2.0 * pi);
    }
    return v;
}

struct WorstSpur {
    double db = -std::numeric_limits<double>::infinity();
    double input_hz = 0.0;
    double spur_hz = 0.0;
};

// Where the resampler's own product of an input tone lands, if anywhere: reading the library's
// output twice as fast folds a wanted tone above Nyquist back below it; reading it half as fast
// leaves an image of the input mirrored about the old Nyquist, halved.
std::optional<double> resampler_product(double input, double factor) {
    const double nyquist = sweep_rate / 2;
    if (factor > 1.0) {
        const double wanted = input * factor;
        if (wanted <= nyquist || wanted >= sweep_rate) return std::nullopt;
        return sweep_rate - wanted;
    }
    return (sweep_rate - input) * factor;
}

struct SweepFigures {
    WorstSpur any;     // largest peak farther than 300 Hz from the wanted tone
    WorstSpur product; // the level at the resampler product's own frequency
};

// The sweep's output shifted by `out`'s first audible frame, step by step.
SweepFigures sweep_spurs(std::span<const float> out, double cents) {
    const std::size_t delay = first_audible(out);
    const double factor = std::pow(2.0, cents / 1200.0);
    const std::size_t n = 4096, guard = static_cast<std::size_t>(0.040 * sweep_rate);
    SweepFigures worst;
    for (int k = 0; k < sweep_steps; ++k) {
        const std::size_t end = delay + std::size_t(k + 1) * sweep_step_frames - guard;
        if (end > out.size()) break;
        const double input = sweep_step_hz * (k + 1);
        const double wanted = input * factor;
        const auto s = spectrum(out, end - n, n, sweep_rate);
        const Peak spur = largest_peak(s, [&](double f) { return std::abs(f - wanted) < 300.0; });
        if (db(spur.amplitude / sweep_amp) > worst.any.db)
            worst.any = {db(spur.amplitude / sweep_amp), input, spur.hz};
        if (const auto at = resampler_product(input, factor)) {
            const double level = db(tone_amplitude(out, end - n, n, *at, sweep_rate) / sweep_amp);
            if (level > worst.product.db) worst.product = {level, input, *at};
        }
    }
    return worst;
}

std::string where(const WorstSpur& w) {
    return "input " + fmt_num(w.input_hz / 1000, "%.2f") + " kHz, at " +
           fmt_num(w.spur_hz / 1000, "%.2f") + " kHz";
}

// The same sweep through the offline `rubberband` tool (R3 engine, its own pitch shift), read
// back through our decoder; its output starts with the input, so no delay to drop.
std::optional<std::vector<float>> offline_tool_pitch_shift(std::span<const float> in,
                                                           double cents) {
    const auto dir = std::filesystem::temp_directory_path() / "pel-fidelity-rubberband";
    std::filesystem::create_directories(dir);
    const auto src = dir / "in.wav";
    const auto dst = dir / "out.wav";
    write_float_wav(src, std::vector<float>(in.begin(), in.end()),
                    static_cast<std::uint32_t>(sweep_rate));
    std::filesystem::remove(dst);
    const std::string cmd = "rubberband -q -3 --pitch " + fmt_num(cents / 100.0, "%.0f") + " '" +
                            src.string() + "' '" + dst.string() + "' >/dev/null 2>&1";
    std::optional<std::vector<float>> shifted;
    if (std::system(cmd.c_str()) == 0) {
        auto decoded = decode_path(dst);
        if (decoded && !decoded->channels.empty()) shifted = std::move(decoded->channels[0]);
    }
    std::filesystem::remove_all(dir);
    return shifted;
}

std::vector<Row> pitch_rows(bool references) {
    std::vector<Row> rows;
    const auto audio = make_audio({stepped_sweep()}, std::uint32_t(sweep_rate));
    const bool tool = references && on_path("rubberband");
    for (const double cents : {1200.0, -1200.0}) {
        Player p(true);
        p.load(audio);
        p.push(cmd::SetPitchCents{cents});
        p.push(cmd::Play{0.0});
        p.render(audio->duration_seconds());
        const SweepFigures ours = sweep_spurs(p.out[0], cents);
        const SweepFigures library =
            sweep_spurs(library_pitch_shift(audio->channels[0], cents), cents);
        std::optional<SweepFigures> offline;
        if (tool) {
            if (const auto shifted = offline_tool_pitch_shift(audio->channels[0], cents))
                offline = sweep_spurs(*shifted, cents);
        }
        const std::string name = "pitch chain " + std::string(cents > 0 ? "+" : "-") + "12 semitones: ";
        auto reference = [&](WorstSpur SweepFigures::*figure) {
            const WorstSpur& w = library.*figure;
            std::string cell = "Rubber Band alone " + fmt_db(w.db) + " (" + where(w) + ")";
            if (offline) {
                const WorstSpur& o = (*offline).*figure;
                cell += "; rubberband tool " + fmt_db(o.db) + " (" + where(o) + ")";
            }
            return cell;
        };
        rows.push_back({name + "worst spurious (dB re wanted)", fmt_db(ours.any.db),
                        reference(&SweepFigures::any), "<= -80", where(ours.any)});
        rows.push_back({name + std::string(cents > 0 ? "worst alias" : "worst image") +
                            " (dB re wanted)",
                        fmt_db(ours.product.db), reference(&SweepFigures::product), "<= -80",
                        where(ours.product)});
    }
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    bool references = true;
    std::vector<std::string> only;
    const std::array<std::pair<const char*, std::function<std::vector<Row>()>>, 6> parts{{
        {"seams", seam_rows},
        {"rate", [&] { return converter_rows(references); }},
        {"bypass", [] { return std::vector<Row>{bypass_row()}; }},
        {"eq", eq_rows},
        {"start", start_rows},
        {"pitch", [&] { return pitch_rows(references); }},
    }};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool known = std::any_of(parts.begin(), parts.end(),
                                       [&](const auto& p) { return arg == p.first; });
        if (arg == "--no-reference") {
            references = false;
        } else if (known) {
            only.push_back(arg);
        } else {
            std::fprintf(stderr, "usage: %s [--no-reference] [seams|rate|bypass|eq|start|pitch]...\n",
                         argv[0]);
            return 2;
        }
    }

    std::vector<Row> rows;
    for (const auto& [name, part] : parts) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        auto more = part();
        rows.insert(rows.end(), more.begin(), more.end());
    }

    std::printf("| measurement | Pellorin | reference | goal | note |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto& r : rows)
        std::printf("| %s | %s | %s | %s | %s |\n", r.what.c_str(), r.ours.c_str(),
                    r.reference.c_str(), r.goal.c_str(), r.note.c_str());
    return 0;
}
