/*
 * Tests for AudioHost's file and stem loading, driven through real decodes on the host's worker.
 * Rig gives the host the sink of a command channel and keeps the source, so a test can open a
 * file, poll until the result arrives and then drain exactly what the host pushed for the audio
 * thread. Those commands are compared by kind against full_config. EngineRig feeds the same source
 * into a Scheduler and StreamRenderer so that rendered output can be measured. Stub ffmpeg scripts
 * on a replaced PATH exercise the converter fallback.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <pel/host/audio_host.hpp>
#include <pel/audio/scheduler.hpp>
#include <pel/audio/stream.hpp>
#include <pel/audio/waveform.hpp>

#include "commands.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pel::AudioCommand;
using pel::AudioHost;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::make_media;
using pel::test::write_file;
using pel::test::write_script;
using pel::test::Kind;
using pel::test::full_config;
using pel::test::kinds;

namespace {

// A host without a device: the test plays the audio thread's part by draining the queue.
struct Rig {
    // Members initialise in declaration order, so the channel exists before the host moves its
    // sink away; the source stays behind for drain.
    pel::CommandChannel channel = pel::make_command_channel();
    AudioHost host{pel::Transport(std::move(channel.sink), std::make_shared<pel::SharedPlayback>()),
                   std::nullopt};

    // Pops until the queue reports empty, keeping push order, so each call returns only what was
    // pushed since the previous one.
    std::vector<AudioCommand> drain() {
        std::vector<AudioCommand> out;
        AudioCommand c;
        while (channel.source.pop(c)) out.push_back(std::move(c));
        return out;
    }
    template <class Poll>
    auto wait_for(Poll poll) {
        // Polls every 2 ms for up to 20 s and returns the first result that tests true.
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(2ms))
            if (auto r = poll()) return r;
        // The timeout records a failure without aborting the test.
        ADD_FAILURE() << "timed out";
        // A value-initialised result (an empty optional, say), so the caller's own ASSERT on it
        // fails too.
        return decltype(poll())();
    }
    // host.poll gives nothing until the worker's load result is ready; wait_stems does the same
    // for stem loads.
    auto wait_load() { return wait_for([&] { return host.poll(); }); }
    auto wait_stems() { return wait_for([&] { return host.poll_stems(); }); }
};

struct Media {
    TempDir dir;
    // The paths are built after dir because dir is declared first; the two tones differ in length,
    // format and rate.
    fs::path tone_2s = dir / "tone.wav";
    fs::path tone_1s = dir / "short.flac";
    Media() {
        EXPECT_TRUE(make_media(tone_2s, "sine=frequency=440:duration=2:sample_rate=44100"));
        EXPECT_TRUE(make_media(tone_1s, "sine=frequency=220:duration=1:sample_rate=22050"));
    }
};

TEST(AudioHost, LoadInstallsTheFileWithPeaksAndFullConfiguration) {
    Media m;
    Rig rig;
    auto& t = rig.host.transport();
    // Somewhere in a 10 s file, holding, at another speed.
    auto before = std::make_shared<pel::DecodedAudio>();
    // 1000 frames at 100 Hz make the 10 s file the comment above describes.
    before->channels = {std::vector<float>(1000)};
    before->sample_rate = 100;
    t.install_file(pel::cmd::LoadSingle{before});
    t.set_speed(80);
    t.set_region(3, 8);
    t.seek(5);
    t.toggle_hold();
    ASSERT_TRUE(t.hold_enabled());
    // Throws away the setup commands so the later drain holds only what the load pushed.
    rig.drain();

    // With true the result carries peaks; the second open below passes false and gets none.
    rig.host.open(m.tone_2s, true);
    EXPECT_TRUE(rig.host.loading());
    auto r = rig.wait_load();
    ASSERT_TRUE(r && *r) << (r ? r->error() : "");
    EXPECT_FALSE(rig.host.loading());
    EXPECT_EQ((*r)->path, m.tone_2s);
    ASSERT_TRUE((*r)->peaks);
    // 88 200 frames in buckets of 44: 2004 full ones and a partial last one.
    EXPECT_EQ((*r)->peaks->size(), 2005u);
    EXPECT_EQ(rig.host.current(), (*r)->audio);

    // The new file resets region, position, hold and play state, but keeps the speed.
    EXPECT_DOUBLE_EQ(t.duration(), 2.0);
    EXPECT_EQ(t.region_start(), 0.0);
    EXPECT_DOUBLE_EQ(t.region_end(), 2.0);
    EXPECT_EQ(t.position(), 0.0);
    EXPECT_FALSE(t.hold_enabled());
    EXPECT_FALSE(t.playing());
    EXPECT_EQ(t.speed(), 80); // settings survive from file to file

    // One LoadSingle, then the whole configuration, so the audio thread's settings match the
    // transport's.
    const auto cmds = rig.drain();
    auto expected = std::vector<Kind>{Kind{"LoadSingle"}};
    expected.insert(expected.end(), full_config.begin(), full_config.end());
    EXPECT_EQ(kinds(cmds), expected);
    const auto& load = std::get<pel::cmd::LoadSingle>(cmds[0]);
    EXPECT_EQ(load.audio, (*r)->audio);
    // Built on the worker for the file, so the audio thread only swaps it in.
    ASSERT_TRUE(load.engine);
    // The file's 44100 Hz and one channel; the last field is true only for the stem engine further
    // down.
    EXPECT_EQ(load.engine->shape, (pel::Engine::Shape{44100.0, 1, false}));
    EXPECT_EQ(std::get<pel::cmd::SetRegion>(cmds[1]).end, 2.0);
    EXPECT_EQ(std::get<pel::cmd::SetSpeed>(cmds[2]).percent, 80);

    rig.host.open(m.tone_1s, false);
    auto second = rig.wait_load();
    ASSERT_TRUE(second && *second);
    EXPECT_FALSE((*second)->peaks);
    EXPECT_EQ((*second)->audio->sample_rate, 22050u);
}

// The same host in front of the real engine: the test pulls device buffers as the output
// callback would and listens to what comes out.
struct EngineRig {
    // One SharedPlayback is handed to both the Transport and the Scheduler, so the host side can
    // read what the renderer does, as is_playing shows below.
    std::shared_ptr<pel::SharedPlayback> shared = std::make_shared<pel::SharedPlayback>();
    pel::CommandChannel channel = pel::make_command_channel();
    AudioHost host{pel::Transport(std::move(channel.sink), shared), std::nullopt};
    // Takes the channel's source, so the host's commands reach the scheduler as they would from
    // the output callback; 48000 Hz, two channels.
    pel::StreamRenderer renderer{pel::Scheduler(std::move(channel.source), shared), 48000, 2};

    // Left channel of `seconds` of device output.
    std::vector<float> pull(double seconds) {
        std::vector<float> left;
        std::vector<float> buf(512 * 2);
        // Whole 512-frame buffers only: 1.5 s gives 1.5 * 48000 / 512 = 140.6, so 140 buffers and
        // 71 680 samples.
        for (int i = 0; i < static_cast<int>(seconds * 48000 / 512); ++i) {
            renderer.fill_interleaved(buf, 2);
            // The buffer is interleaved, so even indices are the left channel.
            for (std::size_t f = 0; f < 512; ++f) left.push_back(buf[2 * f]);
        }
        return left;
    }
};

// Frequency from rising zero crossings over the loud part of the signal.
double frequency(const std::vector<float>& x, double rate) {
    // first and last mark the first and latest rising crossings; count - 1 whole periods lie
    // between them.
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (count++ == 0) first = i;
            last = i;
        }
    }
    // Fewer than two crossings give 0; for example crossings at 100 and 1100 with count 11 give 10
    // * 48000 / 1000 = 480 Hz.
    return count < 2 ? 0 : (count - 1) * rate / static_cast<double>(last - first);
}

TEST(AudioHost, ConvertedFilePlaysThroughTheEngine) {
    TempDir media, stubs, tmp;
    // TMPDIR and PATH are replaced for the test's scope; PATH holds only the stub folder, so the
    // script below is the only ffmpeg to be found.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    ScopedEnv path("PATH", stubs.path().string());
    const fs::path text = media / "notes.mp3";
    write_file(text, "not audio\n");
    // The loop leaves the last argument, the output path, in $last; the real ffmpeg then writes a
    // 3 s 330 Hz tone there whatever the input was.
    write_script(stubs / "ffmpeg", "for last; do :; done\n"
                                   "exec /usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i "
                                   "sine=frequency=330:duration=3:sample_rate=44100 -c:a pcm_f32le \"$last\"");
    EngineRig rig;
    rig.host.open(text, false);
    std::optional<pel::Result<pel::LoadOk, std::string>> r;
    // Up to 4000 polls 5 ms apart, about 20 s.
    for (int i = 0; i < 4000 && !r; ++i) {
        r = rig.host.poll();
        if (!r) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(r && *r) << (r ? r->error() : "timed out");
    rig.host.transport().toggle_play_pause();
    const auto out = rig.pull(1.5);
    // Skips the first 24 000 samples, half a second at 48000 Hz, and measures only the rest.
    const std::vector<float> settled(out.begin() + 24000, out.end());
    // A 44100 Hz file rendered at 48000 Hz must keep its pitch: 330 Hz within 0.5 %, that is 1.65
    // Hz.
    EXPECT_NEAR(frequency(settled, 48000), 330, 330 * 0.005);
    EXPECT_TRUE(rig.shared->is_playing());
}

TEST(AudioHost, OnlyTheLatestOpenIsInstalled) {
    Media m;
    Rig rig;
    // Two opens with no wait between them; only the second result may be delivered.
    rig.host.open(m.tone_2s, true);
    rig.host.open(m.tone_1s, true);
    auto r = rig.wait_load();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->path, m.tone_1s);
    // poll staying empty after the wait shows the first worker's result was dropped.
    std::this_thread::sleep_for(200ms); // give the abandoned worker time to finish
    EXPECT_FALSE(rig.host.poll());
    // One drain holds a single load, led by LoadSingle; the next drain finds nothing more.
    EXPECT_EQ(kinds(rig.drain()).front(), Kind{"LoadSingle"});
    EXPECT_TRUE(rig.drain().empty());
}

TEST(AudioHost, FailedLoadKeepsThePreviousFile) {
    Media m;
    Rig rig;
    rig.host.open(m.tone_2s, false);
    ASSERT_TRUE(*rig.wait_load());
    rig.drain();
    const auto previous = rig.host.current();

    // A failed load returns its error and leaves the current audio, the transport's 2 s length and
    // the command queue untouched.
    rig.host.open(m.dir / "missing.wav", false);
    auto r = rig.wait_load();
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error(), "failed to open audio file: No such file or directory");
    EXPECT_EQ(rig.host.current(), previous);
    EXPECT_DOUBLE_EQ(rig.host.transport().duration(), 2.0);
    EXPECT_TRUE(rig.drain().empty());
}

TEST(AudioHost, UnreadableFormatsGoThroughTheConverter) {
    Media m;
    TempDir stubs;
    TempDir tmp;
    // The stub folder is empty at first, so no ffmpeg can be found in the first block.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    ScopedEnv path("PATH", stubs.path().string());
    const fs::path text = m.dir / "notes.mp3";
    write_file(text, "these are not the sounds you are looking for\n");

    {
        Rig rig; // no converter anywhere
        rig.host.open(text, false);
        auto r = rig.wait_load();
        ASSERT_TRUE(r && !*r);
        EXPECT_EQ(r->error(), "unsupported or unrecognized audio format; loading this format "
                              "requires the bundled ffmpeg, which was not found");
    }
    {
        // A converter that fails: the decoder's own message, unchanged.
        write_script(stubs / "ffmpeg", "echo 'cannot read' >&2; exit 1");
        Rig rig;
        rig.host.open(text, false);
        auto r = rig.wait_load();
        ASSERT_TRUE(r && !*r);
        EXPECT_EQ(r->error(), "unsupported or unrecognized audio format");
    }
    {
        // A converter that works: it writes a real 1.5 s WAV to the output argument.
        write_script(stubs / "ffmpeg",
                     "for last; do :; done\n"
                     "exec /usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i "
                     "sine=frequency=330:duration=1.5:sample_rate=48000 -c:a pcm_f32le \"$last\"");
        Rig rig;
        rig.host.open(text, true);
        auto r = rig.wait_load();
        ASSERT_TRUE(r && *r) << r->error();
        EXPECT_EQ((*r)->path, text); // the file as asked for, not the temporary one
        EXPECT_DOUBLE_EQ(rig.host.transport().duration(), 1.5);
    }
    // TMPDIR is this folder, so converted WAVs land here; each Rig has been destroyed at the end
    // of its block.
    EXPECT_TRUE(fs::is_empty(tmp.path())); // every temporary WAV is gone
}

TEST(AudioHost, StemsLoadInstallAndReturn) {
    Media m;
    Rig rig;
    rig.host.open(m.tone_2s, false);
    ASSERT_TRUE(*rig.wait_load());
    rig.drain();

    std::vector<pel::Stem> stems;
    // Three stems at the default rate; only drums is marked muted, and the result's muted flags
    // keep this order.
    for (const char* key : {"vocals", "drums", "bass"}) {
        const fs::path p = m.dir / (std::string(key) + ".wav");
        ASSERT_TRUE(make_media(p, "sine=frequency=110:duration=2"));
        stems.push_back({key, p, std::string(key) == "drums"});
    }
    rig.host.load_stems(stems);
    auto r = rig.wait_stems();
    ASSERT_TRUE(r && *r) << r->error();
    EXPECT_FALSE(rig.host.loading_stems());
    ASSERT_EQ((*r)->stems.size(), 3u);
    EXPECT_EQ((*r)->muted, (std::vector<bool>{false, true, false}));

    auto& t = rig.host.transport();
    // Playing from 0.5 before the install: installing stops playback and puts the position at the
    // region start.
    t.set_region(0.5, 2.0);
    t.toggle_play_pause();
    ASSERT_TRUE(t.playing());
    rig.drain();
    // The test installs the loaded stems itself once poll_stems has delivered them.
    rig.host.install_stems(std::move(r->value()));
    EXPECT_TRUE(t.stem_mode());
    EXPECT_FALSE(t.playing());
    EXPECT_EQ(t.position(), 0.5);
    EXPECT_DOUBLE_EQ(t.duration(), 2.0);
    auto cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(pel::command_name(cmds[0]), Kind{"LoadStems"});
    const auto& load = std::get<pel::cmd::LoadStems>(cmds[0]);
    EXPECT_EQ(load.stems.size(), 3u);
    ASSERT_TRUE(load.engine);
    EXPECT_EQ(load.engine->shape, (pel::Engine::Shape{44100.0, 1, true}));
    // One LoadStems plus the whole configuration.
    EXPECT_EQ(cmds.size(), 1 + full_config.size());

    rig.host.return_to_single();
    EXPECT_FALSE(t.stem_mode());
    cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(pel::command_name(cmds[0]), Kind{"LoadSingle"});
    const auto& single = std::get<pel::cmd::LoadSingle>(cmds[0]);
    EXPECT_EQ(single.audio, rig.host.current());
    ASSERT_TRUE(single.engine);
    EXPECT_EQ(single.engine->shape, pel::Engine::shape_of(rig.host.current()));
}

// A long file plays at once through a window while it is decoded: the overview fills in and
// ends as the whole decode's, the length becomes exact, leaving stem mode goes back to the
// window, and its temporary file goes when another file replaces it. Short files stay whole.
TEST(AudioHost, LongFilesAreStreamedAndShortOnesDecodedWhole) {
    Media m;
    const fs::path long_file = m.dir / "long.mp3";
    ASSERT_TRUE(make_media(long_file, "anoisesrc=d=12:c=pink:r=44100:a=0.3,aformat=channel_layouts=stereo",
                           "-c:a libmp3lame -b:a 96k"));
    // A reference decode of the whole file, for comparing the final peaks and exact length.
    const pel::DecodeResult whole = pel::decode_path(long_file);
    ASSERT_TRUE(whole.ok());
    Rig rig;
    // With 5.0 set, this 12 s file is streamed and the 2 s tone opened at the end is decoded
    // whole.
    rig.host.set_stream_from(5.0);
    rig.host.open(long_file, true);
    auto r = rig.wait_load();
    ASSERT_TRUE(r && *r) << r->error();
    const pel::LoadOk& ok = r->value();
    // A streamed load carries no decoded audio, only the stream, and its peaks are laid out at
    // full length while still pending.
    EXPECT_FALSE(ok.audio);
    ASSERT_TRUE(ok.stream);
    EXPECT_TRUE(ok.peaks_pending);
    ASSERT_TRUE(ok.peaks);
    const std::size_t laid_out = ok.peaks->size();
    EXPECT_GE(laid_out, 2000u) << "at its length to be";
    // Kept to check that replacing the file removes it.
    const fs::path temp = ok.stream->decode->temp_path();
    auto cmds = rig.drain();
    ASSERT_EQ(cmds.size(), 1 + full_config.size());
    const auto& load = std::get<pel::cmd::LoadSingle>(cmds[0]);
    EXPECT_EQ(load.window, ok.stream->window);
    ASSERT_TRUE(load.engine);
    EXPECT_EQ(load.engine->shape, (pel::Engine::Shape{44100.0, 2, false}));
    auto& t = rig.host.transport();
    // Until the decode ends, the length is the one the file declares, close to 12 s.
    EXPECT_NEAR(t.duration(), 12.0, 0.1) << "the declared length until the decode ends";

    // While it grows, the overview already has its final length: the part decoded sits where
    // it belongs.
    auto peaks = rig.wait_for([&]() -> std::optional<pel::PeaksUpdate> {
        // Partial updates are skipped; each must already hold laid_out values.
        auto u = rig.host.poll_peaks();
        if (u && u->complete) return u;
        if (u) EXPECT_EQ(u->values.size(), laid_out);
        return std::nullopt;
    });
    ASSERT_TRUE(peaks);
    // Once complete, the overview equals one generated from the reference decode.
    EXPECT_EQ(peaks->values, pel::waveform::generate(*whole, 2000));
    EXPECT_DOUBLE_EQ(t.duration(), double(whole->frames()) / 44100.0);
    EXPECT_FALSE(rig.host.decoding_stream());
    EXPECT_FALSE(rig.host.poll_peaks());
    // The region ended at the file's end and is moved to the exact length, so the last command
    // pushed is SetRegion.
    EXPECT_DOUBLE_EQ(t.region_end(), t.duration()) << "the region ran to the end and still does";
    cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(pel::command_name(cmds.back()), Kind{"SetRegion"});

    // Back to single mode it reloads the stream's window, not decoded audio.
    rig.host.return_to_single();
    cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    const auto& back = std::get<pel::cmd::LoadSingle>(cmds[0]);
    EXPECT_EQ(back.window, rig.host.current_stream()->window);
    ASSERT_TRUE(back.engine);
    EXPECT_EQ(back.engine->shape, (pel::Engine::Shape{44100.0, 2, false}));

    r.reset(); // the load result holds the streamed file too
    rig.host.open(m.tone_2s, false);
    auto s = rig.wait_load();
    ASSERT_TRUE(s && *s);
    EXPECT_TRUE(s->value().audio);
    EXPECT_FALSE(s->value().stream);
    EXPECT_FALSE(rig.host.current_stream());
    cmds.clear();
    // The poll returns an empty optional while the file exists and true once it is gone.
    EXPECT_TRUE(rig.wait_for([&] { return fs::exists(temp) ? std::optional<bool>() : true; }))
        << "temporary file removed";
}

// Two stems are missing; the error names only the first in list order, prefixed by its path.
TEST(AudioHost, FirstFailingStemInOrderIsReported) {
    Media m;
    Rig rig;
    const std::vector<pel::Stem> stems = {
        {"vocals", m.tone_2s, false},
        {"drums", m.dir / "gone-1.wav", false},
        {"bass", m.dir / "gone-2.wav", false},
    };
    rig.host.load_stems(stems);
    auto r = rig.wait_stems();
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error(), (m.dir / "gone-1.wav").string() +
                              ": failed to open audio file: No such file or directory");
}

TEST(AudioHost, OpeningAFileCancelsAStemLoad) {
    Media m;
    Rig rig;
    rig.host.load_stems({{"vocals", m.tone_2s, false}});
    rig.host.open(m.tone_1s, false);
    // Opening a file clears the stem load at once, before any result arrives.
    EXPECT_FALSE(rig.host.loading_stems());
    ASSERT_TRUE(*rig.wait_load());
    std::this_thread::sleep_for(200ms);
    // Even after time to finish, the cancelled stem load delivers nothing.
    EXPECT_FALSE(rig.host.poll_stems());
}

} // namespace
