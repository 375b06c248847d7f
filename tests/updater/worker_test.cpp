// The update worker, its host, and the headless run, against a local feed.

#include "feed_server.hpp"
#include "install_fixture.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <pel/updater/headless.hpp>
#include <pel/updater/host.hpp>
#include <thread>

namespace pel::updater {
namespace {

using test::FakeBundle;
using test::FeedServer;
using test::ScopedEnv;
using namespace std::chrono_literals;
using namespace update_status;
namespace fs = std::filesystem;

// 1.5 MB of 'z' with a marker every 4096 bytes holding the block number (0 to 366, cut to a char),
// so the content differs by position.
std::string archive_bytes(std::size_t n) {
    std::string s(n, 'z');
    for (std::size_t i = 0; i < n; i += 4096)
        s[i] = static_cast<char>(i / 4096);
    return s;
}

// A worker thread on channels the test holds, a feed, and a private temporary folder.
struct WorkerRig {
    FeedServer server;
    FakeBundle bundle; // sets TMPDIR for the whole rig
    std::string archive = archive_bytes(1'500'000);
    Sender<UpdateCommand> commands;
    Receiver<UpdateStatus> statuses;
    std::thread thread;

    // Delegates so that both channels exist before any member is built from their halves.
    explicit WorkerRig(Options options = {})
        : WorkerRig(make_channel<UpdateCommand>(), make_channel<UpdateStatus>(),
                    std::move(options)) {}
    WorkerRig(std::pair<Sender<UpdateCommand>, Receiver<UpdateCommand>> c,
              std::pair<Sender<UpdateStatus>, Receiver<UpdateStatus>> s, Options options)
        : commands(std::move(c.first)), statuses(std::move(s.second)),
          thread(worker, std::move(c.second), std::move(s.first), std::move(options)) {
        server.put("archive.zip", archive);
    }
    ~WorkerRig() {
        // Join then waits for the worker to end; it must come after the channel is closed.
        commands = make_channel<UpdateCommand>().first; // closes the worker's channel
        thread.join();
    }

    // Serves a manifest with one entry, for this build's platform, pointing at the rig's archive
    // with the given digest.
    void feed(std::string_view version, std::string_view sha) {
        server.put(
            "feed.json",
            fmt::format(
                R"({{"version": "{}", "platforms": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}})",
                version, platform_key(), server.url("archive.zip"), sha));
    }
    // Statuses up to and including the first that ends a command.
    std::vector<UpdateStatus> run(UpdateCommand command) {
        commands.send(command);
        std::vector<UpdateStatus> seen;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            auto next = statuses.try_recv();
            // get_if gives null when try_recv holds no status, and the loop then sleeps and tries
            // again.
            auto* s = std::get_if<UpdateStatus>(&next);
            if (!s) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            seen.push_back(*s);
            if (!std::holds_alternative<Checking>(*s) && !std::holds_alternative<Downloading>(*s) &&
                !std::holds_alternative<Installing>(*s))
                return seen;
        }
        // Records the failure without stopping, so the caller still gets the statuses seen so far.
        ADD_FAILURE() << "the command did not finish";
        return seen;
    }
};

TEST(Worker, ChecksRemembersAndInstalls) {
    WorkerRig rig;
    ASSERT_TRUE(rig.server.running());
    ScopedEnv feed("PEL_UPDATE_FEED_URL", rig.server.url("feed.json"));
    // The manifest gives the digest in capitals, while the expected release below carries it in
    // lowercase.
    const std::string upper = [&] {
        std::string s = test::sha256_hex(rig.archive);
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();

    // Before any check has found a release, Install fails at once, without any in-progress status.
    EXPECT_EQ(rig.run(UpdateCommand::Install),
              (std::vector<UpdateStatus>{Failed{"No update is ready to install."}}));

    // 0.1.3 is this build's own version, so the check ends in UpToDate.
    rig.feed("0.1.3", upper);
    EXPECT_EQ(rig.run(UpdateCommand::Check), (std::vector<UpdateStatus>{Checking{}, UpToDate{}}));

    rig.feed("0.1.10", upper);
    // No notes, because the feed's manifest has none.
    const ReleaseInfo release{"0.1.10", rig.server.url("archive.zip"),
                              test::sha256_hex(rig.archive), std::nullopt};
    EXPECT_EQ(rig.run(UpdateCommand::Check),
              (std::vector<UpdateStatus>{Checking{}, Available{release}}));

    // A failed check keeps the release found before it.
    fs::remove(rig.server.files / "feed.json");
    // With the feed gone, the check reports Checking and then Failed; the Install below still uses
    // 0.1.10, found earlier.
    const auto failed = rig.run(UpdateCommand::Check);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_TRUE(
        std::get<Failed>(failed[1]).message.starts_with("Could not reach the update server: "));

    // The capitals of the manifest still match; this build is not an installed app.
    const std::uint64_t size = rig.archive.size();
    const auto installed = rig.run(UpdateCommand::Install);
    // Four statuses: a report after a MiB, the final full report, Installing, then the failure,
    // because the test binary is not inside an installed app.
    ASSERT_EQ(installed.size(), 4u);
    const auto& first = std::get<Downloading>(installed[0]); // once a MiB has arrived
    EXPECT_EQ(first.total, size);
    // Only a lower bound, since where the first report falls depends on how the reads are split.
    EXPECT_GE(first.received, 1'048'576u);
    EXPECT_EQ(installed[1], (UpdateStatus{Downloading{size, size}}));
    EXPECT_EQ(installed[2], UpdateStatus{Installing{}});
    EXPECT_EQ(installed[3],
              UpdateStatus{Failed{"Not running from an installed app; cannot self-update."}});
    EXPECT_TRUE(fs::is_empty(rig.bundle.tmp.path())) << "the archive is deleted";
}

TEST(Host, PollKeepsTheLastStatusAndNoticesAWorkerThatIsGone) {
    // On the left, the last status before the worker's sender goes away; on the right, what poll
    // settles on. In-progress statuses and Installed turn into "Update check stopped.", while
    // UpToDate, Available and Failed stay as they were.
    const std::pair<UpdateStatus, UpdateStatus> cases[] = {
        {Checking{}, Failed{"Update check stopped."}},
        {Downloading{std::nullopt, 5}, Failed{"Update check stopped."}},
        {Installing{}, Failed{"Update check stopped."}},
        {Installed{}, Failed{"Update check stopped."}},
        {UpToDate{}, UpToDate{}},
        {Available{ReleaseInfo{"0.2", "u", "s", "n"}},
         Available{ReleaseInfo{"0.2", "u", "s", "n"}}},
        {Failed{"Download failed: x"}, Failed{"Download failed: x"}},
    };
    for (const auto& [last, after] : cases) {
        SCOPED_TRACE(after.index());
        auto [command_tx, command_rx] = make_channel<UpdateCommand>();
        auto [status_tx, status_rx] = make_channel<UpdateStatus>();
        UpdaterHost host(std::move(command_tx), std::move(status_rx));
        // Two statuses are queued so poll has to drain the channel and keep the last, not the
        // first.
        status_tx.send(UpToDate{});
        status_tx.send(last);
        host.poll();
        EXPECT_EQ(host.status, last) << "the worker still runs";
        host.send(UpdateCommand::Check);
        // The command just sent must be waiting on the worker's side, as the first alternative of
        // try_recv's result.
        EXPECT_EQ(command_rx.try_recv().index(), 0u);
        { auto gone = std::move(status_tx); }
        host.poll();
        EXPECT_EQ(host.status, after);
    }
    // A host made without channels ends in the same failure as one whose worker has gone.
    UpdaterHost orphan;
    orphan.send(UpdateCommand::Install); // ignored, not a crash
    orphan.poll();
    EXPECT_EQ(orphan.status, UpdateStatus{Failed{"Update check stopped."}});
}

TEST(Host, StartChecksAtOnce) {
    FeedServer server;
    ASSERT_TRUE(server.running());
    server.put("feed.json", R"({"version": "0.1.3", "platforms": {}})");
    ScopedEnv feed("PEL_UPDATE_FEED_URL", server.url("feed.json"));
    UpdaterHost host = UpdaterHost::start();
    EXPECT_EQ(host.status, UpdateStatus{Checking{}});
    EXPECT_FALSE(host.dismissed);
    // Polls every 5 ms for up to 10 s while the status is still Checking; a feed at this build's
    // version with no platforms gives UpToDate.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         std::holds_alternative<Checking>(host.status) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms), host.poll();
    EXPECT_EQ(host.status, UpdateStatus{UpToDate{}});
}

// The headless run's output, read back from a temporary stream.
struct Captured {
    // An anonymous read-write stream, removed when it is closed, takes the place of the terminal
    // for run_headless.
    std::FILE* f = std::tmpfile();
    ~Captured() { std::fclose(f); }
    std::string text() {
        // Flushes first so output buffered by run_headless reaches the file before it is rewound
        // and read.
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, n);
        return s;
    }
};

TEST(Headless, PrintsEachStage) {
    FeedServer server;
    ASSERT_TRUE(server.running());
    FakeBundle bundle;
    const std::string archive = archive_bytes(1'500'000);
    server.put("archive.zip", archive);
    const auto feed_for = [&](std::string_view version, std::string_view path) {
        return fmt::format(
            R"({{"version": "{}", "platforms": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}})",
            version, platform_key(), server.url(std::string(path)), test::sha256_hex(archive));
    };
    server.put("same.json", feed_for("0.1.3", "archive.zip"));
    server.put("sized.json", feed_for("0.1.10", "archive.zip"));
    server.put("unsized.json", feed_for("0.1.10", "nolength/archive.zip"));
    const std::string not_installed = "Not running from an installed app; cannot self-update.";

    // gone.json is never put, so the run stops after the Feed line with the reach error and prints
    // nothing more.
    const struct {
        const char* feed;
        std::string tail; // what follows "Feed: …\n"
        std::string error;
    } cases[] = {
        {"same.json", "Up to date.\n", ""},
        {"sized.json", "\rDownloading\u2026 1500000/1500000 bytes\nInstalling\u2026\n",
         not_installed},
        {"unsized.json", "\rDownloading\u2026 1500000 bytes\nInstalling\u2026\n", not_installed},
        {"gone.json", "", "Could not reach the update server: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        ScopedEnv feed("PEL_UPDATE_FEED_URL", server.url(c.feed));
        Captured out;
        Options options;
        options.tools = bundle.tools;
        options.tools.executable.reset(); // this test binary: not an installed app
        const auto got = run_headless(options, out.f);
        // Every run starts with the build's version and the feed URL.
        const std::string head = "Current version: 0.1.3\nFeed: " + server.url(c.feed) + "\n";
        const std::string text = out.text();
        ASSERT_TRUE(text.starts_with(head)) << text;
        if (c.error == not_installed) {
            // Where the report after the first MiB falls depends on the reads; the last one
            // is the whole archive, in the form that fits what the server said.
            const std::string body = text.substr(head.size());
            EXPECT_TRUE(body.starts_with("Update available: 0.1.10\n\rDownloading\u2026 ")) << body;
            EXPECT_TRUE(body.ends_with(c.tail)) << body;
            // Two carriage returns: the report after the first MiB and the final one, each
            // redrawing the same line.
            EXPECT_EQ(std::count(body.begin(), body.end(), '\r'), 2);
            const bool sized = std::string_view(c.feed) == "sized.json";
            // Slashes appear only in "received/total", printed when the server sent a length, so
            // two reports give two and the unsized feed none; the URL's slashes are in head, not
            // body.
            EXPECT_EQ(std::count(body.begin(), body.end(), '/'), sized ? 2 : 0) << body;
        } else {
            EXPECT_EQ(text.substr(head.size()), c.tail);
        }
        if (c.error.empty()) {
            EXPECT_TRUE(got) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
        }
        EXPECT_TRUE(fs::is_empty(bundle.tmp.path())) << "no archive is left";
    }

    SCOPED_TRACE("into a fake bundle");
    ScopedEnv feed("PEL_UPDATE_FEED_URL", server.url("sized.json"));
    Captured out;
    Options options;
    options.tools = bundle.tools;
    // The archive must hold one app for the stub tools.
    const fs::path zip = bundle.archive({"New.app/Contents/MacOS/pellorin"});
    // Serves the bytes of that same archive, so the download gets them exactly and the manifest's
    // digest matches.
    const std::string zip_bytes = FakeBundle::read(zip);
    server.put("bundle.zip", zip_bytes);
    server.put(
        "bundle.json",
        fmt::format(
            R"({{"version": "0.2", "platforms": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}})",
            platform_key(), server.url("bundle.zip"), test::sha256_hex(zip_bytes)));
    // This later setting is the one the run reads: a 0.2 feed whose archive holds one app for the
    // stub tools.
    ScopedEnv bundle_feed("PEL_UPDATE_FEED_URL", server.url("bundle.json"));
    const auto got = run_headless(options, out.f);
    ASSERT_TRUE(got) << got.error();
    // With the fake bundle's own tools the run goes on past installing and ends with the relaunch
    // line.
    EXPECT_TRUE(out.text().ends_with(fmt::format(
        "\rDownloading\u2026 {0}/{0} bytes\nInstalling\u2026\nInstalled 0.2; relaunching.\n",
        zip_bytes.size())))
        << out.text();
    // The swap took place: the fake installed executable now holds the archive's "new".
    EXPECT_EQ(FakeBundle::read(*bundle.tools.executable), "new");
    EXPECT_TRUE(fs::is_empty(bundle.tmp.path()));
}

} // namespace
} // namespace pel::updater
