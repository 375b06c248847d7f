// Work that may never return, run with a deadline: the start of the output, and the worker
// that outlives the caller who gave up on it.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <pel/host/output_start.hpp>
#include <pel/host/pending.hpp>

#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

// Something a worker hands back whose release can be seen from outside.
struct Witness {
    // Shared so the test keeps the future while the worker owns the Witness.
    std::shared_ptr<std::promise<std::thread::id>> freed_on;
    Witness(std::shared_ptr<std::promise<std::thread::id>> p) : freed_on(std::move(p)) {}
    // Moving a shared_ptr leaves the source empty, so only the last owner sets the promise;
    // setting it a second time would throw.
    Witness(Witness&& o) noexcept = default;
    ~Witness() {
        // Records the thread that destroyed the value, so the test can see where the result was
        // freed.
        if (freed_on) freed_on->set_value(std::this_thread::get_id());
    }
};

TEST(Pending, AWorkerThatWakesAfterItsCallerGaveUpCompletesAndFreesTheResultItself) {
    std::promise<void> gate;
    auto open = gate.get_future().share();
    auto freed = std::make_shared<std::promise<std::thread::id>>();
    auto freed_on = freed->get_future();
    {
        // The worker blocks until the gate opens, so the caller gives up before any result exists.
        auto pending = pel::Pending<Witness>::run([open, freed] {
            open.wait();
            return Witness(freed);
        });
        // While the worker is blocked, take and wait_until both come back empty; wait_until gives
        // up after 50 ms.
        EXPECT_FALSE(pending.take());
        EXPECT_FALSE(pending.wait_until(std::chrono::steady_clock::now() + 50ms));
        EXPECT_TRUE(pending.waiting());
    } // the caller gives up
    // Opened only after pending is destroyed, so the Witness is made and freed with no caller left
    // to take it.
    gate.set_value();
    ASSERT_EQ(freed_on.wait_for(10s), std::future_status::ready);
    // The result was freed on a thread other than the test's.
    EXPECT_NE(freed_on.get(), std::this_thread::get_id());
}

TEST(Pending, TheResultComesOnceAndTakingNeverWaits) {
    auto pending = pel::Pending<int>::run([] { return 42; });
    std::optional<int> got;
    // take never blocks, so the test polls until the value arrives.
    ASSERT_TRUE(pel::test::eventually([&] { return (got = pending.take()).has_value(); }));
    EXPECT_EQ(*got, 42);
    EXPECT_FALSE(pending.waiting());
    // After the one take, the pending is no longer waiting and a second take gives nothing.
    EXPECT_FALSE(pending.take());
}

TEST(StartOutput, ASoundServerThatNeverAnswersFailsAtTheDeadlineNotNever) {
    std::promise<void> gate;
    auto open = gate.get_future().share();
    struct Case {
        const char* name;
        pel::StartOutput start;
        std::string message;
    };
    const Case cases[] = {
        {"blocked",
         [open]() -> pel::Result<pel::stream::Started, std::string> {
             open.wait();
             return pel::Err(std::string("late"));
         },
         "the sound server did not answer within 5 seconds"},
        {"refused",
         []() -> pel::Result<pel::stream::Started, std::string> {
             return pel::Err(std::string("no default output device"));
         },
         "no default output device"},
    };
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        // With a 200 ms deadline the blocked start fails with the fixed timeout text instead of
        // its own "late", and the refused one fails with its own error.
        auto started = pel::start_output(200ms, c.start);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << c.name;
        ASSERT_FALSE(started.ok()) << c.name;
        EXPECT_EQ(started.error(), c.message) << c.name;
    }
    gate.set_value(); // the stuck worker finishes on its own
}

} // namespace
