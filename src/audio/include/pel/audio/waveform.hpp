#pragma once
// Waveform overview: one loudness value per slice of time.

#include <cstddef>
#include <pel/audio/decode.hpp>
#include <vector>

namespace pel::waveform {

/// Mean absolute amplitude of the mono mix-down per bucket of frames/`buckets` consecutive
/// frames (integer division; every frame its own bucket when there are fewer frames than
/// buckets; a shorter last bucket when the division leaves a rest), scaled so the largest
/// value is exactly 1 unless all are 0. Empty without channels, frames or buckets.
/// Pure; runs on the file-load worker. [worker thread]
std::vector<float> generate(const DecodedAudio& audio, std::size_t buckets);

} // namespace pel::waveform
