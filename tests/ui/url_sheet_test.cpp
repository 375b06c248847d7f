// The "Open from URL" sheet and its download, through whole frames. The download job is a
// channel the test holds: it answers with a path, a failure, or by dropping its end.

#include "app_frame.hpp"

#include <pel/ui/platform/file_dialog.hpp>
#include <pel/ui/url/url.hpp>

namespace pel::ui::test {
namespace {

using jobs::DownloadOutcome;

// These are the idle button's label and the busy text. hint is the address field's hint, which
// type_address clicks to reach the empty field.
const std::string download_and_open = "Download & Open";
const std::string downloading = "Downloading\xE2\x80\xA6";
const std::string hint(url::example_address);

// Stands in for the download thread; every started job is recorded.
struct JobStub {
    struct Start {
        std::string address;
        fs::path folder;
    };
    // started and worker are static because start is installed as a plain function pointer, which
    // cannot carry an object. The stub therefore serves one rig at a time.
    static inline std::vector<Start> started;
    static inline std::optional<Sender<DownloadOutcome>> worker;

    // start records the request and makes a fresh channel. Its sender replaces worker, so only the
    // latest job can be answered, and its receiver becomes the job the app holds.
    static jobs::DownloadJob start(std::string address, fs::path folder) {
        started.push_back({std::move(address), std::move(folder)});
        auto [tx, rx] = make_channel<DownloadOutcome>();
        worker.emplace(std::move(tx));
        return jobs::DownloadJob{std::move(rx)};
    }

    // previous is set before the constructor body runs, so the stub is in place as soon as a
    // JobStub exists. The destructor restores the old starter; copies are deleted so that the
    // restore happens only once.
    url::JobStarter previous = url::replace_job_starter(&start);
    JobStub() {
        started.clear();
        worker.reset();
    }
    ~JobStub() {
        url::replace_job_starter(previous);
        worker.reset();
    }
    JobStub(const JobStub&) = delete;
    JobStub& operator=(const JobStub&) = delete;

    // False when the app no longer holds the job's end.
    static bool answer(DownloadOutcome outcome) { return worker->send(std::move(outcome)); }
    // Dropping the only sender lets the app see a worker that ended without an outcome.
    static void die() { worker.reset(); }
};

// Stands in for the native folder picker.
struct DownloadFolderStub {
    // As with JobStub, static state backs a plain function. choose records each starting folder
    // and returns the preset choice; nullopt stands for a dismissed picker.
    static inline std::vector<fs::path> starts;
    static inline std::optional<fs::path> chosen;
    static std::optional<fs::path> choose(std::string_view, const fs::path& start) {
        starts.push_back(start);
        return chosen;
    }
    // The chooser is swapped in and restored in the same order as JobStub's starter.
    FolderChooser previous = replace_folder_chooser(&choose);
    explicit DownloadFolderStub(std::optional<fs::path> choice) {
        starts.clear();
        chosen = std::move(choice);
    }
    ~DownloadFolderStub() { replace_folder_chooser(previous); }
    DownloadFolderStub(const DownloadFolderStub&) = delete;
    DownloadFolderStub& operator=(const DownloadFolderStub&) = delete;
};

// The sheet is looked up by its window title; the result is null until the sheet has been created
// at least once.
ImGuiWindow* sheet_window() { return ImGui::FindWindowByName("Open from URL"); }

// The sheet was drawn in the latest frame.
bool sheet_drawn() {
    // Active holds only for a window submitted in the latest frame, which tells a sheet drawn now
    // from one drawn earlier.
    const ImGuiWindow* w = sheet_window();
    return w && w->Active;
}

// A frame drew `text` inside the sheet.
bool in_sheet(AppRig& rig, const std::string& text) {
    return rig.shows(text) && sheet_drawn();
}

// Any vertex at all in the theme's error colour in the sheet's latest draw list counts as
// error-coloured text.
bool error_coloured_text_in_sheet() {
    const ImGuiWindow* w = sheet_window();
    const ImU32 red = theme::visuals_of_ctx(ImGui::GetCurrentContext()).error_text.u32();
    return w && w->Active && vertices_of(*w->DrawList, red).vertices > 0;
}

// The close control at the right end of the sheet's title bar.
void close_sheet(AppRig& rig) {
    // A frame runs first so the window's position and size are current before the click point is
    // worked out.
    rig.frame();
    const ImGuiWindow* w = sheet_window();
    ASSERT_TRUE(w && w->Active);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The font height is the title bar height less the vertical frame padding on both sides. The
    // click aims at the centre of a font-sized square, inset by the frame padding from the
    // window's top-right corner.
    const float font = w->TitleBarHeight() - 2 * st.FramePadding.y;
    rig.click_at({w->Pos.x + w->Size.x - st.FramePadding.x - font / 2,
                  w->Pos.y + st.FramePadding.y + font / 2});
}

void ctrl_shift_o(AppRig& rig) {
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl and Shift are released right after the tap so later keys are not read as shortcuts.
    io.KeyCtrl = io.KeyShift = true;
    rig.tap(SDL_SCANCODE_O);
    io.KeyCtrl = io.KeyShift = false;
}

// Past the start-up redraws, with the sheet open, idle and showing.
void sheet_open(AppRig& rig) {
    // Four frames get past the start-up redraws before the flag is set. The assertion then
    // requires the idle button to be drawn with the sheet.
    for (int i = 0; i < 4; ++i)
        rig.frame();
    rig.state().show_url_sheet = true;
    ASSERT_TRUE(in_sheet(rig, download_and_open));
}

// Types into the address field while it is empty (its hint shows).
void type_address(AppRig& rig, const char* text) {
    // Clicking the hint text focuses the field, which works only while the field is empty. The
    // extra frame lets the typed text reach url_input.
    rig.click(hint);
    rig.type(text);
    rig.frame();
}

// The address is set straight into state rather than typed, and url_error is preset before each
// click so that a start can be seen clearing it. Trimming removes ordinary and wider white space
// at both ends but not inside. Only a non-empty result starts a job, sent the trimmed address and
// the download folder, while the field keeps the raw input.
TEST(UrlSheet, DownloadStartsOnlyWithAnAddressLeftAfterTrimmingAndGetsItTrimmed) {
    const struct {
        const char* name;
        std::string typed;
        std::optional<std::string> sent; // nothing: the button stays disabled
    } cases[] = {
        {"empty", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"no-break and ideographic spaces only", "\xC2\xA0\xE3\x80\x80", std::nullopt},
        {"spaces around", "  https://example.org/a.mp3  ", "https://example.org/a.mp3"},
        {"unicode white space around", "\xE3\x80\x80https://example.org/b\xC2\xA0",
         "https://example.org/b"},
        {"a space inside stays", " a b ", "a b"},
    };
    pel::test::TempDir folder;
    JobStub jobs;
    AppRig rig;
    rig.state().download_dir = folder.path();
    sheet_open(rig);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recorded starts and any job from the previous row are cleared, so each row's counts are
        // its own.
        JobStub::started.clear();
        rig.state().download_job.reset();
        rig.state().url_input = c.typed;
        rig.state().url_error = "the last failure";
        rig.click(download_and_open);

        // This is an ASSERT so a row that started nothing never reads started[0].
        ASSERT_EQ(JobStub::started.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(rig.state().download_job.has_value(), c.sent.has_value());
        EXPECT_EQ(rig.state().url_error.has_value(), !c.sent) << "a start clears the failure";
        EXPECT_EQ(rig.state().url_input, c.typed) << "the field keeps what was typed";
        EXPECT_TRUE(rig.state().show_url_sheet);
        if (c.sent) {
            EXPECT_EQ(JobStub::started[0].address, *c.sent);
            EXPECT_EQ(JobStub::started[0].folder, folder.path());
        }
    }
}

// The picker stub would return a different folder, so an unchanged download_dir shows the button
// did nothing at all. While downloading, the busy text replaces both buttons and a next frame is
// requested each frame. Clicks on "Change" and on the field, and a typed "x", change nothing and
// start no second job.
TEST(UrlSheet, WhileDownloadingTheFieldAndFolderAreLockedAndTheSpinnerRowReplacesTheButtons) {
    JobStub jobs;
    DownloadFolderStub picker(fs::path("/somewhere/else"));
    AppRig rig;
    for (int i = 0; i < 4; ++i)
        rig.frame();
    rig.click("Open from URL\xE2\x80\xA6"); // the empty state's button
    ASSERT_TRUE(rig.state().show_url_sheet);
    type_address(rig, "  https://example.org/song  ");
    EXPECT_EQ(rig.state().url_input, "  https://example.org/song  ");
    rig.click(download_and_open);
    ASSERT_EQ(JobStub::started.size(), 1u);
    EXPECT_EQ(JobStub::started[0].address, "https://example.org/song");

    EXPECT_TRUE(in_sheet(rig, downloading));
    EXPECT_FALSE(find_text(rig.last, download_and_open));
    EXPECT_FALSE(find_text(rig.last, "Cancel"));
    EXPECT_TRUE(rig.repaint.next_frame) << "the visible spinner keeps turning";

    const fs::path folder = rig.state().download_dir;
    rig.click("Change\xE2\x80\xA6");
    EXPECT_TRUE(DownloadFolderStub::starts.empty()) << "the folder button is disabled";
    EXPECT_EQ(rig.state().download_dir, folder);
    rig.click("https://example.org/song");
    rig.type("x");
    rig.frame();
    EXPECT_EQ(rig.state().url_input, "  https://example.org/song  ") << "the field is disabled";
    EXPECT_EQ(JobStub::started.size(), 1u);
}

// Closing through the title bar's close control clears show_url_sheet but keeps download_job, and
// Ctrl+Shift+O brings the busy text back. answer returns false once the app drops its end, so the
// asserted send shows the first job's receiver is still held. Its failure is then shown, and there
// is still only one start.
TEST(UrlSheet, ClosingDuringADownloadLeavesItRunningAndReopeningShowsTheSpinnerAgain) {
    JobStub jobs;
    AppRig rig;
    sheet_open(rig);
    type_address(rig, "https://example.org/long");
    rig.click(download_and_open);
    ASSERT_TRUE(in_sheet(rig, downloading));

    close_sheet(rig);
    EXPECT_FALSE(rig.state().show_url_sheet);
    rig.frame();
    EXPECT_FALSE(sheet_drawn());
    ASSERT_TRUE(rig.state().download_job) << "closing does not stop the download";

    ctrl_shift_o(rig);
    EXPECT_TRUE(in_sheet(rig, downloading));
    EXPECT_FALSE(find_text(rig.last, download_and_open));

    // The job was the same one all along: its answer still arrives.
    ASSERT_TRUE(JobStub::answer(DownloadOutcome(Err{std::string("late failure")})));
    EXPECT_TRUE(in_sheet(rig, "late failure"));
    EXPECT_FALSE(rig.state().download_job);
    EXPECT_EQ(JobStub::started.size(), 1u);
}

// A download can end in two ways. An Err outcome carries its own message; a dropped sender gets
// the app's message instead. Either way the job is cleared, the sheet stays open with the address,
// the message is drawn in the error colour, and the idle button is back.
TEST(UrlSheet, HowTheDownloadEndsIsShownInTheErrorColourAndTheSheetIsIdleAgain) {
    const struct {
        const char* name;
        // A captureless lambda converts to this function pointer, so a row can hold either a
        // lambda or &JobStub::die.
        void (*end)();
        std::string shown;
    } cases[] = {
        {"a reported failure",
         [] {
             JobStub::answer(DownloadOutcome(
                 Err{std::string("download failed (exit 1): ERROR: Unsupported URL")}));
         },
         "download failed (exit 1): ERROR: Unsupported URL"},
        {"a worker that died without an answer", &JobStub::die,
         "download worker stopped unexpectedly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobStub jobs;
        AppRig rig;
        sheet_open(rig);
        type_address(rig, "https://example.org/x");
        rig.click(download_and_open);
        ASSERT_TRUE(rig.state().download_job);
        // This is checked before the end, so error-coloured vertices afterwards can only come from
        // the new message.
        EXPECT_FALSE(error_coloured_text_in_sheet());

        c.end();
        // One frame is enough for the app to poll the job and take its outcome.
        rig.frame();
        EXPECT_FALSE(rig.state().download_job);
        EXPECT_EQ(rig.state().url_error, c.shown);
        EXPECT_TRUE(rig.state().show_url_sheet);
        EXPECT_EQ(rig.state().url_input, "https://example.org/x") << "kept for another try";
        EXPECT_TRUE(in_sheet(rig, c.shown));
        EXPECT_TRUE(error_coloured_text_in_sheet());
        EXPECT_TRUE(find_text(rig.last, download_and_open)) << "no retry button: the same one";
        EXPECT_FALSE(find_text(rig.last, downloading));
    }
}

// A failure survives Cancel but not a reopening, whichever of the four ways is used. The top bar's
// button is drawn only with a file loaded, which is why some rows open one; Ctrl+Shift+O is tried
// both with and without a file. The typed address stays through all of it.
TEST(UrlSheet, OpeningTheSheetAgainClearsTheLastFailure) {
    const struct {
        const char* name;
        bool file_open; // the top bar's button shows only with a file
        void (*reopen)(AppRig&);
    } ways[] = {
        {"the empty state's button", false,
         [](AppRig& rig) { rig.click("Open from URL\xE2\x80\xA6"); }},
        {"the top bar's button", true, [](AppRig& rig) { rig.click("Open URL\xE2\x80\xA6"); }},
        {"ctrl+shift+o", false, &ctrl_shift_o},
        {"ctrl+shift+o with a file open", true, &ctrl_shift_o},
    };
    Media m;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        JobStub jobs;
        AppRig rig;
        if (w.file_open) rig.open(m.a, false);
        sheet_open(rig);
        type_address(rig, "https://example.org/x");
        rig.click(download_and_open);
        JobStub::answer(DownloadOutcome(Err{std::string("yt-dlp was not found")}));
        ASSERT_TRUE(in_sheet(rig, "yt-dlp was not found"));

        rig.click("Cancel");
        EXPECT_FALSE(rig.state().show_url_sheet);
        EXPECT_TRUE(rig.state().url_error) << "closing alone keeps the message";
        w.reopen(rig);
        EXPECT_TRUE(rig.state().show_url_sheet);
        EXPECT_FALSE(rig.state().url_error);
        EXPECT_TRUE(in_sheet(rig, download_and_open));
        EXPECT_FALSE(find_text(rig.last, "yt-dlp was not found"));
        EXPECT_FALSE(error_coloured_text_in_sheet());
        EXPECT_EQ(rig.state().url_input, "https://example.org/x") << "the address is kept";
    }
}

// A downloaded path opens like any other file. Settings saved for that path apply; otherwise the
// defaults do, with the whole 2 s tone as the region, compared within 0.05 s. The four runs cover
// the sheet shown or closed during the download, and the path known or new. Opening clears the
// sheet's state, adds the file to the recent files, and writes no settings, so a new path still
// has none after a flush.
TEST(UrlSheet, ADownloadedFileOpensWithTheSettingsSavedForItsPath) {
    pel::test::TempDir downloads;
    const fs::path file = downloads / "Some Title.m4a";
    ASSERT_TRUE(pel::test::make_media(file, "sine=frequency=330:duration=2:sample_rate=44100"));
    FileSettings saved;
    saved.speed = 70.0;
    saved.pitch = 300.0;
    saved.region_start = 0.5;
    saved.region_end = 1.5;
    saved.eq_enabled = true;
    FileSettings defaults;
    // region_end is 2.0 to match the duration in the media spec above.
    defaults.region_end = 2.0; // a new file plays whole
    for (const bool sheet_shown : {true, false})
        for (const bool known : {true, false}) {
            SCOPED_TRACE(sheet_shown ? "sheet shown" : "sheet closed during the download");
            SCOPED_TRACE(known ? "path downloaded before" : "new path");
            JobStub jobs;
            AppRig rig;
            if (known) {
                // The round trip is asserted before downloading, so a later mismatch comes from
                // opening, not from saving.
                rig.app.persistence.settings.save(saved, file);
                ASSERT_EQ(rig.app.persistence.settings.load(file), saved);
            }

            sheet_open(rig);
            type_address(rig, "https://example.org/watch?v=1");
            rig.click(download_and_open);
            if (!sheet_shown) close_sheet(rig);
            ASSERT_TRUE(JobStub::answer(DownloadOutcome(file)));
            rig.frame();
            EXPECT_FALSE(rig.state().show_url_sheet);
            EXPECT_EQ(rig.state().url_input, "");
            EXPECT_FALSE(rig.state().download_job);
            EXPECT_FALSE(rig.state().url_error);
            EXPECT_FALSE(sheet_drawn());
            // The answer only starts loading; the transport is read after wait_loaded returns.
            rig.wait_loaded();

            EXPECT_EQ(rig.state().current_path, file);
            EXPECT_EQ(rig.state().file_label, "Some Title.m4a");
            EXPECT_FALSE(rig.state().load_error);
            const FileSettings& want = known ? saved : defaults;
            const Transport& t = rig.transport();
            EXPECT_EQ(t.speed(), want.speed);
            EXPECT_EQ(t.pitch(), want.pitch);
            EXPECT_EQ(t.region_start(), want.region_start);
            EXPECT_NEAR(t.region_end(), want.region_end, 0.05);
            EXPECT_EQ(t.eq_enabled(), want.eq_enabled);
            EXPECT_EQ(rig.state().recent_files, std::vector<fs::path>{file});
            rig.app.persistence.flush();
            EXPECT_EQ(rig.app.persistence.settings.load(file).has_value(), known)
                << "opening writes nothing over or for the file";
        }
}

// A dismissed picker keeps download_dir and a choice replaces it. Either way the picker starts in
// the current folder, and the sheet stays open showing the resulting path.
TEST(UrlSheet, TheFolderPickerStartsInTheFolderAndOnlyAChoiceReplacesIt) {
    pel::test::TempDir start, other;
    const struct {
        const char* name;
        std::optional<fs::path> choice;
        fs::path after;
    } cases[] = {
        {"dismissed", std::nullopt, start.path()},
        {"chosen", other.path(), other.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFolderStub picker(c.choice);
        AppRig rig;
        rig.state().download_dir = start.path();
        sheet_open(rig);
        EXPECT_TRUE(find_text(rig.last, start.path().string()));
        rig.click("Change\xE2\x80\xA6");
        EXPECT_EQ(DownloadFolderStub::starts, std::vector<fs::path>{start.path()});
        EXPECT_EQ(rig.state().download_dir, c.after);
        EXPECT_TRUE(rig.state().show_url_sheet);
        EXPECT_TRUE(in_sheet(rig, c.after.string()));
    }
}

// While a job runs, the app asks for a timed repaint at most 250 ms away even with the sheet
// hidden. It asks for an immediate next frame only when the spinner is shown. Without a job it
// asks for neither, and once the job's answer arrives both requests stop.
TEST(UrlSheet, OnlyARunningDownloadKeepsFramesComing) {
    const struct {
        const char* name;
        bool shown;
        bool job;
        bool next_frame;
        std::optional<std::chrono::milliseconds> at_most;
    } cases[] = {
        {"hidden, no job", false, false, false, std::nullopt},
        {"shown, no job", true, false, false, std::nullopt},
        {"hidden, job running", false, true, false, 250ms},
        {"shown, job running", true, true, true, 250ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobStub jobs;
        AppRig rig;
        rig.state().show_url_sheet = c.shown;
        // Calling JobStub::start directly leaves a live sender in worker without going through the
        // sheet.
        if (c.job) rig.state().download_job = JobStub::start("https://example.org/x", "/tmp");
        // Past the start-up redraws and the frames that measure a new window.
        for (int i = 0; i < 5; ++i)
            rig.frame();
        // Three frames in a row are checked, so a request made only once does not pass.
        for (int i = 0; i < 3; ++i) {
            rig.frame();
            EXPECT_EQ(rig.repaint.next_frame, c.next_frame) << i;
            EXPECT_EQ(rig.repaint.after.has_value(), c.at_most.has_value()) << i;
            if (c.at_most && rig.repaint.after) {
                EXPECT_LE(*rig.repaint.after, *c.at_most) << i;
            }
        }
        EXPECT_EQ(sheet_drawn(), c.shown);
        if (!c.job) continue;
        // Once the answer is in, nothing more is asked for.
        JobStub::answer(DownloadOutcome(Err{std::string("failed")}));
        // The first frame takes the answer; the next two show the steady state after it.
        rig.frame();
        EXPECT_FALSE(rig.state().download_job);
        rig.frame();
        rig.frame();
        EXPECT_FALSE(rig.repaint.next_frame);
        EXPECT_FALSE(rig.repaint.after);
    }
}

} // namespace
} // namespace pel::ui::test
