// The shipped separation script, run by the machine's Python with a stand-in for the model
// first on its import path: its command line, what it says on each stream, its result document.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pel/sidecar/paths.hpp>
#include <pel/sidecar/process.hpp>
#include <pel/sidecar/stems.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
namespace stems = pel::stems;
using nlohmann::json;
using pel::test::read_file;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::write_file;
using pel::test::write_script;

namespace {

// Runs the shipped separate.py with the machine's python3 in a set environment: PYTHONPATH puts
// the folder named by PEL_FAKE_MODEL_DIR first, FAKE_DEMUCS_LOG names the file the log is read
// from below, and PATH is cut to the system folders so the machine's ffmpeg is the default.
struct Script {
    TempDir t;
    fs::path log = t / "model-log.json";
    ScopedEnv python_path{"PYTHONPATH", PEL_FAKE_MODEL_DIR};
    ScopedEnv model_log{"FAKE_DEMUCS_LOG", log.string()};
    ScopedEnv path{"PATH", "/usr/bin:/bin"};
    ScopedEnv no_cache{"PYTHONDONTWRITEBYTECODE", "1"}; // leave the checkout as it is

    // FAKE_DEMUCS_MODE is set only for this run and restored on return. The script path comes
    // first in argv so python3 runs it with args after it; separate.py must resolve, and a failed
    // start records a test failure and returns an empty Output.
    pel::process::Output run(const std::vector<std::string>& args, const char* mode = "ok") {
        ScopedEnv m("FAKE_DEMUCS_MODE", mode);
        std::vector<std::string> argv{pel::paths::resolve_resource("separate.py")->string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto out = pel::process::run("/usr/bin/python3", argv);
        EXPECT_TRUE(out);
        return out ? *out : pel::process::Output{};
    }
};

// Splits on carriage returns as well as line ends, starting from one empty line: 'a\r\nb' gives
// {a, empty, b}, and a trailing line end leaves a final empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines{""};
    for (char c : text) {
        if (c == '\r' || c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

TEST(SeparateScript, WritesTheSixStemsAndOnlyTheDocumentOnStandardOutput) {
    struct Case {
        const char* file;
        const char* track;
        const char* filename_option;
        bool ffmpeg;
    };
    // The track name is the file name without its last extension, and braces in it are doubled in
    // the filename option so they stay literal.
    const Case cases[] = {
        {"My Song.mp3", "My Song", "My Song/{stem}.{ext}", true},
        {"{weird} take.v2.flac", "{weird} take.v2", "{{weird}} take.v2/{stem}.{ext}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Script s;
        const fs::path input = s.t / "in" / c.file;
        write_file(input, "audio");
        const fs::path out = s.t / "out" / "abc123";
        // The ffmpeg stub is made in every case but passed only when the case asks, so the log can
        // tell the two cases apart.
        const fs::path ffmpeg = write_script(s.t / "tools" / "ffmpeg", "exit 0");
        std::vector<std::string> args{"--input-file", input.string(), "--model", "htdemucs_6s",
                                      "--output-dir", out.string()};
        if (c.ffmpeg) args.insert(args.end(), {"--ffmpeg-path", ffmpeg.string()});

        const auto r = s.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;

        // Standard output: the document, one line, nothing a library printed.
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        const auto found = stems::parse_result(r.out);
        ASSERT_TRUE(found) << r.out;
        // The document must list the same stems the cache lookup finds in the output folder for
        // this track.
        EXPECT_EQ(found, stems::detect_cached_stems(out, c.track));
        EXPECT_NE(r.err.find("Selected model"), std::string::npos);
        EXPECT_NE(r.err.find("native library noise"), std::string::npos);

        // Standard error: status messages as JSON lines and the model's percentages.
        std::vector<std::string> messages;
        std::vector<double> fractions;
        // Each stderr line is a status message, a percentage, or other text that is ignored.
        for (const auto& line : split_lines(r.err)) {
            if (auto m = stems::parse_progress_message(line))
                messages.push_back(*m);
            else if (auto f = stems::progress_fraction(line))
                fractions.push_back(*f);
        }
        EXPECT_GE(messages.size(), 1u);
        EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.5, 1.0}));

        // The log holds the options the model was given and the ffmpeg it saw first on PATH.
        const json log = json::parse(read_file(s.log));
        EXPECT_EQ(log["opts"], json({"-n", "htdemucs_6s", "-o", out.string(), "--filename",
                                     c.filename_option, input.string()}));
        // The given ffmpeg comes first on the model's PATH; otherwise the machine's.
        EXPECT_EQ(log["ffmpeg"], c.ffmpeg ? ffmpeg.string() : "/usr/bin/ffmpeg");
    }
}

TEST(SeparateScript, FailuresExitNonZeroWithADocument) {
    struct Case {
        const char* name;
        const char* mode;
        std::vector<std::string> args; // "IN" and "OUT" stand for an existing input and a folder
        int exit_code;
        const char* error_part;
    };
    // Runtime failures exit 1 and bad command lines exit 2, yet every case still prints one JSON
    // line with success false and null stems.
    const std::vector<Case> cases = {
        {"the model raises", "raise", {"--input-file", "IN", "--model", "htdemucs_6s", "--output-dir", "OUT"}, 1,
         "model exploded"},
        {"the model gives up", "exit", {"--input-file", "IN", "--model", "htdemucs_6s", "--output-dir", "OUT"}, 1,
         "status 1"},
        {"a stem missing", "five", {"--input-file", "IN", "--model", "htdemucs_6s", "--output-dir", "OUT"}, 1,
         "did not write: other"},
        {"no such input", "ok", {"--input-file", "/nonexistent/a.mp3", "--model", "htdemucs_6s", "--output-dir", "OUT"},
         1, "input file not found"},
        {"no input option", "ok", {"--model", "htdemucs_6s", "--output-dir", "OUT"}, 2, "--input-file"},
        {"another model", "ok", {"--input-file", "IN", "--model", "htdemucs", "--output-dir", "OUT"}, 2,
         "unsupported model: htdemucs"},
        {"an unknown option", "ok",
         {"--input-file", "IN", "--model", "htdemucs_6s", "--output-dir", "OUT", "--shifts", "2"}, 2, "--shifts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        write_file(s.t / "in.mp3", "audio");
        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back(a == "IN" ? (s.t / "in.mp3").string() : a == "OUT" ? (s.t / "out").string() : a);
        const auto r = s.run(args, c.mode);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        const json doc = json::parse(r.out);
        EXPECT_EQ(doc["success"], false);
        EXPECT_TRUE(doc["stems"].is_null());
        EXPECT_NE(doc["error"].get<std::string>().find(c.error_part), std::string::npos) << doc["error"];
    }
}

} // namespace
