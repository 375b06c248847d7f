// The command ring between the interface and the audio thread: order, ownership of payloads,
// and what happens when it is full.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <pel/audio/shared.hpp>
#include <pel/audio/spsc_ring.hpp>

#include "playback_helpers.hpp"

namespace pel {
namespace {

// Each destruction bumps the shared counter, so a test can tell exactly when the last owner of a
// payload let go.
struct Payload {
    std::atomic<int>* released;
    explicit Payload(std::atomic<int>* r) : released(r) {}
    ~Payload() { released->fetch_add(1, std::memory_order_relaxed); }
};

struct Numbered {
    std::uint64_t n = 0;
    std::shared_ptr<Payload> payload;
};

TEST(SpscRing, AFullRingDropsTheNewestAndKeepsItsPayloadWithTheCaller) {
    std::atomic<int> released{0};
    SpscRing<Numbered, 4> ring;
    for (std::uint64_t i = 0; i < 4; ++i)
        ASSERT_TRUE(ring.push(Numbered{i, std::make_shared<Payload>(&released)}));
    Numbered extra{99, std::make_shared<Payload>(&released)};
    // With all four slots taken the push fails and leaves `extra` as it was, not moved from, so
    // its number and payload stay with the caller.
    EXPECT_FALSE(ring.push(std::move(extra)));
    EXPECT_EQ(extra.n, 99u);
    ASSERT_TRUE(extra.payload); // still the caller's
    extra.payload.reset();
    EXPECT_EQ(released.load(), 1);

    Numbered got;
    for (std::uint64_t i = 0; i < 4; ++i) {
        // Each pop overwrites `got`, which drops the payload it held before. The fourth one goes
        // only at the reset below, bringing the count to 1 + 4 = 5.
        ASSERT_TRUE(ring.pop(got));
        EXPECT_EQ(got.n, i);
    }
    EXPECT_FALSE(ring.pop(got));
    got.payload.reset();
    EXPECT_EQ(released.load(), 5);
    // Wrapping around keeps working.
    for (std::uint64_t i = 10; i < 20; ++i) {
        ASSERT_TRUE(ring.push(Numbered{i, nullptr}));
        ASSERT_TRUE(ring.pop(got));
        EXPECT_EQ(got.n, i);
    }
}

// The producer never retries, so a full 256-slot ring drops numbers. The test checks that each
// number is either received or dropped, never both and never reordered.
TEST(SpscRing, TwoThreadsAMillionCommandsInOrderEachPayloadReleasedOnce) {
    constexpr std::uint64_t total = 1'000'000;
    std::atomic<int> released{0};
    std::vector<std::uint64_t> dropped;
    std::vector<std::uint64_t> received;
    received.reserve(total);
    {
        SpscRing<Numbered, 256> ring;
        std::atomic<bool> done{false};
        std::thread consumer([&] {
            Numbered got;
            for (;;) {
                if (ring.pop(got)) {
                    received.push_back(got.n);
                    got.payload.reset();
                } else if (done.load(std::memory_order_acquire)) {
                    if (!ring.pop(got)) break;
                    received.push_back(got.n);
                    got.payload.reset();
                }
            }
        });
        for (std::uint64_t i = 0; i < total; ++i) {
            Numbered c{i, std::make_shared<Payload>(&released)};
            // On a failed push `c` keeps its payload, which is freed at the end of the iteration
            // and still counted.
            if (!ring.push(std::move(c))) dropped.push_back(i);
        }
        done.store(true, std::memory_order_release);
        consumer.join();
    }

    EXPECT_EQ(released.load(), static_cast<int>(total));
    ASSERT_EQ(received.size() + dropped.size(), total);
    // Every number arrived exactly once, in order, or was dropped at the producer.
    std::size_t r = 0, d = 0;
    for (std::uint64_t i = 0; i < total; ++i) {
        if (r < received.size() && received[r] == i) {
            ++r;
        } else {
            ASSERT_LT(d, dropped.size());
            ASSERT_EQ(dropped[d], i);
            ++d;
        }
    }
    EXPECT_EQ(r, received.size());
}

TEST(CommandSink, AFullQueueDropsTheNewestCommandAndReleasesItsAudioAndEngine) {
    auto channel = make_command_channel();
    for (std::size_t i = 0; i < CommandQueue::command_slots; ++i)
        ASSERT_TRUE(channel.sink.push(cmd::SetSpeed{double(i)}));
    auto audio = playtest::make_audio({{0.0f}}, 48000);
    std::weak_ptr<const DecodedAudio> watch = audio;
    // The engine's stretcher holds the counters: they are shared once more while it lives.
    auto stats = std::make_shared<playtest::PassThroughStretcher::Stats>();
    // The dropped command is destroyed inside the failed push, freeing both the audio and the
    // stretcher's share of `stats`.
    EXPECT_FALSE(channel.sink.push(playtest::EngineMaker{stats}.load_single(std::move(audio))));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(stats.use_count(), 1);

    AudioCommand c;
    ASSERT_TRUE(channel.source.pop(c));
    EXPECT_EQ(std::get<cmd::SetSpeed>(c).percent, 0.0); // the oldest survived
}

TEST(CommandSink, ReplacedAudioIsFreedOnTheInterfaceSide) {
    playtest::Rig rig(0);
    auto first = playtest::make_audio({std::vector<float>(1000, 0.5f)}, 48000);
    std::weak_ptr<const DecodedAudio> watch = first;
    rig.push(rig.load_single(std::move(first)));
    rig.render(0, 1, 1);
    rig.push(rig.load_single(playtest::make_audio({std::vector<float>(10, 0.f)}, 48000)));
    rig.render(0, 1, 1);

    // The audio thread hands replaced audio back through the sink instead of freeing it. It is
    // freed only when the interface side calls `release_retired`.
    EXPECT_FALSE(watch.expired()); // handed back, not freed by the audio thread
    const long engines_alive = rig.stats.use_count();
    rig.channel.sink.release_retired();
    EXPECT_TRUE(watch.expired());
    // Its engine came back with it (the push before freed the scheduler's first one).
    EXPECT_EQ(rig.stats.use_count(), engines_alive - 1);
}

} // namespace
} // namespace pel
