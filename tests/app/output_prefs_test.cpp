// The output choices in "ui_settings.json": what reads back, what a damaged value falls back to,
// and that the keys of others (the theme, keys this version does not know) survive the writes.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pel/host/output_prefs.hpp>

#include "commands.hpp"
#include "test_support.hpp"

namespace pel::output_prefs_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Writes `text` as the whole store file, then opens a Defaults on it, so each case starts from
// exactly that content.
Defaults store_with(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    return Defaults::open(file);
}

TEST(OutputPrefs, AnEmptyStoreReadsAsZeroDbStereoOnTheSystemDefault) {
    test::TempDir dir;
    // No file exists yet in the new folder, so every value is its default.
    const OutputPrefs p = output_prefs::read(Defaults::open(dir / "ui_settings.json"));
    EXPECT_EQ(p.volume_db, 0.0);
    EXPECT_EQ(p.channel_mode, ChannelMode::Stereo);
    EXPECT_FALSE(p.device);
}

TEST(OutputPrefs, ChoicesReadBackAfterReopeningTheFile) {
    test::TempDir dir;
    const fs::path file = dir / "ui_settings.json";
    // Each case writes through one Defaults and reads back through a fresh one; read_db is the
    // volume expected back.
    const struct {
        double db;
        ChannelMode mode;
        const char* device;
        double read_db;
    } cases[] = {
        {-6.5, ChannelMode::CentreRemoved, "USB Headset", -6.5},
        {6.0, ChannelMode::LeftOnly, "Built-in Audio Analog Stereo", 6.0},
        {-INFINITY, ChannelMode::RightOnly, nullptr, -INFINITY},
        {0.0, ChannelMode::Mono, "", 0.0}, // an empty name is the default, not a device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read_db);
        {
            // The store lives in an inner block, so it is gone before the file is opened again for
            // reading.
            Defaults s = Defaults::open(file);
            output_prefs::set_volume_db(s, c.db);
            output_prefs::set_channel_mode(s, c.mode);
            output_prefs::set_device(
                s, c.device ? std::optional<std::string>(c.device) : std::nullopt);
        }
        const OutputPrefs p = output_prefs::read(Defaults::open(file));
        EXPECT_EQ(p.volume_db, c.read_db);
        EXPECT_EQ(p.channel_mode, c.mode);
        // A null device and an empty name both read back as no device.
        if (c.device && *c.device)
            EXPECT_EQ(p.device, c.device);
        else
            EXPECT_FALSE(p.device);
    }
    // Silence is a number in the file; JSON has no infinity.
    const json silent = json::parse(test::read_file(file));
    EXPECT_TRUE(silent.at("outputVolumeDb").is_number()) << silent.dump();
}

TEST(OutputPrefs, DamagedValuesFallBackToTheirDefaultsOneByOne) {
    test::TempDir dir;
    // Each case gives a whole file and what read should return. A bad value falls back on its own
    // while the other keys are still read: volume "-6" as text gives 0 dB, yet "mono" still
    // applies. A volume of 40 is limited to 6, and -1e300 reads as silence. Mode names must match
    // case, so "Mono" gives stereo. A file that is not an object, or not JSON at all, gives every
    // default.
    const struct {
        const char* name;
        const char* file;
        double db;
        ChannelMode mode;
        std::optional<std::string> device;
    } cases[] = {
        {"volume as text", R"({"outputVolumeDb":"-6","outputChannelMode":"mono"})", 0.0,
         ChannelMode::Mono, std::nullopt},
        {"volume null", R"({"outputVolumeDb":null,"outputDevice":"Speakers"})", 0.0,
         ChannelMode::Stereo, "Speakers"},
        {"volume too loud", R"({"outputVolumeDb":40})", 6.0, ChannelMode::Stereo, std::nullopt},
        {"volume below silence", R"({"outputVolumeDb":-1e300})", -INFINITY, ChannelMode::Stereo,
         std::nullopt},
        {"mode in other letters", R"({"outputVolumeDb":-3,"outputChannelMode":"Mono"})", -3.0,
         ChannelMode::Stereo, std::nullopt},
        {"mode unknown", R"({"outputChannelMode":"karaoke"})", 0.0, ChannelMode::Stereo,
         std::nullopt},
        {"mode as number", R"({"outputChannelMode":3})", 0.0, ChannelMode::Stereo, std::nullopt},
        {"device as number", R"({"outputDevice":7,"outputChannelMode":"left"})", 0.0,
         ChannelMode::LeftOnly, std::nullopt},
        {"not an object", R"(["outputVolumeDb",-6])", 0.0, ChannelMode::Stereo, std::nullopt},
        {"not JSON", "{outputVolumeDb: -6", 0.0, ChannelMode::Stereo, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case, so nothing carries over from the previous one.
        const OutputPrefs p = output_prefs::read(store_with(dir / "ui_settings.json", c.file));
        EXPECT_EQ(p.volume_db, c.db);
        EXPECT_EQ(p.channel_mode, c.mode);
        EXPECT_EQ(p.device, c.device);
    }
}

TEST(OutputPrefs, WritesKeepTheThemeAndKeysThisVersionDoesNotKnow) {
    test::TempDir dir;
    const fs::path file = dir / "ui_settings.json";
    // The store starts with a theme, a key the code does not know and an old device.
    Defaults s = store_with(
        file, R"({"themePreference":"dark","zFuture":{"a":[1,2]},"outputDevice":"Old"})");
    output_prefs::set_volume_db(s, -12.0);
    output_prefs::set_channel_mode(s, ChannelMode::CentreRemoved);
    // Choosing no device removes the outputDevice key rather than writing null or an empty name.
    output_prefs::set_device(s, std::nullopt);
    const json written = json::parse(test::read_file(file));
    // The comparison is on parsed JSON, so key order and spacing do not matter, while the theme
    // and the unknown nested value must match exactly.
    EXPECT_EQ(written, json::parse(R"({"themePreference":"dark","zFuture":{"a":[1,2]},
        "outputVolumeDb":-12.0,"outputChannelMode":"centreRemoved"})"));
}

TEST(OutputPrefs, EveryModeHasItsOwnStoredName) {
    // Each of the five modes survives mode_name then parse_mode, so every name parses and no two
    // modes share one.
    for (ChannelMode m : {ChannelMode::Stereo, ChannelMode::LeftOnly, ChannelMode::RightOnly,
                          ChannelMode::Mono, ChannelMode::CentreRemoved})
        EXPECT_EQ(output_prefs::parse_mode(output_prefs::mode_name(m)), m)
            << output_prefs::mode_name(m);
}

TEST(OutputPrefs, ApplyingSendsTheVolumeAndTheModeToPlayback) {
    CommandChannel channel = make_command_channel();
    Transport t(std::move(channel.sink), std::make_shared<SharedPlayback>());
    // The device in the prefs is not sent: only the volume and the mode go to playback.
    output_prefs::apply(t, OutputPrefs{-6.0, ChannelMode::CentreRemoved, "Speakers"});
    EXPECT_EQ(t.volume_db(), -6.0);
    EXPECT_EQ(t.channel_mode(), ChannelMode::CentreRemoved);
    std::vector<AudioCommand> sent;
    for (AudioCommand c; channel.source.pop(c);) sent.push_back(std::move(c));
    // Volume goes out first, then mode, each carrying the value from the prefs.
    ASSERT_EQ(test::kinds(sent), (std::vector<test::Kind>{"SetVolume", "SetChannelMode"}));
    EXPECT_EQ(std::get<cmd::SetVolume>(sent[0]).db, -6.0);
    EXPECT_EQ(std::get<cmd::SetChannelMode>(sent[1]).mode, ChannelMode::CentreRemoved);
}

} // namespace
} // namespace pel::output_prefs_test
