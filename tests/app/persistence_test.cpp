/*
 * Checks how saved settings reach playback and disk. apply_settings pushes saved per-file settings
 * into a Transport: it clamps the region, rounds the EQ gains and sends commands in a fixed order,
 * and live_settings reads them back. autosave waits for changes to stop before it writes. The
 * Persistence bundle opens its stores in one folder, moves a damaged file aside before its first
 * write and reports save errors. A Rig pairs a Transport with the command queue it writes to, and
 * drain empties that queue, so each check sees only what one call sent. Writes are handed to a
 * writer, so tests call flush before they read files.
 */
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <pel/host/persistence.hpp>
#include <pel/persist/defaults_json.hpp>

#include "commands.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pel::AudioCommand;
using pel::FileSettings;
using pel::Persistence;
using pel::PitchUnit;
using pel::test::TempDir;
using pel::test::Kind;

using pel::persist::set_json;

namespace {

// channel must stay declared before t, since t's initializer moves channel.sink; swapping them
// would move from a channel not yet built.
struct Rig {
    pel::CommandChannel channel = pel::make_command_channel();
    pel::Transport t{std::move(channel.sink), std::make_shared<pel::SharedPlayback>()};
    // Pops until the queue is empty and returns the commands in the order they were sent.
    std::vector<AudioCommand> drain() {
        std::vector<AudioCommand> out;
        AudioCommand c;
        while (channel.source.pop(c)) out.push_back(std::move(c));
        return out;
    }
    /// A silent file `seconds` long is installed; nothing stays queued.
    void open(double seconds) {
        auto audio = std::make_shared<pel::DecodedAudio>();
        // At 100 samples per second, one silent channel of `seconds` * 100 samples is `seconds`
        // long; 15 gives 1500 samples.
        audio->channels = {std::vector<float>(static_cast<std::size_t>(seconds * 100))};
        audio->sample_rate = 100;
        t.install_file(pel::cmd::LoadSingle{audio});
        drain();
    }
};

TEST(ApplySettings, RegionIsClampedAndAppliedOnlyWhenNonEmpty) {
    struct Case {
        const char* name;
        double start, end;
        bool apply_region;
        double expect_start, expect_end;
    };
    // Each case starts from a 15 s file with the region at 1 to 14. An inside region is kept as
    // given, and -3 to 20 is clamped to 0 to 15. An inverted region, an empty one, one wholly past
    // the end or one not asked for leaves 1 to 14.
    const Case cases[] = {
        {"inside", 2, 9, true, 2, 9},
        {"clamped into the file", -3, 20, true, 0, 15},
        {"inverted", 10, 5, true, 1, 14},
        {"wholly beyond the end", 16, 30, true, 1, 14},
        {"empty", 4, 4, true, 1, 14},
        {"not asked for", 2, 9, false, 1, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.open(15);
        rig.t.set_region(1, 14);
        rig.drain();
        FileSettings s;
        s.region_start = c.start;
        s.region_end = c.end;
        // step and unit are outputs: apply_settings sets them from the settings' speed step and
        // pitch unit.
        double step = 0;
        PitchUnit unit = PitchUnit::Semitones;
        pel::persistence::apply_settings(rig.t, step, unit, s, c.apply_region);
        EXPECT_EQ(rig.t.region_start(), c.expect_start);
        EXPECT_EQ(rig.t.region_end(), c.expect_end);
        const auto cmds = rig.drain();
        // When the region changes, SetRegion is the first command sent.
        const bool pushed = !cmds.empty() && pel::command_name(cmds.front()) == Kind{"SetRegion"};
        // A region is sent only in the cases whose start moved away from 1.
        EXPECT_EQ(pushed, c.expect_start != 1);
    }
}

TEST(ApplySettings, EverythingElseInOrder) {
    Rig rig;
    // All five bands start at 1 dB, so the bands the settings leave out show that they are
    // untouched.
    for (std::size_t band = 0; band < 5; ++band) rig.t.set_eq_band(band, 1);
    rig.drain();
    FileSettings s;
    s.speed = 1000; // passed on unchanged
    s.speed_step = 7;
    s.pitch = -250;
    s.pitch_unit = PitchUnit::Cents;
    s.eq_enabled = true;
    // Three gains for five bands: 13.2 is limited to 12, -0.26 rounds to -0.5 and 0.24 to 0, while
    // the last two bands keep 1.
    s.eq_gains = {13.2, -0.26, 0.24};
    s.loop_enabled = false;
    s.loop_delay_seconds = 2;
    s.loop_delay_milliseconds = 250;
    double step = 5;
    PitchUnit unit = PitchUnit::Semitones;
    pel::persistence::apply_settings(rig.t, step, unit, s, false);

    EXPECT_EQ(rig.t.speed(), 1000);
    EXPECT_EQ(rig.t.pitch(), -250);
    EXPECT_TRUE(rig.t.eq_enabled());
    EXPECT_EQ(rig.t.eq_gains(), (std::array<double, 5>{12, -0.5, 0, 1, 1}));
    EXPECT_FALSE(rig.t.loop_enabled());
    EXPECT_EQ(rig.t.loop_delay_seconds(), 2);
    EXPECT_EQ(rig.t.loop_delay_milliseconds(), 250);
    EXPECT_EQ(step, 7);
    EXPECT_EQ(unit, PitchUnit::Cents);

    const auto cmds = rig.drain();
    std::vector<Kind> k;
    for (const auto& c : cmds) k.push_back(pel::command_name(c));
    // Order is speed, pitch, EQ switch, one SetEqBand per given gain, loop, loop delay;
    // apply_region is false, so no SetRegion is sent.
    EXPECT_EQ(k, (std::vector<Kind>{Kind{"SetSpeed"}, Kind{"SetPitchCents"}, Kind{"SetEqEnabled"},
                                    Kind{"SetEqBand"}, Kind{"SetEqBand"}, Kind{"SetEqBand"}, Kind{"SetLoop"},
                                    Kind{"SetLoopDelay"}}));
    EXPECT_EQ(std::get<pel::cmd::SetSpeed>(cmds[0]).percent, 1000);
    EXPECT_EQ(std::get<pel::cmd::SetEqBand>(cmds[3]).index, 0u);
    EXPECT_EQ(std::get<pel::cmd::SetEqBand>(cmds[3]).gain_db, 12);
    EXPECT_EQ(std::get<pel::cmd::SetEqBand>(cmds[4]).gain_db, -0.5);
    EXPECT_EQ(std::get<pel::cmd::SetEqBand>(cmds[5]).gain_db, 0);
    // The loop delay travels as one number of seconds: 2 s plus 250 ms gives 2.25.
    EXPECT_DOUBLE_EQ(std::get<pel::cmd::SetLoopDelay>(cmds[7]).seconds, 2.25);
}

TEST(ApplySettings, GainRounding) {
    // Gains round to the nearest half dB, with ties going away from zero (0.25 to 0.5, -0.25 to
    // -0.5, 0.75 to 1), and are limited to plus or minus 12 (12.4 to 12, -40 to -12).
    const std::pair<double, double> cases[] = {
        {0.25, 0.5}, {-0.25, -0.5}, {0.24, 0}, {-0.26, -0.5}, {0.74, 0.5}, {0.75, 1},
        {12.4, 12},  {-40, -12},    {11.8, 12}, {6, 6},
    };
    for (auto [in, out] : cases) {
        Rig rig;
        FileSettings s;
        s.eq_gains = {in, 0, 0, 0, 0, 0, 0}; // seven gains: the extra two are ignored
        double step;
        PitchUnit unit;
        pel::persistence::apply_settings(rig.t, step, unit, s, false);
        EXPECT_EQ(rig.t.eq_gains()[0], out) << in;
    }
}

TEST(ApplySettings, LiveSettingsReadBackWhatWasApplied) {
    Rig rig;
    rig.open(60);
    FileSettings s;
    s.region_start = 1.5;
    s.region_end = 30.25;
    s.speed = 65;
    s.speed_step = 2.5;
    s.pitch = 300;
    s.pitch_unit = PitchUnit::Cents;
    s.eq_enabled = true;
    s.eq_gains = {1, -2, 3.5, 0, 12};
    s.loop_enabled = false;
    s.loop_delay_seconds = 1;
    s.loop_delay_milliseconds = 500;
    double step = 5;
    PitchUnit unit = PitchUnit::Semitones;
    pel::persistence::apply_settings(rig.t, step, unit, s, true);
    // Every value here is already in range and on a half-dB step, so reading back gives an equal
    // FileSettings; a clamped or rounded value would not compare equal.
    EXPECT_EQ(pel::persistence::live_settings(rig.t, step, unit), s);
}

// Reads the whole file in binary mode, so its bytes come back unchanged for exact comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Autosave, WritesOnce300msAfterTheLastChange) {
    TempDir dir;
    Persistence p = Persistence::open_in(dir.path());
    const fs::path track = dir / "track.mp3";
    const fs::path file = dir / "settings.json";
    Rig rig;
    // saved starts as the current live settings, so the first frame sees no change.
    FileSettings saved = pel::persistence::live_settings(rig.t, 5, PitchUnit::Semitones);
    std::optional<pel::persistence::Clock::time_point> deadline;
    // A made-up time point one hour past the clock's epoch; frames pass offsets from it, so the
    // test never waits on the real clock.
    const auto t0 = pel::persistence::Clock::time_point{} + 1h;

    // Each frame compares the live settings with saved; it returns a wake time only when a change
    // set or moved the deadline, and once the deadline is reached it hands the settings to the
    // writer.
    auto frame = [&](std::chrono::milliseconds at) {
        return pel::persistence::autosave(pel::persistence::live_settings(rig.t, 5, PitchUnit::Semitones),
                                          saved, deadline, t0 + at, p.settings, track);
    };
    // Unchanged: nothing pending, nothing written.
    EXPECT_FALSE(frame(0ms));
    EXPECT_FALSE(deadline);

    // Three speed changes 100 ms apart, frames every 50 ms.
    for (int ms = 0; ms <= 1000; ms += 50) {
        // Speeds 90, 80 and 70 at 0, 100 and 200 ms; each change moves the deadline to 300 ms
        // after it, so the one write lands at 500 ms with speed 70.
        if (ms == 0 || ms == 100 || ms == 200) rig.t.set_speed(90 - ms / 10);
        const auto wake = frame(std::chrono::milliseconds(ms));
        p.flush(); // whatever the frame handed to the writer is on disk now
        EXPECT_EQ(wake.has_value(), ms == 0 || ms == 100 || ms == 200) << ms;
        // Until 500 ms the deadline keeps moving, so nothing reaches the disk.
        if (ms < 500) {
            EXPECT_FALSE(fs::exists(file)) << ms;
        }
        if (ms == 500) {
            EXPECT_TRUE(fs::exists(file));
            EXPECT_FALSE(deadline);
        }
    }
    const auto loaded = p.settings.load(track);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->speed, 70);

    // One write only: remove the file; no later frame brings it back.
    fs::remove(file);
    // saved now equals the live settings, so even a frame long after the deadline writes nothing.
    frame(2000ms);
    p.flush();
    EXPECT_FALSE(fs::exists(file));
}

TEST(PersistenceBundle, ThemeChoiceAndStemsFolder) {
    TempDir dir;
    Persistence p = Persistence::open_in(dir.path());
    // With no ui_settings.json the theme reads as System.
    EXPECT_EQ(p.theme_choice(), pel::ThemeChoice::System);
    struct Case {
        nlohmann::json value;
        pel::ThemeChoice expected;
    };
    // Only the exact lowercase "dark" and "light" pick a theme; other text, "system", a number and
    // an array all read as System.
    const Case cases[] = {
        {"dark", pel::ThemeChoice::Dark},     {"light", pel::ThemeChoice::Light},
        {"Dark", pel::ThemeChoice::System},   {"system", pel::ThemeChoice::System},
        {42, pel::ThemeChoice::System},       {nlohmann::json::array(), pel::ThemeChoice::System},
    };
    for (const auto& c : cases) {
        set_json(p.ui_settings, "themePreference", c.value);
        EXPECT_EQ(p.theme_choice(), c.expected) << c.value.dump();
    }
    p.set_theme_choice(pel::ThemeChoice::Light);
    p.flush();
    // The file holds only the theme key, written with no spaces.
    EXPECT_EQ(slurp(dir / "ui_settings.json"), R"({"themePreference":"light"})");

    EXPECT_FALSE(p.stems_dir());
    // The path ends in a byte that is not valid UTF-8; it is stored, and read back in a later
    // bundle, with that byte replaced by the same three bytes.
    p.set_stems_dir("/music/stems \xff");
    p.flush();
    EXPECT_EQ(slurp(dir / "stem_settings.json"), "{\"stemsDirectory\":\"/music/stems \xEF\xBF\xBD\"}");

    // A second bundle on the same folder reads what the first wrote.
    Persistence again = Persistence::open_in(dir.path());
    EXPECT_EQ(again.theme_choice(), pel::ThemeChoice::Light);
    EXPECT_EQ(again.stems_dir(), fs::path("/music/stems \xEF\xBF\xBD"));
}

TEST(PersistenceBundle, UnreadableStoreFilesAreKeptAsideBeforeTheirFirstWrite) {
    struct Case {
        const char* file;
        const char* damaged;
        std::function<void(Persistence&)> change;
    };
    // Each case damages one store file, and its change is that store's first write.
    const Case cases[] = {
        {"settings.json", R"({"settings./a.mp3":[123,)",
         [](Persistence& p) { p.settings.save(FileSettings{}, "/music/a.mp3"); }},
        {"recent_files.json", "[]", [](Persistence& p) { p.recent.push("/music/a.mp3"); }},
        // Setting a limit writes the file four times; one copy and one line are still all.
        {"waveform_cache.json", R"("text")",
         [](Persistence& p) { p.waveform_cache.set_max_age_seconds(100.0); }},
        {"ui_settings.json", "\xff\xfe{",
         [](Persistence& p) { p.set_theme_choice(pel::ThemeChoice::Dark); }},
        {"stem_sessions.json", "{}{}",
         [](Persistence& p) { p.stem_sessions.save(pel::StemSession{}, "/music/a.mp3"); }},
        {"stem_settings.json", "null", [](Persistence& p) { p.set_stems_dir("/stems"); }},
        {"practice.json", R"({"practice./a.mp3":{"markers":[)",
         [](Persistence& p) { p.practice.save(pel::PracticeRecord{}, "/music/a.mp3"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        pel::test::write_file(dir / c.file, c.damaged);
        testing::internal::CaptureStderr();
        Persistence p = Persistence::open_in(dir.path());
        // Opening the bundle leaves the damaged file in place and unchanged.
        EXPECT_EQ(slurp(dir / c.file), c.damaged); // opening alone moves nothing
        c.change(p);
        p.flush();
        const std::string said = testing::internal::GetCapturedStderr();

        std::vector<std::string> copies;
        // Collects files whose names contain ".unreadable-"; exactly one copy must exist, even for
        // a store that writes several times.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".unreadable-") != std::string::npos)
                copies.push_back(e.path().filename().string());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(copies[0].starts_with(std::string(c.file) + ".unreadable-")) << copies[0];
        EXPECT_EQ(slurp(dir / copies[0]), c.damaged);
        // One stderr line names the store and its copy, and nothing else is printed.
        EXPECT_EQ(said, "pellorin: " + std::string(c.file) + " could not be read; kept it as " +
                            copies[0] + "\n");
        // The store's own name now holds a fresh JSON object, and the save is not reported as an
        // error.
        EXPECT_TRUE(nlohmann::json::parse(slurp(dir / c.file), nullptr, false).is_object());
        EXPECT_EQ(p.save_error(), std::nullopt);
    }
}

TEST(PersistenceBundle, ADamagedPracticeFileLeavesTheOtherStoresAsTheyWere) {
    TempDir dir;
    {
        Persistence p = Persistence::open_in(dir.path());
        FileSettings s;
        s.speed = 80.0;
        p.settings.save(s, "/music/a.mp3");
        p.recent.push(dir.path());
        p.set_theme_choice(pel::ThemeChoice::Dark);
        p.stem_sessions.save(pel::StemSession{{{"vocals", "/s/v.wav", true}}}, "/music/a.mp3");
        p.set_stems_dir("/stems");
        p.flush();
    }
    // The five other stores written in the first session; their bytes are kept to show that the
    // damaged practice file changes none of them.
    const char* const others[] = {"settings.json", "recent_files.json", "ui_settings.json",
                                  "stem_sessions.json", "stem_settings.json"};
    std::map<std::string, std::string> before;
    for (const char* name : others)
        before[name] = slurp(dir / name);
    // The practice file breaks off mid-object, so it cannot be parsed.
    pel::test::write_file(dir / "practice.json", "{\"practice./music/a.mp3\":{\"loops\":[{");

    testing::internal::CaptureStderr();
    Persistence p = Persistence::open_in(dir.path());
    // The damaged practice store reads as empty, with no record and no defaults.
    EXPECT_EQ(p.practice.load("/music/a.mp3"), std::nullopt);
    EXPECT_EQ(p.practice.defaults().size(), 0u);
    pel::PracticeRecord r;
    r.markers = {{1.5, "Verse"}};
    p.practice.save(r, "/music/a.mp3");
    p.flush();
    // Reading stderr only ends the capture; what was printed is not checked here.
    testing::internal::GetCapturedStderr();

    for (const char* name : others)
        EXPECT_EQ(slurp(dir / name), before[name]) << name;
    EXPECT_EQ(p.settings.load("/music/a.mp3")->speed, 80.0);
    EXPECT_EQ(p.theme_choice(), pel::ThemeChoice::Dark);
    // A fresh bundle reads the new record back from the rewritten practice file.
    EXPECT_EQ(Persistence::open_in(dir.path()).practice.load("/music/a.mp3"), r);
}

TEST(PersistenceBundle, SaveErrorNamesTheFirstFailingStoreUntilItSaves) {
    TempDir dir;
    // "stem_settings.json" is a folder: nothing can be renamed over it.
    fs::create_directory(dir / "stem_settings.json");
    // "recent_files.json" links to a place under a regular file.
    pel::test::write_file(dir / "blocker", "");
    // The link's target lies under a regular file, so writing recent files fails with "Not a
    // directory".
    fs::create_symlink(dir / "blocker" / "recent_files.json", dir / "recent_files.json");

    Persistence p = Persistence::open_in(dir.path());
    // Opening writes nothing, so no error is known yet.
    EXPECT_EQ(p.save_error(), std::nullopt);
    // The writer thread finds the failure by itself; the owner only looks.
    p.set_stems_dir("/stems");
    // The test polls writing() instead of calling flush, to show that the error is found with no
    // call from the owner.
    while (p.writing())
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(p.save_error(), "Is a directory");
    p.recent.push("/music/a.mp3");
    p.flush();
    // Both stores now fail, and the recent files error replaces the one from stem settings.
    EXPECT_EQ(p.save_error(), "Not a directory"); // the earlier store comes first
    p.set_theme_choice(pel::ThemeChoice::Dark);   // a store in between that saves fine
    p.flush();
    // A store that saves fine does not clear another store's error.
    EXPECT_EQ(p.save_error(), "Not a directory");

    fs::remove(dir / "recent_files.json");
    p.recent.push("/music/b.mp3");
    p.flush();
    // Once recent files saves, the stem settings error, still failing, shows again.
    EXPECT_EQ(p.save_error(), "Is a directory");
    fs::remove(dir / "stem_settings.json");
    p.set_stems_dir("/stems");
    p.flush();
    // With both stores saved, no error remains.
    EXPECT_EQ(p.save_error(), std::nullopt);
    EXPECT_EQ(slurp(dir / "stem_settings.json"), R"({"stemsDirectory":"/stems"})");
}

} // namespace
