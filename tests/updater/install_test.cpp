// Checked tool runs, and the bundle swap against a fake installed app with stub tools.

#include "install_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pel::updater {
namespace {

using test::FakeBundle;
using test::TempDir;
using test::write_script;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RunChecked, CapturesOrReportsWithTheLabel) {
    TempDir dir;
    // cat echoes standard input back, then one line goes to each stream, so all three captures can
    // be told apart.
    const fs::path ok = write_script(dir / "ok", "cat; echo out; echo err >&2");
    const fs::path bad =
        write_script(dir / "bad", "echo noise; printf '  no space \\377 left \\n\\n' >&2; exit 3");
    {
        // A zero status gives the captured streams back unchanged.
        auto r = run_checked({ok, {}}, "Tool");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->out, "out\n"); // standard input was empty
        EXPECT_EQ(r->err, "err\n");
    }
    const struct {
        ToolCall call;
        std::string expect;
    } failures[] = {
        {{bad, {"x"}}, "Staging the update failed: no space \xEF\xBF\xBD left"},
        {{dir / "absent", {}}, "Staging the update failed to start: No such file or directory"},
    };
    for (const auto& f : failures) {
        auto r = run_checked(f.call, "Staging the update");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), f.expect);
    }
}

struct InstallCase {
    const char* name;
    // The defaults describe a valid archive with one app, New.app, holding an executable and an
    // Info.plist.
    std::vector<std::string> entries = {"New.app/Contents/MacOS/pellorin",
                                        "New.app/Contents/Info.plist"};
    std::string exe = "Pellorin.app/Contents/MacOS/pellorin";
    // Runs on the fixture before the archive is built and install is called, to plant files or
    // swap a stub tool.
    std::function<void(FakeBundle&)> arrange = {};
    std::string error = {}; // empty: success; a text ending in ": " is a prefix
};

TEST(MacosInstall, AgainstAFakeBundle) {
    const std::string pid = std::to_string(::getpid());
    // The "no app" row shows what is not an app: a top-level file, a folder named only ".app", and
    // "New.apps".
    const InstallCase cases[] = {
        {"success"},
        {"middle folder not checked",
         {"New.app/Whatever/MacOS/pellorin"},
         "Pellorin.app/Whatever/MacOS/pellorin"},
        {"leftover staged copy removed first",
         {"New.app/Contents/MacOS/pellorin"},
         "Pellorin.app/Contents/MacOS/pellorin",
         [&](FakeBundle& b) {
             // A stale folder under the working name this process would use,
             // .pel-update-<pid>.app; success requires no leftovers and no "stale" file in the
             // installed app.
             test::write_file(b.apps / (".pel-update-" + pid + ".app/stale"), "x");
         }},
        {"two apps",
         {"A.app/Contents/MacOS/a", "B.app/Contents/MacOS/b"},
         {},
         {},
         "The downloaded update does not contain exactly one app."},
        {"no app",
         {"README.txt", ".app/Contents/MacOS/x", "New.apps/x"},
         {},
         {},
         "The downloaded update does not contain exactly one app."},
        {"wrong team",
         {},
         {},
         [](FakeBundle& b) { b.codesign_team("ABCDE12346"); },
         "The update is not signed by the expected developer."},
        {"bad signature",
         {},
         {},
         [](FakeBundle& b) { b.codesign_rejects("a sealed resource is missing"); },
         "Verifying the update's signature failed: a sealed resource is missing"},
        {"final rename fails",
         {},
         {},
         [](FakeBundle& b) { b.ditto_stages_nothing(); },
         "Could not install the update: "},
        {"not in MacOS",
         {},
         "Pellorin.app/Contents/bin/pellorin",
         {},
         "Not running from an installed app; cannot self-update."},
        {"no .app around it",
         {},
         "Pellorin/Contents/MacOS/pellorin",
         {},
         "Not running from an installed app; cannot self-update."},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that pass {} for exe get an empty string, which falls back to the default path
        // here.
        FakeBundle b(c.exe.empty() ? "Pellorin.app/Contents/MacOS/pellorin" : c.exe);
        // Three parents up from Contents/MacOS/<exe> is the folder install should replace; for "no
        // .app around it" this is the plain Pellorin folder.
        const fs::path installed = b.tools.executable->parent_path().parent_path().parent_path();
        if (c.arrange) c.arrange(b);
        const fs::path archive =
            b.archive(c.entries.empty() ? InstallCase{"x"}.entries : c.entries);

        const auto got = macos::install(archive, b.tools);

        // Holds for success and failure alike: the temporary extraction folder is removed either
        // way.
        EXPECT_TRUE(fs::is_empty(b.tmp.path())) << "the extraction folder is removed";
        EXPECT_TRUE(fs::exists(archive)) << "the archive is the caller's";
        const auto leftovers = b.leftovers();
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(FakeBundle::read(*b.tools.executable), "new");
            EXPECT_FALSE(fs::exists(installed / "stale"));
            EXPECT_TRUE(leftovers.empty()) << leftovers.front();
            // The sh stub writes its arguments one per line: a relaunch through sh -c that sleeps
            // 1 s and then runs open -n on the installed folder; the test waits up to 5 s for that
            // file.
            EXPECT_EQ(b.relaunch_args(5s), "-c\nsleep 1; open -n \"" + installed.string() + "\"\n");
            continue;
        }
        ASSERT_FALSE(got);
        if (c.error.ends_with(": "))
            EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
        else
            EXPECT_EQ(got.error(), c.error);
        // On any failure the executable still holds "old", so the installed app has not been
        // touched.
        EXPECT_EQ(FakeBundle::read(*b.tools.executable), "old") << "the running version stays";
        EXPECT_TRUE(b.leftovers().empty()) << b.leftovers().front();
        // With no wait, the file must not exist; read then gets empty text from a stream that did
        // not open.
        EXPECT_EQ(b.relaunch_args(0ms), "");
    }
}

TEST(MacosInstall, ARealBuildIsNotAnInstalledApp) {
    // The test binary itself, as the product on this system: no bundle around it.
    FakeBundle b;
    // Without an executable path, install must locate the running binary itself, and that is the
    // test binary outside any bundle.
    InstallTools tools = b.tools;
    tools.executable.reset();
    const auto got = macos::install(b.archive({"New.app/Contents/MacOS/pellorin"}), tools);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Not running from an installed app; cannot self-update.");
}

} // namespace
} // namespace pel::updater
