// The interface's rules as plain functions: texts, labels, selector choices, transport steps.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <pel/ui/platform/file_dialog.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/windows/settings.hpp>
#include <pel/ui/panels/transport_row.hpp>
#include <variant>
#include <vector>

#include "transport_rig.hpp"

namespace pel::ui {
namespace {

namespace fs = std::filesystem;

// Each row pairs an input in seconds with the text time_text must give. 65.25 s splits into 1
// minute, 5 seconds and 250 ms, so it reads 01:05.250. The last three rows show that any input
// below zero or not a number reads as zero.
TEST(TimeText, PadsTruncatesAndClamps) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "00:00.000"},
        {65.25, "01:05.250"},
        {61.5, "01:01.500"},
        {3600.0, "60:00.000"},
        {6000.0, "100:00.000"}, // minutes are not limited to two digits
        {1.9999, "00:01.999"},  // truncated, not rounded up to 00:02.000
        {59.9999999, "00:59.999"},
        {-3.0, "00:00.000"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00.000"},
        {-std::numeric_limits<double>::infinity(), "00:00.000"},
    };
    // The streamed seconds value names the failing row; on its own, EXPECT_EQ prints only the two
    // strings.
    for (const auto& c : cases)
        EXPECT_EQ(time_text(c.seconds), c.text) << c.seconds;
}

// file_label keeps only the last component when that component is an ordinary name. A root, a path
// ending in "." or "..", and the empty path all come back whole. The last row shows that a stray
// byte in the name is swapped for another byte sequence rather than kept as it is.
TEST(FileLabel, LastNormalComponentElseTheWholePath) {
    const struct {
        fs::path path;
        std::string label;
    } cases[] = {
        {"/music/take five.mp3", "take five.mp3"},
        {"song.wav", "song.wav"},
        {"/music/album", "album"},
        {"/", "/"},
        {"/music/..", "/music/.."},
        {"/music/.", "/music/."},
        {"", ""},
        {"/music/bad\xff"
         "name.wav",
         "bad\xEF\xBF\xBDname.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_label(c.path), c.label) << c.path;
}

// The list is compared as an ordered vector, so reordering the extensions breaks this test.
// any_case_pattern turns each letter into a bracket holding both cases and leaves digits alone, so
// "m4a" becomes "*.[mM]4[aA]".
TEST(OpenDialog, AudioFilterListsElevenExtensionsInOrderInAnyCase) {
    const std::vector<std::string_view> expected{"mp3",  "m4a", "aac", "wav",  "aiff", "aif",
                                                 "flac", "ogg", "oga", "opus", "wma"};
    const auto got = audio_extensions();
    EXPECT_EQ(std::vector<std::string_view>(got.begin(), got.end()), expected);
    EXPECT_EQ(any_case_pattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(any_case_pattern("m4a"), "*.[mM]4[aA]");
}

// No value means no age limit and shows "Indefinite". A value matches a preset if it is within a
// second of it, so 365 days plus 0.5 s still reads "1 year". At plus 1.0 s the value is custom and
// is shown in days at full precision: 31,536,001 / 86,400 gives 365.00001157407405. "6 months" is
// 15,552,000 s, which is 180 days.
TEST(CacheSelectors, AgeLabelsPresetsAndCustom) {
    const struct {
        std::optional<double> seconds;
        const char* label;
        bool custom;
    } cases[] = {
        {std::nullopt, "Indefinite", false},
        {7 * 86400.0, "7 days", false},
        {14 * 86400.0, "14 days", false},
        {30 * 86400.0, "1 month", false},
        {15'552'000.0, "6 months", false},
        {365 * 86400.0 + 0.5, "1 year", false}, // within a second of the preset
        {365 * 86400.0 + 1.0, "365.00001157407405 days", true},
        {3'888'000.0, "45 days", true},
        {216'000.0, "2.5 days", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(settings::age_label(c.seconds), c.label);
        EXPECT_EQ(settings::age_is_custom(c.seconds), c.custom);
    }
    // A custom age starts from the 6-month preset when there was no limit, and otherwise from the
    // current value.
    EXPECT_EQ(settings::age_custom_start(std::nullopt), 15'552'000.0);
    EXPECT_EQ(settings::age_custom_start(3'888'000.0), 3'888'000.0);
    // age_field_days gives whole days. 3,888,000 s is exactly 45 days; 216,000 s is 2.5 days and
    // becomes 3; 3600 s is less than a day but is raised to 1.
    EXPECT_EQ(settings::age_field_days(3'888'000.0), 45);
    EXPECT_EQ(settings::age_field_days(216'000.0), 3); // 2.5 rounds to a whole day
    EXPECT_EQ(settings::age_field_days(3600.0), 1);    // at least one day
}

// mb is 2^20 bytes. Only the exact values 1, 50 and 100 MB are presets, so one byte over 100 MB,
// 200 MB and zero all show "Custom". No value shows "Unlimited".
TEST(CacheSelectors, SizeLabelsPresetsAndCustom) {
    constexpr std::uint64_t mb = 1'048'576;
    const struct {
        std::optional<std::uint64_t> bytes;
        const char* label;
        bool custom;
    } cases[] = {
        {std::nullopt, "Unlimited", false},
        {1 * mb, "1 MB", false},
        {50 * mb, "50 MB", false},
        {100 * mb, "100 MB", false},
        {100 * mb + 1, "Custom", true},
        {200 * mb, "Custom", true},
        {0, "Custom", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(settings::size_label(c.bytes), c.label);
        EXPECT_EQ(settings::size_is_custom(c.bytes), c.custom);
    }
    // When there was no size limit, the custom field starts at the 100 MB preset.
    EXPECT_EQ(settings::size_custom_start(std::nullopt), 100 * mb);
    // size_field_mb rounds down, so 200 MB plus mb-1 bytes shows 200. Ten bytes would round down
    // to 0 and is raised to 1 instead.
    EXPECT_EQ(settings::size_field_mb(200 * mb + mb - 1), 200); // rounded down
    EXPECT_EQ(settings::size_field_mb(10), 1);
}

// Bytes are divided by 1,048,576 and printed with one decimal. 13,002,342 bytes is about 12.40 MB,
// so it reads "12.4 MB".
TEST(CacheSelectors, UsageTextHasOneDecimal) {
    EXPECT_EQ(settings::usage_text(0, 0), "0 file(s) \xC2\xB7 0.0 MB");
    EXPECT_EQ(settings::usage_text(3, 13'002'342), "3 file(s) \xC2\xB7 12.4 MB");
    EXPECT_EQ(settings::usage_text(1, 1'048'576), "1 file(s) \xC2\xB7 1.0 MB");
}

// The transport row's actions against a transport whose queue the test reads: a 10 s file with
// the region 2..6, paused.
struct TransportRig {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    // The sink is moved into the transport, while the source stays in channel so that drain() can
    // read what the transport pushes.
    Transport t{std::move(channel.sink), shared};
    // The constructor leaves a 10 s silent track with the region 2..6. It drains the load and
    // region commands so each test sees only the commands its own calls push.
    TransportRig() {
        t.install_file(cmd::LoadSingle{test::silence(10.0)});
        t.set_region(2.0, 6.0);
        drain();
    }
    // Unlike Rig::drain, this returns the commands themselves rather than their text, so tests can
    // check variant kinds and field values.
    std::vector<AudioCommand> drain() {
        std::vector<AudioCommand> out;
        AudioCommand c;
        while (channel.source.pop(c))
            out.push_back(std::move(c));
        return out;
    }
    // If the transport is playing it is paused first, so the toggle always ends in playing. The
    // seek and play commands are then drained so later checks start from an empty queue.
    void play_from(double seconds) {
        if (t.playing()) t.toggle_play_pause();
        t.seek(seconds);
        t.toggle_play_pause();
        drain();
    }
};

// The step moves by one second per delta and stays within 1000..10000 ms. 3500 plus one step gives
// 4000 rather than 4500; 0 minus one step is raised to 1000; 25000 plus one step is held at 10000.
TEST(TransportRow, SeekStepStaysWithinOneToTenSeconds) {
    const struct {
        std::int64_t ms;
        int delta;
        std::int64_t expected;
    } cases[] = {{1000, -1, 1000}, {1000, +1, 2000}, {10000, +1, 10000}, {10000, -1, 9000},
                 {3500, +1, 4000}, {0, -1, 1000},    {25000, +1, 10000}};
    for (const auto& c : cases)
        EXPECT_EQ(transport_row::stepped_seek_ms(c.ms, c.delta), c.expected)
            << c.ms << " " << c.delta;
}

// The default step is one second, since a step from 3.0 lands on 4.0. From 5.6 the step stops at
// the region end, 6.0, and pushes nothing, so playback is not restarted. From 3.0 it pushes the
// unchanged 2..6 region followed by Play at 4.0.
TEST(TransportRow, StepForwardToTheRegionEndDoesNotRestart) {
    TransportRig r;
    r.play_from(5.6); // 0.4 s before the end
    r.t.step_forward();
    EXPECT_DOUBLE_EQ(r.t.position(), 6.0);
    EXPECT_TRUE(r.drain().empty());

    r.play_from(3.0);
    r.t.step_forward();
    EXPECT_DOUBLE_EQ(r.t.position(), 4.0);
    const auto cmds = r.drain();
    ASSERT_EQ(cmds.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<cmd::SetRegion>(cmds[0]));
    EXPECT_EQ(std::get<cmd::SetRegion>(cmds[0]).start, 2.0);
    EXPECT_EQ(std::get<cmd::SetRegion>(cmds[0]).end, 6.0);
    ASSERT_TRUE(std::holds_alternative<cmd::Play>(cmds[1]));
    EXPECT_EQ(std::get<cmd::Play>(cmds[1]).position, 4.0);
    r.t.sync(); // not applied yet: still playing
    EXPECT_TRUE(r.t.playing());
}

// With a 3 s step, a paused cursor at 1.0 is raised to the region start, 2.0, without any command.
// While playing from 5.5, the step lands on 2.5 and Play at 2.5 is the second of two commands.
TEST(TransportRow, StepBackStopsAtTheRegionStartAndMovesOnlyTheCursorWhilePaused) {
    TransportRig r;
    r.t.set_seek_step_ms(3000);
    r.t.seek(1.0); // before the region start
    r.t.step_back();
    EXPECT_DOUBLE_EQ(r.t.position(), 2.0);
    EXPECT_TRUE(r.drain().empty());

    r.play_from(5.5);
    r.t.step_back();
    EXPECT_DOUBLE_EQ(r.t.position(), 2.5);
    const auto cmds = r.drain();
    ASSERT_EQ(cmds.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<cmd::Play>(cmds[1]));
    EXPECT_EQ(std::get<cmd::Play>(cmds[1]).position, 2.5);
}

// stop puts the cursor at the region start, 2.0, and pushes a single Stop. go_to_region_start only
// moves the cursor while paused; while playing it pushes two commands, the second being Play at
// 2.0.
TEST(TransportRow, StopAndGoToStart) {
    TransportRig r;
    r.play_from(4.0);
    r.t.stop();
    EXPECT_FALSE(r.t.playing());
    EXPECT_DOUBLE_EQ(r.t.position(), 2.0);
    auto cmds = r.drain();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::Stop>(cmds[0]));

    r.t.seek(4.0); // paused: only the cursor moves
    r.t.go_to_region_start();
    EXPECT_DOUBLE_EQ(r.t.position(), 2.0);
    EXPECT_TRUE(r.drain().empty());

    r.play_from(4.0);
    r.t.go_to_region_start();
    cmds = r.drain();
    ASSERT_EQ(cmds.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<cmd::Play>(cmds[1]));
    EXPECT_EQ(std::get<cmd::Play>(cmds[1]).position, 2.0);
}

} // namespace
} // namespace pel::ui
