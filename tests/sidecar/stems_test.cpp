/*
 * Tests the stem separation code in two layers. First come the pure helpers: digests, folder
 * names, progress and result parsing, the environment check and cached-stem detection. Then whole
 * `separate` runs use shell stubs that `Rig` puts on a private PATH and in the environment folder.
 * The interpreter stub records its arguments, the `uv` stub logs each call and installs an
 * interpreter, and every progress report is turned into text by `describe` and kept in `Rig::seen`
 * for comparison. The cancel tests run `separate` on a second thread and cancel once a stub has
 * written its process id to a file.
 */
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pel/sidecar/paths.hpp>
#include <pel/sidecar/stems.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
namespace stems = pel::stems;
using pel::test::eventually;
using pel::test::live_group_members;
using pel::test::read_file;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::write_file;
using pel::test::write_script;

namespace {

// ---------------------------------------------------------------------------------------------
// Building blocks

TEST(StemBlocks, HashesAndFolders) {
    // `requirements_hash` yields 64 lower-case hex digits; the exact digests are pinned because
    // `.req-hash` markers written by one build are compared by the next.
    EXPECT_EQ(stems::requirements_hash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(stems::requirements_hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // `path_hash` yields six hex digits, and `output_directory` joins them to the stems folder, so
    // the folder name does not depend on the file name's spelling.
    EXPECT_EQ(stems::path_hash("/music/My Song.mp3"), "bf6947");
    // The path's text with invalid bytes replaced, not its raw bytes.
    EXPECT_EQ(stems::path_hash("/music/\xff.mp3"), "3e3d8e");
    EXPECT_EQ(stems::output_directory("/s", "/music/My Song.mp3"), fs::path("/s/bf6947"));
    // The interpreter is always `bin/python3` under the environment folder.
    EXPECT_EQ(stems::venv_python("/v"), fs::path("/v/bin/python3"));
}

// Each case gives one stderr line, the message expected from a JSON object, and the fraction
// expected from the digits before the line's last "%".
TEST(StemBlocks, ProgressLines) {
    struct Case {
        const char* line;
        std::optional<std::string> message;
        std::optional<double> fraction;
    };
    // A message is taken only from a single whole JSON object whose "message" is a string. A
    // fraction comes from the digits just before the last "%": leading zeros are allowed, and
    // values above 100 or too large to read give none. For example, "3.5%" reads the digits "5",
    // giving 0.05.
    const Case cases[] = {
        {R"({"message": "Loading model"})", "Loading model", std::nullopt},
        {R"({"message": "at 40%"})", "at 40%", 0.40},
        {R"({"message": 42})", std::nullopt, std::nullopt},
        {R"({"message": "a"} trailing)", std::nullopt, std::nullopt},
        {R"(["message"])", std::nullopt, std::nullopt},
        {R"({"other": "x"})", std::nullopt, std::nullopt},
        {"status 42%", std::nullopt, 0.42},
        {" 17%|###       | 3/18 [00:01<00:05]", std::nullopt, 0.17},
        {"3.5%", std::nullopt, 0.05}, // a decimal point ends the run of digits
        {"0%", std::nullopt, 0.0},
        {"100%", std::nullopt, 1.0},
        {"000000000000000000000000050%", std::nullopt, 0.5},
        {"150%", std::nullopt, std::nullopt},
        {"99999999999999999999%", std::nullopt, std::nullopt},
        {"%", std::nullopt, std::nullopt},
        {"10% of 20 %", std::nullopt, std::nullopt}, // the last "%" decides
        {"no number", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(stems::parse_progress_message(c.line), c.message);
        const auto f = stems::progress_fraction(c.line);
        // ASSERT rather than EXPECT, so `*c.fraction` is only read when both sides hold a value.
        ASSERT_EQ(f.has_value(), c.fraction.has_value());
        if (f) {
            EXPECT_DOUBLE_EQ(*f, *c.fraction);
        }
    }
}

// The expected map is given for accepted documents and nullopt for rejected ones. Surrounding
// whitespace and unknown keys are accepted. Rejected are: "success" not exactly true, "error"
// neither null nor absent, "stems" not an object of strings, duplicate keys at either level,
// anything after the object, empty text and non-objects.
TEST(StemBlocks, ResultDocument) {
    using Map = stems::StemMap;
    struct Case {
        const char* doc;
        std::optional<Map> stems;
    };
    const Case cases[] = {
        {R"( {"success": true, "error": null, "stems": {"vocals": "/o/v.wav", "bass": "/o/b.wav"}, "extra": [1]} )",
         Map{{"bass", "/o/b.wav"}, {"vocals", "/o/v.wav"}}},
        {"\n{\"success\": true, \"stems\": {}}\n\n", Map{}},
        {R"({"success": false, "error": "no model", "stems": {"vocals": "/v"}})", std::nullopt},
        {R"({"success": true, "stems": null})", std::nullopt},
        {R"({"success": true})", std::nullopt},
        {R"({"stems": {}})", std::nullopt},
        {R"({"success": "yes", "stems": {}})", std::nullopt},
        {R"({"success": true, "error": 3, "stems": {}})", std::nullopt},
        {R"({"success": true, "stems": {"vocals": 1}})", std::nullopt},
        {R"({"success": true, "stems": {}, "success": true})", std::nullopt},
        {R"({"success": true, "stems": {"vocals": "/a", "vocals": "/b"}})", std::nullopt},
        {R"({"success": true, "stems": {}} {})", std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(stems::parse_result(c.doc), c.stems);
    }
}

// Set-up is needed unless the interpreter exists and `.req-hash` holds the digest of the exact
// requirements bytes. A trailing newline in the marker is tolerated, trimming the requirements is
// not, and a marker that is not UTF-8 counts as stale.
TEST(StemBlocks, EnvironmentNeedsSettingUp) {
    const std::string requirements = "demucs==4.0.1\n";
    const std::string hash = stems::requirements_hash(requirements);
    struct Case {
        const char* name;
        bool interpreter;
        std::optional<std::string> stored; // .req-hash; nothing: no file
        std::string requirements;
        bool expected;
    };
    const Case cases[] = {
        {"up to date", true, hash, requirements, false},
        {"stored hash with a trailing newline", true, hash + "\n", requirements, false},
        {"one requirements byte changed", true, hash, "demucs==4.0.2\n", true},
        {"requirements trimmed are still other bytes", true, hash, "demucs==4.0.1", true},
        {"no marker", true, std::nullopt, requirements, true},
        {"marker not UTF-8", true, hash + "\xff", requirements, true},
        {"no interpreter", false, hash, requirements, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir venv;
        // A stub that exits 0 stands for the environment's interpreter.
        if (c.interpreter) write_script(stems::venv_python(venv.path()), "exit 0");
        if (c.stored) write_file(venv / ".req-hash", *c.stored);
        EXPECT_EQ(stems::needs_environment_setup(venv.path(), c.requirements), c.expected);
    }
}

// Only a folder `htdemucs_6s/<track>` holding a `.wav` for every name in `stem_names` counts as
// cached; a different track name finds nothing.
TEST(StemBlocks, CachedStemsNeedAllSix) {
    TempDir out;
    for (const auto name : stems::stem_names)
        write_file(out / "htdemucs_6s" / "Track" / (std::string(name) + ".wav"), "x");
    const auto found = stems::detect_cached_stems(out.path(), "Track");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 6u);
    EXPECT_EQ(found->at("piano"), out / "htdemucs_6s" / "Track" / "piano.wav");
    EXPECT_FALSE(stems::detect_cached_stems(out.path(), "Other track"));
    // Removing a single stem file is enough to lose the whole cached answer.
    fs::remove(out / "htdemucs_6s" / "Track" / "guitar.wav");
    EXPECT_FALSE(stems::detect_cached_stems(out.path(), "Track"));
}

// ---------------------------------------------------------------------------------------------
// Whole runs against stub programs

std::string describe(const stems::StemProgress& p) {
    // Turns a progress report into the text that `Rig::seen` compares. Fractions use the default
    // stream format, so 0.1 prints as "Fraction 0.1" and 0 as "Fraction 0".
    std::ostringstream s;
    if (std::holds_alternative<stems::SettingUp>(p)) s << "SettingUp";
    if (std::holds_alternative<stems::Separating>(p)) s << "Separating";
    if (auto* m = std::get_if<stems::Message>(&p)) s << "Message " << m->text;
    if (auto* f = std::get_if<stems::Fraction>(&p)) s << "Fraction " << f->value;
    return s.str();
}

std::string shipped_requirements() {
    // When `requirements.txt` cannot be resolved, the empty text is hashed instead, so a marker
    // and the set-up check still agree.
    const auto file = pel::paths::resolve_resource("requirements.txt");
    return file ? read_file(*file) : std::string();
}

// A stems folder, an environment folder and a PATH of stubs. The interpreter stub records its
// arguments: "$7" is the output folder.
struct Rig {
    // Members are initialised in order, and `t` comes first because every later member builds on
    // its folder.
    TempDir t;
    // PATH holds only the test's `bin` folder, so a tool is found only when a test writes a stub
    // there; the old value comes back when the rig is destroyed.
    ScopedEnv path{"PATH", (t / "bin").string()};
    stems::StemDirs dirs{t / "stems", t / "venv"};
    fs::path input = t / "music" / "My Song.mp3";
    fs::path python_args = t / "python-args";
    fs::path uv_calls = t / "uv-calls";
    // Descriptions of the progress reports of the latest run, cleared at the start of each run.
    std::vector<std::string> seen;

    // Creates `bin` so that stubs can be written into the folder PATH already names.
    Rig() { fs::create_directories(t / "bin"); }

    fs::path out_dir() const { return stems::output_directory(dirs.stems_dir, input); }
    fs::path stem_file(std::string_view name) const {
        // The track folder is the input's stem, "My Song", with its extension dropped.
        return out_dir() / "htdemucs_6s" / "My Song" / (std::string(name) + ".wav");
    }
    std::string interpreter(const std::string& body) const {
        // The stub resets PATH so its own shell commands work, then overwrites `python_args` with
        // one argument per line before running `body`.
        return "PATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
               python_args.string() + "'\n" + body;
    }
    // An environment that needs no set-up.
    void ready_env(const std::string& body) const {
        write_script(stems::venv_python(dirs.venv_dir), interpreter(body));
        // The marker holds the shipped requirements' digest, so `separate` goes straight to
        // separation.
        write_file(dirs.venv_dir / ".req-hash", stems::requirements_hash(shipped_requirements()));
    }
    // "uv" logs each call as one line; "uv venv" puts an interpreter running `python_body` in place.
    void uv(const std::string& python_body, const std::string& extra = "") const {
        // The template carries the recording preamble; `uv venv` copies it to the interpreter's
        // path. Each logged line is every argument prefixed by "|", and `extra` runs after logging
        // on every call.
        const std::string python = stems::venv_python(dirs.venv_dir).string();
        write_file(t / "python-template", "#!/bin/sh\n" + interpreter(python_body) + "\n");
        write_script(t / "bin" / "uv",
                     "PATH=/usr/bin:/bin\n"
                     "line=''; for a in \"$@\"; do line=\"$line|$a\"; done\n"
                     "printf '%s\\n' \"$line\" >> '" + uv_calls.string() + "'\n"
                     // The folder is spelled out rather than taken from the arguments: a stub
                     // that misreads its arguments must not write outside the test's folder.
                     "if [ \"$1\" = venv ]; then mkdir -p '" + (dirs.venv_dir / "bin").string() +
                         "' && cp '" + (t / "python-template").string() + "' '" + python + "' && chmod +x '" +
                         python + "'; fi\n" + extra);
    }
    // Shell lines that leave the six stem files where the script would.
    std::string write_six_stems() const {
        // `: >` creates the six empty files that `detect_cached_stems` looks for.
        const std::string folder = (out_dir() / "htdemucs_6s" / "My Song").string();
        return "mkdir -p '" + folder + "'\nfor s in vocals drums bass guitar piano other; do : > '" + folder +
               "'/$s.wav; done\n";
    }
    // Each run starts with an empty `seen` and fills it from the progress callback.
    pel::Result<stems::StemMap, stems::StemError> run(stems::Cancel& cancel) {
        seen.clear();
        return stems::separate(input, dirs, cancel,
                               [this](const stems::StemProgress& p) { seen.push_back(describe(p)); });
    }
    pel::Result<stems::StemMap, stems::StemError> run() {
        // A fresh `Cancel` that nobody cancels.
        stems::Cancel cancel;
        return run(cancel);
    }
};


// Splits on newlines; a last line without a newline is kept, and no empty element follows a final
// newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs twice, with and without an `ffmpeg` stub on PATH. The stub's stderr mixes a JSON message, a
// non-string message (ignored), carriage-return separated bars, a non-UTF-8 line, a blank line and
// a last line with no newline. The result document goes to stdout.
TEST(Separate, ProgressAsItComesTheCommandLineAndTheResult) {
    for (const bool with_ffmpeg : {true, false}) {
        SCOPED_TRACE(with_ffmpeg ? "ffmpeg found" : "no ffmpeg");
        Rig rig;
        if (with_ffmpeg) write_script(rig.t / "bin" / "ffmpeg", "exit 0");
        rig.ready_env(
            "printf '{\"message\": \"Loading model\"}\\n' >&2\n"
            "printf '{\"message\": 42}\\n' >&2\n"
            "printf '\\r 10%%|#         | 1/10\\r 20%%|##        | 2/10\\n' >&2\n"
            "printf '\\377 30%%\\n   \\n' >&2\n"          // not UTF-8, then blank: both skipped
            "printf '{\"success\": true, \"error\": null, \"stems\": {\"vocals\": \"%s\"}}\\n' \"$7/v.wav\"\n"
            "printf 'last line 90%%' >&2\n");              // no line end
        auto r = rig.run();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, (stems::StemMap{{"vocals", rig.out_dir() / "v.wav"}}));
        // "Separating" and "Fraction 0" come before any script output. Each "\r" segment is read
        // as its own line, giving 0.1 and 0.2, and the unterminated last line still yields 0.9.
        EXPECT_EQ(rig.seen, (std::vector<std::string>{"Separating", "Fraction 0", "Message Loading model",
                                                      "Fraction 0.1", "Fraction 0.2", "Fraction 0.9"}));

        // The argument list is fixed, and `--ffmpeg-path` with the found binary is appended only
        // when `ffmpeg` is on PATH.
        std::vector<std::string> expected{pel::paths::resolve_resource("separate.py")->string(),
                                          "--input-file", rig.input.string(), "--model", "htdemucs_6s",
                                          "--output-dir", rig.out_dir().string()};
        if (with_ffmpeg) {
            expected.push_back("--ffmpeg-path");
            expected.push_back((rig.t / "bin" / "ffmpeg").string());
        }
        EXPECT_EQ(lines_of(read_file(rig.python_args)), expected);
        EXPECT_TRUE(fs::is_directory(rig.out_dir()));
    }
}

// A first run leaves six stems; the next run must answer from them alone. After one stem is
// deleted, a run reaches the script again.
TEST(Separate, CachedStemsSkipEverythingUntilOneIsDeleted) {
    Rig rig;
    rig.ready_env(rig.write_six_stems() + "printf '{\"success\": true, \"stems\": {}}'\n");
    ASSERT_TRUE(rig.run());

    // No environment and no tools at all: a cached answer needs neither.
    fs::remove_all(rig.dirs.venv_dir);
    // Removing the argument record makes its absence afterwards prove that the interpreter was
    // never started.
    fs::remove(rig.python_args);
    auto cached = rig.run();
    ASSERT_TRUE(cached) << cached.error().message();
    ASSERT_EQ(cached->size(), 6u);
    for (const auto name : stems::stem_names) EXPECT_EQ(cached->at(std::string(name)), rig.stem_file(name));
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_FALSE(fs::exists(rig.python_args));

    // The environment was deleted, so it is restored, this time with a script that writes no
    // stems.
    rig.ready_env("printf '{\"success\": true, \"stems\": {}}'\n");
    fs::remove(rig.stem_file("drums"));
    auto again = rig.run();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->empty()); // the script's answer, not the cache's
    EXPECT_TRUE(fs::exists(rig.python_args));
}

// A failed run reports "separation failed (exit N): " followed by the trimmed stdout. A signal
// death reports exit -1, output that is not UTF-8 is shown as nothing, and an interpreter that
// cannot be spawned reports the system error text.
TEST(Separate, FailureTexts) {
    struct Case {
        const char* name;
        const char* body; // nullptr: an interpreter that cannot be started
        std::string message;
    };
    // The first case shows surrounding spaces and blank lines trimmed. The third shows that a
    // valid document still fails with a nonzero exit status.
    const Case cases[] = {
        {"success false", "printf '  {\"success\": false, \"error\": \"no model\", \"stems\": null}\\n\\n'",
         R"(separation failed (exit 0): {"success": false, "error": "no model", "stems": null})"},
        {"a key twice", R"(printf '{"success": true, "stems": {}, "stems": {}}')",
         R"(separation failed (exit 0): {"success": true, "stems": {}, "stems": {}})"},
        {"a good document with a bad status", R"(printf '{"success": true, "stems": {}}'; exit 3)",
         R"(separation failed (exit 3): {"success": true, "stems": {}})"},
        {"killed by a signal", "kill -9 $$", "separation failed (exit -1): "},
        {"output not UTF-8", "printf '\\377 {}'; exit 1", "separation failed (exit 1): "},
        {"interpreter not executable", nullptr, "could not start a subprocess: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ready_env(c.body ? c.body : "");
        // Read permission alone drops the execute bit, so spawning fails with EACCES.
        if (!c.body) fs::permissions(stems::venv_python(rig.dirs.venv_dir), fs::perms::owner_read);
        auto r = rig.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_TRUE(fs::is_directory(rig.out_dir())); // kept as the script left it
    }
}

// A megabyte on stdout comes before any stderr. `separate` has to drain stdout while the script
// runs, or the script would block on a full pipe and the "50%" line would never arrive.
TEST(Separate, ResultLargerThanAPipeBeforeAnyProgress) {
    Rig rig;
    rig.ready_env(
        "printf '{\"success\": true, \"stems\": {\"vocals\": \"/v.wav\"}, \"padding\": \"'\n"
        "head -c 1000000 /dev/zero | tr '\\0' x\n"
        "printf '\"}\\n'\n"
        "printf '50%%\\n' >&2\n");
    auto r = rig.run();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (stems::StemMap{{"vocals", "/v.wav"}}));
    EXPECT_EQ(rig.seen.back(), "Fraction 0.5");
}

// The first run finds no environment, calls `uv` exactly twice (create, then install) and writes
// the marker. The steps then change one thing each on the same rig, cumulatively.
TEST(Separate, EnvironmentIsSetUpOnlyWhenItIsNotCurrent) {
    Rig rig;
    rig.uv("printf '{\"success\": true, \"stems\": {}}'\n");
    const auto requirements = pel::paths::resolve_resource("requirements.txt");
    ASSERT_TRUE(requirements);
    const std::string venv = rig.dirs.venv_dir.string();
    const fs::path marker = rig.dirs.venv_dir / ".req-hash";
    const std::string hash = stems::requirements_hash(shipped_requirements());

    ASSERT_TRUE(rig.run());
    EXPECT_EQ(rig.seen.front(), "SettingUp");
    EXPECT_EQ(lines_of(read_file(rig.uv_calls)),
              (std::vector<std::string>{"|venv|--python|3.12|--clear|" + venv,
                                        "|pip|install|-r|" + requirements->string() + "|--python|" + venv}));
    EXPECT_EQ(read_file(marker), hash);

    struct Step {
        const char* name;
        std::function<void()> change;
        bool sets_up;
    };
    // Steps build on each other: the wrong digest in step three is replaced by set-up, so step
    // four starts from a current marker and only removes the interpreter.
    const Step steps[] = {
        {"nothing changed", [] {}, false},
        {"marker with a trailing newline", [&] { write_file(marker, hash + "\n"); }, false},
        {"requirements one byte different",
         [&] { write_file(marker, stems::requirements_hash(shipped_requirements() + " ")); }, true},
        {"interpreter missing", [&] { fs::remove(stems::venv_python(rig.dirs.venv_dir)); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Deleting the log means its existence after the run shows whether `uv` ran at all.
        fs::remove(rig.uv_calls);
        ASSERT_TRUE(rig.run());
        // `seen` is checked for emptiness first, since a run may report nothing before the
        // script's output.
        EXPECT_EQ(!rig.seen.empty() && rig.seen.front() == "SettingUp", s.sets_up);
        EXPECT_EQ(fs::exists(rig.uv_calls), s.sets_up);
        if (s.sets_up) {
            EXPECT_EQ(read_file(marker), hash);
        }
    }
}

// Whether `uv` is missing, creation fails or installation fails, only "SettingUp" is reported and
// the whole environment folder is removed. A failing tool's message carries its exit code and its
// stderr with surrounding whitespace trimmed.
TEST(Separate, FailedSetUpDeletesTheEnvironment) {
    struct Case {
        const char* name;
        const char* uv_extra; // nullptr: no uv at all
        std::string message;
    };
    const Case cases[] = {
        {"no uv", nullptr, "required binary 'uv' was not found"},
        {"no Python 3.12", "if [ \"$1\" = venv ]; then printf '\\n error: no Python 3.12 \\n' >&2; exit 2; fi",
         "process exited with code 2: error: no Python 3.12"},
        {"install fails", "if [ \"$1\" = pip ]; then printf 'no such package\\n' >&2; exit 1; fi",
         "process exited with code 1: no such package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // A stale file makes the environment folder exist beforehand, so its removal can be
        // observed.
        write_file(rig.dirs.venv_dir / "stale", "x");
        // With no `uv_extra`, no `uv` stub is written and PATH finds none.
        if (c.uv_extra) rig.uv("exit 0", c.uv_extra);
        auto r = rig.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(rig.seen, std::vector<std::string>{"SettingUp"});
        EXPECT_FALSE(fs::exists(rig.dirs.venv_dir));
    }
}

// The stub starts a grandchild that lets go of the pipes, so only a kill of the whole process
// group ends it, then waits. The grandchild outlives a kill of the stub alone.
const char* const start_grandchild_and_wait =
    "sleep 60 </dev/null >/dev/null 2>&1 &\n"
    "printf '%s' $$ > \"$PGID_FILE.tmp\" && mv \"$PGID_FILE.tmp\" \"$PGID_FILE\"\n"
    "wait\n";

// Runs both phases. Stubs learn the file name through the inherited environment variable
// PGID_FILE. During separation, five of the six stem files are left behind, a partial output that
// cancelling must delete along with its folder.
TEST(Separate, CancelKillsEverythingItStartedAndDeletesTheFolder) {
    enum class Phase { SetUp, Separation };
    for (const Phase phase : {Phase::SetUp, Phase::Separation}) {
        SCOPED_TRACE(phase == Phase::SetUp ? "during set-up" : "during separation");
        Rig rig;
        const fs::path pgid_file = rig.t / "pgid";
        ScopedEnv pgid_env("PGID_FILE", pgid_file.string());
        if (phase == Phase::SetUp) {
            rig.uv("exit 0", std::string("[ \"$1\" = venv ] || exit 0\n") + start_grandchild_and_wait);
        } else {
            rig.ready_env(rig.write_six_stems() + "rm '" + rig.stem_file("other").string() + "'\n" +
                          start_grandchild_and_wait);
        }

        stems::Cancel cancel;
        std::optional<pel::Result<stems::StemMap, stems::StemError>> result;
        // `separate` blocks until its children end, so it runs on a second thread while this one
        // cancels.
        std::thread runner([&] { result.emplace(rig.run(cancel)); });
        // The stub writes the id via a temporary file and `mv`, so the file's existence means the
        // whole number is there.
        const bool started = eventually([&] { return fs::exists(pgid_file); });
        cancel.cancel();
        runner.join();
        // The assertion comes only after `join`, because returning early with a joinable thread
        // would terminate the process.
        ASSERT_TRUE(started);
        const long pgid = std::stol(read_file(pgid_file));

        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().kind, stems::StemError::Kind::Cancelled);
        EXPECT_EQ(result->error().message(), "cancelled");
        if (phase == Phase::SetUp)
            EXPECT_FALSE(fs::exists(rig.dirs.venv_dir));
        else
            EXPECT_FALSE(fs::exists(rig.out_dir()));
        // `eventually` allows time for killed processes to be reaped; none may remain in the
        // group, including the sleeping grandchild.
        EXPECT_TRUE(eventually([&] { return live_group_members(pgid) == 0; }))
            << live_group_members(pgid) << " process(es) of the run still alive";
        ::kill(-static_cast<pid_t>(pgid), SIGKILL); // tidy up after a failure
    }
}

// `cancel()` may be called repeatedly. A run that starts already cancelled returns "cancelled" and
// never starts the interpreter.
TEST(Separate, CancelledBeforeTheScriptStartsRunsNothing) {
    Rig rig;
    rig.ready_env("exit 0");
    stems::Cancel cancel;
    cancel.cancel();
    cancel.cancel(); // more than once is fine
    auto r = rig.run(cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled");
    EXPECT_FALSE(fs::exists(rig.python_args));
}

} // namespace
