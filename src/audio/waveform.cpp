#include <cmath>
#include <pel/audio/waveform.hpp>

namespace pel::waveform {

namespace {

// Sums |mono| over frames [from, to). Sequential float sums, channel by channel in file
// order, so the result does not depend on how the loop is split.
template <std::size_t Fixed>
float bucket_sum(const std::vector<std::vector<float>>& ch, std::size_t from, std::size_t to,
                 float inv_channels) {
    float sum = 0.0f;
    if constexpr (Fixed == 1) {
        const float* a = ch[0].data();
        for (std::size_t i = from; i < to; ++i)
            sum += std::fabs(a[i] * inv_channels);
    } else if constexpr (Fixed == 2) {
        const float* a = ch[0].data();
        const float* b = ch[1].data();
        for (std::size_t i = from; i < to; ++i)
            sum += std::fabs((a[i] + b[i]) * inv_channels);
    } else {
        for (std::size_t i = from; i < to; ++i) {
            float mono = 0.0f;
            for (const auto& c : ch)
                mono += c[i];
            sum += std::fabs(mono * inv_channels);
        }
    }
    return sum;
}

template <std::size_t Fixed>
void walk(const DecodedAudio& audio, std::size_t per_bucket, std::vector<float>& out) {
    const std::size_t frames = audio.frames();
    const float inv_channels = 1.0f / static_cast<float>(audio.channels.size());
    const std::size_t step = per_bucket == 0 ? 1 : per_bucket;
    for (std::size_t from = 0; from < frames; from += step) {
        const std::size_t to = std::min(frames, from + step);
        out.push_back(bucket_sum<Fixed>(audio.channels, from, to, inv_channels) /
                      static_cast<float>(to - from));
    }
}

} // namespace

std::vector<float> generate(const DecodedAudio& audio, std::size_t buckets) {
    std::vector<float> out;
    if (audio.channels.empty() || buckets == 0 || audio.channels.front().empty()) return out;
    const std::size_t frames = audio.frames();
    // Channels shorter than the first would be read past their end; such audio never comes
    // from the decoder, but the rule here is not to trust it.
    for (const auto& c : audio.channels)
        if (c.size() < frames) return out;

    const std::size_t per_bucket = frames / buckets;
    out.reserve(per_bucket == 0 ? frames : frames / per_bucket + 1);
    switch (audio.channels.size()) {
    case 1:
        walk<1>(audio, per_bucket, out);
        break;
    case 2:
        walk<2>(audio, per_bucket, out);
        break;
    default:
        walk<0>(audio, per_bucket, out);
        break;
    }

    float largest = 0.0f;
    for (float v : out)
        if (v > largest) largest = v; // NaN compares false and is skipped
    // Divide rather than multiply by the reciprocal: x * (1/x) is not always 1 in floats.
    if (largest > 0.0f)
        for (float& v : out)
            v /= largest;
    return out;
}

} // namespace pel::waveform
