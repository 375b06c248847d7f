// The stem files on disk: sizes, the delete dialogs and the settings section, on real folders
// and in whole headless frames.

#include "app_frame.hpp"

#include <cstdint>
#include <fstream>
#include <grp.h>
#include <pel/sidecar/stems.hpp>
#include <pel/ui/platform/file_dialog.hpp>
#include <pel/ui/stems/stems.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace pel::ui::test {
namespace {

// Tests how big the stems folder is measured to be, how sizes are written as text, the settings
// section's usage line with its Change, Reset and Delete-all controls, and the two delete
// confirmations, on real temporary folders in whole headless frames. StemRig points the app's
// stems folder into its own temporary folder, finds a dialog's destructive button by its fill
// colour, clicks a window's close control, and stores sessions whose files really exist.
// FolderStub replaces the folder chooser for the life of one scope. Each test writes files with
// write_sized, runs frames, and then checks state flags, drawn text, the disk and a freshly reread
// store.
const std::string stem_ellipsis = "\xE2\x80\xA6";
// 1 << 20 = 1,048,576 bytes, so the expected "1.5 MB" texts are in binary megabytes: mib * 3 / 2
// is shown as 1.5.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// destructive_button finds the red button by the vertices drawn in this exact colour, so the
// dialogs must use it for that fill and nothing else.
constexpr theme::Color destructive_fill = theme::Color::hex(0xcc241d);
// The label colour on the red fill; the dialog test counts exactly one quad per label glyph drawn
// in it.
constexpr theme::Color destructive_text = theme::Color::hex(0xfbf1c7);

// A file of `bytes` length, sparse so that large ones cost nothing.
void write_sized(const fs::path& path, std::uint64_t bytes) {
    // Creates the parent first so deeply nested test paths need no separate mkdir.
    fs::create_directories(path.parent_path());
    // Writing one byte creates or truncates the file, and resize_file then sets its exact length,
    // so bytes = 0 gives an empty file and bytes = 1000 gives 1000.
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, bytes);
}

// dir_size as a user with no rights to the tree. Root reads everything whatever the modes say,
// so under root a child process gives its rights up first.
std::uint64_t measured_unprivileged(const fs::path& folder) {
    // A non-root process is already bound by the mode bits, so it can measure in-process.
    if (::geteuid() != 0) return stems::dir_size(folder);
    // An all-ones sentinel that no test tree here can reach, so a returned no_drop means the child
    // could not drop its rights or report a size.
    constexpr std::uint64_t no_drop = ~std::uint64_t{0};
    int fds[2];
    // The pipe carries the child's single 8-byte result back to the parent.
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return no_drop;
    }
    const pid_t pid = ::fork();
    // In the child: measure as the unprivileged ids and report through the pipe.
    if (pid == 0) {
        ::close(fds[0]);
        // It starts as the sentinel, so a failed drop is reported as no_drop rather than as a size
        // measured with root's rights.
        std::uint64_t n = no_drop;
        // Supplementary groups go first and the gid before the uid, because once setuid drops root
        // the process may no longer change its groups or gid.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            n = stems::dir_size(folder);
        // The child ends with _exit so it runs none of the test process's exit handlers or stdio
        // flushes that it inherited.
        const auto written = ::write(fds[1], &n, sizeof n);
        ::_exit(written == sizeof n ? 0 : 1);
    }
    ::close(fds[1]);
    // Keeps the sentinel if the read gets nothing.
    std::uint64_t n = no_drop;
    // Blocks until the child writes or exits; the parent closed its write end just above, so a
    // child that dies without writing gives end-of-file instead of a hang.
    const auto got = ::read(fds[0], &n, sizeof n);
    ::close(fds[0]);
    // waitpid reaps the child; its exit status is not looked at, because the pipe's result is what
    // gets checked.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof n));
    EXPECT_NE(n, no_drop) << "the measuring process could not give up root's rights";
    return n;
}

// The app with its stems folder in the test's folder (not yet created).
struct StemRig : AppRig {
    // Initialised after the AppRig base, so dir is already set; nothing is created here, and tests
    // decide whether the folder exists.
    fs::path stems = dir / "stems";
    StemRig() { app.persistence.set_stems_dir(stems); }

    // A failing ASSERT in this void helper only returns from the helper, so callers go on even if
    // the section never appeared.
    void show_settings() {
        state().show_settings = true;
        ASSERT_TRUE(shows("Stem Separation"));
    }
    // Where the destructive button of `window` is: its fill's bounds.
    Box destructive_button(const char* window) {
        // Two frames first, so a dialog opened by setting a flag has been laid out and drawn
        // before its draw list is read.
        frame();
        frame();
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        EXPECT_TRUE(w && w->Active) << window << " is not shown";
        // An empty Box has zero vertices, which click_destructive's assertion reports.
        if (!w) return {};
        // The Box bounds every vertex of that colour in the window, that is the button's filled
        // rectangle.
        return vertices_of(*w->DrawList, destructive_fill.u32());
    }
    void click_destructive(const char* window) {
        const Box b = destructive_button(window);
        ASSERT_GT(b.vertices, 0) << "no destructive button in " << window;
        // Clicks the centre of the fill's bounds.
        click_at({(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2});
    }
    // Clicks the close control at the right end of the title bar of `window`.
    void click_close(const char* window) {
        frame();
        frame();
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        ASSERT_TRUE(w && w->Active) << window << " is not shown";
        // The close control is a square about one font size wide, inset by the frame padding from
        // the title bar's top-right corner, and the click lands at its centre.
        const ImRect bar = w->TitleBarRect();
        const ImGuiStyle& st = ImGui::GetStyle();
        const float size = ImGui::GetDefaultFont()->FontSize;
        click_at(
            {bar.Max.x - st.FramePadding.x - size / 2, bar.Min.y + st.FramePadding.y + size / 2});
    }
    StemSession session_for(const fs::path& track) {
        // The same layout a separation leaves, folder by track under output_directory, then the
        // model folder, then the track's stem name, so deleting and measuring treat these as real
        // stems.
        const fs::path out =
            pel::stems::output_directory(stems, track) / "htdemucs_6s" / track.stem();
        StemSession s;
        // Two stems of half a MiB each give 1 MiB per track, which is why the cancel test expects
        // dir_size to be exactly mib.
        for (const char* name : {"vocals", "drums"}) {
            write_sized(out / (std::string(name) + ".wav"), mib / 2);
            s.stems.push_back({name, out / (std::string(name) + ".wav"), false});
        }
        // Drums is muted so that a session comparison also catches lost mute flags.
        s.stems.back().muted = true;
        app.persistence.stem_sessions.save(s, track);
        return s;
    }
    // The stem sessions as another process reads them once the writes are done.
    StemSessionStore stored_sessions() {
        // Flushes first, or the separately opened store could miss writes still pending in the
        // app.
        app.persistence.flush();
        // Opens a second Persistence on the same store folder and keeps only its session store.
        return std::move(Persistence::open_in(store()).stem_sessions);
    }
};

// The folder chooser's stand-in: records where it started and chooses `chosen`.
struct FolderStub {
    // The fields are static because choose is passed as a plain function pointer and cannot carry
    // an object.
    static inline int calls = 0;
    static inline fs::path start;
    static inline std::optional<fs::path> chosen;
    // Records how it was called and returns the preset answer; std::nullopt acts as a dismissed
    // picker.
    static std::optional<fs::path> choose(std::string_view, const fs::path& from) {
        ++calls;
        start = from;
        return chosen;
    }
    // The chooser in place before this stub, restored by the destructor.
    FolderChooser previous;
    explicit FolderStub(std::optional<fs::path> folder)
        : previous(replace_folder_chooser(&choose)) {
        // Resets the shared record, so each stub counts only its own calls.
        calls = 0;
        start.clear();
        chosen = std::move(folder);
    }
    ~FolderStub() { replace_folder_chooser(previous); }
    // Copying is deleted so the earlier chooser is restored exactly once.
    FolderStub(const FolderStub&) = delete;
    FolderStub& operator=(const FolderStub&) = delete;
};

// [SECTION] Sizes

TEST(StemFilesSize, AddsNestedFoldersAndCountsLinksByTheirOwnLength) {
    pel::test::TempDir dir;
    const fs::path root = dir / "stems";
    write_sized(root / "a.wav", 1000);
    write_sized(root / "one" / "b.wav", 2000);
    write_sized(root / "one" / "two" / "c.wav", 3000);
    fs::create_directories(root / "empty");
    // Large targets outside the tree: following either link would add a gibibyte.
    const fs::path big = dir / "elsewhere" / "big.wav";
    // It takes no disk space, since write_sized makes it sparse, but following a link to it would
    // show as a gibibyte.
    write_sized(big, std::uint64_t{1} << 30);
    fs::create_symlink(big, root / "one" / "link.wav");
    fs::create_directory_symlink(big.parent_path(), root / "folder link");

    // A symlink counts as the length of the target path it holds, so a target path of 40
    // characters adds 40 bytes, not the target's size.
    const std::uint64_t links = big.string().size() + big.parent_path().string().size();
    // 1000 + 2000 + 3000 from the three files, plus the two link lengths; the empty folder adds
    // nothing.
    EXPECT_EQ(stems::dir_size(root), 6000 + links);
    // Measuring the subfolder counts b and c and the file link inside it, but not the folder link,
    // which sits in root.
    EXPECT_EQ(stems::dir_size(root / "one"), 5000 + big.string().size());
    EXPECT_EQ(stems::dir_size(root / "empty"), 0u);
}

TEST(StemFilesSize, WhatCannotBeListedCountsNothing) {
    pel::test::TempDir dir;
    write_sized(dir / "file.wav", 1000);
    // Both a missing path and a regular file give 0 instead of an error.
    EXPECT_EQ(stems::dir_size(dir / "missing"), 0u);
    EXPECT_EQ(stems::dir_size(dir / "file.wav"), 0u) << "a file is not a folder to list";
}

TEST(StemFilesSize, SkipsFoldersAndEntriesItMayNotRead) {
    pel::test::TempDir dir;
    const fs::path root = dir / "stems";
    write_sized(root / "open.wav", 1000);
    // Not listable at all.
    write_sized(root / "locked" / "hidden.wav", 5000);
    // Listable, but its entries' metadata cannot be read.
    write_sized(root / "unsearchable" / "hidden.wav", 7000);
    write_sized(root / "unsearchable" / "inner" / "hidden.wav", 9000);
    using fs::perms;
    // Others must be able to read and enter the temporary dir and the root, or the unprivileged
    // measurement would see nothing at all.
    const perms open = perms::owner_all | perms::group_read | perms::group_exec |
                       perms::others_read | perms::others_exec;
    fs::permissions(dir.path(), open);
    fs::permissions(root, open);
    // With no bits set, the folder cannot even be listed, so its 5000 bytes are skipped.
    fs::permissions(root / "locked", perms::none);
    // Read without execute lets the names be listed but not stat'ed, so both the 7000-byte file
    // and everything under inner are skipped.
    fs::permissions(root / "unsearchable",
                    perms::owner_read | perms::group_read | perms::others_read);

    // Only open.wav counts; the unreadable parts give no error and add nothing.
    EXPECT_EQ(measured_unprivileged(root), 1000u);

    // Restores the rights, which also lets the temporary folder be removed at the end.
    fs::permissions(root / "locked", perms::owner_all);
    fs::permissions(root / "unsearchable", perms::owner_all);
    // 1000 + 5000 + 7000 + 9000 = 22000: the bytes skipped above really were there.
    EXPECT_EQ(stems::dir_size(root), 1000u + 5000 + 7000 + 9000) << "the same tree, all readable";
}

// Below 1 GiB the text is megabytes with one decimal, so 1 GiB − 1 byte reads "1024.0 MB"; from 1
// GiB it is gigabytes, and no larger unit follows, since 1 TiB reads "1024.0 GB".
TEST(StemFilesSize, TextIsMegabytesBelowAGibibyteThenGigabytes) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 MB"},
        {1, "0.0 MB"},
        {mib * 3 / 2, "1.5 MB"},
        {mib * 123 / 10 + 1, "12.3 MB"},
        {(std::uint64_t{1} << 30) - 1, "1024.0 MB"},
        {std::uint64_t{1} << 30, "1.0 GB"},
        {(std::uint64_t{5} << 30) + (std::uint64_t{1} << 29), "5.5 GB"},
        {std::uint64_t{1} << 40, "1024.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stems::size_text(c.bytes), c.text) << c.bytes;
}

// [SECTION] Settings section

TEST(StemSettings, DeleteAllIsOfferedOnlyWhenTheFolderHoldsSomething) {
    // Each case fills the rig's stems folder its own way before the settings open; the one-byte
    // case shows 0.0 MB yet offers deletion, because the offer depends on content and not on the
    // rounded size.
    const struct {
        const char* name;
        void (*make)(const fs::path& stems);
        const char* usage;
        bool offered;
    } cases[] = {
        {"missing folder", [](const fs::path&) {}, "0.0 MB on disk", false},
        {"empty folder", [](const fs::path& s) { fs::create_directories(s / "abc123"); },
         "0.0 MB on disk", false},
        {"one byte", [](const fs::path& s) { write_sized(s / "abc123" / "vocals.wav", 1); },
         "0.0 MB on disk", true},
        {"nested files",
         [](const fs::path& s) {
             write_sized(s / "abc123" / "vocals.wav", mib);
             write_sized(s / "def456" / "htdemucs_6s" / "take" / "bass.wav", mib / 2);
         },
         "1.5 MB on disk", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so no folder or dialog carries over between cases.
        StemRig rig;
        c.make(rig.stems);
        rig.show_settings();
        EXPECT_TRUE(find_text(rig.last, c.usage)) << c.usage;
        EXPECT_TRUE(find_text(rig.last, rig.stems.string())) << "the folder is shown";
        // Clicked in every case; with nothing to delete, the click must leave the confirmation
        // closed.
        rig.click("Delete all stems" + stem_ellipsis);
        EXPECT_EQ(rig.state().stems.confirm_delete_all, c.offered);
        EXPECT_EQ(rig.shows("Delete all stems?"), c.offered);
    }
}

TEST(StemSettings, ChangeStoresTheChosenFolderAndADismissedPickerChangesNothing) {
    StemRig rig;
    // 1 MiB in the current folder and 3 MiB in the other, so the usage text shows which folder was
    // measured.
    write_sized(rig.stems / "abc123" / "vocals.wav", mib);
    const fs::path chosen = rig.dir / "big disk" / "stems";
    write_sized(chosen / "def456" / "drums.wav", 3 * mib);
    rig.show_settings();
    ASSERT_TRUE(find_text(rig.last, "1.0 MB on disk"));

    {
        // A dismissed picker; the scope ends before the checks, so the real chooser is back.
        FolderStub picker(std::nullopt);
        rig.click("Change" + stem_ellipsis);
        EXPECT_EQ(FolderStub::calls, 1);
        EXPECT_EQ(FolderStub::start, rig.stems) << "the picker starts in the current folder";
    }
    EXPECT_EQ(rig.app.persistence.stems_dir(), rig.stems);
    // Still the first measurement of 1 MiB: dismissing neither remeasured nor cleared it.
    EXPECT_EQ(rig.state().stems.disk_usage, mib);

    {
        FolderStub picker(chosen);
        rig.click("Change" + stem_ellipsis);
        EXPECT_EQ(FolderStub::calls, 1);
    }
    EXPECT_EQ(rig.app.persistence.stems_dir(), chosen);
    // The new folder is measured right after the change, reading 3.0 MB.
    EXPECT_TRUE(rig.shows("3.0 MB on disk")) << "the new folder is measured";
    EXPECT_TRUE(find_text(rig.last, chosen.string()));
    // Flushed and reread, so the choice is checked as another process would see it.
    rig.app.persistence.flush();
    EXPECT_EQ(Persistence::open_in(rig.store()).stems_dir(), chosen);
}

TEST(StemSettings, ResetToDefaultRemovesTheStoredFolder) {
    StemRig rig;
    // HOME points into the test dir, so the default folder resolves there and not in the real
    // home.
    pel::test::ScopedEnv home("HOME", (rig.dir / "home").string());
    const fs::path fallback = rig.dir / "home" / ".pellorin" / "stems";
    write_sized(fallback / "abc123" / "other.wav", 2 * mib);
    rig.show_settings();
    // The rig's chosen folder does not exist yet, so its size reads 0.0 MB.
    ASSERT_TRUE(find_text(rig.last, "0.0 MB on disk"));

    // Reset removes the stored key rather than writing the default path, and the fallback folder's
    // 2 MiB is then measured.
    rig.click("Reset to default");
    EXPECT_FALSE(rig.app.persistence.stem_settings.contains("stemsDirectory"));
    EXPECT_TRUE(rig.shows("2.0 MB on disk"));
    EXPECT_TRUE(find_text(rig.last, fallback.string()));
    rig.app.persistence.flush();
    // With the key removed, the reopened store has no stems folder.
    EXPECT_EQ(Persistence::open_in(rig.store()).stems_dir(), std::nullopt);
}

TEST(StemSettings, TheSizeIsMeasuredOnceEachTimeTheWindowOpens) {
    StemRig rig;
    write_sized(rig.stems / "abc123" / "vocals.wav", mib);
    rig.show_settings();
    ASSERT_TRUE(find_text(rig.last, "1.0 MB on disk"));

    // A second MiB is added while the window stays open.
    write_sized(rig.stems / "abc123" / "drums.wav", mib);
    EXPECT_TRUE(rig.shows("1.0 MB on disk")) << "not walked again while the window stays open";

    // Closing the settings drops the measurement, so the next opening walks the folder again and
    // sees 2 MiB.
    rig.state().show_settings = false;
    rig.frame();
    EXPECT_FALSE(rig.state().stems.disk_usage);
    rig.show_settings();
    EXPECT_TRUE(find_text(rig.last, "2.0 MB on disk"));
}

// [SECTION] Delete dialogs

TEST(StemDeleteDialogs, CentredAtTheirWidthWithLightTextOnRed) {
    const struct {
        const char* window;
        // A pointer to the member that opens this dialog, so one loop drives both dialogs.
        bool StemUiState::*flag;
        float width;
        const char* button;
        const char* question;
    } cases[] = {
        {"Delete stem files?", &StemUiState::confirm_delete, 360.0f, "Delete",
         "Delete the separated stem files for this track to free up disk space?"},
        {"Delete all stems?", &StemUiState::confirm_delete_all, 380.0f, "Delete all",
         "Delete 0.0 MB of separated stem files for every track to free up disk space?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        StemRig rig;
        // Setting the flag alone opens the dialog; no track or files are needed for its layout.
        rig.state().stems.*c.flag = true;
        const Box fill = rig.destructive_button(c.window);
        EXPECT_TRUE(find_text(rig.last, c.question));
        ASSERT_GE(fill.vertices, 4);
        const ImGuiWindow* w = ImGui::FindWindowByName(c.window);
        // WorkRect's width is the width the question text wraps at.
        EXPECT_FLOAT_EQ(w->WorkRect.GetWidth(), c.width) << "the width the text wraps at";
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // Centred on the display to within a pixel on both axes.
        EXPECT_NEAR(w->Pos.x + w->Size.x / 2, display.x / 2, 1.0f);
        EXPECT_NEAR(w->Pos.y + w->Size.y / 2, display.y / 2, 1.0f);
        const Box text = vertices_of(*w->DrawList, destructive_text.u32());
        const std::string button = c.button;
        // Each non-space glyph is one quad of 4 vertices, so "Delete all" has 9 glyphs and 36
        // vertices; any other text in that colour would break the count.
        const auto glyphs =
            std::count_if(button.begin(), button.end(), [](char ch) { return ch != ' '; });
        EXPECT_EQ(text.vertices, 4 * glyphs) << "the button's label, and nothing else";
        // The label lies wholly inside the red fill.
        EXPECT_GE(text.x0, fill.x0);
        EXPECT_LE(text.x1, fill.x1);
        EXPECT_GE(text.y0, fill.y0);
        EXPECT_LE(text.y1, fill.y1);
    }
}

TEST(StemDeleteDialogs, CancelAndTheCloseControlKeepTheFiles) {
    const struct {
        const char* window;
        bool StemUiState::*flag;
        bool close_control;
    } cases[] = {
        {"Delete stem files?", &StemUiState::confirm_delete, false},
        {"Delete stem files?", &StemUiState::confirm_delete, true},
        {"Delete all stems?", &StemUiState::confirm_delete_all, false},
        {"Delete all stems?", &StemUiState::confirm_delete_all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + (c.close_control ? " closed" : " cancelled"));
        StemRig rig;
        const fs::path track = rig.dir / "take.wav";
        // One session of 1 MiB on disk and in the store, so any deletion would show in both checks
        // below.
        const StemSession session = rig.session_for(track);
        // A current track is set so the per-track dialog has a track whose files it could delete.
        rig.state().current_path = track;
        rig.state().stems.*c.flag = true;
        if (c.close_control)
            rig.click_close(c.window);
        else
            rig.click("Cancel");
        EXPECT_FALSE(rig.state().stems.*c.flag);
        EXPECT_FALSE(rig.shows(c.window));
        // Still exactly the 1 MiB the session wrote, so nothing was deleted.
        EXPECT_EQ(stems::dir_size(rig.stems), mib);
        EXPECT_EQ(rig.stored_sessions().load(track), session);
    }
}

TEST(StemDeleteDialogs, DeleteRemovesThisTracksStemsAndSessionOnly) {
    Media m;
    StemRig rig;
    // The track opens for real, so current_path is set and the delete applies to m.a.
    rig.open(m.a, false);
    ASSERT_EQ(rig.state().current_path, m.a);
    const StemSession own = rig.session_for(m.a);
    const StemSession other = rig.session_for(m.b);
    // A non-zero size is set so that its clearing after the delete can be seen.
    rig.state().stems.disk_usage = 2 * mib;
    rig.state().stems.loaded_stems = own; // stem mode on for the open track

    rig.state().stems.confirm_delete = true;
    rig.click_destructive("Delete stem files?");
    EXPECT_FALSE(rig.state().stems.confirm_delete);
    EXPECT_FALSE(rig.state().stems.loaded_stems) << "stem mode ends with its files";
    EXPECT_FALSE(rig.state().stems.disk_usage) << "measured again when next shown";
    // The whole track folder goes, not only the listed stem files.
    EXPECT_FALSE(fs::exists(pel::stems::output_directory(rig.stems, m.a)));
    for (const Stem& s : own.stems)
        EXPECT_FALSE(fs::exists(s.path)) << s.path;
    // The other track's stems survive the per-track delete.
    for (const Stem& s : other.stems)
        EXPECT_TRUE(fs::is_regular_file(s.path)) << s.path;
    StemSessionStore stored = rig.stored_sessions();
    EXPECT_EQ(stored.load(m.a), std::nullopt);
    EXPECT_EQ(stored.load(m.b), other);
    EXPECT_FALSE(rig.shows("Delete stem files?"));
}

TEST(StemDeleteDialogs, DeleteAllRemovesEveryTracksStemsAndSessionButNothingElse) {
    StemRig rig;
    const fs::path first = rig.dir / "first.wav";
    const fs::path second = rig.dir / "second.wav";
    rig.session_for(first);
    rig.session_for(second);
    // The user may have chosen a folder that holds their own things too.
    const fs::path loose = rig.stems / "loose.wav";
    const fs::path own_folder = rig.stems / "Rehearsals" / "take 1.wav";
    const fs::path hash_like_file = rig.stems / "abcdef";
    write_sized(loose, mib / 2);
    write_sized(own_folder, mib / 2);
    write_sized(hash_like_file, mib / 2);
    rig.show_settings();
    // Two sessions of 1 MiB each; the 1.5 MiB of the user's own files is not counted, so only
    // track folders are measured.
    ASSERT_TRUE(find_text(rig.last, "2.0 MB on disk")) << "only what separations made";

    rig.click("Delete all stems" + stem_ellipsis);
    const std::string question = " of separated stem files for every track to free up disk space?";
    EXPECT_TRUE(rig.shows("Delete 2.0 MB" + question));
    // 1 MiB more inside a track folder while the dialog is open moves the figure to 3.0 MB.
    write_sized(pel::stems::output_directory(rig.stems, first) / "growing.wav", mib);
    EXPECT_TRUE(rig.shows("Delete 3.0 MB" + question)) << "measured every frame while shown";

    rig.click_destructive("Delete all stems?");
    EXPECT_FALSE(rig.state().stems.confirm_delete_all);
    // No track folders are left, while the user's own files, checked next, remain.
    EXPECT_TRUE(stems::track_folders(rig.stems).empty());
    for (const fs::path& kept : {loose, own_folder, hash_like_file})
        EXPECT_TRUE(fs::is_regular_file(kept)) << kept;
    EXPECT_TRUE(rig.shows("0.0 MB on disk")) << "the settings measure the folder again";
    // With nothing left, the button no longer opens the confirmation.
    rig.click("Delete all stems" + stem_ellipsis);
    EXPECT_FALSE(rig.state().stems.confirm_delete_all) << "nothing left to delete";
    StemSessionStore stored = rig.stored_sessions();
    EXPECT_EQ(stored.load(first), std::nullopt);
    EXPECT_EQ(stored.load(second), std::nullopt);
    // Deleting all leaves the stored folder choice in place.
    EXPECT_EQ(rig.app.persistence.stems_dir(), rig.stems) << "the chosen folder stays chosen";
}

TEST(StemDeleteDialogs, DeleteAllRemovesAFolderThatHeldOnlyStems) {
    StemRig rig;
    // Loaded into stem mode, so the check below shows that deleting all ends it.
    const StemSession session = rig.session_for(rig.dir / "first.wav");
    rig.state().stems.loaded_stems = session;
    rig.state().stems.confirm_delete_all = true;
    rig.click_destructive("Delete all stems?");
    // The folder held only track folders, so the folder itself is removed too; in the previous
    // test the user's files kept it.
    EXPECT_FALSE(fs::exists(rig.stems));
    EXPECT_FALSE(rig.state().stems.loaded_stems) << "stem mode ends with its files";
}

} // namespace
} // namespace pel::ui::test
