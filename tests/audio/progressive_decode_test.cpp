#include "audio_fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pel/audio/decode.hpp>
#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/waveform.hpp>
#include <pel/sidecar/convert.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

// A namespace of its own: the folder's test files may be compiled as one.
namespace pel::progressive_decode_test {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::size_t buckets = 2000;

struct ProgressiveFormat {
    const char* label;
    const char* file_name;
    std::vector<std::string> codec_args;
    std::uint32_t rate;
};

std::ostream& operator<<(std::ostream& os, const ProgressiveFormat& f) {
    return os << f.label;
}

// Reads frames [first, first + frames) through `d` and checks them against the whole decode.
void expect_read_matches(ProgressiveDecode& d, const DecodedAudio& whole, std::size_t first,
                         std::size_t frames) {
    SCOPED_TRACE(::testing::Message() << "frames " << first << " + " << frames);
    std::vector<std::vector<float>> got(d.channels(), std::vector<float>(frames, -9.0f));
    std::vector<float*> out;
    for (auto& c : got)
        out.push_back(c.data());
    auto n = d.read(first, frames, out);
    ASSERT_TRUE(n.ok()) << n.error().message();
    ASSERT_EQ(*n, std::min(frames, whole.frames() - std::min(first, whole.frames())));
    for (std::size_t c = 0; c < whole.channels.size(); ++c)
        for (std::size_t i = 0; i < *n; ++i)
            ASSERT_EQ(got[c][i], whole.channels[c][first + i]) << "channel " << c << " frame " << i;
}

class ProgressiveFormats : public ::testing::TestWithParam<ProgressiveFormat> {};

// A region near the end is served before the decode has begun, the decode then produces the
// whole file exactly, as a WAV any reader takes, with the very overview the whole decode gives,
// and the temporary file goes with the object.
TEST_P(ProgressiveFormats, DecodesTheWholeFileExactlyAndServesRegionsBeforeAndAfter) {
    const ProgressiveFormat& f = GetParam();
    const testing::LongNoise& lf = testing::long_noise(f.file_name, f.codec_args, f.rate);
    ASSERT_GT(lf.whole.frames(), 0u);
    const std::size_t total = lf.whole.frames();
    const std::size_t near_end = total - 3 * ProgressiveDecode::block_frames / 2;
    TempDir folder;
    fs::path temp;
    {
        auto opened = ProgressiveDecode::open(lf.path, folder.path(), buckets);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ProgressiveDecode& d = **opened;
        temp = d.temp_path();
        EXPECT_EQ(temp.parent_path(), folder.path());
        EXPECT_TRUE(fs::exists(temp));
        EXPECT_EQ(d.channels(), lf.whole.channels.size());
        EXPECT_EQ(d.sample_rate(), lf.whole.sample_rate);

        ASSERT_EQ(d.frames_decoded(), 0u);
        expect_read_matches(d, lf.whole, near_end, 20000); // crosses a block boundary

        d.start();
        d.wait();
        ASSERT_EQ(d.state(), ProgressiveDecode::State::Done) << d.error()->message();
        EXPECT_EQ(d.frames_decoded(), total);

        expect_read_matches(d, lf.whole, 0, 5000);
        expect_read_matches(d, lf.whole, ProgressiveDecode::block_frames - 1000, 3000);
        expect_read_matches(d, lf.whole, near_end, 20000);
        expect_read_matches(d, lf.whole, total - 300, 4096); // runs past the end
        expect_read_matches(d, lf.whole, total, 10);

        const ProgressiveDecode::Peaks peaks = d.peaks();
        EXPECT_TRUE(peaks.complete);
        EXPECT_EQ(peaks.values, waveform::generate(lf.whole, buckets));
        EXPECT_EQ(peaks.expected, peaks.values.size());

        // The temporary file is a float WAV of the same frames.
        const DecodeResult back = decode_path(temp);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(back->sample_rate, lf.whole.sample_rate);
        EXPECT_EQ(back->channels, lf.whole.channels);
    }
    EXPECT_FALSE(fs::exists(temp));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ProgressiveFormats,
    ::testing::Values(
        ProgressiveFormat{"wav", "noise.wav", {"-c:a", "pcm_s16le"}, 44100},
        ProgressiveFormat{"flac", "noise.flac", {"-c:a", "flac"}, 44100},
        ProgressiveFormat{"mp3", "noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100},
        // No header with the length: the declared one is a guess from the bit rate, so the
        // overview's buckets are only known at the end.
        ProgressiveFormat{"mp3_without_length",
                          "bare.mp3",
                          {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"},
                          44100},
        ProgressiveFormat{
            "m4a_aac", "noise.m4a", {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"}, 44100},
        ProgressiveFormat{"ogg_vorbis", "noise.ogg", {"-c:a", "libvorbis"}, 44100}),
    [](const auto& info) { return std::string(info.param.label); });

// The finished overview is the whole decode's however the bucket size guessed from the
// declared length turns out: right, too large by one (this MP3 declares 883584 frames and
// decodes to 882000, so 441500 buckets would be 2 frames each by the header and 1 by the
// decode), or unknown because there are more buckets than declared frames.
TEST(ProgressiveDecode, FinishedOverviewIsTheWholeDecodesWhateverTheDeclaredLength) {
    const testing::LongNoise& lf =
        testing::long_noise("noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100);
    ASSERT_GT(lf.whole.frames(), 0u);
    for (std::size_t count : {std::size_t{2000}, std::size_t{441500}, std::size_t{1000000}}) {
        SCOPED_TRACE(count);
        TempDir folder;
        auto opened = ProgressiveDecode::open(lf.path, folder.path(), count);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ProgressiveDecode& d = **opened;
        d.start();
        d.wait();
        ASSERT_EQ(d.state(), ProgressiveDecode::State::Done);
        const ProgressiveDecode::Peaks p = d.peaks();
        EXPECT_TRUE(p.complete);
        EXPECT_EQ(p.values, waveform::generate(lf.whole, count));
    }
}

// While the decode runs the overview only grows, each snapshot scaled to its own loudest value,
// and what has been published is readable from the file at every moment.
TEST(ProgressiveDecode, OverviewAndProgressGrowWhileDecoding) {
    const testing::LongNoise& lf =
        testing::long_noise("noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100);
    ASSERT_GT(lf.whole.frames(), 0u);
    TempDir folder;
    auto opened = ProgressiveDecode::open(lf.path, folder.path(), buckets);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ProgressiveDecode& d = **opened;
    d.start();
    std::size_t last_frames = 0;
    std::size_t last_values = 0;
    while (d.state() == ProgressiveDecode::State::Running) {
        const std::size_t have = d.frames_decoded();
        const ProgressiveDecode::Peaks p = d.peaks();
        ASSERT_GE(have, last_frames);
        ASSERT_GE(p.values.size(), last_values);
        ASSERT_LE(p.values.size(), p.expected);
        if (!p.values.empty() && !p.complete)
            EXPECT_EQ(*std::max_element(p.values.begin(), p.values.end()), 1.0f);
        if (have > 0)
            expect_read_matches(d, lf.whole, have - std::min<std::size_t>(have, 1000), 1000);
        last_frames = have;
        last_values = p.values.size();
    }
    d.wait();
    EXPECT_EQ(d.state(), ProgressiveDecode::State::Done);
    EXPECT_EQ(d.peaks().values, waveform::generate(lf.whole, buckets));
}

// Cancelled before it begins, the decode stops having written nothing; reads still work and the
// file still goes.
TEST(ProgressiveDecode, CancelledDecodeStopsAndStillServesReads) {
    const testing::LongNoise& lf = testing::long_noise("noise.flac", {"-c:a", "flac"}, 44100);
    ASSERT_GT(lf.whole.frames(), 0u);
    TempDir folder;
    fs::path temp;
    {
        auto opened = ProgressiveDecode::open(lf.path, folder.path(), buckets);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        ProgressiveDecode& d = **opened;
        temp = d.temp_path();
        d.cancel();
        d.start();
        d.wait();
        EXPECT_EQ(d.state(), ProgressiveDecode::State::Cancelled);
        EXPECT_EQ(d.frames_decoded(), 0u);
        EXPECT_FALSE(d.peaks().complete);
        expect_read_matches(d, lf.whole, lf.whole.frames() / 2, 2000);
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Dropped in the middle of its work, the decode stops and takes its file along, wherever it was.
TEST(ProgressiveDecode, DroppedWhileDecodingRemovesItsFile) {
    const testing::LongNoise& lf =
        testing::long_noise("noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100);
    TempDir folder;
    for (int round = 0; round < 3; ++round) {
        auto opened = ProgressiveDecode::open(lf.path, folder.path(), buckets);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        (*opened)->start();
        while (round > 0 &&
               (*opened)->frames_decoded() <
                   static_cast<std::size_t>(round) * ProgressiveDecode::block_frames &&
               (*opened)->state() == ProgressiveDecode::State::Running) {
        }
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Opening fails with the decoder's texts for a bad source and names the temporary file's
// trouble when the folder cannot take it.
TEST(ProgressiveDecode, OpenFailuresCarryTheirTexts) {
    const testing::LongNoise& lf = testing::long_noise("noise.flac", {"-c:a", "flac"}, 44100);
    TempDir folder;
    testing::write_bytes(folder / "text.mp3", "only words here, nothing to hear\n");
    struct Case {
        const char* label;
        fs::path source;
        fs::path folder;
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing source", folder / "missing.flac", folder.path(),
         "failed to open audio file: No such file or directory"},
        {"not audio", folder / "text.mp3", folder.path(),
         "unsupported or unrecognized audio format"},
        {"missing folder", lf.path, folder / "gone",
         "decode failed: temporary file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto opened = ProgressiveDecode::open(c.source, c.folder, buckets);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), c.message);
    }
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(decoded_temp_prefix))
            << "left behind: " << entry.path();
}

// A temporary file a crash left behind is one the start-up sweep of the temporary folder removes
// once it is old enough.
TEST(ProgressiveDecode, LeftoverFileIsRemovedByTheStartUpSweep) {
    const testing::LongNoise& lf = testing::long_noise("noise.flac", {"-c:a", "flac"}, 44100);
    TempDir folder;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    auto opened = ProgressiveDecode::open(lf.path, folder.path(), buckets);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    const fs::path temp = (*opened)->temp_path();
    // Two hours old, as after a crash long ago.
    const struct timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    convert::sweep_orphaned_temp_wavs();
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_FALSE(fs::exists(temp));
}

} // namespace
} // namespace pel::progressive_decode_test
