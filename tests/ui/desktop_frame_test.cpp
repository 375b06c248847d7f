// Files that arrive from the desktop (the command line, a drop, a second start) in whole frames
// of the main window.
#include "app_frame.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pel/app/app.hpp>
#include <pel/ui/platform/drops.hpp>
#include <pel/ui/frame/main_window.hpp>

namespace pel::ui {
namespace {

namespace fs = std::filesystem;
using pel::test::TempDir;
using test::find_text;
using test::Media;
using Rig = test::AppRig;

TEST(DesktopOpen, RestoresTheFilesSavedSettingsAsRecentDoes) {
    Media m;
    TempDir store;
    {
        Persistence p = Persistence::open_in(store.path());
        FileSettings s;
        s.speed = 70.0;
        s.region_start = 0.5;
        s.region_end = 1.25;
        s.loop_enabled = false;
        p.settings.save(s, m.a);
    }
    Rig rig;
    rig.app.persistence = Persistence::open_in(store.path());
    rig.app.open_from_desktop(m.a);
    rig.wait_loaded();
    ASSERT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.transport().speed(), 70.0);
    EXPECT_EQ(rig.transport().region_start(), 0.5);
    EXPECT_EQ(rig.transport().region_end(), 1.25);
    EXPECT_FALSE(rig.transport().loop_enabled());
    EXPECT_EQ(rig.state().recent_files, std::vector<fs::path>{m.a});
}

TEST(DesktopOpen, AnUnreadableFileShowsTheSameLoadErrorAsAFailedOpen) {
    Media m;
    const fs::path junk = m.dir / "junk.wav";
    pel::test::write_file(junk, "this is not audio");
    for (const fs::path& bad : std::vector<fs::path>{m.dir / "gone.wav", junk, m.dir.path()}) {
        SCOPED_TRACE(bad.string());
        Rig picked;
        picked.open(bad, false);
        ASSERT_TRUE(picked.state().load_error);

        Rig rig;
        rig.app.open_from_desktop(bad);
        rig.wait_loaded();
        EXPECT_EQ(rig.state().load_error, picked.state().load_error);
        EXPECT_FALSE(rig.state().current_path);
        rig.frame();
        EXPECT_TRUE(find_text(rig.last, *rig.state().load_error)) << "under the open buttons";
        EXPECT_TRUE(find_text(rig.last, "Open file\xE2\x80\xA6"));
    }
}

// The events SDL sends for one drop of `files` on the window.
void drop(Drops& drops, std::initializer_list<fs::path> files) {
    SDL_Event e{};
    e.type = SDL_DROPBEGIN;
    EXPECT_TRUE(drops.feed(e));
    for (const fs::path& f : files) {
        e = SDL_Event{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(f.c_str()); // freed by whoever takes the event, as from SDL
        EXPECT_TRUE(drops.feed(e));
    }
    e = SDL_Event{};
    e.type = SDL_DROPCOMPLETE;
    EXPECT_TRUE(drops.feed(e));
}

TEST(DropOnWindow, OpensTheFirstFileOfEachDropWithItsSavedSettings) {
    Media m;
    Rig rig;
    Drops drops;
    rig.app.open_dropped(drops);
    EXPECT_FALSE(rig.app.audio.loading()) << "no drop, nothing opened";

    drop(drops, {m.b, m.a});
    rig.app.open_dropped(drops);
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.b);
    rig.transport().set_speed(85.0);
    rig.frame();

    // Two drops before a frame takes them: the latter wins, and again its first file.
    drop(drops, {m.b});
    drop(drops, {m.a, m.b});
    rig.app.open_dropped(drops);
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.a);
    EXPECT_FALSE(drops.take());

    // Dropping the first file again brings back what was changed while it was open.
    drop(drops, {m.b});
    rig.app.open_dropped(drops);
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.b);
    EXPECT_EQ(rig.transport().speed(), 85.0);
}

TEST(DropOnWindow, OtherEventsAndDraggedTextAreNotFiles) {
    Drops drops;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    EXPECT_FALSE(drops.feed(e));
    e = SDL_Event{};
    e.type = SDL_DROPTEXT;
    e.drop.file = SDL_strdup("just some words");
    EXPECT_TRUE(drops.feed(e));
    EXPECT_FALSE(drops.take());
}

} // namespace
} // namespace pel::ui
