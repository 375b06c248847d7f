// Frames of the Output card: the volume slider and the channel and device lists send their
// changes to playback and keep them in "ui_settings.json"; the card fits the smallest window;
// a saved device that is missing shows its line in both views.
#include "app_frame.hpp"

#include <SDL.h>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pel/audio/stream.hpp>
#include <pel/host/output_prefs.hpp>
#include <pel/ui/panels/output_panel.hpp>

namespace pel::ui::output_card_test {
namespace {

using test::AppRig;
using test::find_text;
using test::Kind;
using test::Media;
using json = nlohmann::json;

// Everything drawn: a window tall enough that the cards need no scrolling.
void tall(AppRig& rig, float width = 1200.0f) {
    ImGui::GetIO().DisplaySize = {width, 1600.0f};
    for (int i = 0; i < 3; ++i)
        rig.frame();
}

ImVec2 at(AppRig& rig, const std::string& text) {
    rig.frame();
    const auto p = find_text(rig.frame(), text);
    EXPECT_TRUE(p) << "\"" << text << "\" is not drawn";
    return p.value_or(ImVec2{-1000.0f, -1000.0f});
}

// "ui_settings.json" as written so far; an empty object before the first write.
json stored(AppRig& rig) {
    rig.app.persistence.flush();
    const std::string text = pel::test::read_file(rig.store() / "ui_settings.json");
    return text.empty() ? json::object() : json::parse(text);
}

std::vector<AudioCommand> sent(AppRig& rig, Kind kind) {
    std::vector<AudioCommand> out;
    for (auto& c : rig.drain())
        if (command_name(c) == kind) out.push_back(std::move(c));
    return out;
}

TEST(OutputCard, DraggingTheVolumeSendsItAndStoresItWhenLetGo) {
    Media m;
    AppRig rig;
    rig.open(m.a, false);
    tall(rig);
    const ImVec2 volume = at(rig, "Volume");
    const ImVec2 middle = at(rig, "0.0 dB"); // the slider's text, centred on it
    const struct {
        const char* name;
        float to_x; // well past the slider's end: the value stops at the end
        double db;
        const char* text;
        double stored_db;
    } cases[] = {
        {"to the top", 5000.0f, 6.0, "+6.0 dB", 6.0},
        {"to the bottom", volume.x, -INFINITY, "-\xE2\x88\x9E dB", OutputStage::silent_db},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Half a second of frames: two presses closer together would be a double-click.
        for (int i = 0; i < 30; ++i)
            rig.frame();
        rig.drain();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = middle;
        rig.frame();
        io.MouseDown[0] = true;
        rig.frame();
        io.MousePos = {c.to_x, middle.y};
        rig.frame();
        rig.frame();
        EXPECT_EQ(rig.transport().volume_db(), c.db);
        const auto volumes = sent(rig, "SetVolume");
        ASSERT_FALSE(volumes.empty());
        EXPECT_EQ(std::get<cmd::SetVolume>(volumes.back()).db, c.db);
        const json mid = stored(rig);
        EXPECT_FALSE(mid.contains("outputVolumeDb") &&
                     mid["outputVolumeDb"].get<double>() == c.stored_db)
            << "stored while still dragging";

        io.MouseDown[0] = false;
        rig.frame();
        EXPECT_EQ(stored(rig).value("outputVolumeDb", 1e9), c.stored_db);
        EXPECT_TRUE(find_text(rig.frame(), c.text)) << c.text;
        EXPECT_EQ(output_prefs::read(rig.app.persistence.ui_settings).volume_db, c.db)
            << "what the next start applies";
    }
}

TEST(OutputCard, DoubleClickingTheVolumeGoesBackToZeroAndStaysThere) {
    Media m;
    AppRig rig;
    rig.open(m.a, false);
    rig.transport().set_volume_db(-18.0);
    tall(rig);
    const ImVec2 slider = at(rig, "-18.0 dB");
    rig.drain();
    ImGuiIO& io = ImGui::GetIO();
    // Away from the centre: the first click alone would set some other value.
    io.MousePos = {slider.x + 40.0f, slider.y};
    rig.frame();
    // The second press held a few frames, as a hand does: the slider must not take the
    // mouse's value again meanwhile.
    for (int held : {1, 6}) {
        io.MouseDown[0] = true;
        for (int i = 0; i < held; ++i)
            rig.frame();
        io.MouseDown[0] = false;
        rig.frame();
    }
    for (int i = 0; i < 3; ++i)
        rig.frame();
    EXPECT_EQ(rig.transport().volume_db(), 0.0);
    const auto volumes = sent(rig, "SetVolume");
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(std::get<cmd::SetVolume>(volumes.back()).db, 0.0);
    EXPECT_EQ(stored(rig).value("outputVolumeDb", 1e9), 0.0);
    EXPECT_TRUE(find_text(rig.frame(), "0.0 dB"));
}

TEST(OutputCard, ChoosingAChannelModeSendsItAndStoresIt) {
    Media m;
    AppRig rig;
    rig.open(m.a, false);
    tall(rig);
    const struct {
        const char* label;
        ChannelMode mode;
        const char* stored;
    } cases[] = {
        {"Center removed", ChannelMode::CentreRemoved, "centreRemoved"},
        {"Left only", ChannelMode::LeftOnly, "left"},
        {"Right only", ChannelMode::RightOnly, "right"},
        {"Mono", ChannelMode::Mono, "mono"},
        {"Stereo", ChannelMode::Stereo, "stereo"},
    };
    const char* shown = "Stereo";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        rig.drain();
        rig.click(shown); // opens the list
        rig.frame();
        // The list's line, not the closed box that shows the current mode.
        const auto line = find_text(rig.frame(), c.label, std::string(c.label) == shown ? 2 : 1);
        ASSERT_TRUE(line);
        rig.click_at(*line);
        EXPECT_EQ(rig.transport().channel_mode(), c.mode);
        const auto modes = sent(rig, "SetChannelMode");
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(std::get<cmd::SetChannelMode>(modes[0]).mode, c.mode);
        EXPECT_EQ(stored(rig).value("outputChannelMode", ""), c.stored);
        shown = c.label;
    }
}

// With SDL's dummy driver up, the device list holds its one device.
struct DummyAudio {
    pel::test::ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
    bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    ~DummyAudio() {
        if (up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

TEST(OutputCard, ChoosingADeviceStoresItsNameAndTheDefaultRemovesIt) {
    DummyAudio audio;
    ASSERT_TRUE(audio.up) << SDL_GetError();
    const auto devices = stream::output_devices();
    ASSERT_TRUE(devices && devices->size() == 1);
    const std::string device = devices->front();

    Media m;
    AppRig rig;
    rig.open(m.a, false);
    tall(rig);
    rig.click(output::system_default_label);
    rig.click(device);
    EXPECT_EQ(stored(rig).value("outputDevice", ""), device);
    EXPECT_EQ(rig.app.audio.chosen_output_device(), device);
    EXPECT_TRUE(find_text(rig.frame(), device)) << "the closed list shows the choice";

    rig.click(device);
    rig.frame();
    const auto line = find_text(rig.frame(), output::system_default_label);
    ASSERT_TRUE(line);
    rig.click_at(*line);
    EXPECT_FALSE(stored(rig).contains("outputDevice"));
    EXPECT_FALSE(rig.app.audio.chosen_output_device());
}

TEST(OutputCard, ChoicesKeptByOneRunShowInTheNext) {
    Media m;
    double clicked = 0.0;
    {
        AppRig first;
        first.open(m.a, false);
        first.transport().set_volume_db(-6.5);
        first.transport().set_channel_mode(ChannelMode::Mono);
        tall(first);
        // Stored by the card's own controls: a drag let go and a pick from the list.
        const ImVec2 text = at(first, "-6.5 dB");
        first.click_at({text.x + 30.0f, text.y});
        clicked = first.transport().volume_db();
        ASSERT_NE(clicked, -6.5) << "the click moved the slider";
        first.click("Mono");
        first.frame();
        const auto line = find_text(first.frame(), "Right only");
        ASSERT_TRUE(line);
        first.click_at(*line);
        first.app.persistence.flush();
        std::filesystem::copy(first.store() / "ui_settings.json", m.dir / "ui_settings.json");
    }
    const OutputPrefs kept = output_prefs::read(Defaults::open(m.dir / "ui_settings.json"));
    AppRig next;
    output_prefs::apply(next.transport(), kept);
    next.open(m.a, false);
    tall(next);
    EXPECT_EQ(next.transport().volume_db(), clicked);
    EXPECT_EQ(next.transport().channel_mode(), ChannelMode::RightOnly);
    EXPECT_TRUE(find_text(next.frame(), "Right only"));
    EXPECT_TRUE(find_text(next.frame(), ui::output::volume_text(kept.volume_db)));
}

TEST(OutputCard, FitsItsColumnAtTheSmallestWindow) {
    Media m;
    AppRig rig;
    rig.open(m.a, false);
    rig.transport().set_channel_mode(ChannelMode::CentreRemoved);
    rig.app.audio.choose_output_device(
        "Family 17h/19h HD Audio Controller Analog Stereo (line out, rear panel)",
        std::chrono::steady_clock::now());
    tall(rig, 900.0f);
    // The right column starts where its cards' titles do.
    const float right_column = at(rig, "Loop").x - 40.0f;
    for (const char* text : {"Output", "Volume", "0.0 dB", "Channels", "Center removed", "Device"}) {
        SCOPED_TRACE(text);
        EXPECT_LT(at(rig, text).x, right_column);
    }
    // A name too long for the box is cut in its middle and keeps both ends.
    EXPECT_TRUE(find_text(rig.frame(), "Family 17h")) << "its beginning";
    EXPECT_TRUE(find_text(rig.frame(), "rear panel)")) << "its end";
    EXPECT_FALSE(find_text(rig.frame(), "Analog Stereo (line out")) << "cut in the middle";
    EXPECT_TRUE(find_text(rig.frame(), "Speed")) << "the other cards are all there";
}

TEST(OutputCard, AMissingSavedDeviceShowsItsLineInBothViews) {
    pel::test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    auto started = stream::start_on("Studio Monitors");
    ASSERT_TRUE(started.ok()) << started.error();
    Media m;
    AppRig rig;
    rig.app.audio = AudioHost(std::move(started.value().transport),
                              std::move(started.value().handle));
    const std::string line = "Output device \xE2\x80\x9CStudio Monitors\xE2\x80\x9D is not "
                             "available; playing on the system default device.";
    EXPECT_TRUE(rig.shows(line)) << "empty state";
    rig.open(m.a, false);
    EXPECT_TRUE(rig.shows(line)) << "practice view";
    EXPECT_TRUE(find_text(rig.last, "Speed"));
}

} // namespace
} // namespace pel::ui::output_card_test
