// The "Stems" card, the separation sheet and the poll, through whole frames of the real main
// window: stores in a temporary folder, stems made by ffmpeg and really decoded by the audio
// host, and separation jobs played by the test through a channel it holds.
#include "app_frame.hpp"
#include "command_text.hpp"

#include <cmath>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <pel/core/channel.hpp>
#include <pel/host/jobs.hpp>
#include <pel/sidecar/stems.hpp>
#include <pel/ui/stems/stems.hpp>
#include <string>
#include <vector>

namespace pel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppRig;
using test::find_text;
using test::Kind;
using test::kinds;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

// Tests the "Stems" card, the separation sheet and its polling through whole frames of the main
// window. Once per suite the fixture makes a 2 s track, a 1 s second track and six 1 s stems at
// distinct pitches. Before each test it swaps the job starter for StubJob, so "Separate" opens a
// channel whose sender the test holds and through which it sends progress and the final word.
// Tests then run frames and check StemUiState, drawn text, the audio commands drained from the
// rig, and the stored sessions. SetUp installs the stub before any click, and TearDown resets it
// and puts the previous starter back.
constexpr const char* idle_text =
    "Stem separation splits the track into six parts \xE2\x80\x94 Vocals, Drums, Bass, Guitar, "
    "Piano, and Other \xE2\x80\x94 so you can mute any combination while you practice.";
// Shown in the idle sheet together with idle_text; the parametrised test looks for both to
// recognise Idle.
constexpr const char* setup_text =
    "The first separation runs a one-time setup that may take several minutes. Later runs are "
    "faster.";
// The tooltip of "Exit stem mode".
constexpr const char* exit_hover =
    "Play the higher fidelity original track. Stems remain on disk so you can switch back "
    "instantly.";
// The sheet's text while a cancelled run has not yet ended.
const std::string cancelling = "Cancelling\xE2\x80\xA6";

// The separation the sheet starts: the test speaks for the job's thread.
struct StubJob {
    // Static because start is passed as a plain function pointer; held in an optional so finish
    // can drop the sender.
    static inline std::optional<Sender<jobs::StemUpdate>> tx;
    // Shared with the returned StemJob, so the test sees whether the UI asked the run to stop.
    static inline std::shared_ptr<pel::stems::Cancel> cancel;
    // One entry per start; tests assert exactly one after "Separate".
    static inline std::vector<std::pair<fs::path, fs::path>> started; // (input, stems root)

    static jobs::StemJob start(fs::path input, fs::path root) {
        // The receiver goes into the job the UI keeps and polls, and the sender stays with the
        // test.
        auto [sender, receiver] = make_channel<jobs::StemUpdate>();
        tx.emplace(std::move(sender));
        cancel = std::make_shared<pel::stems::Cancel>();
        started.emplace_back(std::move(input), std::move(root));
        return jobs::StemJob{std::move(receiver), cancel};
    }
    // Called in SetUp and TearDown, so no sender or cancel flag outlives its test.
    static void reset() {
        tx.reset();
        cancel.reset();
        started.clear();
    }
    static void progress(pel::stems::StemProgress p) {
        // The ASSERT only returns from this helper, but the failure is still recorded when no run
        // exists.
        ASSERT_TRUE(tx) << "no job was started";
        tx->send(jobs::Progress{std::move(p)});
    }
    static void finish(jobs::StemDone done) {
        ASSERT_TRUE(tx) << "no job was started";
        tx->send(jobs::Finished{std::move(done)});
        // Dropping the sender right after the last message is what ends a real run's channel.
        tx.reset(); // the thread ends after its last word
    }
};

// Commands as text, so a sequence of mutes can be compared with ElementsAre.
std::vector<std::string> described(const std::vector<AudioCommand>& cmds) {
    std::vector<std::string> out;
    for (const AudioCommand& c : cmds)
        out.push_back(pel::test::describe(c));
    return out;
}

// The stems' mute flags in stem order, the form LoadStems carries them in.
std::vector<bool> mute_flags(const StemSession& s) {
    std::vector<bool> out;
    for (const Stem& stem : s.stems)
        out.push_back(stem.muted);
    return out;
}

class StemsFrame : public testing::Test {
  protected:
    // One track and six distinct stems for the whole suite, made once with ffmpeg.
    static void SetUpTestSuite() {
        // Allocated here because suite-wide state must be static; TearDownTestSuite deletes it,
        // which removes the media.
        media_ = new pel::test::TempDir;
        track_ = media_->path() / "song.wav";
        other_ = media_->path() / "other take.wav";
        ASSERT_TRUE(
            pel::test::make_media(track_, "sine=frequency=440:duration=2:sample_rate=44100"));
        ASSERT_TRUE(
            pel::test::make_media(other_, "sine=frequency=330:duration=1:sample_rate=44100"));
        // Stem i is a sine at 110 × (i + 1) Hz, so index 2 plays at 330 Hz and each stem differs
        // from the others.
        for (std::size_t i = 0; i < pel::stems::stem_names.size(); ++i) {
            const fs::path p =
                media_->path() / "stems" / fmt::format("{}.wav", pel::stems::stem_names[i]);
            fs::create_directories(p.parent_path());
            ASSERT_TRUE(pel::test::make_media(
                p, fmt::format("sine=frequency={}:duration=1:sample_rate=22050", 110 * (i + 1))));
        }
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override {
        // The stub goes in before anything can click "Separate", and the earlier starter is kept
        // for TearDown.
        previous_ = stems::replace_job_starter(&StubJob::start);
        StubJob::reset();
        // Never the user's real stems folder.
        rig.app.persistence.set_stems_dir(root());
    }
    void TearDown() override {
        StubJob::reset();
        stems::replace_job_starter(previous_);
    }

    StemUiState& s() { return rig.state().stems; }
    fs::path root() const { return rig.dir / "stems"; }
    // Where a separation of the track leaves its stems.
    fs::path output() const {
        // The last part is the track's stem name, "song" for song.wav, matching how a separation
        // lays out its output.
        return pel::stems::output_directory(root(), track_) / "htdemucs_6s" / "song";
    }

    // The six stems copied into `folder`, in stem order, muted as asked.
    static StemSession copy_stems(const fs::path& folder, std::vector<bool> muted = {}) {
        // Missing flags are padded with false, so {true} mutes only the first stem and {} mutes
        // none.
        muted.resize(pel::stems::stem_names.size(), false);
        fs::create_directories(folder);
        StemSession session;
        for (std::size_t i = 0; i < pel::stems::stem_names.size(); ++i) {
            const std::string name = fmt::format("{}.wav", pel::stems::stem_names[i]);
            // With default options copy_file fails if the file already exists, so each folder is
            // filled once per test.
            fs::copy_file(media_->path() / "stems" / name, folder / name);
            session.stems.push_back(
                {std::string(pel::stems::stem_names[i]), folder / name, muted[i]});
        }
        return session;
    }
    // Key to path, the shape a finished separation reports.
    static pel::stems::StemMap map_of(const StemSession& session) {
        pel::stems::StemMap map;
        for (const Stem& stem : session.stems)
            map[stem.key] = stem.path;
        return map;
    }

    // The track loaded, past the start-up redraws, nothing queued.
    void ready() {
        // Opened with false, unlike the recent-list opening in the toggle test, which restores
        // stems.
        rig.open(track_, false);
        for (int i = 0; i < 4; ++i)
            rig.frame();
        // Clears the commands of the load, so later drains hold only what the test caused.
        rig.drain();
    }
    // Frames until the stem load has been taken (installed or failed).
    void wait_stems() {
        // Each poll runs a frame; the load is over only when neither the UI nor the audio side is
        // still loading.
        ASSERT_TRUE(pel::test::eventually([&] {
            rig.frame();
            return !s().loading && !rig.app.audio.loading_stems();
        })) << "the stems never finished loading";
    }
    // The sheet open in Idle, a separation started from it.
    void start_separation() {
        ready();
        // With no session and no stems on disk, this click opens the sheet in Idle.
        rig.click("Mute Instruments");
        ASSERT_TRUE(s().show_sheet);
        click_separate();
        ASSERT_EQ(StubJob::started.size(), 1u) << "\"Separate\" started no job";
    }
    // The button, not the sheet's title above it.
    void click_separate() {
        // Two frames, so the sheet opened by the previous click has been drawn before its text is
        // searched.
        rig.frame();
        rig.frame();
        const auto at = find_text(rig.last, "Separate", 2);
        ASSERT_TRUE(at) << "no \"Separate\" button";
        rig.click_at(*at);
    }
    // The centre of a window's close control.
    static ImVec2 close_control(const char* window) {
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        EXPECT_TRUE(w && w->Active) << window << " is not shown";
        if (!w) return {};
        // Unlike the settings-test helper, this sizes the control from the title bar's height less
        // padding on both sides and centres it vertically in the bar.
        const ImRect bar = w->TitleBarRect();
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const float size = bar.GetHeight() - 2 * pad.y;
        return {bar.Max.x - pad.x - size / 2, (bar.Min.y + bar.Max.y) / 2};
    }
    const cmd::LoadStems* load_stems_in(const std::vector<AudioCommand>& cmds) {
        // The first LoadStems in the list, or null if the stems were never installed.
        for (const AudioCommand& c : cmds)
            if (const auto* l = std::get_if<cmd::LoadStems>(&c)) return l;
        return nullptr;
    }

    // Shared by every test in the suite and created once in SetUpTestSuite.
    static inline pel::test::TempDir* media_ = nullptr;
    static inline fs::path track_;
    static inline fs::path other_;
    AppRig rig;

  private:
    stems::JobStarter previous_ = nullptr;
};

// [SECTION] "Mute Instruments"

struct MuteCase {
    const char* name;
    bool saved;           // a session is stored for the track
    bool saved_file_gone; // ... and one of its files was deleted
    bool on_disk;         // the six stems lie in the track's output folder
    // Which stems the click must end up with: the stored session, the session built from the
    // output folder, or none, with the sheet shown.
    enum { Saved, FromFolder, Sheet } expect;
};

// gtest prints a parameter with this, so failures name the case.
void PrintTo(const MuteCase& c, std::ostream* os) {
    *os << c.name;
}

class MuteInstruments : public StemsFrame, public testing::WithParamInterface<MuteCase> {};

TEST_P(MuteInstruments, SavedSessionFirstThenStemsOnDiskThenTheSheet) {
    const MuteCase c = GetParam();
    ready();
    // Indices 1 and 4 are muted, checked below as "Drums (muted)" and "Piano (muted)".
    const std::vector<bool> saved_flags{false, true, false, false, true, false};
    StemSession saved;
    if (c.saved) {
        saved = copy_stems(rig.dir / "saved", saved_flags);
        // Removing one file makes the stored session incomplete while it stays in the store.
        if (c.saved_file_gone) fs::remove(saved.stems[2].path);
        rig.app.persistence.stem_sessions.save(saved, track_);
    }
    StemSession on_disk;
    if (c.on_disk) on_disk = copy_stems(output());

    rig.click("Mute Instruments");
    // Two frames, so the sheet or the card's stem row has been drawn.
    rig.frame();
    rig.frame();

    if (c.expect == MuteCase::Sheet) {
        EXPECT_FALSE(s().loaded_stems);
        EXPECT_FALSE(s().loading);
        EXPECT_TRUE(s().show_sheet);
        EXPECT_EQ(s().status, StemStatus{});
        for (const char* text : {idle_text, setup_text, "Separate", "Cancel"})
            EXPECT_TRUE(find_text(rig.last, text)) << text;
        EXPECT_TRUE(StubJob::started.empty()) << "nothing runs before \"Separate\"";
        EXPECT_THAT(kinds(rig.drain()), Not(Contains(Kind{"LoadStems"})));
        // The store is left as it was: a stored session is kept even when it was passed over.
        EXPECT_EQ(rig.app.persistence.stem_sessions.load(track_).has_value(), c.saved)
            << "a session with a missing file is passed over, not deleted";
        return;
    }

    // FromFolder uses the output folder's stems, whose files were copied unmuted.
    const StemSession expected = c.expect == MuteCase::Saved ? saved : on_disk;
    ASSERT_TRUE(s().loaded_stems);
    EXPECT_EQ(*s().loaded_stems, expected);
    EXPECT_FALSE(s().show_sheet) << "no sheet when stems are at hand";
    EXPECT_FALSE(find_text(rig.last, idle_text));
    wait_stems();
    EXPECT_TRUE(rig.transport().stem_mode());
    const auto cmds = rig.drain();
    const cmd::LoadStems* load = load_stems_in(cmds);
    ASSERT_TRUE(load) << "the stems were not installed";
    EXPECT_EQ(load->stems.size(), 6u);
    // The flags sent to the audio side are exactly the session's.
    EXPECT_EQ(load->muted, mute_flags(expected));
    // With FromFolder, the folder's session replaces the incomplete one in the store.
    EXPECT_EQ(rig.app.persistence.stem_sessions.load(track_), expected)
        << "the session in use is the one stored";
    rig.frame();
    EXPECT_TRUE(find_text(rig.last, "Exit stem mode"));
    EXPECT_FALSE(find_text(rig.last, "Mute Instruments"));
    if (c.expect == MuteCase::Saved) {
        EXPECT_TRUE(find_text(rig.last, "Drums (muted)"));
        EXPECT_TRUE(find_text(rig.last, "Piano (muted)"));
    } else {
        // Stems found only on disk start with all six unmuted.
        EXPECT_EQ(mute_flags(expected), std::vector<bool>(6, false));
    }
}

// The name lambda turns each MuteCase's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Paths, MuteInstruments,
    testing::Values(
        // The stems on disk are passed over: the saved session keeps its own files and flags.
        MuteCase{"CompleteSavedSession", true, false, true, MuteCase::Saved},
        MuteCase{"SavedSessionMissingAFileButStemsOnDisk", true, true, true, MuteCase::FromFolder},
        MuteCase{"StemsOnDiskOnly", false, false, true, MuteCase::FromFolder},
        MuteCase{"SavedSessionMissingAFileAndNothingOnDisk", true, true, false, MuteCase::Sheet},
        MuteCase{"Nothing", false, false, false, MuteCase::Sheet}),
    [](const testing::TestParamInfo<MuteCase>& info) { return std::string(info.param.name); });

TEST_F(StemsFrame, FiveStemsOnDiskAreNotEnough) {
    ready();
    copy_stems(output());
    // Removing one of the six files makes the folder unusable, so the sheet opens instead.
    fs::remove(output() / "other.wav");
    rig.click("Mute Instruments");
    EXPECT_TRUE(s().show_sheet);
    EXPECT_FALSE(s().loaded_stems);
}

// [SECTION] Progress and the estimate

TEST(StemsRules, RemainingTimeForms) {
    // Seconds are rounded, so 59.6 becomes 60 and reads "1m 0s"; from an hour on only hours and
    // minutes show, with no days, so 90061 reads "25h 1m"; negative and NaN read "0s".
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0s"},         {0.4, "0s"},         {59.4, "59s"},        {59.6, "1m 0s"},
        {61.0, "1m 1s"},     {3599.4, "59m 59s"}, {3599.6, "1h 0m"},    {3725.0, "1h 2m"},
        {90061.0, "25h 1m"}, {-12.0, "0s"},       {std::nan(""), "0s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stems::remaining_text(c.seconds), c.text) << c.seconds;
}

TEST_F(StemsFrame, TheBarNeverMovesBackAndTheEstimateWaitsForFivePercent) {
    start_separation();
    // The run gets the open track and the fixture's stems root.
    EXPECT_EQ(StubJob::started[0], std::make_pair(track_, root()));
    EXPECT_EQ(s().status.phase, StemPhase::Working);
    // Before any progress arrives, the sheet already shows that work has started.
    EXPECT_TRUE(rig.shows("Preparing\xE2\x80\xA6"));
    EXPECT_TRUE(find_text(rig.last, "Cancel"));

    StubJob::progress(pel::stems::SettingUp{});
    rig.frame();
    EXPECT_EQ(s().status.phase, StemPhase::SettingUp);
    StubJob::progress(pel::stems::Message{"Installing packages"});
    EXPECT_TRUE(rig.shows("Installing packages"));
    // Separating puts the phase back to Working, sets the fraction to zero and starts the clock
    // the estimate uses.
    StubJob::progress(pel::stems::Separating{});
    rig.frame();
    EXPECT_EQ(s().status.phase, StemPhase::Working);
    EXPECT_EQ(s().fraction, 0.0);
    ASSERT_TRUE(s().started);
    // As if the script had started 1000 minutes ago: the estimate is then far from any rounding
    // step, however slowly the frames run.
    s().started = *s().started - 1000min;

    // The bar's fill colour; bar_end takes the right edge of its vertices in the sheet.
    const ImU32 fill = theme::of_ctx().accent_orange.u32();
    auto bar_end = [&] {
        const ImGuiWindow* w = ImGui::FindWindowByName("Separate Stems");
        return w ? test::vertices_of(*w->DrawList, fill).x1 : -1.0f;
    };
    // No estimate below 5 %; a fraction lower than the one shown (0.2 after 0.5) leaves the bar
    // where it was.
    const struct {
        double sent;
        double bar;
        bool estimate;
    } steps[] = {
        {0.04, 0.04, false}, {0.05, 0.05, false},
        {0.5, 0.5, true},    {0.2, 0.5, true}, // backwards: the bar stays
        {0.5, 0.5, true},    {0.75, 0.75, true},
    };
    float last_end = -1.0f;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sent);
        // before and after bracket the frame that takes the fraction, so they bound the elapsed
        // time the estimate could have used.
        const auto before = std::chrono::steady_clock::now();
        StubJob::progress(pel::stems::Fraction{step.sent});
        rig.frame();
        const auto after = std::chrono::steady_clock::now();
        EXPECT_EQ(s().fraction, step.bar);
        ASSERT_EQ(s().eta_seconds.has_value(), step.estimate);
        rig.frame();
        EXPECT_EQ(find_text(rig.last, "About").has_value(), step.estimate);
        const float end = bar_end();
        EXPECT_GE(end, last_end) << "the bar moved back";
        last_end = end;
        if (!step.estimate) continue;
        // (1 − f) × elapsed ÷ f, elapsed measured from the (moved) start.
        const double k = (1.0 - step.bar) / step.bar;
        const auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
        // The estimate must lie between k times the elapsed time at the first bound and at the
        // second, give or take a microsecond.
        EXPECT_GE(*s().eta_seconds, k * secs(before - *s().started) - 1e-6);
        EXPECT_LE(*s().eta_seconds, k * secs(after - *s().started) + 1e-6);
    }
    // 1000 minutes in and three quarters done.
    EXPECT_TRUE(find_text(rig.last, "About 5h 33m remaining"));
}

TEST_F(StemsFrame, AnEmptyMessageShowsWorking) {
    start_separation();
    // With an empty message the sheet shows its fallback text.
    StubJob::progress(pel::stems::Message{""});
    EXPECT_TRUE(rig.shows("Working\xE2\x80\xA6"));
}

// Nothing wakes the window when a run reports: while it runs the sheet keeps frames coming.
TEST_F(StemsFrame, FramesKeepComingWhileARunIsPresentAndStopAfter) {
    start_separation();
    // Puts the mouse off the window so that hovering cannot be what asks for frames.
    ImGui::GetIO().MousePos = {-100.0f, -100.0f};
    for (int i = 0; i < 5; ++i) {
        rig.frame();
        EXPECT_TRUE(rig.repaint.next_frame) << "frame " << i;
    }
    StubJob::finish(jobs::Failed{"process exited with code 2: boom"});
    rig.frame();
    ASSERT_TRUE(s().show_sheet);
    // The failure is drawn in the frame that takes it, and the sheet asks for one more frame to
    // fit it.
    EXPECT_TRUE(rig.repaint.next_frame) << "the sheet fits the failure only one frame later";
    // Once the failure has been drawn and measured, an idle sheet asks for nothing.
    for (int i = 0; i < 5; ++i)
        rig.frame();
    EXPECT_FALSE(rig.repaint.next_frame);
    EXPECT_FALSE(rig.repaint.after);
}

// [SECTION] Cancelling

TEST_F(StemsFrame, CancellingWaitsForTheJobToEndThenCloses) {
    for (const bool by_close_control : {true, false}) {
        SCOPED_TRACE(by_close_control ? "close control" : "\"Cancel\"");
        // start_separation expects exactly one start, so each pass resets the stub first.
        StubJob::reset();
        start_separation();
        StubJob::progress(pel::stems::Separating{});
        StubJob::progress(pel::stems::Fraction{0.3});
        rig.frame();
        rig.frame();
        if (by_close_control)
            rig.click_at(close_control("Separate Stems"));
        else
            rig.click("Cancel");
        // Either way of closing only asks the run to stop; the sheet stays until the run ends.
        ASSERT_TRUE(StubJob::cancel->cancelled()) << "the run was not told to stop";
        EXPECT_EQ(s().status.phase, StemPhase::Cancelling);

        // Whatever the run still says before it ends, the sheet stays and says it is cancelling.
        StubJob::progress(pel::stems::Separating{});
        // Messages that arrive after the cancel request change neither the text nor the phase.
        StubJob::progress(pel::stems::Fraction{0.4});
        for (int i = 0; i < 3; ++i) {
            rig.frame();
            EXPECT_TRUE(s().show_sheet);
            EXPECT_TRUE(find_text(rig.last, cancelling));
        }
        // The job is kept until its final word arrives.
        EXPECT_TRUE(s().job);

        // Only the run's own Cancelled closes the sheet and resets status and fraction.
        StubJob::finish(jobs::Cancelled{});
        rig.frame();
        EXPECT_FALSE(s().show_sheet);
        EXPECT_FALSE(s().job);
        EXPECT_EQ(s().status, StemStatus{});
        EXPECT_FALSE(s().fraction);
        rig.frame();
        EXPECT_FALSE(find_text(rig.last, cancelling));
        EXPECT_TRUE(find_text(rig.last, "Mute Instruments"));
        EXPECT_FALSE(s().loaded_stems);
    }
}

TEST_F(StemsFrame, ClosingTheSheetWithoutAJobJustCloses) {
    ready();
    rig.click("Mute Instruments");
    rig.frame();
    // With no job, the close control closes the sheet at once, and so does "Cancel".
    rig.click_at(close_control("Separate Stems"));
    EXPECT_FALSE(s().show_sheet);
    rig.click("Mute Instruments");
    ASSERT_TRUE(s().show_sheet);
    rig.click("Cancel");
    EXPECT_FALSE(s().show_sheet);
    EXPECT_TRUE(StubJob::started.empty());
}

// [SECTION] Outcomes

TEST_F(StemsFrame, FailuresShowTheirTextAndTryAgainGoesBackToIdle) {
    // A result with none of the six known names counts as a failure, and a Failed text is shown as
    // given.
    const struct {
        const char* name;
        jobs::StemDone done;
        std::string text;
    } cases[] = {
        {"only unknown names",
         jobs::Separated{{{"kazoo", "/nowhere/kazoo.wav"}, {"theremin", "/nowhere/theremin.wav"}}},
         "No stems were produced."},
        {"nothing at all", jobs::Separated{}, "No stems were produced."},
        {"missing uv", jobs::Failed{"required binary 'uv' was not found"},
         "required binary 'uv' was not found"},
        {"script failed", jobs::Failed{"separation failed (exit 1): {\"success\": false}"},
         "separation failed (exit 1): {\"success\": false}"},
    };
    // One loaded track for every case; each case opens the sheet again from the card.
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.click("Mute Instruments");
        click_separate();
        StubJob::progress(pel::stems::Separating{});
        StubJob::progress(pel::stems::Fraction{0.6});
        StubJob::finish(c.done);
        rig.frame();
        // Both kinds of failure end in the Failed status that carries the text.
        EXPECT_EQ(s().status, StemStatus::failed(c.text));
        EXPECT_FALSE(s().job);
        EXPECT_TRUE(s().show_sheet);
        EXPECT_FALSE(s().loaded_stems);
        EXPECT_TRUE(rig.shows(c.text));
        EXPECT_TRUE(find_text(rig.last, "Try Again"));
        EXPECT_FALSE(rig.app.persistence.stem_sessions.load(track_)) << "nothing to remember";

        // Try Again returns to Idle and clears the message and the estimate, so no trace of the
        // failure is shown.
        rig.click("Try Again");
        EXPECT_EQ(s().status, StemStatus{});
        EXPECT_TRUE(s().message.empty());
        EXPECT_FALSE(s().eta_seconds);
        EXPECT_TRUE(rig.shows(idle_text));
        EXPECT_FALSE(find_text(rig.last, c.text));
        // Closing the sheet leaves the next case starting from the card.
        rig.click("Cancel");
        ASSERT_FALSE(s().show_sheet);
    }
}

TEST_F(StemsFrame, ASeparatedTrackIsSavedLoadedAndTheSheetCloses) {
    start_separation();
    StubJob::progress(pel::stems::Separating{});
    StubJob::progress(pel::stems::Message{"Separating stems"});
    StubJob::progress(pel::stems::Fraction{0.9});
    rig.frame();
    // A size measured before the run, set so its clearing, and so a fresh measurement, can be
    // checked.
    s().disk_usage = 1234; // measured before the folder grew
    const StemSession made = copy_stems(output());
    pel::stems::StemMap result = map_of(made);
    // A key outside the six is dropped from the session.
    result["extra"] = output() / "extra.wav"; // not one of the six: dropped
    StubJob::finish(jobs::Separated{result});
    rig.frame();

    EXPECT_FALSE(s().show_sheet);
    EXPECT_FALSE(s().job);
    EXPECT_EQ(s().status, StemStatus{});
    EXPECT_FALSE(s().fraction);
    EXPECT_TRUE(s().message.empty());
    EXPECT_FALSE(s().disk_usage);
    ASSERT_TRUE(s().loaded_stems);
    // The session holds the six in stem order and all unmuted, whatever order the map had.
    EXPECT_EQ(*s().loaded_stems, made) << "stem order, all unmuted";
    EXPECT_EQ(rig.app.persistence.stem_sessions.load(track_), made);

    wait_stems();
    EXPECT_FALSE(rig.state().load_error);
    EXPECT_TRUE(rig.transport().stem_mode());
    const auto cmds = rig.drain();
    const cmd::LoadStems* load = load_stems_in(cmds);
    ASSERT_TRUE(load);
    EXPECT_EQ(load->muted, std::vector<bool>(6, false));
    rig.frame();
    for (const char* label : {"Vocals", "Drums", "Bass", "Guitar", "Piano", "Other"})
        EXPECT_TRUE(find_text(rig.last, label)) << label;
    EXPECT_FALSE(find_text(rig.last, "Separate Stems"));
}

TEST_F(StemsFrame, StemsThatFailToDecodeEndStemModeWithTheirMessage) {
    ready();
    StemSession saved = copy_stems(rig.dir / "saved");
    // The file exists with text in it, so it passes the missing-file check and fails only at
    // decode.
    pel::test::write_file(saved.stems[3].path, "not audio at all");
    rig.app.persistence.stem_sessions.save(saved, track_);
    rig.click("Mute Instruments");
    ASSERT_TRUE(s().loaded_stems);
    wait_stems();
    // The error names the file that failed to decode.
    EXPECT_EQ(rig.state().load_error,
              saved.stems[3].path.string() + ": unsupported or unrecognized audio format");
    EXPECT_FALSE(s().loaded_stems);
    EXPECT_FALSE(s().loading);
    EXPECT_FALSE(rig.transport().stem_mode());
    EXPECT_THAT(kinds(rig.drain()), Not(Contains(Kind{"LoadStems"})));
    EXPECT_TRUE(rig.shows(*rig.state().load_error));
    EXPECT_TRUE(find_text(rig.last, "Mute Instruments"));
    // A failed load ends stem mode but keeps the files and the session.
    EXPECT_TRUE(fs::exists(saved.stems[0].path)) << "a failed load deletes nothing";
}

// [SECTION] Stem mode

TEST_F(StemsFrame, LoadingStemsShowsTheRowAndTheToggles) {
    ready();
    rig.app.persistence.stem_sessions.save(copy_stems(output()), track_);
    rig.click("Mute Instruments");
    // The load started in this very frame; its result can only be taken in a later one.
    EXPECT_TRUE(s().loading);
    EXPECT_TRUE(find_text(rig.last, "Loading stems\xE2\x80\xA6"));
    EXPECT_TRUE(find_text(rig.last, "Vocals"));
    // A repaint is asked for, so the load is taken even without input.
    EXPECT_TRUE(rig.repaint.after) << "frames keep coming while the stems decode";
    wait_stems();
    rig.frame();
    EXPECT_FALSE(find_text(rig.last, "Loading stems\xE2\x80\xA6"));
}

TEST_F(StemsFrame, AToggleMutesSavesAtOnceAndTheRecentListBringsItBack) {
    ready();
    rig.app.persistence.stem_sessions.save(copy_stems(output()), track_);
    rig.click("Mute Instruments");
    wait_stems();
    rig.drain();

    rig.click("Drums");
    // Exactly one command: stem 1 muted.
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetStemMuted 1 true"));
    ASSERT_TRUE(s().loaded_stems);
    EXPECT_EQ(mute_flags(*s().loaded_stems),
              (std::vector<bool>{false, true, false, false, false, false}));
    // On disk now, not on the next autosave: another process reading the store sees it.
    rig.app.persistence.flush();
    {
        const Persistence fresh = Persistence::open_in(rig.store());
        const auto stored = fresh.stem_sessions.load(track_);
        ASSERT_TRUE(stored);
        EXPECT_EQ(mute_flags(*stored), mute_flags(*s().loaded_stems));
    }
    // With the mouse off the window, the lit toggle shows the selection colour rather than the
    // hover colour.
    ImGui::GetIO().MousePos = {-100.0f, -100.0f}; // a hovered toggle takes the hover colour
    rig.frame();
    ASSERT_TRUE(find_text(rig.last, "Drums (muted)"));

    // The muted toggle is lit, the others are not.
    const ImU32 lit = theme::visuals_of_ctx(rig.ctx).selection_bg.u32();
    const ImVec2 drums = *find_text(rig.last, "Drums (muted)");
    const ImVec2 vocals = *find_text(rig.last, "Vocals");
    test::Box box;
    // Scans every vertex drawn in the selection colour within 20 px of the Drums row and keeps
    // their horizontal range.
    for (int l = 0; l < rig.last->CmdListsCount; ++l)
        for (const ImDrawVert& v : rig.last->CmdLists[l]->VtxBuffer)
            if (v.col == lit && std::fabs(v.pos.y - drums.y) < 20.0f) {
                box.x0 = std::min(box.x0, v.pos.x);
                box.x1 = std::max(box.x1, v.pos.x);
                ++box.vertices;
            }
    ASSERT_GT(box.vertices, 0) << "no toggle is drawn selected";
    // The lit range covers the Drums label and not the Vocals one.
    EXPECT_LT(box.x0, drums.x);
    EXPECT_GT(box.x1, drums.x);
    EXPECT_TRUE(vocals.x < box.x0 || vocals.x > box.x1);

    rig.click("Piano");
    rig.click("Drums (muted)");
    // Commands follow the click order: piano muted first, then drums unmuted.
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetStemMuted 4 true", "SetStemMuted 1 false"));
    const std::vector<bool> flags{false, false, false, false, true, false};
    EXPECT_EQ(mute_flags(*rig.app.persistence.stem_sessions.load(track_)), flags);

    // Another file ends stem mode; the track from the recent list brings the mix back...
    rig.open(other_, false);
    EXPECT_FALSE(s().loaded_stems);
    EXPECT_FALSE(rig.transport().stem_mode());
    rig.drain();
    // Opened with true, the recent-list way named in the comment above, which restores the stored
    // mix.
    rig.open(track_, true);
    ASSERT_TRUE(s().loaded_stems);
    EXPECT_EQ(mute_flags(*s().loaded_stems), flags);
    wait_stems();
    const auto cmds = rig.drain();
    const cmd::LoadStems* load = load_stems_in(cmds);
    ASSERT_TRUE(load);
    EXPECT_EQ(load->muted, flags);
    EXPECT_TRUE(rig.transport().stem_mode());
    EXPECT_TRUE(rig.shows("Piano (muted)"));

    // ... while opening it any other way does not.
    rig.open(other_, false);
    // Opened with false, the track plays as a single file and no stems load.
    rig.open(track_, false);
    for (int i = 0; i < 3; ++i)
        rig.frame();
    EXPECT_FALSE(s().loaded_stems);
    EXPECT_FALSE(rig.app.audio.loading_stems());
    EXPECT_FALSE(rig.transport().stem_mode());
}

TEST_F(StemsFrame, AToggleFlippedWhileTheStemsDecodeIsHeardOnceTheyPlay) {
    ready();
    rig.app.persistence.stem_sessions.save(copy_stems(output()), track_);
    rig.click("Mute Instruments");
    // Clicked before the stems are in; the flag must still reach the stems once they play.
    rig.click("Drums"); // most likely still decoding: the single file plays
    wait_stems();
    ASSERT_TRUE(rig.transport().stem_mode());
    // What plays once the stems are in: their install, then any mute that came after it.
    const auto cmds = rig.drain();
    // Replays the commands: LoadStems sets the flags and later SetStemMuted overrides them; mutes
    // sent before any install are ignored, since nothing was heard then.
    std::optional<std::vector<bool>> heard;
    for (const AudioCommand& c : cmds) {
        if (const auto* load = std::get_if<cmd::LoadStems>(&c)) heard = load->muted;
        if (const auto* mute = std::get_if<cmd::SetStemMuted>(&c); mute && heard)
            (*heard)[mute->index] = mute->muted;
    }
    ASSERT_TRUE(heard) << "no stems installed";
    EXPECT_EQ(*heard, (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(mute_flags(*s().loaded_stems), *heard);
}

TEST_F(StemsFrame, RestoringIgnoresASessionWithAMissingFile) {
    ready();
    // Only the first stem is muted, so the session is not all defaults.
    StemSession saved = copy_stems(output(), {true});
    rig.app.persistence.stem_sessions.save(saved, track_);
    // The sixth file is removed after saving.
    fs::remove(saved.stems[5].path);
    rig.open(other_, false);
    rig.open(track_, true);
    for (int i = 0; i < 3; ++i)
        rig.frame();
    EXPECT_FALSE(s().loaded_stems);
    EXPECT_FALSE(rig.app.audio.loading_stems());
    // Restoring skips the incomplete session but leaves it in the store.
    EXPECT_TRUE(rig.app.persistence.stem_sessions.load(track_)) << "ignored, not deleted";
}

TEST_F(StemsFrame, ExitReturnsToTheFileAndKeepsStemsAndSession) {
    ready();
    const StemSession saved = copy_stems(output(), {false, false, true});
    rig.app.persistence.stem_sessions.save(saved, track_);
    rig.click("Mute Instruments");
    wait_stems();
    rig.drain();

    // The button says what leaving means.
    rig.frame();
    rig.frame();
    ImGui::GetIO().MousePos = *find_text(rig.last, "Exit stem mode");
    EXPECT_TRUE(rig.shows(exit_hover));

    rig.click("Exit stem mode");
    EXPECT_FALSE(s().loaded_stems);
    EXPECT_FALSE(s().loading);
    EXPECT_FALSE(rig.transport().stem_mode());
    const auto cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    // The first command after leaving loads the original single file.
    EXPECT_EQ(command_name(cmds[0]), Kind{"LoadSingle"});
    EXPECT_EQ(std::get<cmd::LoadSingle>(cmds[0]).audio, rig.app.audio.current());
    for (const Stem& stem : saved.stems)
        EXPECT_TRUE(fs::exists(stem.path)) << stem.path;
    EXPECT_EQ(rig.app.persistence.stem_sessions.load(track_), saved);
    EXPECT_TRUE(rig.shows("Mute Instruments"));
    EXPECT_FALSE(find_text(rig.last, "Bass (muted)"));

    // Back in at once, with the same mix.
    rig.click("Mute Instruments");
    EXPECT_FALSE(s().show_sheet);
    ASSERT_TRUE(s().loaded_stems);
    EXPECT_EQ(*s().loaded_stems, saved);
}

TEST_F(StemsFrame, DeleteStemFilesAsksFirst) {
    ready();
    rig.app.persistence.stem_sessions.save(copy_stems(output()), track_);
    rig.click("Mute Instruments");
    wait_stems();
    rig.click("Delete stem files");
    EXPECT_TRUE(s().confirm_delete);
    EXPECT_TRUE(s().loaded_stems) << "nothing is gone before the user confirms";
    // Leaving stem mode takes the question with it.
    stems::exit(rig.state(), rig.app.audio);
    EXPECT_FALSE(s().confirm_delete);
}

TEST_F(StemsFrame, OpeningAnotherFileCancelsTheRunAndClosesTheSheet) {
    start_separation();
    StubJob::progress(pel::stems::Separating{});
    StubJob::progress(pel::stems::Fraction{0.3});
    rig.frame();
    // Keeps the cancel flag and takes the sender, so the old run can still speak after the switch.
    const auto cancel = StubJob::cancel;
    auto tx = std::move(StubJob::tx); // the run's thread, still going

    // Opens directly, like a file chosen in any other way.
    open_path(rig.state(), rig.app.audio, rig.app.persistence, other_, false);
    EXPECT_TRUE(cancel->cancelled());
    EXPECT_FALSE(s().job);
    EXPECT_FALSE(s().show_sheet);
    EXPECT_EQ(s().status, StemStatus{});
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, other_);

    // The old run's last word goes nowhere.
    tx->send(jobs::Finished{jobs::Separated{map_of(copy_stems(output()))}});
    for (int i = 0; i < 3; ++i)
        rig.frame();
    EXPECT_FALSE(s().loaded_stems);
    EXPECT_FALSE(s().show_sheet);
    EXPECT_FALSE(rig.app.audio.loading_stems());
    EXPECT_FALSE(rig.app.persistence.stem_sessions.load(track_));
    EXPECT_FALSE(rig.app.persistence.stem_sessions.load(other_));
}

TEST_F(StemsFrame, AFailureIsDroppedWhenAnotherFileOpens) {
    start_separation();
    StubJob::finish(jobs::Failed{"process exited with code 2: boom"});
    rig.frame();
    ASSERT_EQ(s().status.phase, StemPhase::Failed);
    rig.open(other_, false);
    // Opening another file drops the failed status and the sheet.
    EXPECT_EQ(s().status, StemStatus{});
    EXPECT_FALSE(s().show_sheet);
}

// While a separation runs the rest of the practice view keeps working.
TEST_F(StemsFrame, PlaybackKeepsWorkingDuringASeparation) {
    start_separation();
    StubJob::progress(pel::stems::Separating{});
    rig.frame();
    rig.drain();
    // The space bar still starts playback while the run holds its job.
    rig.tap(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(rig.transport().playing());
    // One tap of Up gives speed 105.0.
    rig.tap(SDL_SCANCODE_UP);
    EXPECT_EQ(rig.transport().speed(), 105.0);
    // Superset, because other commands may be queued alongside these.
    EXPECT_THAT(kinds(rig.drain()), testing::IsSupersetOf({Kind{"Play"}, Kind{"SetSpeed"}}));
    EXPECT_TRUE(s().job);
}

} // namespace
} // namespace pel::ui
