/*
 * Checks the tempo analyser against synthetic audio that ffmpeg's lavfi sources render. Three drum
 * patterns at 90, 120 and 150 BPM must be found within one BPM. The result must not change with
 * sample rate or channel count. Beatless sounds, empty audio and a stopped analysis must give no
 * tempo. Each sound is built as an expression string or source description, rendered once into a
 * cached WAV by `render`, decoded with `pel::decode_path`, and then passed to
 * `pel::tempo::analyse` or `pel::tempo::estimate`.
 */
#include <cmath>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <pel/audio/decode.hpp>
#include <pel/audio/tempo.hpp>

#include "audio_fixtures.hpp"
#include "test_support.hpp"

namespace {

using pel::testing::TempDir;

// One beat lasts `p` seconds; `k` counts beats, `b` is the time since the last one and `e`
// the time since the last eighth note.
std::string beat_vars(double bpm) {
    // ffmpeg expressions keep values with st(n,...) and read them back with ld(n). At 120 BPM p is
    // 0.5 s, so at t = 1.3 the beat count is 2, the time since the beat is 0.3 and the time since
    // the eighth note is mod(1.3, 0.25) = 0.05.
    const double p = 60.0 / bpm;
    return fmt::format("st(1,floor(t/{0}));st(2,t-ld(1)*{0});st(3,mod(t,{1}));", p, p / 2);
}

// A metronome: a short 1.5 kHz tick on every beat, the first of four accented.
std::string click_track(double bpm) {
    // The tick sounds only for the first 20 ms after a beat and fades linearly to zero. Its gain
    // is 0.8 when the beat index is a multiple of four and 0.4 otherwise.
    return beat_vars(bpm) +
           "if(lt(ld(2),0.02),(0.4+0.4*eq(mod(ld(1),4),0))*sin(2*PI*1500*t)*(1-ld(2)/0.02),0)";
}

// Rock beat: kick on 1 and 3, a noisy snare with some body on 2 and 4, hi-hat on eighths.
std::string rock_loop(double bpm) {
    // Even beat indices, the musical 1 and 3, get a kick whose phase sweeps downward. Odd indices
    // get noise plus a 185 Hz body. The hat noise is added on every eighth note. random(4) and
    // random(5) keep their state in variables 4 and 5, clear of the three beat variables.
    return beat_vars(bpm) +
           "if(eq(mod(ld(1),2),0),0.8*sin(2*PI*(45*ld(2)+2*(1-exp(-ld(2)*30))))*exp(-ld(2)*9),"
           "0.45*(2*random(4)-1)*exp(-ld(2)*22)+0.25*sin(2*PI*185*ld(2))*exp(-ld(2)*18))"
           "+0.12*(2*random(5)-1)*exp(-ld(3)*90)";
}

// Four on the floor: kick on every beat, open hat on the off-beats, a clap on 2 and 4.
std::string dance_loop(double bpm) {
    // Half a beat in seconds: 0.25 s at 120 BPM. The open hat starts once the time since the beat
    // reaches this value and decays from there.
    const double half = 30.0 / bpm;
    return beat_vars(bpm) +
           "0.8*sin(2*PI*(45*ld(2)+2*(1-exp(-ld(2)*30))))*exp(-ld(2)*10)" +
           fmt::format("+if(gte(ld(2),{0}),0.15*(2*random(4)-1)*exp(-(ld(2)-{0})*25),0)", half) +
           "+if(eq(mod(ld(1),2),1),0.35*(2*random(5)-1)*exp(-ld(2)*35),0)";
}

// Decodes the sound that ffmpeg's `source` (a lavfi source) makes in `seconds`, kept in the
// build tree's media cache between runs.
pel::DecodedAudio render(const TempDir& dir, const std::string& name, const std::string& source,
                         double seconds, int channels = 1) {
    // The lavfi arguments without the output path. The recipe joins them with the ffmpeg identity,
    // so any change to either gives a different cache recipe.
    const auto out = dir / (name + ".wav");
    const std::vector<std::string> args{"-f",  "lavfi", "-i",    source,      "-t",
                                        fmt::format("{}", seconds),       "-ac",
                                        fmt::format("{}", channels),      "-c:a", "pcm_s16le"};
    std::string recipe = pel::test::program_identity("/usr/bin/ffmpeg");
    for (const auto& a : args)
        recipe += "\n" + a;
    // The callback adds the cache's output path as the last argument and runs ffmpeg; its result
    // tells `cached_media` whether the file was made.
    const bool made = pel::test::cached_media(out, recipe, [&](const std::filesystem::path& path) {
        auto with_out = args;
        with_out.push_back(path.string());
        return pel::testing::ffmpeg(with_out);
    });
    // If rendering fails, an empty result comes back, and the callers' checks on `frames()` then
    // stop the case.
    if (!made) return {};
    auto decoded = pel::decode_path(out);
    if (!decoded) {
        // A decode error is recorded as a non-fatal failure, and empty audio is returned so the
        // caller's frame check also trips.
        ADD_FAILURE() << name << ": " << decoded.error().message();
        return {};
    }
    return std::move(decoded).value();
}

std::string eval_source(const std::string& expr, int rate = 44100) {
    // The expression is quoted because its commas would otherwise be read as filter-graph
    // separators.
    return fmt::format("aevalsrc='{}':s={}", expr, rate);
}

TEST(Tempo, BeatsAtNinetyToOneHundredFiftyAreFoundWithinOneBpm) {
    struct Case {
        const char* kind;
        std::string (*make)(double);
    };
    const Case kinds[] = {{"click", click_track}, {"rock", rock_loop}, {"dance", dance_loop}};
    TempDir dir;
    std::string table = "expected  kind   detected  error  regularity  confidence\n";
    for (const auto& k : kinds) {
        for (const double bpm : {90.0, 120.0, 150.0}) {
            SCOPED_TRACE(fmt::format("{} at {}", k.kind, bpm));
            const auto audio =
                render(dir, fmt::format("{}-{}", k.kind, bpm), eval_source(k.make(bpm)), 30.0);
            ASSERT_GT(audio.frames(), 0u);
            const auto a = pel::tempo::analyse(audio);
            // One row per case; a missing tempo shows as "none" and "-" instead of a number and an
            // error.
            table += fmt::format("{:8.1f}  {:5}  {:>8}  {:>5}  {:10.2f}  {:10.3f}\n", bpm, k.kind,
                                 a.bpm ? fmt::format("{:.2f}", *a.bpm) : "none",
                                 a.bpm ? fmt::format("{:+.2f}", *a.bpm - bpm) : "-",
                                 a.regularity, a.confidence);
            // value_or(0.0) turns a missing tempo into an error of at least 90 BPM, so it fails
            // the one-BPM bound.
            EXPECT_NEAR(a.bpm.value_or(0.0), bpm, 1.0);
            // `estimate` must return exactly the bpm that `analyse` reports for the same audio.
            EXPECT_EQ(pel::tempo::estimate(audio), a.bpm);
        }
    }
    // The accuracy table, for whoever reads the log.
    std::fputs(table.c_str(), stdout);
}

TEST(Tempo, SampleRateAndChannelsDoNotChangeTheTempo) {
    struct Case {
        int rate;
        int channels;
    };
    TempDir dir;
    for (const Case c : {Case{22050, 1}, Case{48000, 2}, Case{96000, 2}}) {
        SCOPED_TRACE(fmt::format("{} Hz, {} channels", c.rate, c.channels));
        const auto audio = render(dir, fmt::format("rock-{}-{}", c.rate, c.channels),
                                  eval_source(rock_loop(120.0), c.rate), 20.0, c.channels);
        // These checks confirm that ffmpeg kept the requested rate and channel count, so the tempo
        // check really covers them.
        ASSERT_EQ(audio.sample_rate, static_cast<std::uint32_t>(c.rate));
        ASSERT_EQ(audio.channels.size(), static_cast<std::size_t>(c.channels));
        EXPECT_NEAR(pel::tempo::estimate(audio).value_or(0.0), 120.0, 1.0);
    }
}

TEST(Tempo, SoundsWithoutABeatHaveNoTempo) {
    struct Case {
        const char* name;
        std::string source;
    };
    // The chord's gain swells through (1.2 ± 1)/2.2 at 0.07 Hz, a period of about 14 s, too slow
    // to count as a beat.
    const Case cases[] = {
        {"held tone", "sine=frequency=220:sample_rate=44100"},
        {"chord swelling slowly",
         eval_source("(sin(2*PI*220*t)+sin(2*PI*277.2*t)+sin(2*PI*329.6*t))"
                     "*0.2*(1.2+sin(2*PI*0.07*t))/2.2")},
        {"white noise", "anoisesrc=color=white:amplitude=0.3:sample_rate=44100:seed=7"},
        {"pink noise", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:seed=11"},
        {"silence", "anullsrc=sample_rate=44100"},
    };
    TempDir dir;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Files are named by index because the case names contain spaces.
        const auto audio = render(dir, fmt::format("nobeat-{}", i), c.source, 30.0);
        ASSERT_GT(audio.frames(), 0u);
        const auto a = pel::tempo::analyse(audio);
        fmt::print("{:22} regularity {:.2f}  confidence {:.3f}\n", c.name, a.regularity,
                   a.confidence);
        EXPECT_EQ(a.bpm, std::nullopt);
    }
}

TEST(Tempo, EmptyAndStoppedAnalysesHaveNoTempo) {
    // A default-constructed DecodedAudio has no frames.
    EXPECT_EQ(pel::tempo::estimate(pel::DecodedAudio{}), std::nullopt);
    TempDir dir;
    const auto audio = render(dir, "click-120", eval_source(click_track(120.0)), 30.0);
    ASSERT_GT(audio.frames(), 0u);
    std::stop_source stop;
    // The stop is requested before `estimate` starts, so the analysis is already cancelled on
    // entry.
    stop.request_stop();
    EXPECT_EQ(pel::tempo::estimate(audio, stop.get_token()), std::nullopt);
}

} // namespace
