// The app's two save moments, opening another file and exiting: whatever was saved there is
// on disk when the moment ends. A child process makes the saves while the writer thread is
// busy with a large waveform cache, tells the parent, and is killed at once with SIGKILL;
// the files it leaves must be complete and hold the newest content.
#include <cerrno>
#include <csignal>
#include <functional>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <pel/persist/defaults_json.hpp>

#include "app_frame.hpp"

namespace pel::ui::test {
namespace {

// About 5 MB on disk: rewriting it keeps the writer thread busy well past the moment.
constexpr int cached_files = 60;

void fill_cache(const fs::path& store_file) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    persist::Entries entries;
    const double now = WaveformCache::system_now();
    for (int i = 0; i < cached_files; ++i) {
        WaveformCacheEntry e;
        e.samples_data.resize(8000);
        for (auto& b : e.samples_data)
            b = static_cast<std::uint8_t>(byte(rng));
        e.file_size = 1000;
        e.mod_date = now;
        e.last_accessed = now;
        const std::string text = e.to_json();
        entries[WaveformCache::key(fmt::format("/music/album/{:03} track.flac", i))] =
            nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    auto store = Defaults::open(store_file);
    persist::set_many(store, std::move(entries));
}

struct Killed {
    std::string failure; // empty when the child reached its moment and was killed there
};

// Runs `moment` in a child on stores in `store` and kills the child as soon as it says it
// is through. Everything with threads is made in the child, after the fork.
Killed kill_after(const fs::path& store, const std::function<void(AppRig&)>& moment) {
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0) return {"fork failed"};
    if (pid == 0) {
        ::close(fds[0]);
        {
            AppRig rig;
            rig.app.persistence = Persistence::open_in(store);
            moment(rig);
            const char said = '!';
            if (::write(fds[1], &said, 1) != 1) ::_exit(2);
            for (;;)
                ::pause(); // the parent kills us here, before anything else runs
        }
    }
    ::close(fds[1]);
    char said = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &said, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) ::kill(pid, SIGKILL);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != 1) return {fmt::format("the child ended before its moment (status {})", status)};
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return {fmt::format("the child was not killed (status {})", status)};
    return {};
}

// The file as a store reads it, but only when it is one complete JSON object.
std::optional<persist::Entries> complete(const fs::path& file) {
    const auto doc = nlohmann::json::parse(pel::test::read_file(file), nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    return persist::parse(pel::test::read_file(file));
}

TEST(SaveMoments, OpeningAnotherFileLeavesTheSettingsOnDisk) {
    Media m;
    pel::test::TempDir dir;
    fill_cache(dir / "waveform_cache.json");
    const auto killed = kill_after(dir.path(), [&](AppRig& rig) {
        rig.open(m.a, false); // its new cache entry sets the writer to work on the cache
        rig.transport().set_speed(123.0);
        open_path(rig.state(), rig.app.audio, rig.app.persistence, m.b, false);
    });
    ASSERT_EQ(killed.failure, "");

    const auto settings = complete(dir / "settings.json");
    ASSERT_TRUE(settings) << "settings.json is missing or torn";
    const auto saved = SettingsStore(Defaults::open(dir / "settings.json")).load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 123.0);
}

TEST(SaveMoments, ExitLeavesEveryStoreOnDisk) {
    Media m;
    pel::test::TempDir dir;
    fill_cache(dir / "waveform_cache.json");
    const auto killed = kill_after(dir.path(), [&](AppRig& rig) {
        rig.open(m.a, false);
        rig.transport().set_speed(77.0);
        rig.app.on_exit();
    });
    ASSERT_EQ(killed.failure, "");

    for (const char* name : {"settings.json", "recent_files.json", "waveform_cache.json"})
        ASSERT_TRUE(complete(dir / name)) << name << " is missing or torn";
    const auto saved = SettingsStore(Defaults::open(dir / "settings.json")).load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 77.0);
    EXPECT_EQ(RecentFilesStore(Defaults::open(dir / "recent_files.json")).all(),
              std::vector<fs::path>{m.a});
    WaveformCache cache(Defaults::open(dir / "waveform_cache.json"));
    EXPECT_EQ(cache.entry_count(), cached_files + 1u);
    EXPECT_TRUE(cache.get(m.a)) << "the new file's peaks";
}

} // namespace
} // namespace pel::ui::test
