// The trainer and count-in cards and the loop counter through the real main window frame:
// clicks, keys and typed text on a loaded file, with the commands they push, what the audio
// thread publishes back, and what the practice store keeps.
#include "app_frame.hpp"
#include "transport_rig.hpp"

#include <SDL_scancode.h>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pel/ui/panels/trainer_panel.hpp>

namespace pel::trainer_frame_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pel::test::describe;
using ui::test::AppRig;
using ui::test::find_text;
using ui::test::Media;
using testing::Contains;
using testing::Not;

// Tall enough that both cards are drawn without scrolling.
void tall(AppRig& rig) { ImGui::GetIO().DisplaySize = {1200.0f, 1500.0f}; }

std::vector<std::string> described(const std::vector<AudioCommand>& cmds) {
    std::vector<std::string> out;
    for (const AudioCommand& c : cmds) out.push_back(describe(c));
    return out;
}

void ready(AppRig& rig, const fs::path& file, bool restore = false) {
    tall(rig);
    rig.open(file, restore);
    for (int i = 0; i < 4; ++i) rig.frame();
    rig.drain();
}

// Where `text` is drawn on the line of the card title `title` (several cards have an
// "Enabled" switch).
std::optional<ImVec2> beside(AppRig& rig, const std::string& title, const std::string& text) {
    rig.frame();
    const auto heading = find_text(rig.frame(), title);
    if (!heading) return std::nullopt;
    for (int n = 1; n < 10; ++n) {
        const auto at = find_text(rig.last, text, n);
        if (!at) break;
        if (std::abs(at->y - heading->y) < 6.0f && at->x > heading->x) return at;
    }
    return std::nullopt;
}

void switch_card(AppRig& rig, const std::string& title) {
    const auto at = beside(rig, title, "Enabled");
    ASSERT_TRUE(at) << "no switch beside \"" << title << "\"";
    rig.click_at(*at);
}

// Publishes what the audio thread would after `trainer_commands` SetTrainer commands.
void publish(AppRig& rig, Progress p) {
    rig.shared->publish_progress(p);
    rig.frame();
    rig.frame();
}

std::optional<PracticeRecord> stored(AppRig& rig, const fs::path& file) {
    rig.app.persistence.flush();
    return PracticeStore(Defaults::open(rig.store() / "practice.json")).load(file);
}

// [SECTION] Trainer

TEST(TrainerFrame, OnSendsTheTrainerAndShowsItsRungOffKeepsTheSpeedItReached) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    EXPECT_TRUE(rig.shows("Raises the speed step by step as the region loops."));

    switch_card(rig, "Trainer");
    EXPECT_THAT(described(rig.drain()), Contains("SetTrainer true 60 100 5 2 false"));
    EXPECT_EQ(rig.transport().speed(), 60.0) << "the speed field shows the start speed";
    auto saved = stored(rig, m.a);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->trainer.on);

    // The audio thread moved it on at a seam: the speed field and the rung follow.
    Progress p;
    p.speed = 70.0;
    p.trainer_on = true;
    p.rung = 3;
    p.rungs = 9;
    p.passes_left = 1;
    p.trainer_commands = 1;
    publish(rig, p);
    EXPECT_EQ(rig.transport().speed(), 70.0);
    EXPECT_TRUE(rig.shows("Rung 3 of 9 \xC2\xB7 1 pass left"));
    EXPECT_TRUE(rig.shows("70")) << "in the speed field";

    switch_card(rig, "Trainer");
    const auto sent = described(rig.drain());
    EXPECT_THAT(sent, Contains("SetTrainer false 60 100 5 2 false"));
    EXPECT_THAT(sent, Not(Contains(testing::StartsWith("SetSpeed"))));
    EXPECT_EQ(rig.transport().speed(), 70.0) << "off leaves the speed where it is";
    // The settings written for the file keep that speed too.
    rig.clock = persistence::Clock::now() + 1s;
    rig.frame();
    rig.app.persistence.flush();
    const auto settings = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->speed, 70.0);
}

TEST(TrainerFrame, RungTextsAsTheTrainerClimbs) {
    struct Case {
        std::uint32_t rung, rungs, left;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {0, 0, 0, std::nullopt},
        {1, 5, 2, "Rung 1 of 5 \xC2\xB7 2 passes left"},
        {4, 5, 1, "Rung 4 of 5 \xC2\xB7 1 pass left"},
        {5, 5, 1, "Rung 5 of 5 \xC2\xB7 1 pass left"},
        {5, 5, 0, "At the target speed"},
        {1, 1, 0, "At the target speed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::practice_tools::rung_text(c.rung, c.rungs, c.left), c.text)
            << c.rung << "/" << c.rungs << " left " << c.left;
}

TEST(TrainerFrame, EditedSettingsAreSentWhileOnAndKeptPerFile) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    switch_card(rig, "Trainer");
    rig.drain();

    // The target field shows 100 (the speed field shows 60 now); "stop" at the target.
    const auto target = beside(rig, "From", "100");
    ASSERT_TRUE(target);
    rig.click_at(*target);
    rig.type("85");
    rig.tap(SDL_SCANCODE_RETURN);
    rig.click("stop");
    EXPECT_THAT(described(rig.drain()), Contains("SetTrainer true 60 85 5 2 true"));

    // Another file starts with the trainer off; coming back from Recent brings it back.
    rig.open(m.b, true);
    EXPECT_FALSE(rig.state().practice_tools.trainer.on);
    EXPECT_FALSE(rig.transport().trainer().on) << "the other file has no trainer running";
    rig.drain();
    rig.open(m.a, true);
    EXPECT_THAT(described(rig.drain()), Contains("SetTrainer true 60 85 5 2 true"));
    EXPECT_EQ(rig.state().practice_tools.trainer,
              (TrainerSettings{true, 60.0, 85.0, 5.0, 2, true}));
    EXPECT_EQ(rig.transport().trainer(), rig.state().practice_tools.trainer);
    EXPECT_EQ(rig.transport().speed(), 60.0);
}

// [SECTION] Loop counter

TEST(TrainerFrame, TransportRowShowsThePassesTheAudioThreadCounted) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    EXPECT_TRUE(rig.shows("\xC3\x97" "0"));
    Progress p;
    p.passes = 7;
    publish(rig, p);
    EXPECT_TRUE(rig.shows("\xC3\x97" "7"));
    EXPECT_FALSE(rig.shows("\xC3\x97" "0"));
}

// [SECTION] Count-in

TEST(TrainerFrame, FourTapsOfTSetTheTempoAndThreeDoNot) {
    Media m;
    AppRig rig;
    const auto t0 = persistence::Clock::now();
    rig.clock = t0;
    ready(rig, m.a);
    for (int i = 0; i < 3; ++i) {
        rig.clock = t0 + i * 400ms;
        rig.tap(SDL_SCANCODE_T);
    }
    EXPECT_EQ(rig.state().practice_tools.count_in.bpm, std::nullopt) << "three taps";
    rig.clock = t0 + 3 * 400ms;
    rig.tap(SDL_SCANCODE_T);
    EXPECT_EQ(rig.state().practice_tools.count_in.bpm, 150.0);
    EXPECT_THAT(described(rig.drain()), Contains("SetCountIn false 4 150"));
    EXPECT_TRUE(rig.shows("150"));
    auto saved = stored(rig, m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->count_in.bpm, 150.0);
}

TEST(TrainerFrame, TypedTempoAndBeatsGoToTheClicksAndStayWithTheFile) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    // A held tone has no beat: the detector says so, the clicks keep the default tempo.
    EXPECT_TRUE(rig.shows("No steady beat found"));
    const auto field = beside(rig, "Tempo", "120");
    ASSERT_TRUE(field);
    rig.click_at(*field);
    rig.type("96");
    rig.tap(SDL_SCANCODE_RETURN);
    switch_card(rig, "Count-in");
    const auto beats = beside(rig, "Beats", "4");
    ASSERT_TRUE(beats);
    rig.click_at(*beats);
    rig.type("5");
    rig.tap(SDL_SCANCODE_RETURN);
    EXPECT_EQ(described(rig.drain()).back(), "SetCountIn true 5 96");

    // Typed text that is not a tempo leaves it; one out of range is kept in range.
    for (auto [typed, bpm] : {std::pair{"fast", 96.0}, {"1000", 400.0}, {"-5", 20.0}}) {
        const auto at = beside(rig, "Tempo", ui::practice_tools::bpm_text(
                                                 *rig.state().practice_tools.count_in.bpm));
        ASSERT_TRUE(at) << typed;
        rig.click_at(*at);
        rig.type(typed);
        rig.tap(SDL_SCANCODE_RETURN);
        EXPECT_EQ(rig.state().practice_tools.count_in.bpm, bpm) << typed;
    }

    ready(rig, m.b, true);
    EXPECT_EQ(rig.transport().count_in_enabled(), false) << "the other file has none";
    ready(rig, m.a, true);
    EXPECT_EQ(rig.state().practice_tools.count_in, (CountInSettings{true, 5, 20.0}));
    EXPECT_TRUE(rig.transport().count_in_enabled());
    EXPECT_EQ(rig.transport().count_in_beats(), 5u);
    EXPECT_EQ(rig.transport().count_in_bpm(), 20.0);
}

TEST(TrainerFrame, TempoTexts) {
    EXPECT_EQ(ui::practice_tools::bpm_text(120.0), "120");
    EXPECT_EQ(ui::practice_tools::bpm_text(119.96), "120");
    EXPECT_EQ(ui::practice_tools::bpm_text(92.54), "92.5");
    EXPECT_EQ(ui::practice_tools::typed_bpm(" 92.55 "), 92.6);
    EXPECT_EQ(ui::practice_tools::typed_bpm("nan"), std::nullopt);
    EXPECT_EQ(ui::practice_tools::typed_bpm(""), std::nullopt);
}

} // namespace
} // namespace pel::trainer_frame_test
