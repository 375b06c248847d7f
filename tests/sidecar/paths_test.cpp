/*
 * Tests where binaries and resources are found, which depends on the folder of the running
 * executable. Each lookup copies the probe program into a chosen folder and runs it there through
 * a shell with a chosen working folder and PATH, then reads back the one line it prints. Files
 * written into the real checkout carry the process id in their names and are removed before the
 * test ends, so runs on the same checkout do not see each other's files. The last tests check the
 * executable folder, the checkout root and the per-user folders directly.
 */
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <pel/sidecar/dirs.hpp>
#include <pel/sidecar/paths.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
using pel::test::ScopedEnv;
using pel::test::TempDir;
using pel::test::read_file;
using pel::test::write_file;
using pel::test::write_script;

namespace {

// Copies the probe into `exe_folder` and runs it there from `cwd` with `path_env`
// (nullopt: PATH unset). Returns its one line of output.
std::string probe(const fs::path& exe_folder, const fs::path& cwd, std::optional<std::string> path_env,
                  const std::string& kind, const std::string& name) {
    // Copying the probe, rather than running it from the build folder, makes the resolver see
    // exe_folder as its own folder; overwrite lets one test probe the same folder again after
    // adding files.
    fs::create_directories(exe_folder);
    const fs::path exe = exe_folder / "probe";
    fs::copy_file(PEL_PATHS_PROBE, exe, fs::copy_options::overwrite_existing);
    std::string cmd = "cd '" + cwd.string() + "' && ";
    // env -u removes PATH entirely, which a resolver can treat differently from an empty PATH.
    cmd += path_env ? "env PATH='" + *path_env + "' " : "env -u PATH ";
    cmd += "'" + exe.string() + "' " + kind + " '" + name + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        ::pclose(p);
    }
    // The probe prints one line, so dropping one trailing newline leaves just the path or NOT
    // FOUND.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(ResolveBinary, LookupOrder) {
    TempDir t;
    // The process id keeps the tool name unique because one copy goes into the shared checkout's
    // vendor/bin.
    const std::string tool = "pel-tool-" + std::to_string(::getpid());
    const fs::path bin = t / "app";
    const fs::path path_a = t / "path-a";
    const fs::path path_b = t / "path-b";
    const fs::path cwd = t / "cwd";
    fs::create_directories(cwd);

    // Only on PATH, the second entry; a folder named like the tool in the first is passed over.
    fs::create_directories(path_a / tool);
    // path_a comes first on PATH but holds only a folder with the tool's name, so the executable
    // file in path_b is chosen.
    write_script(path_b / tool, "exit 0");
    const std::string both = path_a.string() + ":" + path_b.string();
    EXPECT_EQ(probe(bin, cwd, both, "binary", tool), (path_b / tool).string());

    // A copy in the checkout's vendor/bin comes before PATH.
    const fs::path vendor = fs::path(PEL_SOURCE_ROOT) / "vendor" / "bin" / tool;
    write_script(vendor, "exit 0");
    EXPECT_EQ(probe(bin, cwd, both, "binary", tool), vendor.string());

    // A copy beside the executable comes first of all.
    write_script(bin / tool, "exit 0");
    EXPECT_EQ(probe(bin, cwd, both, "binary", tool), (bin / tool).string());
    // vendor lives in the real checkout, so it is removed here; EXPECT failures above do not stop
    // the test before this line.
    fs::remove(vendor);
}

TEST(ResolveBinary, PathEntries) {
    TempDir t;
    const std::string tool = "pel-tool-" + std::to_string(::getpid());
    const fs::path bin = t / "app";
    const fs::path cwd = t / "cwd";
    const fs::path elsewhere = t / "elsewhere";
    fs::create_directories(elsewhere);
    // The tool exists only in the working folder, so it can be found only through an empty PATH
    // entry, and then by its bare relative name.
    write_script(cwd / tool, "exit 0");

    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::string expected;
    };
    const Case cases[] = {
        {"empty entry between two folders is the current folder, relative",
         elsewhere.string() + "::" + elsewhere.string(), tool},
        {"empty entry at the start", ":" + elsewhere.string(), tool},
        {"empty entry at the end", elsewhere.string() + ":", tool},
        {"no empty entry", elsewhere.string(), "NOT FOUND"},
        {"PATH unset", std::nullopt, "NOT FOUND"},
    };
    // With PATH unset nothing is searched, not even the current folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probe(bin, cwd, c.path, "binary", tool), c.expected);
    }
}

TEST(ResolveBinary, LinksAreFollowed) {
    TempDir t;
    const std::string tool = "pel-tool-" + std::to_string(::getpid());
    write_script(t / "real" / "target", "exit 0");
    fs::create_directories(t / "links");
    fs::create_symlink(t / "real" / "target", t / "links" / tool);
    fs::create_symlink(t / "nowhere", t / "links" / (tool + "-dangling"));
    // The link's own path is returned, not its target's; a link that points nowhere counts as
    // missing.
    EXPECT_EQ(probe(t / "app", t.path(), (t / "links").string(), "binary", tool),
              (t / "links" / tool).string());
    EXPECT_EQ(probe(t / "app", t.path(), (t / "links").string(), "binary", tool + "-dangling"),
              "NOT FOUND");
}

TEST(ResolveResource, BundleLayoutAndPrecedence) {
    TempDir t;
    const std::string res = "pel-res-" + std::to_string(::getpid()) + ".py";
    const fs::path contents = t / "Pellorin.app" / "Contents";
    const fs::path macos = contents / "MacOS";
    const fs::path checkout_copy = fs::path(PEL_SOURCE_ROOT) / "resources" / res;

    // Precedence is built up from lowest to highest: the checkout's resources, the bundle's
    // Contents/Resources beside MacOS, a resources folder beside the executable, then the
    // executable's own folder; each new file must win over all before it.
    EXPECT_EQ(probe(macos, t.path(), "", "resource", res), "NOT FOUND");

    write_file(checkout_copy, "# checkout\n");
    EXPECT_EQ(probe(macos, t.path(), "", "resource", res), checkout_copy.string());

    write_file(contents / "Resources" / res, "# bundle\n");
    EXPECT_EQ(probe(macos, t.path(), "", "resource", res), (contents / "Resources" / res).string());

    write_file(macos / "resources" / res, "# resources folder\n");
    EXPECT_EQ(probe(macos, t.path(), "", "resource", res), (macos / "resources" / res).string());

    write_file(macos / res, "# beside\n");
    EXPECT_EQ(probe(macos, t.path(), "", "resource", res), (macos / res).string());

    // PATH is never consulted for resources.
    fs::remove(checkout_copy);
    TempDir other;
    write_file(other / res, "#\n");
    // The probe runs from a folder with none of these layouts, and a file on PATH is still not
    // found.
    EXPECT_EQ(probe(t / "empty", t.path(), other.path().string(), "resource", res), "NOT FOUND");
}

TEST(ResolveResource, InstalledPrefixComesAfterTheProgramsFoldersAndBeforeTheCheckout) {
    TempDir t;
    const std::string res = "pel-res-" + std::to_string(::getpid()) + ".txt";
    const fs::path bin = t / "usr" / "bin";
    const fs::path share = t / "usr" / "share" / "pellorin";
    const fs::path checkout_copy = fs::path(PEL_SOURCE_ROOT) / "resources" / res;
    write_file(checkout_copy, "# checkout\n");
    write_file(share / res, "# installed\n");
    // From usr/bin the installed copy in usr/share/pellorin wins over the checkout; once it is
    // removed the checkout copy is found, so share/other is not searched; a resources folder
    // beside the executable then wins over the restored installed copy.
    EXPECT_EQ(probe(bin, t.path(), "", "resource", res), (share / res).string());
    // Another program's share folder is not ours.
    write_file(t / "usr" / "share" / "other" / res, "#\n");
    fs::remove(share / res);
    EXPECT_EQ(probe(bin, t.path(), "", "resource", res), checkout_copy.string());
    write_file(share / res, "# installed\n");
    write_file(bin / "resources" / res, "# resources folder\n");
    EXPECT_EQ(probe(bin, t.path(), "", "resource", res), (bin / "resources" / res).string());
    fs::remove(checkout_copy);
}

TEST(ResolveResource, ShippedResourcesInTheCheckoutAndTheBuildFolder) {
    TempDir t;
    for (const char* res : {"separate.py", "requirements.txt"}) {
        SCOPED_TRACE(res);
        // A program far from any build folder still finds the checkout's copy.
        EXPECT_EQ(probe(t / "elsewhere", t.path(), "", "resource", res),
                  (fs::path(PEL_SOURCE_ROOT) / "resources" / res).string());
        // The build puts a copy in the "resources" folder beside the built programs.
        const fs::path build_copy = fs::path(PEL_PATHS_PROBE).parent_path().parent_path() / "resources" / res;
        EXPECT_EQ(read_file(build_copy), read_file(fs::path(PEL_SOURCE_ROOT) / "resources" / res));
    }
}

TEST(Paths, ExeDirAndRepoRoot) {
    ASSERT_TRUE(pel::paths::exe_dir());
    // The executable folder is the test binary's own, which holds pel_sidecar_tests;
    // weakly_canonical resolves links and dot parts on both sides before comparing.
    EXPECT_TRUE(fs::exists(*pel::paths::exe_dir() / "pel_sidecar_tests"));
    EXPECT_EQ(fs::weakly_canonical(pel::paths::repo_root()), fs::weakly_canonical(PEL_SOURCE_ROOT));
}

TEST(Dirs, FoldersUnderHome) {
    TempDir t;
    ScopedEnv home("HOME", t.path().string());
    // With XDG_CONFIG_HOME unset, user-dirs.dirs is read from the .config folder under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(pel::dirs::home(), t.path());
    EXPECT_EQ(pel::dirs::default_venv_dir(), t.path() / ".pellorin" / "venv");
    EXPECT_EQ(pel::dirs::default_stems_dir(), t.path() / ".pellorin" / "stems");

    // No user-dirs file: home.
    EXPECT_EQ(pel::dirs::default_download_dir(), t.path());

    struct Case {
        const char* line;
        fs::path expected;
    };
    // Only a quoted XDG_DOWNLOAD_DIR value is taken, with $HOME expanded; another key or an
    // unquoted value leaves the home folder as the answer.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", t.path() / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", t.path()},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads", t.path()}, // unquoted: not a valid entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_file(t / ".config" / "user-dirs.dirs", std::string("# comment\n") + c.line + "\n");
        EXPECT_EQ(pel::dirs::default_download_dir(), c.expected);
    }

    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(pel::dirs::temp_dir(), fs::path("/tmp"));
}

} // namespace
