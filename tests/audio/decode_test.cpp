/*
 * Tests decode_path and decode_source on ffmpeg-made fixtures. A parameterised suite renders one
 * sine per channel in each container and sample layout, decodes it, and checks channel count,
 * rate, and length within a codec-frame slack. It also checks each channel's frequency, which
 * exposes swapped channels, and its peak. Other tests pin exact error texts and the
 * converter_may_help flag, decoding of cut and scribbled MP3s, MP3 streams whose channel count
 * changes midway, and decoding from in-memory streams with or without a format hint, including an
 * M4A whose index follows its data.
 */
#include "audio_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <pel/audio/decode.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace pel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ToneFile;

// ffmpeg's sine source plays at amplitude 1/8.
constexpr float tone_peak = 0.125f;

struct FormatCase {
    const char* label;
    const char* file_name;
    std::vector<std::string> codec_args;
    std::vector<double> channel_hz;
    std::uint32_t rate;
    std::size_t frame_slack; // one codec frame for lossy codecs, 0 where the length is exact
};

// Lets gtest print a case by its label in failure messages.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
    return os << c.label;
}

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

// Every supported container and sample layout must come back with the file's channel count,
// rate, length and channel order, at the right level.
TEST_P(DecodeFormats, DecodesChannelsRateLengthAndContent) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / c.file_name;
    ToneFile spec;
    spec.channel_hz = c.channel_hz;
    spec.sample_rate = c.rate;
    spec.seconds = 1.0;
    spec.codec_args = c.codec_args;
    ASSERT_TRUE(testing::make_tone_file(file, spec)); // "-f" names the format where the name can't

    const DecodeResult r = decode_path(file);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const DecodedAudio& a = r.value();
    ASSERT_EQ(a.channels.size(), c.channel_hz.size());
    EXPECT_EQ(a.sample_rate, c.rate);
    const auto expected = static_cast<double>(c.rate);
    // A 1 s file should have rate frames; mp3's slack of 1152 accepts 44100 ± 1152.
    EXPECT_NEAR(static_cast<double>(a.frames()), expected, static_cast<double>(c.frame_slack));
    // The slack in seconds is frame_slack/rate plus rounding: 2048/44100 ≈ 0.046 s for adpcm.
    EXPECT_NEAR(a.duration_seconds(), 1.0, static_cast<double>(c.frame_slack) / expected + 1e-9);
    for (std::size_t ch = 0; ch < a.channels.size(); ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(a.channels[ch].size(), a.frames());
        // Leave out codec warm-up at both ends.
        const std::span<const float> mid(a.channels[ch].data() + 2048, a.frames() - 4096);
        // Within 0.5% of the channel's own tone: 440 Hz allows ±2.2 Hz, so a swapped channel fails
        // here.
        EXPECT_NEAR(testing::estimate_frequency(mid, expected), c.channel_hz[ch],
                    c.channel_hz[ch] * 0.005);
        float peak = 0.0f;
        for (float v : mid)
            peak = std::max(peak, std::fabs(v));
        // The peak must stay near 0.125, which catches samples read at the wrong scale for their
        // format.
        EXPECT_NEAR(peak, tone_peak, 0.015f);
    }
}

const std::vector<double> stereo{440.0, 660.0};
// Six distinct tones, one per channel of a 5.1 layout.
const std::vector<double> surround{200.0, 300.0, 400.0, 500.0, 600.0, 700.0};

// The last three cases give a file no extension, a bare ".flac" name, or a wrong extension, with
// -f forcing the real format, so the decoder must go by content.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeFormats,
    ::testing::Values(
        FormatCase{"wav_mono", "mono.wav", {"-c:a", "pcm_s16le"}, {440.0}, 44100, 0},
        FormatCase{"wav_5_1", "surround.wav", {"-c:a", "pcm_s16le"}, surround, 48000, 0},
        FormatCase{"wav_u8", "u8.wav", {"-c:a", "pcm_u8"}, stereo, 22050, 0},
        FormatCase{"wav_float", "float.wav", {"-c:a", "pcm_f32le"}, stereo, 96000, 0},
        FormatCase{"wav_s24", "s24.wav", {"-c:a", "pcm_s24le"}, stereo, 44100, 0},
        FormatCase{"wav_adpcm", "adpcm.wav", {"-c:a", "adpcm_ms"}, stereo, 44100, 2048},
        FormatCase{"aiff", "tone.aiff", {"-c:a", "pcm_s16be"}, stereo, 44100, 0},
        FormatCase{"flac", "tone.flac", {"-c:a", "flac"}, stereo, 44100, 0},
        FormatCase{"mp3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, stereo, 44100, 1152},
        FormatCase{"m4a_aac", "aac.m4a", {"-c:a", "aac", "-b:a", "160k"}, stereo, 44100, 1024},
        FormatCase{"m4a_alac", "alac.m4a", {"-c:a", "alac"}, stereo, 44100, 0},
        FormatCase{
            "mp3_no_extension", "tone", {"-c:a", "libmp3lame", "-f", "mp3"}, stereo, 44100, 1152},
        FormatCase{"flac_dot_file", ".flac", {"-c:a", "flac", "-f", "flac"}, {440.0}, 44100, 0},
        FormatCase{"mp3_misleading_extension",
                   "tone.wav",
                   {"-c:a", "libmp3lame", "-f", "mp3"},
                   stereo,
                   44100,
                   1152}),
    [](const auto& info) { return std::string(info.param.label); });

// A 44-byte WAV header announcing PCM mono 16-bit at 44.1 kHz and a data chunk of 0 bytes.
std::string empty_wav() {
    std::string h;
    // Little-endian: 44100 is written as bytes 0x44 0xAC 0x00 0x00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        h.push_back(static_cast<char>(v & 0xff));
        h.push_back(static_cast<char>(v >> 8));
    };
    h += "RIFF";
    // RIFF size 36 is the 44-byte header minus the 8 bytes of "RIFF" and this field, since the
    // data is empty.
    u32(36);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    // Byte rate 44100 × 2 bytes per mono 16-bit frame, then block align 2 and 16 bits per sample.
    u32(88200);
    u16(2);
    u16(16);
    h += "data";
    // A well-formed file with nothing to decode, expected to fail with "no decodable track".
    u32(0);
    return h;
}

struct ErrorCase {
    const char* label;
    std::string expected_message;
    bool converter_may_help;
};

TEST(DecodeErrors, EachFailureHasItsExactText) {
    TempDir dir;
    testing::write_bytes(dir / "notes.mp3", "These are my practice notes, not a song.\n");
    testing::write_bytes(dir / "header_only.wav", empty_wav());
    fs::create_directory(dir / "folder.wav");
    // A FIFO nobody writes to would block a plain open for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    // A video-only file from ffmpeg's test source, 0.2 s at 5 frames per second, so the container
    // opens but holds no audio.
    ASSERT_TRUE(testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.2:size=32x32:rate=5",
                                 "-c:v", "mpeg4", (dir / "video_only.mp4").string()}));

    // Failures to open (missing, directory, FIFO, device) expect converter_may_help false;
    // unreadable or empty content expects true.
    const std::vector<std::pair<fs::path, ErrorCase>> cases{
        {dir / "missing.flac",
         {"missing", "failed to open audio file: No such file or directory", false}},
        {dir / "folder.wav", {"folder", "failed to open audio file: Is a directory", false}},
        {dir / "pipe.mp3", {"fifo", "failed to open audio file: not a regular file", false}},
        {"/dev/zero", {"device", "failed to open audio file: not a regular file", false}},
        {dir / "notes.mp3", {"text", "unsupported or unrecognized audio format", true}},
        {dir / "header_only.wav", {"no data", "audio stream contains no decodable track", true}},
        {dir / "video_only.mp4", {"no audio", "audio stream contains no decodable track", true}},
    };
    for (const auto& [path, c] : cases) {
        SCOPED_TRACE(c.label);
        const DecodeResult r = decode_path(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.expected_message);
        EXPECT_EQ(r.error().converter_may_help(), c.converter_may_help);
    }
}

TEST(DecodeErrors, MessageTextsPerKind) {
    EXPECT_EQ((DecodeError{DecodeError::Kind::Decode, "Invalid data found when processing input"}
                   .message()),
              "decode failed: Invalid data found when processing input");
    EXPECT_EQ((DecodeError{DecodeError::Kind::Open, "Permission denied"}.message()),
              "failed to open audio file: Permission denied");
    EXPECT_FALSE((DecodeError{DecodeError::Kind::Decode, "x"}.converter_may_help()));
}

class DecodeDamaged : public ::testing::Test {
  protected:
    // The size check makes sure the 4 s MP3 has enough bytes for the cut and scribble tests to
    // land inside audio frames.
    void SetUp() override {
        ToneFile spec;
        spec.channel_hz = stereo;
        spec.seconds = 4.0;
        spec.codec_args = {"-c:a", "libmp3lame", "-b:a", "128k"};
        ASSERT_TRUE(testing::make_tone_file(dir_ / "whole.mp3", spec));
        bytes_ = testing::read_bytes(dir_ / "whole.mp3");
        ASSERT_GT(bytes_.size(), 10000u);
    }
    TempDir dir_;
    std::string bytes_;
};

TEST_F(DecodeDamaged, TruncatedFileReturnsTheAudioUpToTheCut) {
    // Cut inside a frame a little past the middle.
    testing::write_bytes(dir_ / "cut.mp3",
                         std::string_view(bytes_).substr(0, bytes_.size() / 2 + 17));
    const DecodeResult r = decode_path(dir_ / "cut.mp3");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->channels.size(), 2u);
    EXPECT_NEAR(r->duration_seconds(), 2.0, 0.1);
    const auto& left = r->channels[0];
    // 44100 frames of the left channel, starting 2048 in, must still be the 440 Hz tone.
    EXPECT_NEAR(
        testing::estimate_frequency(std::span<const float>(left).subspan(2048, 44100), 44100.0),
        440.0, 2.0);
}

TEST_F(DecodeDamaged, MalformedPacketsAreSkipped) {
    std::string damaged = bytes_;
    // Scribble over a stretch in the middle, frame headers included.
    for (std::size_t i = damaged.size() * 2 / 5; i < damaged.size() * 2 / 5 + 3000; ++i)
        damaged[i] = static_cast<char>((i * 7919u) & 0xff);
    testing::write_bytes(dir_ / "damaged.mp3", damaged);
    const DecodeResult r = decode_path(dir_ / "damaged.mp3");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_GT(r->duration_seconds(), 3.5);
    EXPECT_LT(r->duration_seconds(), 4.1);
}

// MP3 frames describe themselves, so two files joined byte for byte change layout mid-stream.
TEST(DecodeLayoutChange, ChannelCountIsFixedByTheFirstDecodedPacket) {
    TempDir dir;
    ToneFile two;
    two.channel_hz = stereo;
    // -write_xing 0 and -id3v2_version 0 leave out the info frame and tag, so the joined file is
    // audio frame after audio frame.
    two.codec_args = {"-c:a",        "libmp3lame", "-b:a",           "128k",
                      "-write_xing", "0",          "-id3v2_version", "0"};
    ToneFile one = two;
    one.channel_hz = {330.0};
    ASSERT_TRUE(testing::make_tone_file(dir / "two.mp3", two));
    ASSERT_TRUE(testing::make_tone_file(dir / "one.mp3", one));
    const std::string a = testing::read_bytes(dir / "two.mp3"),
                      b = testing::read_bytes(dir / "one.mp3");

    // Two 1 s parts make about 2 s.
    testing::write_bytes(dir / "wide_then_narrow.mp3", a + b);
    const DecodeResult wide = decode_path(dir / "wide_then_narrow.mp3");
    ASSERT_TRUE(wide.ok()) << wide.error().message();
    ASSERT_EQ(wide->channels.size(), 2u);
    EXPECT_NEAR(wide->duration_seconds(), 2.0, 0.1);
    // The mono part leaves the second channel silent, at the same length as the first.
    const auto& right = wide->channels[1];
    EXPECT_EQ(right.size(), wide->channels[0].size());
    // The last 22050 frames (half a second) lie in the mono part, so the second channel must be
    // exactly 0 there.
    EXPECT_EQ(testing::rms(std::span<const float>(right).last(22050)), 0.0);
    EXPECT_GT(testing::rms(std::span<const float>(wide->channels[0]).last(22050)), 0.05);

    testing::write_bytes(dir / "narrow_then_wide.mp3", b + a);
    const DecodeResult narrow = decode_path(dir / "narrow_then_wide.mp3");
    ASSERT_TRUE(narrow.ok()) << narrow.error().message();
    ASSERT_EQ(narrow->channels.size(), 1u);
    EXPECT_NEAR(narrow->duration_seconds(), 2.0, 0.1);
    // The stereo part contributes its first channel only: the 440 Hz tone.
    EXPECT_NEAR(testing::estimate_frequency(
                    std::span<const float>(narrow->channels[0]).last(30000).first(20000), 44100.0),
                440.0, 2.0);
}

// decode_source reads any seekable stream; the hint only helps, content decides.
TEST_F(DecodeDamaged, SourceStreamDecodesWithOrWithoutAHint) {
    const DecodeResult from_file = decode_path(dir_ / "whole.mp3");
    ASSERT_TRUE(from_file.ok());
    // A correct hint, no hint and a wrong hint must all give samples identical to the file decode.
    for (const std::optional<std::string>& hint :
         {std::optional<std::string>("mp3"), std::optional<std::string>(),
          std::optional<std::string>("flac")}) {
        SCOPED_TRACE(hint.value_or("(none)"));
        std::istringstream in(bytes_);
        const DecodeResult r = decode_source(in, hint);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->sample_rate, 44100u);
        EXPECT_EQ(r->channels, from_file->channels);
    }
}

// An M4A written in one pass keeps its index at the end: reading it needs seeks through the
// stream adapter.
TEST(DecodeSource, SeeksThroughTheStreamForAnIndexAtTheEnd) {
    TempDir dir;
    ToneFile spec;
    spec.channel_hz = stereo;
    spec.seconds = 2.0;
    spec.codec_args = {"-c:a", "alac"};
    ASSERT_TRUE(testing::make_tone_file(dir / "tail_index.m4a", spec));
    const std::string bytes = testing::read_bytes(dir / "tail_index.m4a");
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    // Without the index after the data the test would not exercise seeking, so the fixture's
    // layout is asserted first.
    ASSERT_GT(bytes.find("moov"), bytes.find("mdat")) << "the fixture should have its index last";
    std::istringstream in(bytes);
    const DecodeResult r = decode_source(in, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // ALAC is lossless, so exactly 2 × 44100 frames come back.
    EXPECT_EQ(r->frames(), 2u * 44100u);
    // The second channel's 660 Hz shows channel order survives decoding from a stream.
    EXPECT_NEAR(testing::estimate_frequency(std::span<const float>(r->channels[1]), 44100.0), 660.0,
                1.0);
}

} // namespace
} // namespace pel
