/*
 * Tests for StemJob and DownloadJob, run against stub programs rather than real tools. Each test
 * builds a Machine, which replaces HOME and PATH with temporary folders and writes shell scripts
 * standing in for uv, the venv interpreter, yt-dlp or ffmpeg. It then starts a job and drains its
 * updates until a Finished update or outcome arrives. describe turns each StemUpdate into a short
 * string, so a whole run can be compared with one vector. Every test also checks that nothing more
 * arrives after the end.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pel/host/jobs.hpp>
#include <pel/sidecar/paths.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
namespace stems = pel::stems;
using namespace pel::jobs;
using pel::test::eventually;
using pel::test::read_file;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::write_file;
using pel::test::write_script;

namespace {

// Progress gives its kind, and a Message or Fraction its value. Finished gives the outcome; for
// Separated the stem names are added in the order ok->stems iterates, which the expected strings
// show as alphabetical whatever order they were written in.
std::string describe(const StemUpdate& u) {
    std::ostringstream s;
    if (auto* p = std::get_if<Progress>(&u)) {
        s << "Progress ";
        std::visit(
            [&s](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // At most one branch matches each alternative; any other alternative prints just
                // "Progress ".
                if constexpr (std::is_same_v<T, stems::SettingUp>) s << "SettingUp";
                if constexpr (std::is_same_v<T, stems::Separating>) s << "Separating";
                if constexpr (std::is_same_v<T, stems::Message>) s << "Message " << v.text;
                if constexpr (std::is_same_v<T, stems::Fraction>) s << "Fraction " << v.value;
            },
            p->progress);
    } else {
        const auto& done = std::get<Finished>(u).done;
        s << "Finished ";
        if (auto* ok = std::get_if<Separated>(&done)) {
            s << "Separated";
            for (const auto& [name, file] : ok->stems) s << " " << name;
        }
        if (std::holds_alternative<Cancelled>(done)) s << "Cancelled";
        if (auto* f = std::get_if<Failed>(&done)) s << "Failed " << f->message;
    }
    return s.str();
}

// Drains until `stop` holds for the updates so far (or a generous bound passes).
template <class Stop>
std::vector<std::string> drain_until(StemJob& job, std::vector<std::string>& seen, Stop stop) {
    // seen grows across the repeated calls, so stop judges every update received so far, not only
    // the latest batch.
    eventually([&] {
        for (const auto& u : job.drain()) seen.push_back(describe(u));
        return stop(seen);
    });
    return seen;
}

// True once the newest update is a Finished one.
bool finished(const std::vector<std::string>& seen) {
    return !seen.empty() && seen.back().starts_with("Finished");
}

// A home folder (so the job's environment is HOME/.pellorin/venv), a stems folder and a PATH
// of stubs. Interpreter stubs are shell scripts; every path they write to is spelled out.
struct Machine {
    TempDir t;
    // Both variables are restored when the Machine goes; PATH holds only the stub folder, so only
    // the stubs are found.
    ScopedEnv home{"HOME", t.path().string()};
    ScopedEnv path{"PATH", (t / "bin").string()};
    fs::path venv = t / ".pellorin" / "venv";
    fs::path stems_root = t / "stems";
    fs::path input = t / "music" / "Take Five.flac";

    // The PATH folder exists even in tests that write no stub into it.
    Machine() { fs::create_directories(t / "bin"); }

    // output_directory, then the model folder, then the input's file name without extension.
    fs::path track_dir() const {
        return stems::output_directory(stems_root, input) / "htdemucs_6s" / "Take Five";
    }
    std::string python_script(const std::string& body) const {
        // The stub resets PATH to the system folders so printf, mkdir and sleep still run under
        // the test's PATH.
        return "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n";
    }
    // Writes the venv interpreter and a .req-hash of the resolved requirements.txt (or of an empty
    // string if none resolves), so the environment is already in place.
    void ready_env(const std::string& body) const {
        write_script(stems::venv_python(venv), "PATH=/usr/bin:/bin\n" + body);
        const auto requirements = pel::paths::resolve_resource("requirements.txt");
        write_file(venv / ".req-hash", stems::requirements_hash(requirements ? read_file(*requirements) : ""));
    }
    // "uv venv" puts an interpreter running `body` in place; "uv pip" succeeds.
    void uv_that_installs(const std::string& body) const {
        write_file(t / "python-template", python_script(body));
        const std::string python = stems::venv_python(venv).string();
        // Only "uv venv" does anything: it copies the template to the venv's interpreter path and
        // makes it executable; every other call succeeds by doing nothing.
        write_script(t / "bin" / "uv", "PATH=/usr/bin:/bin\nif [ \"$1\" = venv ]; then mkdir -p '" +
                                           (venv / "bin").string() + "' && cp '" +
                                           (t / "python-template").string() + "' '" + python +
                                           "' && chmod +x '" + python + "'; fi\n");
    }
};

// The six stem names sorted, with a leading space so it follows "Finished Separated".
const std::string six = " bass drums guitar other piano vocals";

TEST(StemJob, CachedStemsSendOnlyFinished) {
    Machine m;
    // All six stems already exist, so the job finishes with no progress at all.
    for (const char* name : {"vocals", "drums", "bass", "guitar", "piano", "other"})
        write_file(m.track_dir() / (std::string(name) + ".wav"), "x");
    auto job = StemJob::start(m.input, m.stems_root);
    std::vector<std::string> seen;
    drain_until(job, seen, finished);
    EXPECT_EQ(seen, std::vector<std::string>{"Finished Separated" + six});
    EXPECT_TRUE(job.drain().empty());
}

TEST(StemJob, FirstRunSetsUpThenReportsEverythingInOrder) {
    Machine m;
    const std::string folder = m.track_dir().string();
    // The interpreter reports a message and two carriage-return progress steps on stderr, then
    // prints the success JSON with six paths on stdout.
    m.uv_that_installs(
        "printf '{\"message\": \"Loading model\"}\\n' >&2\n"
        "printf '\\r 10%%|#   | 1/10\\r 20%%|##  | 2/10\\n' >&2\n"
        "mkdir -p '" + folder + "'\n"
        "printf '{\"success\": true, \"stems\": {' \n"
        "sep=''; for s in vocals drums bass guitar piano other; do printf '%s\"%s\": \"%s\"' \"$sep\" $s '" +
        folder + "'/$s.wav; sep=', '; done\n"
        "printf '}}\\n'\n");
    auto job = StemJob::start(m.input, m.stems_root);
    std::vector<std::string> seen;
    drain_until(job, seen, finished);
    // SettingUp comes from installing the environment, then Separating and a starting fraction of
    // 0; the "10%" and "20%" steps become 0.1 and 0.2.
    EXPECT_EQ(seen, (std::vector<std::string>{"Progress SettingUp", "Progress Separating", "Progress Fraction 0",
                                              "Progress Message Loading model", "Progress Fraction 0.1",
                                              "Progress Fraction 0.2", "Finished Separated" + six}));
    EXPECT_TRUE(job.drain().empty());
    // Setting up leaves the requirements hash behind.
    EXPECT_TRUE(fs::exists(m.venv / ".req-hash"));
}

TEST(StemJob, OutcomesOfARun) {
    struct Case {
        const char* name;
        const char* body;
        bool cancel_once_started;
        std::string last;
    };
    // The first script backgrounds a long sleep and waits for it, so it only ends when cancelled;
    // the second fails, and its exit code and stdout appear in the message.
    const Case cases[] = {
        {"cancelled while the script runs",
         "printf '{\"message\": \"started\"}\\n' >&2\nsleep 60 </dev/null >/dev/null 2>&1 &\nwait", true,
         "Finished Cancelled"},
        {"the script fails", "printf '{\"success\": false, \"error\": \"bad\"}'; exit 1", false,
         R"(Finished Failed separation failed (exit 1): {"success": false, "error": "bad"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.ready_env(c.body);
        auto job = StemJob::start(m.input, m.stems_root);
        std::vector<std::string> seen;
        if (c.cancel_once_started) {
            // Cancels only after the script's first message, so the cancel meets a running script.
            drain_until(job, seen, [](const auto& s) { return !s.empty() && s.back() == "Progress Message started"; });
            job.cancel->cancel();
        }
        drain_until(job, seen, finished);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.last);
        // Exactly one Finished, whether cancelled or failed.
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.starts_with("Finished"); }), 1);
        EXPECT_TRUE(job.drain().empty());
    }
}

TEST(DownloadJob, OneMessageThenTheChannelCloses) {
    struct Case {
        const char* name;
        bool ffmpeg;
        std::optional<std::string> path;
        std::string failure;
    };
    const Case cases[] = {
        {"downloaded", true, "/dl/Take Five.m4a", ""},
        {"no ffmpeg", false, std::nullopt, "ffmpeg was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // The uv stub prints a path; with ffmpeg present, that path is the job's result.
        write_script(m.t / "bin" / "uv", "printf '/dl/Take Five.m4a\\n'");
        write_script(m.t / "bin" / "yt-dlp", "exit 0");
        if (c.ffmpeg) write_script(m.t / "bin" / "ffmpeg", "exit 0");

        auto job = DownloadJob::start("https://example.com/take-five", m.t / "dl");
        std::optional<DownloadOutcome> got;
        eventually([&] {
            auto v = job.try_recv();
            if (auto* o = std::get_if<DownloadOutcome>(&v)) got.emplace(std::move(*o));
            return got.has_value();
        });
        ASSERT_TRUE(got);
        if (c.path) {
            ASSERT_TRUE(*got) << got->error();
            EXPECT_EQ(got->value(), fs::path(*c.path));
        } else {
            ASSERT_FALSE(*got);
            EXPECT_EQ(got->error(), c.failure);
        }
        // After its single outcome the job's channel reports Disconnected.
        EXPECT_TRUE(eventually([&] { return std::holds_alternative<pel::Disconnected>(job.try_recv()); }));
    }
}

} // namespace
