#pragma once
// The tempo of a whole decoded file. aubio's beat tracker gives a rough period and says how
// sure it is; the periodicity of aubio's onset strength (spectral flux) over the whole file
// then pins the period down far finer than the tracker's grid of whole hops. A file without a
// steady beat (a held tone, noise) gives no tempo rather than a guess.
// All functions: [worker thread]; nothing is shared.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <vector>

#include <pel/audio/decode.hpp>

namespace pel::tempo {

/// What the analysis found, with the measures the decision is made from.
struct Analysis {
    /// aubio's beat-tracking confidence, the median over the file after a short warm-up.
    double confidence = 0.0;
    /// Correlation of the onset strength with itself one beat later: near 1 for a steady
    /// beat, near 0 for noise.
    double regularity = 0.0;
    /// Beats per minute; nothing without a steady beat.
    std::optional<double> bpm;
};

/// Analyses the mono mix-down of `audio`. Stops early, with no tempo, once `stop`
/// is requested.
Analysis analyse(const DecodedAudio& audio, std::stop_token stop = {});

/// The tempo in beats per minute, or nothing when the file has no steady beat.
inline std::optional<double> estimate(const DecodedAudio& audio, std::stop_token stop = {}) {
    return analyse(audio, std::move(stop)).bpm;
}

} // namespace pel::tempo
