// [SECTION] tracking  [SECTION] refining the period
#include <pel/audio/tempo.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include <aubio/aubio.h>

namespace pel::tempo {

namespace {

// aubio's confidence sits near 0.1 to 0.15 on noise and held tones and above 1 on a beat.
constexpr double min_confidence = 0.5;
// How much the onset strength one period later looks like itself: high for a beat, near
// zero for noise.
constexpr double min_regularity = 0.3;
// Outside this range a tempo is more likely heard at twice or half the rate.
constexpr double slowest_bpm = 70.0;
constexpr double fastest_bpm = 200.0;
// The tracker needs a few seconds before its confidence means anything.
constexpr double warm_up_seconds = 5.0;

struct TempoDeleter {
    void operator()(aubio_tempo_t* t) const { del_aubio_tempo(t); }
};
struct PvocDeleter {
    void operator()(aubio_pvoc_t* p) const { del_aubio_pvoc(p); }
};
struct SpecdescDeleter {
    void operator()(aubio_specdesc_t* s) const { del_aubio_specdesc(s); }
};
struct VecDeleter {
    void operator()(fvec_t* v) const { del_fvec(v); }
};
struct CvecDeleter {
    void operator()(cvec_t* v) const { del_cvec(v); }
};

// Hops of about 11.6 ms whatever the rate: the tracker's period search is tuned for that.
uint_t window_for(std::uint32_t rate) {
    uint_t win = 1024;
    while (win * 44100ull < 1024ull * rate)
        win *= 2;
    return win;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// [SECTION] tracking ------------------------------------------------------------------------

struct Tracked {
    std::vector<double> strength;    ///< onset strength (spectral flux), one per hop
    std::vector<double> periods;     ///< the tracker's beat period in hops, sampled
    std::vector<double> confidences; ///< sampled after the warm-up
    double hop_seconds = 0.0;
    bool stopped = false;
};

Tracked track(const DecodedAudio& audio, const std::stop_token& stop) {
    Tracked out;
    const std::size_t frames = audio.frames();
    const uint_t win = window_for(audio.sample_rate);
    const uint_t hop = win / 2;
    std::unique_ptr<aubio_tempo_t, TempoDeleter> tracker(
        new_aubio_tempo("default", win, hop, audio.sample_rate));
    std::unique_ptr<aubio_pvoc_t, PvocDeleter> pvoc(new_aubio_pvoc(win, hop));
    std::unique_ptr<aubio_specdesc_t, SpecdescDeleter> flux(new_aubio_specdesc("specflux", win));
    std::unique_ptr<cvec_t, CvecDeleter> grain(new_cvec(win));
    std::unique_ptr<fvec_t, VecDeleter> in(new_fvec(hop));
    std::unique_ptr<fvec_t, VecDeleter> beat(new_fvec(1));
    std::unique_ptr<fvec_t, VecDeleter> odf(new_fvec(1));
    if (!tracker || !pvoc || !flux || !grain || !in || !beat || !odf) return out;

    const double rate = audio.sample_rate;
    out.hop_seconds = hop / rate;
    const double warm_up = std::min(warm_up_seconds, static_cast<double>(frames) / rate / 2);
    const auto sample_every = static_cast<std::size_t>(rate); // once a second
    const auto channels = static_cast<float>(audio.channels.size());
    out.strength.reserve(frames / hop + 1);
    std::size_t next_sample = 0;
    for (std::size_t start = 0; start < frames; start += hop) {
        if (stop.stop_requested()) {
            out.stopped = true;
            return out;
        }
        for (uint_t i = 0; i < hop; ++i) {
            float sum = 0.0f;
            if (start + i < frames)
                for (const auto& ch : audio.channels)
                    sum += ch[start + i];
            in->data[i] = sum / channels;
        }
        aubio_tempo_do(tracker.get(), in.get(), beat.get());
        aubio_pvoc_do(pvoc.get(), in.get(), grain.get());
        aubio_specdesc_do(flux.get(), grain.get(), odf.get());
        out.strength.push_back(odf->data[0]);
        if (start >= next_sample) {
            next_sample += sample_every;
            if (static_cast<double>(start) / rate < warm_up) continue;
            const double bpm = aubio_tempo_get_bpm(tracker.get());
            if (bpm > 0.0) out.periods.push_back(60.0 / bpm / out.hop_seconds);
            out.confidences.push_back(aubio_tempo_get_confidence(tracker.get()));
        }
    }
    return out;
}

// [SECTION] refining the period ---------------------------------------------------------------

// Correlation of the (mean-free) strength with itself `lag` hops later, lag fractional.
double correlation(const std::vector<double>& x, double lag) {
    const auto whole = static_cast<std::size_t>(lag);
    const double frac = lag - static_cast<double>(whole);
    if (whole + 1 >= x.size()) return 0.0;
    double sum = 0.0;
    const std::size_t n = x.size() - whole - 1;
    for (std::size_t i = 0; i < n; ++i)
        sum += x[i] * ((1.0 - frac) * x[i + whole] + frac * x[i + whole + 1]);
    return sum / static_cast<double>(n);
}

// The lag between `lo` and `hi` where the correlation peaks, between hops by a parabola
// through the peak and its neighbours.
double peak_lag(const std::vector<double>& x, double lo, double hi) {
    const auto first = static_cast<std::size_t>(std::max(1.0, std::floor(lo)));
    const auto last = static_cast<std::size_t>(std::ceil(hi));
    std::size_t best = first;
    double best_r = -1e300;
    for (std::size_t l = first; l <= last; ++l) {
        const double r = correlation(x, static_cast<double>(l));
        if (r > best_r) {
            best_r = r;
            best = l;
        }
    }
    const double left = correlation(x, static_cast<double>(best - 1));
    const double right = correlation(x, static_cast<double>(best + 1));
    const double curve = left - 2.0 * best_r + right;
    if (curve >= 0.0) return static_cast<double>(best);
    return static_cast<double>(best) + 0.5 * (left - right) / curve;
}

// The peak m periods away pins the period m times finer; each step's period is exact enough
// to find the next step's peak without straying to a neighbouring beat.
double refine(const std::vector<double>& x, double period, const std::stop_token& stop) {
    for (double m = 1.0; m * period <= static_cast<double>(x.size()) / 2; m *= 2.0) {
        if (stop.stop_requested()) return period;
        period = peak_lag(x, m * period - 0.3 * period, m * period + 0.3 * period) / m;
    }
    return period;
}

} // namespace

Analysis analyse(const DecodedAudio& audio, std::stop_token stop) {
    Analysis out;
    if (audio.sample_rate == 0 || audio.frames() == 0 || audio.channels.empty()) return out;
    Tracked tracked = track(audio, stop);
    if (tracked.stopped) return out;
    out.confidence = median(tracked.confidences);
    // The tracker's period is a whole number of hops, up to 2 % off; it only sets the scale
    // that the strength's own periodicity then pins down.
    double period = median(tracked.periods);
    std::vector<double>& x = tracked.strength;
    if (!(period > 0.0) || x.size() < 4 * period) return out;

    double mean = 0.0;
    for (const double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    for (double& v : x)
        v -= mean;
    const double energy = correlation(x, 0.0);
    if (!(energy > 0.0)) return out;

    // The tracker sometimes settles on half or twice the tempo a listener taps. Beats slower
    // than `slowest` or faster than `fastest` are taken at twice or half the rate when the
    // strength repeats there too.
    const double hops_per_minute = 60.0 / tracked.hop_seconds;
    period = refine(x, period, stop);
    if (hops_per_minute / period < slowest_bpm &&
        correlation(x, period / 2) / energy >= min_regularity)
        period = refine(x, period / 2, stop);
    else if (hops_per_minute / period > fastest_bpm &&
             correlation(x, period * 2) / energy >= min_regularity)
        period = refine(x, period * 2, stop);
    if (stop.stop_requested()) return Analysis{};
    out.regularity = correlation(x, period) / energy;
    if (out.confidence < min_confidence || out.regularity < min_regularity) return out;
    out.bpm = 60.0 / (period * tracked.hop_seconds);
    return out;
}

} // namespace pel::tempo
