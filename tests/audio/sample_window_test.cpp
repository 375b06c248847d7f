// Long files played through a window of decoded pages: the window's lock-free reads, the
// scheduler playing from it (what is heard must not change; missing frames are waited for in
// silence with the position held), and the keeper that fills it from a progressive decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/sample_window.hpp>
#include <pel/audio/window_keeper.hpp>

#include "audio_fixtures.hpp"
#include "playback_helpers.hpp"

// A namespace of its own: the folder's test files may be compiled as one.
namespace pel::sample_window_test {
namespace {

using playtest::Rig;
using Planar = std::vector<std::vector<float>>;

// A stereo signal in which every frame differs from its neighbours and from the other channel.
SharedAudio ramp_noise(std::size_t frames, std::uint32_t rate = 8000) {
    Planar ch(2, std::vector<float>(frames));
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        ch[0][i] = 0.4f * std::sin(0.01f * float(i)) + float(x >> 9) / float(1u << 23) * 0.2f - 0.1f;
        ch[1][i] = -0.5f * ch[0][i] + 0.05f;
    }
    return playtest::make_audio(std::move(ch), rate);
}

std::shared_ptr<SampleWindow> window_of(const DecodedAudio& a, std::size_t page_frames,
                                        std::size_t pool) {
    return std::make_shared<SampleWindow>(a.channels.size(), a.sample_rate, a.frames(),
                                          page_frames, pool);
}

void fill_page(SampleWindow& w, const DecodedAudio& a, std::size_t page) {
    const std::size_t first = page * w.page_frames();
    const std::size_t n = std::min(w.page_frames(), a.frames() - first);
    std::vector<const float*> planar;
    for (const auto& c : a.channels) planar.push_back(c.data() + first);
    ASSERT_TRUE(w.fill(page, planar, n)) << "page " << page;
}

void fill_all(SampleWindow& w, const DecodedAudio& a) {
    for (std::size_t p = 0; p * w.page_frames() < a.frames(); ++p) fill_page(w, a, p);
}

AudioCommand load_window(const Rig& rig, std::shared_ptr<SampleWindow> w) {
    auto engine = rig.engines(Engine::shape_of(*w));
    return cmd::LoadSingle{nullptr, std::move(engine), std::move(w)};
}

TEST(SampleWindow, ReadsWhatIsResidentAcrossPagesAndRefusesTheRest) {
    const SharedAudio a = ramp_noise(5000);
    SampleWindow w(2, 8000, a->frames(), 1000, 2);
    fill_page(w, *a, 1);
    fill_page(w, *a, 2);
    EXPECT_TRUE(w.full());

    struct Read {
        std::size_t first, frames;
        bool there;
    };
    constexpr Read reads[] = {
        {1000, 1000, true},  // one whole page
        {1500, 1200, true},  // across two
        {999, 2, false},     // starts on a page not there
        {2500, 600, false},  // runs into one not there
        {0, 10, false},
    };
    for (const auto& [first, frames, there] : reads) {
        Planar got(2, std::vector<float>(frames, -7.0f));
        float* out[] = {got[0].data(), got[1].data()};
        EXPECT_EQ(w.read(first, frames, out), there) << first << " + " << frames;
        if (!there) continue;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_EQ(got[c][i], a->channels[c][first + i]) << first << " ch " << c << " " << i;
    }

    // An evicted page is gone at once; its slot takes another page.
    w.evict(1);
    std::vector<float> l(10), r(10);
    float* out[] = {l.data(), r.data()};
    EXPECT_FALSE(w.read(1000, 10, out));
    fill_page(w, *a, 4); // the last page is short: the rest of it reads as silence
    ASSERT_TRUE(w.read(4990, 10, out));
    EXPECT_EQ(l[9], a->channels[0][4999]);
    EXPECT_TRUE(w.read(2000, 10, out));
    const std::vector<const float*> none;
    EXPECT_FALSE(w.fill(0, none, 0)) << "pool full";
}

// One slot passed between two pages as fast as the worker can while another thread reads: a
// read that succeeds has exactly the frames asked for, never a mix of the two pages or of a
// page half written.
TEST(SampleWindow, AReadOverlappingARefillIsRefusedNeverTorn) {
    constexpr std::size_t page = 512;
    SampleWindow w(2, 8000, 2 * page, page, 1);
    Planar frames(2, std::vector<float>(2 * page));
    for (std::size_t i = 0; i < 2 * page; ++i) {
        frames[0][i] = float(i);
        frames[1][i] = -float(i);
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (std::size_t n = 0; n < 20000; ++n) {
            const std::size_t p = n % 2;
            w.evict(1 - p);
            const float* planar[] = {frames[0].data() + p * page, frames[1].data() + p * page};
            w.fill(p, planar, page);
        }
        done = true;
    });
    std::vector<float> l(page), r(page);
    float* out[] = {l.data(), r.data()};
    std::size_t reads = 0, bad = 0;
    while (!done) {
        const std::size_t first = (reads * 97) % page + (reads % 2) * page / 2;
        const std::size_t n = std::min(page / 2, 2 * page - first);
        if (w.read(first, n, out))
            for (std::size_t i = 0; i < n; ++i)
                if (l[i] != float(first + i) || r[i] != -float(first + i)) ++bad;
        ++reads;
    }
    worker.join();
    EXPECT_EQ(bad, 0u) << "over " << reads << " reads";
}

// Whatever plays, a fully resident window gives the very samples the in-memory file gives:
// small odd pages, so every block crosses page boundaries, through the seams, fades, the
// handover out of the bypass and the real stretcher.
TEST(WindowedPlayback, SoundsExactlyLikeTheFileInMemory) {
    struct Case {
        const char* what;
        bool real_stretcher;
        double speed, pitch, start, end, delay;
        bool hold;
    };
    const Case cases[] = {
        {"bypass, loop seams", false, 100, 0, 0.3, 1.1, 0.0, false},
        {"pass-through at 70%, pause", false, 70, 0, 0.2, 0.9, 0.05, false},
        {"hold", false, 100, 0, 0.5, 0.6, 0.0, true},
        {"rubber band 85% +150 cents", true, 85, 150, 0.25, 1.3, 0.0, false},
        {"rubber band pitch only", true, 100, -200, 0.1, 0.8, 0.0, false},
    };
    const SharedAudio a = ramp_noise(16000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](bool windowed) {
            auto rig = c.real_stretcher ? std::make_unique<Rig>() : std::make_unique<Rig>(0);
            if (windowed) {
                auto w = window_of(*a, 997, 17);
                fill_all(*w, *a);
                rig->push(load_window(*rig, w));
            } else {
                rig->push(rig->load_single(a));
            }
            rig->push(cmd::SetRegion{c.start, c.end});
            rig->push(cmd::SetLoopDelay{c.delay});
            rig->push(cmd::SetHold{c.hold, c.start, c.end - c.start});
            rig->push(cmd::SetSpeed{c.speed});
            rig->push(cmd::SetPitchCents{c.pitch});
            rig->push(cmd::Play{c.start});
            bool waited = false;
            auto out = rig->render(24000, 2, 300, [&](std::size_t, double) {
                waited = waited || rig->shared->progress().waiting;
            });
            EXPECT_FALSE(waited);
            return out;
        };
        const Planar memory = run(false);
        const Planar window = run(true);
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < memory[ch].size(); ++i)
                ASSERT_EQ(window[ch][i], memory[ch][i]) << "channel " << ch << " frame " << i;
    }
}

TEST(WindowedPlayback, ASeekToAPageNotThereWaitsInSilenceThenPlaysItExactly) {
    const SharedAudio a = ramp_noise(16000);
    auto w = window_of(*a, 1000, 16);
    for (std::size_t p : {0, 1, 2, 3}) fill_page(*w, *a, p);
    Rig rig(0);
    rig.push(load_window(rig, w));
    rig.push(cmd::SetRegion{0.0, 2.0});
    rig.push(cmd::Play{1.2}); // frame 9600: page 9
    for (int round = 0; round < 2; ++round) {
        const Planar out = rig.render(256, 2);
        for (const auto& ch : out)
            EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) { return v == 0.0f; }));
        const Progress p = rig.shared->progress();
        EXPECT_TRUE(p.waiting);
        EXPECT_DOUBLE_EQ(p.position, 1.2) << "held at the seek target";
        EXPECT_TRUE(rig.shared->is_playing());
        EXPECT_EQ(w->demand().position, 9600.0) << "the keeper is told what to load";
        EXPECT_TRUE(w->demand().waiting);
    }
    fill_page(*w, *a, 9);
    fill_page(*w, *a, 10);
    const Planar out = rig.render(700, 2);
    EXPECT_FALSE(rig.shared->progress().waiting);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 700; ++i)
            ASSERT_EQ(out[c][i], a->channels[c][9600 + i]) << "channel " << c << " frame " << i;
    EXPECT_DOUBLE_EQ(rig.shared->position(), (9600.0 + 700.0) / 8000.0);
}

// Finds where `got` is `want` with a run of silence put in; returns the run's start and length.
std::pair<std::size_t, std::size_t> inserted_silence(const std::vector<float>& got,
                                                     const std::vector<float>& want) {
    std::size_t k = 0;
    while (k < got.size() && got[k] == want[k]) ++k;
    std::size_t z = 0;
    while (k + z < got.size() && got[k + z] == 0.0f) ++z;
    return {k, z};
}

// The region's start page is evicted while the pass plays: the repeat waits at the seam, in
// silence, until it is back, and then goes on exactly as the in-memory file does.
TEST(WindowedPlayback, ALoopWhoseStartPageWasEvictedWaitsForItAtTheSeam) {
    struct Case {
        const char* what;
        double delay;
    };
    constexpr Case cases[] = {{"crossfaded repeat", 0.0}, {"repeat after a pause", 0.1}};
    const SharedAudio a = ramp_noise(16000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto setup = [&](Rig& rig) {
            rig.push(cmd::SetRegion{0.3, 0.9}); // frames 2400 to 7200
            rig.push(cmd::SetLoopDelay{c.delay});
            rig.push(cmd::Play{0.3});
        };
        Rig memory(0);
        memory.push(memory.load_single(a));
        setup(memory);
        const Planar want = memory.render(12000, 2, 256);

        Rig rig(0);
        auto w = window_of(*a, 1000, 16);
        fill_all(*w, *a);
        rig.push(load_window(rig, w));
        setup(rig);
        Planar got(2);
        auto take = [&](const Planar& block) {
            for (std::size_t ch = 0; ch < 2; ++ch)
                got[ch].insert(got[ch].end(), block[ch].begin(), block[ch].end());
        };
        take(rig.render(1024, 2)); // playing on page 3
        w->evict(2);                // frames 2000 to 2999: the region start
        int waits = 0;
        while (got[0].size() < 20000 && waits < 3) {
            take(rig.render(256, 2));
            if (rig.shared->progress().waiting) {
                ++waits;
                EXPECT_DOUBLE_EQ(rig.shared->position(), 0.3) << "held at the region start";
            }
        }
        ASSERT_EQ(waits, 3) << "the repeat waited for its start";
        fill_page(*w, *a, 2);
        while (got[0].size() < 24000) take(rig.render(256, 2));
        EXPECT_FALSE(rig.shared->progress().waiting);

        for (std::size_t ch = 0; ch < 2; ++ch) {
            const auto [at, silence] = inserted_silence(got[ch], want[ch]);
            EXPECT_GE(at, 4800u) << "a whole pass played first";
            EXPECT_GE(silence, 2u * 256u);
            for (std::size_t i = at; i < want[ch].size() && i + silence < got[ch].size(); ++i)
                ASSERT_EQ(got[ch][i + silence], want[ch][i]) << "channel " << ch << " frame " << i;
        }
    }
}

// --- the keeper -------------------------------------------------------------------------------

TEST(WindowKeeper, WantsWhatPlaysNextThenTheWindowStartThenTheRestOfTheWindow) {
    const WindowKeeper::Settings s{2.0, 1.0}; // at 1000 frames a second: 2 and 1 pages of 1000
    struct Case {
        const char* what;
        SampleWindow::Demand d;
        std::size_t pool;
        std::vector<std::size_t> pages;
    };
    const Case cases[] = {
        {"ahead, then the region start and the rest of the region",
         {5500, 3000, 12000, 100, true}, 64, {5, 6, 7, 3, 4, 8, 9, 10, 11, 12}},
        {"at 300% it looks three times as far", {5500, 3000, 12000, 300, true}, 64,
         {5, 6, 7, 8, 9, 10, 11, 3, 4, 12}},
        {"near the end it wraps to the start", {11500, 3000, 12000, 100, true}, 64,
         {11, 12, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"no more than the pool holds", {5500, 3000, 12000, 100, true}, 4, {5, 6, 7, 3}},
        {"a seek outside the region", {15200, 3000, 6000, 100, true}, 64,
         {15, 16, 17, 3, 4, 5, 6}},
        {"the file's end bounds it", {19500, 0, 0, 100, false}, 64, {19, 0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowKeeper::wanted(c.d, 20000, 1000, 1000.0, c.pool, s), c.pages) << c.what;
}

// The keeper loads what the demand wants from the decode, exact, and makes room by evicting
// the pages furthest from the play position.
TEST(WindowKeeper, LoadsTheWantedPagesExactlyAndEvictsTheFurthest) {
    const testing::LongNoise& lf =
        testing::long_noise("noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100);
    ASSERT_GT(lf.whole.frames(), 0u);
    testing::TempDir folder;
    auto opened = ProgressiveDecode::open(lf.path, folder.path(), 0);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ProgressiveDecode& decode = **opened;
    const std::size_t pf = ProgressiveDecode::block_frames;
    auto w = std::make_shared<SampleWindow>(2, 44100, lf.whole.frames(), pf, 4);
    WindowKeeper keeper(decode, w, {1.0, 0.5});

    auto settle = [&](double position, double start, double end) {
        w->publish_demand({position, start, end, 100.0, true, false});
        for (int i = 0; i < 20 && keeper.step(); ++i) {
        }
        std::vector<std::size_t> held;
        for (const auto& h : w->held())
            if (h) held.push_back(*h);
        std::sort(held.begin(), held.end());
        return held;
    };
    const double end = double(lf.whole.frames());
    // Near the end, before the front-to-back decode has begun: decoded on the spot.
    EXPECT_EQ(settle(11.5 * pf, 10.2 * pf, end), (std::vector<std::size_t>{10, 11, 12, 13}));
    Planar got(2, std::vector<float>(3 * pf));
    float* out[] = {got[0].data(), got[1].data()};
    const std::size_t first = 10 * pf + 100;
    ASSERT_TRUE(w->read(first, 3 * pf, out));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 3 * pf; ++i)
            ASSERT_EQ(got[c][i], lf.whole.channels[c][first + i]) << "channel " << c << " " << i;

    // A new region at the start: the pages furthest from it went first, the region's start
    // page came in beside the play position's.
    EXPECT_EQ(settle(1.5 * pf, 0.2 * pf, 3.5 * pf), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(settle(1.5 * pf, 5.2 * pf, 7.0 * pf), (std::vector<std::size_t>{1, 2, 5, 6}));
}

// What long files must keep: a region near the end of a real file, played through a
// window much smaller than the file while it is still being decoded, sounds sample for sample
// like the same region of the whole decode.
struct LongFormat {
    const char* label;
    const char* file_name;
    std::vector<std::string> codec_args;
};
class LongFiles : public ::testing::TestWithParam<LongFormat> {};

TEST_P(LongFiles, ARegionNearTheEndSoundsLikeTheWholeDecode) {
    const LongFormat& f = GetParam();
    const testing::LongNoise& lf = testing::long_noise(f.file_name, f.codec_args, 44100);
    ASSERT_GT(lf.whole.frames(), 0u);
    const auto whole = std::make_shared<const DecodedAudio>(lf.whole);
    const double seconds = whole->duration_seconds();
    const double start = seconds - 4.6, end = seconds - 0.4; // three pages and more
    testing::TempDir folder;
    auto opened = ProgressiveDecode::open(lf.path, folder.path(), 2000);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ProgressiveDecode& decode = **opened;
    auto w = std::make_shared<SampleWindow>(2, 44100, decode.declared_frames(),
                                            ProgressiveDecode::block_frames, 6,
                                            2 * decode.declared_frames());
    WindowKeeper keeper(decode, w);
    keeper.start();
    decode.start();

    struct Setting {
        double speed, pitch;
    };
    for (const auto& [speed, pitch] : {Setting{100, 0}, Setting{80, 200}}) {
        SCOPED_TRACE(::testing::Message() << speed << "% " << pitch << " cents");
        auto setup = [&](Rig& rig) {
            rig.push(cmd::SetRegion{start, end});
            rig.push(cmd::SetSpeed{speed});
            rig.push(cmd::SetPitchCents{pitch});
            rig.push(cmd::Play{start});
        };
        Rig memory;
        memory.push(memory.load_single(whole));
        setup(memory);
        const Planar want = memory.render(44100 * 9, 2, 512);

        Rig rig;
        rig.push(load_window(rig, w));
        setup(rig);
        rig.render(0); // the commands land and the keeper learns the region
        const std::size_t pf = ProgressiveDecode::block_frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::size_t last = (decode.declared_frames() - 1) / pf;
        for (std::size_t p = std::size_t(start * 44100) / pf;
             p <= std::min(last, std::size_t(end * 44100 + 2205) / pf); ++p)
            while (!w->resident(p) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bool waited = false;
        const Planar got = rig.render(44100 * 9, 2, 512, [&](std::size_t, double) {
            waited = waited || rig.shared->progress().waiting;
        });
        EXPECT_FALSE(waited);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < want[c].size(); ++i)
                ASSERT_EQ(got[c][i], want[c][i]) << "channel " << c << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LongFiles,
    ::testing::Values(LongFormat{"wav", "noise.wav", {"-c:a", "pcm_s16le"}},
                      LongFormat{"mp3", "noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace pel::sample_window_test
