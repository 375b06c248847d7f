#include "audio_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <pel/audio/decode.hpp>
#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/range_decode.hpp>
#include <string>
#include <vector>

// A namespace of its own: the folder's test files may be compiled as one.
namespace pel::range_decode_test {
namespace {

namespace fs = std::filesystem;

struct RangeFormat {
    const char* label;
    const char* file_name;
    std::vector<std::string> codec_args;
    std::uint32_t rate;
    float tolerance; // largest difference allowed from the whole-file decode; 0 is bit-exact
};

std::ostream& operator<<(std::ostream& os, const RangeFormat& f) {
    return os << f.label;
}

const testing::LongNoise& long_file(const RangeFormat& f) {
    return testing::long_noise(f.file_name, f.codec_args, f.rate);
}

// The largest difference between `got` and the whole decode's frames [first, first + n).
float worst_difference(const DecodedAudio& whole, const DecodedAudio& got, std::size_t first) {
    float worst = 0.0f;
    for (std::size_t c = 0; c < whole.channels.size(); ++c)
        for (std::size_t i = 0; i < got.channels[c].size(); ++i)
            worst = std::max(worst, std::fabs(got.channels[c][i] - whole.channels[c][first + i]));
    return worst;
}

struct Position {
    const char* label;
    std::size_t first; // resolved against the file's length by `resolve`
    bool from_end;
};

// Where reads start: the first frame, a boundary of the progressive decoder's 64 Ki-frame
// blocks, the middle, near the end, and a read running past the last frame.
const std::vector<Position> positions{
    {"start", 0, false},
    {"block boundary", 3 * ProgressiveDecode::block_frames, false},
    {"just before a block boundary", 5 * ProgressiveDecode::block_frames - 17, false},
    {"mid-file", 0, false}, // replaced by the middle
    {"near the end", 3 * 44100 / 2, true},
    {"last frames", 300, true},
};

std::size_t resolve(const Position& p, std::size_t total) {
    if (std::string_view(p.label) == "mid-file") return total / 2 + 777;
    return p.from_end ? total - p.first : p.first;
}

constexpr std::size_t read_frames = 4096;

class RangeDecodeFormats : public ::testing::TestWithParam<RangeFormat> {};

// Each read on a fresh decoder must give exactly the whole decode's frames, and as many as the
// file still holds past the start.
TEST_P(RangeDecodeFormats, MatchesTheWholeDecodeAtEveryPosition) {
    const RangeFormat& f = GetParam();
    const testing::LongNoise& lf = long_file(f);
    ASSERT_GT(lf.whole.frames(), 0u);
    const std::size_t total = lf.whole.frames();
    for (const Position& p : positions) {
        SCOPED_TRACE(p.label);
        const std::size_t first = resolve(p, total);
        const DecodeResult got = decode_range(lf.path, first, read_frames);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got->sample_rate, lf.whole.sample_rate);
        ASSERT_EQ(got->channels.size(), lf.whole.channels.size());
        EXPECT_EQ(got->frames(), std::min(read_frames, total - first));
        EXPECT_LE(worst_difference(lf.whole, *got, first), f.tolerance);
    }
}

// One decoder serving reads in the order a player asks for them: a region near the end first,
// then back to the start, contiguous blocks, a short hop forward and a step back.
TEST_P(RangeDecodeFormats, OneDecoderServesJumpsAndContinuations) {
    const RangeFormat& f = GetParam();
    const testing::LongNoise& lf = long_file(f);
    ASSERT_GT(lf.whole.frames(), 0u);
    const std::size_t total = lf.whole.frames();
    auto opened = RangeDecoder::open(lf.path);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    RangeDecoder& d = **opened;
    EXPECT_EQ(d.channels(), lf.whole.channels.size());

    const std::size_t near_end = total - 2 * 44100;
    const std::vector<std::size_t> starts{
        near_end,
        near_end + read_frames, // continues where the last read ended
        0,
        read_frames, // back to the start, then on
        total / 3,
        total / 3 + read_frames + 1000, // a short hop forward
        total / 3 + 500,                // a step back inside what was just read
        total - 100,
        total, // the end, then nothing past it
    };
    DecodedAudio got;
    got.channels.assign(d.channels(), std::vector<float>(read_frames));
    std::vector<float*> out;
    for (auto& c : got.channels)
        out.push_back(c.data());
    for (std::size_t first : starts) {
        SCOPED_TRACE(first);
        auto n = d.read(first, read_frames, out);
        ASSERT_TRUE(n.ok()) << n.error().message();
        ASSERT_EQ(*n, std::min(read_frames, total - first));
        DecodedAudio part;
        for (auto& c : got.channels)
            part.channels.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(*n));
        EXPECT_LE(worst_difference(lf.whole, part, first), f.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RangeDecodeFormats,
    ::testing::Values(
        RangeFormat{"wav", "noise.wav", {"-c:a", "pcm_s16le"}, 44100, 0.0f},
        RangeFormat{"flac", "noise.flac", {"-c:a", "flac"}, 44100, 0.0f},
        RangeFormat{"mp3", "noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 0.0f},
        RangeFormat{
            "m4a_aac", "noise.m4a", {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"}, 44100, 0.0f},
        // Noise substitution draws from a generator that runs through the whole file, so
        // those bands differ after a seek; the rest stays exact. Largest difference seen on
        // this fixture: 0.067 (pink noise at amplitude 0.4).
        RangeFormat{
            "m4a_aac_noise_substitution", "pns.m4a", {"-c:a", "aac", "-b:a", "128k"}, 44100, 0.1f},
        RangeFormat{"ogg_vorbis", "noise.ogg", {"-c:a", "libvorbis"}, 44100, 0.0f},
        RangeFormat{"opus", "noise.opus", {"-c:a", "libopus"}, 48000, 0.0f}),
    [](const auto& info) { return std::string(info.param.label); });

// Failures are the whole decoder's, with its texts.
TEST(RangeDecode, FailsAsTheWholeDecodeDoes) {
    testing::TempDir dir;
    const auto missing = RangeDecoder::open(dir / "missing.mp3");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), decode_path(dir / "missing.mp3").error().message());
    testing::write_bytes(dir / "text.mp3", "not audio at all, only words\n");
    const auto text = decode_range(dir / "text.mp3", 0, 10);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "unsupported or unrecognized audio format");
}

} // namespace
} // namespace pel::range_decode_test
