// Choosing the output device by name, on SDL's dummy driver: a name SDL does not list plays on
// the default device with a line saying so, at start, on a later choice, and when a lost output
// comes back; choosing a listed device or the default takes the line away.
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pel/audio/scheduler.hpp>
#include <pel/host/audio_host.hpp>

#include "test_support.hpp"

namespace pel::output_device_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A device name the dummy driver does not list; choosing it forces the fall-back to the default
// device.
const std::string gone = "USB Headset (unplugged)";
// The whole notice the host gives for `gone`; tests compare it exactly, so any change to the
// host's wording must be made here too.
const std::string gone_line =
    "Output device \xE2\x80\x9CUSB Headset (unplugged)\xE2\x80\x9D is not available; playing on "
    "the system default device.";

// Frames until the keeper has no attempt in flight and the output plays.
bool settled(AudioHost& host, Clock::time_point now) {
    // Each poll runs one watch_output frame at the same fixed `now`, so only the keeper's worker
    // finishing, not time passing, can make the check pass; it passes once there is a stream that
    // is neither lost nor stopped.
    return test::eventually([&] {
        host.watch_output(now);
        return host.stream() && !host.stream()->lost() && host.stream()->running();
    });
}

TEST(OutputDevice, ANameSdlDoesNotListPlaysOnTheDefaultUntilAnotherChoice) {
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    // Starting on a name SDL does not list still succeeds: the handle records the missing name and
    // the default device runs.
    auto started = stream::start_on(gone);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value().handle.missing_device(), gone);
    EXPECT_TRUE(started.value().handle.running()) << "the default device plays";
    // The host takes the transport and handle from the start result, and its notice, choice and
    // problem are read before any frame runs.
    AudioHost host(std::move(started.value().transport), std::move(started.value().handle));
    EXPECT_EQ(host.output_notice(), gone_line);
    EXPECT_EQ(host.chosen_output_device(), gone);
    EXPECT_FALSE(host.output_problem());

    const auto listed = stream::output_devices();
    ASSERT_TRUE(listed && !listed->empty()) << "the dummy driver lists its one device";
    const Clock::time_point now = Clock::now();
    // Each step gives the choice passed to choose_output_device and the notice expected once the
    // output settles; a null choice means the system default.
    const struct {
        const char* name;
        std::optional<std::string> choice;
        std::optional<std::string> notice;
    } steps[] = {
        {"a listed device", listed->front(), std::nullopt},
        {"a missing one again", gone, gone_line},
        {"the system default", std::nullopt, std::nullopt},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // Steps run in order on one host, so the second step shows the notice returning after a
        // listed device cleared it, and the third shows the default clearing it again.
        host.choose_output_device(s.choice, now);
        ASSERT_TRUE(settled(host, now)) << host.output_problem().value_or("");
        EXPECT_EQ(host.output_notice(), s.notice);
        // The reopened stream keeps the choice as asked, including no choice for the default.
        EXPECT_EQ(host.stream()->wanted_device(), s.choice);
        EXPECT_FALSE(host.output_problem());
    }
}

TEST(OutputDevice, ALostOutputComesBackOnTheDefaultWhenItsDeviceIsGone) {
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    CommandChannel device = make_command_channel();
    CommandChannel ui = make_command_channel();
    // A handle with no device stands for an output that went away; its scheduler reads a queue of
    // its own that nothing here feeds.
    stream::Handle lost = stream::Handle::without_device(
        Scheduler(std::move(device.source), std::make_shared<SharedPlayback>()));
    // Because the lost handle wants `gone`, the reopen again finds the name missing and falls back
    // to the default.
    lost.want_device(gone);
    AudioHost host(Transport(std::move(ui.sink), std::make_shared<SharedPlayback>()),
                   std::move(lost));
    const Clock::time_point t0 = Clock::now();
    // This first frame only notices the loss; no retry is due until output_retry_interval has
    // passed.
    host.watch_output(t0);
    ASSERT_TRUE(host.output_problem()) << "the loss is noticed";
    // The retry after the pause between attempts.
    const Clock::time_point retry = t0 + output_retry_interval;
    ASSERT_TRUE(settled(host, retry)) << host.output_problem().value_or("");
    EXPECT_FALSE(host.output_problem());
    EXPECT_EQ(host.output_notice(), gone_line);
    EXPECT_EQ(host.stream()->wanted_device(), gone) << "the choice stays for the next time";
}

// A second choice made while the first is still being opened is opened right after it.
TEST(OutputDevice, AChoiceMadeWhileAnotherOpensFollowsIt) {
    // Written on the reopen worker and read on the test thread, so every access takes the mutex.
    struct Seen {
        std::mutex m;
        std::vector<std::optional<std::string>> asked;
    };
    auto seen = std::make_shared<Seen>();
    // The gate holds the first reopen open, so the second choice arrives while it is still in
    // flight.
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    CommandChannel device = make_command_channel();
    CommandChannel ui = make_command_channel();
    AudioHost host(Transport(std::move(ui.sink), std::make_shared<SharedPlayback>()),
                   stream::Handle::without_device(
                       Scheduler(std::move(device.source), std::make_shared<SharedPlayback>())),
                   [seen, gate](stream::Handle h) {
                       {
                           std::lock_guard lock(seen->m);
                           // Records what each attempt was asked to open, in the order the
                           // attempts ran.
                           seen->asked.push_back(h.wanted_device());
                       }
                       gate.wait();
                       // Hands the same handle back with no error, so each attempt counts as a
                       // success.
                       return stream::Reopened{std::move(h), std::nullopt};
                   });
    const Clock::time_point now = Clock::now();
    host.choose_output_device("Speakers", now);
    host.choose_output_device("Headphones", now);
    // The latest choice is reported at once, before any opening finishes.
    EXPECT_EQ(host.chosen_output_device(), "Headphones");
    open_gate.set_value();
    // Frames keep running so the keeper can collect the first result and start the queued second
    // attempt; polling stops once two attempts were seen.
    ASSERT_TRUE(test::eventually([&] {
        host.watch_output(now);
        std::lock_guard lock(seen->m);
        return seen->asked.size() >= 2;
    }));
    std::lock_guard lock(seen->m);
    // Both choices were opened, first then second: neither is dropped for arriving during an open.
    EXPECT_EQ(seen->asked, (std::vector<std::optional<std::string>>{"Speakers", "Headphones"}));
}

} // namespace
} // namespace pel::output_device_test
