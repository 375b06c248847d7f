#pragma once
// A fake installed ".app" in a temporary folder with stub ditto, codesign and sh, for the
// install step. ditto unpacks with python3's zipfile and copies with cp; codesign describes
// a chosen team; sh records its arguments instead of running them.

#include "test_support.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pel/updater/install.hpp>
#include <thread>
#include <vector>

namespace pel::test {

struct FakeBundle {
    TempDir dir;
    TempDir tmp; // the system temporary folder while the fixture lives
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    fs::path apps = dir / "Applications";
    fs::path app = apps / "Pellorin.app";
    updater::InstallTools tools;

    // `exe` relative to `apps`; the installed app is the folder around Contents/MacOS/<exe>.
    explicit FakeBundle(const std::string& exe = "Pellorin.app/Contents/MacOS/pellorin") {
        tools.executable = apps / exe;
        write_file(*tools.executable, "old");
        tools.team_id = "ABCDE12345";
        tools.ditto = write_script(dir / "bin/ditto", R"(
if [ "$1" = "-xk" ]; then
    exec python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$2" "$3"
fi
exec cp -R "$1" "$2")");
        codesign_team("ABCDE12345");
        tools.sh = write_script(dir / "bin/sh",
                                "printf '%s\\n' \"$@\" > '" + (dir / "relaunch.txt").string() +
                                    ".part'\n" + "mv '" + (dir / "relaunch.txt").string() +
                                    ".part' '" + (dir / "relaunch.txt").string() + "'");
    }

    void codesign_team(const std::string& team) {
        tools.codesign = write_script(dir / "bin/codesign", R"sh(
if [ "$1" = "--verify" ]; then exit 0; fi
echo "Executable=$3/Contents/MacOS/pellorin" >&2
echo "Authority=Developer ID Application: Someone (SOMEONE)" >&2
echo "TeamIdentifier=)sh" + team + R"sh(" >&2)sh");
    }
    void codesign_rejects(const std::string& why) {
        tools.codesign = write_script(dir / "bin/codesign", R"(
if [ "$1" = "--verify" ]; then echo ")" + why + R"(" >&2; exit 1; fi
echo "TeamIdentifier=ABCDE12345" >&2)");
    }
    // Staging that reports success and leaves nothing, so the final rename has no source.
    void ditto_stages_nothing() {
        tools.ditto = write_script(dir / "bin/ditto", R"(
if [ "$1" = "-xk" ]; then
    exec python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$2" "$3"
fi
exit 0)");
    }

    // A ZIP archive holding each entry with the text "new".
    fs::path archive(const std::vector<std::string>& entries) const {
        const fs::path zip = dir / "update.zip";
        std::string cmd =
            "python3 -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], \"w\") "
            "as z:\n    [z.writestr(n, \"new\") for n in sys.argv[2:]]' '" +
            zip.string() + "'";
        for (const std::string& e : entries)
            cmd += " '" + e + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return zip;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The relaunch stub's arguments, one per line; empty when it has not run within a while.
    std::string relaunch_args(std::chrono::milliseconds wait) const {
        const fs::path p = dir / "relaunch.txt";
        for (auto end = std::chrono::steady_clock::now() + wait;
             !fs::exists(p) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read(p);
    }
    // Working names (".pel-update-…", ".pel-old-…") left in the applications folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(apps))
            if (e.path().filename().string().starts_with(".pel-"))
                out.push_back(e.path().filename().string());
        return out;
    }
};

} // namespace pel::test
