/*
 * Tests the converter that turns an audio file into a temporary WAV by running ffmpeg, and the
 * sweep that removes old temporary WAVs. Each conversion case points PATH at a folder of
 * shell-script stubs and TMPDIR at an empty folder, so the test decides which ffmpeg runs and can
 * count what a conversion leaves behind. The argument list from build_args is checked on its own
 * and then again against what a stub records. The handle a successful conversion returns owns the
 * output file until it is destroyed.
 */
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <pel/sidecar/convert.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
using pel::convert::ConvertError;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::write_file;
using pel::test::write_script;

namespace {

// Reads the whole file in binary mode, so WAV bytes come back unchanged for the header checks
// below.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts the entries directly in dir without descending; the failure cases expect 0 in TMPDIR,
// which means the converter removed its temporary file on every path.
std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(Convert, BuildArgs) {
    // Element 6 is the input path and the last element is the output; a space inside a path stays
    // within one element rather than splitting it.
    const std::vector<std::string> expected{
        "-hide_banner", "-nostats", "-loglevel", "error", "-y", "-i", "/music/a b.ogg",
        "-vn", "-acodec", "pcm_f32le", "/tmp/pellorin-convert-abc123.wav"};
    EXPECT_EQ(pel::convert::build_args("/music/a b.ogg", "/tmp/pellorin-convert-abc123.wav"), expected);
    // Bytes that are not UTF-8 become replacement characters.
    EXPECT_EQ(pel::convert::build_args("/m/\xff.ogg", "o.wav")[6], "/m/\xEF\xBF\xBD.ogg");
}

// Each case runs with PATH holding only a folder of stub programs and TMPDIR an empty folder,
// so the temporary files a conversion leaves behind can be counted.
struct Sandbox {
    // Members are built in declaration order, so both folders exist before the ScopedEnv members
    // point PATH and TMPDIR at them, and the variables are restored before the folders are
    // removed.
    TempDir stubs;
    TempDir tmp;
    ScopedEnv path{"PATH", stubs.path().string()};
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

TEST(Convert, FailuresLeaveNoTemporaryFile) {
    struct Case {
        const char* name;
        const char* script; // nullptr: no ffmpeg at all
        ConvertError::Kind kind;
        int exit_code;
        const char* diagnostic;
    };
    const Case cases[] = {
        {"no ffmpeg", nullptr, ConvertError::Kind::NotFound, 0, ""},
        {"exit 1 with a diagnostic",
         "printf 'noise\\n' ; printf '  \\n input.xyz: Invalid data found \\n\\n' >&2; exit 1",
         ConvertError::Kind::Failed, 1, "input.xyz: Invalid data found"},
        {"exit 3, invalid UTF-8", "printf 'bad \\377 byte\\n' >&2; exit 3", ConvertError::Kind::Failed,
         3, "bad \xEF\xBF\xBD byte"},
        {"killed by a signal", "kill -9 $$", ConvertError::Kind::Failed, -1, ""},
        {"success without output", "exit 0", ConvertError::Kind::EmptyOutput, 0, ""},
        {"success after removing the output", "rm -f \"$11\"; exit 0", ConvertError::Kind::EmptyOutput,
         0, ""},
    };
    // A fresh Sandbox per case keeps stubs and leftover files from one case out of the next; the
    // expected values show stderr trimmed at both ends, stdout ignored, and death by a signal
    // reported as exit code -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        if (c.script) write_script(box.stubs / "ffmpeg", c.script);
        auto r = pel::convert::convert_to_wav("/nonexistent/input.xyz");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().exit_code, c.exit_code);
        EXPECT_EQ(r.error().stderr_text, c.diagnostic);
        EXPECT_EQ(files_in(box.tmp.path()), 0u);
    }
}

TEST(Convert, ProgramThatCannotStart) {
    Sandbox box;
    write_file(box.stubs / "ffmpeg", "not a program"); // found (a regular file) but not executable
    auto r = pel::convert::convert_to_wav("in.xyz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConvertError::Kind::Start);
    // The start failure carries the OS error: a file that exists without execute permission gives
    // permission_denied, not NotFound.
    EXPECT_EQ(r.error().os_error, std::errc::permission_denied);
    EXPECT_EQ(files_in(box.tmp.path()), 0u);
}

TEST(Convert, RealConversionThroughStub) {
    Sandbox box;
    TempDir media;
    // The stub records how it was called and what it got on standard input, then hands over to
    // Debian's ffmpeg.
    const fs::path log = media / "args.txt";
    // The stub records each argument on its own line and copies standard input before exec, so the
    // real conversion still runs with the same arguments.
    write_script(box.stubs / "ffmpeg",
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\n"
                 "cat > '" + (media / "stdin.txt").string() + "'\n"
                 "exec /usr/bin/ffmpeg \"$@\"");
    const fs::path input = media / "tone.ogg";
    // Makes a half-second stereo Vorbis tone at 22050 Hz for the converter to read; the test
    // cannot go on without it.
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=0.5 "
                           "-ac 2 -ar 22050 -c:a libvorbis '" + input.string() + "'").c_str()),
              0);

    fs::path kept;
    {
        auto r = pel::convert::convert_to_wav(input);
        ASSERT_TRUE(r) << static_cast<int>(r.error().kind) << " " << r.error().stderr_text;
        kept = r->path();
        EXPECT_EQ(kept.parent_path(), box.tmp.path());
        const std::string name = kept.filename().string();
        EXPECT_TRUE(name.starts_with("pellorin-convert-")) << name;
        EXPECT_TRUE(name.ends_with(".wav")) << name;
        // The name is the prefix, six characters in place of XXXXXX, and .wav, so its length
        // equals the template's.
        EXPECT_EQ(name.size(), std::string("pellorin-convert-XXXXXX.wav").size());

        const std::string wav = slurp(kept);
        // More than 44 bytes means there is audio past a plain RIFF/WAVE header; bytes 0 to 3 and
        // 8 to 11 hold the RIFF and WAVE tags.
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 4), "WAVE");

        std::string expected_args;
        // The stub must have received exactly build_args for this input and the returned path,
        // which shows the handle names the file ffmpeg wrote.
        for (const auto& a : pel::convert::build_args(input, kept)) expected_args += a + "\n";
        EXPECT_EQ(slurp(log), expected_args);
        EXPECT_EQ(slurp(media / "stdin.txt"), ""); // no standard input
    }
    EXPECT_FALSE(fs::exists(kept)); // released handle deletes the file
}

// Sets both access and modification time to now minus age, split into whole seconds and leftover
// microseconds; a negative age puts the time in the future. With link_itself, lutimes changes the
// link's own times instead of its target's.
void set_mtime(const fs::path& p, std::chrono::seconds age, bool link_itself = false) {
    const auto t = std::chrono::system_clock::now() - age;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = us / 1000000;
    tv[0].tv_usec = tv[1].tv_usec = us % 1000000;
    ASSERT_EQ(link_itself ? ::lutimes(p.c_str(), tv) : ::utimes(p.c_str(), tv), 0) << p;
}

TEST(Convert, SweepDeletesOnlyStaleTemporaryWavs) {
    using namespace std::chrono_literals;
    TempDir tmp;
    TempDir outside;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());

    struct Entry {
        const char* name;
        std::chrono::seconds age;
        bool deleted;
    };
    // Only names with the conversion prefix and .wav suffix are candidates: 3601 s old is removed
    // and 10 min old is kept, so the cut-off lies between them, and a time in the future is kept.
    const Entry files[] = {
        {"pellorin-convert-aaaaaa.wav", 2h, true},
        {"pellorin-convert-exact1.wav", 3601s, true},
        {"pellorin-convert-bbbbbb.wav", 10min, false},
        {"pellorin-convert-cccccc.txt", 2h, false},
        {"other-dddddd.wav", 2h, false},
        {"pellorin-convert-future.wav", -1h, false},
    };
    for (const auto& f : files) {
        write_file(tmp / f.name, "x");
        set_mtime(tmp / f.name, f.age);
    }
    // Links are judged by their own time, not their target's.
    write_file(outside / "fresh-target", "x");
    write_file(outside / "old-target", "x");
    set_mtime(outside / "old-target", 5h);
    // oldlnk is an old link to a fresh file and must go without its target being touched; newlnk
    // is a fresh link to an old file and must stay.
    fs::create_symlink(outside / "fresh-target", tmp / "pellorin-convert-oldlnk.wav");
    set_mtime(tmp / "pellorin-convert-oldlnk.wav", 2h, true);
    fs::create_symlink(outside / "old-target", tmp / "pellorin-convert-newlnk.wav");

    pel::convert::sweep_orphaned_temp_wavs();

    for (const auto& f : files) EXPECT_EQ(fs::exists(tmp / f.name), !f.deleted) << f.name;
    EXPECT_FALSE(fs::is_symlink(tmp / "pellorin-convert-oldlnk.wav"));
    EXPECT_TRUE(fs::exists(outside / "fresh-target"));
    EXPECT_TRUE(fs::is_symlink(tmp / "pellorin-convert-newlnk.wav"));
}

// Passes as long as a TMPDIR that does not exist leads to no exception or crash.
TEST(Convert, SweepOfMissingFolderIsSilent) {
    ScopedEnv tmpdir("TMPDIR", "/nonexistent/pel-tmp");
    pel::convert::sweep_orphaned_temp_wavs();
}

} // namespace
