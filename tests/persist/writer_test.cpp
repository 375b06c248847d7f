// Stores written by the writer thread: the owner never waits for the disk, waiting
// snapshots are coalesced with the newest winning, and merging with another process's
// writes works as it does on the owner's thread.
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

// None of the stores' headers may bring the JSON library into the code that includes them.
#include <pel/persist/defaults.hpp>
#include <pel/persist/recent_files.hpp>
#include <pel/persist/settings_store.hpp>
#include <pel/persist/stem_store.hpp>
#include <pel/persist/waveform_cache.hpp>
#include <pel/persist/writer.hpp>
#ifdef NLOHMANN_JSON_VERSION_MAJOR
#error "a store header includes nlohmann/json.hpp"
#endif

#include <pel/persist/defaults_json.hpp>

#include "strict.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pel::Defaults;
using pel::persist::set_json;
using pel::test::read_file;
using pel::test::TempDir;

namespace {

// Holds the store's advisory lock as another process would, so the writer has to wait.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& store) : lock_file_(fs::path(store) += ".lock") {
        fd_ = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~HeldLock() { release(); }
    bool held() const { return fd_ >= 0; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Whether someone is blocked waiting for the lock, as /proc/locks shows it.
    bool waited_for() const {
        struct stat st {};
        if (::stat(lock_file_.c_str(), &st) != 0) return false;
        std::ifstream locks("/proc/locks");
        const std::string inode = fmt::format(":{}", st.st_ino);
        for (std::string line; std::getline(locks, line);) {
            if (line.find("->") == std::string::npos) continue;
            std::istringstream words(line);
            for (std::string w; words >> w;)
                if (w.size() > inode.size() && w.ends_with(inode)) return true;
        }
        return false;
    }

  private:
    fs::path lock_file_;
    int fd_ = -1;
};

void settle(const Defaults& store) {
    while (store.writing())
        std::this_thread::sleep_for(1ms);
}

TEST(WriterThread, ChangesReturnWhileTheFileIsLockedAndOnlyTheNewestIsWritten) {
    TempDir dir;
    const auto path = dir / "store.json";
    std::atomic<int> writes{0};
    {
        auto writer = std::make_shared<pel::persist::Writer>();
        writer->on_written([&] { ++writes; });
        auto store = Defaults::open(path);
        store.write_on(writer);

        HeldLock lock(path);
        ASSERT_TRUE(lock.held());
        for (int i = 1; i <= 100; ++i)
            set_json(store, "k", i); // would wait for the lock if written on this thread
        store.set_string("s", "last");
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(store.writing());
        EXPECT_EQ(*pel::persist::find(store, "k"), 100); // memory answers at once

        lock.release();
        settle(store); // the writer thread finishes by itself
        EXPECT_EQ(read_file(path), R"({"k":100,"s":"last"})");
        EXPECT_EQ(store.write_error(), std::nullopt);
    } // the store and then the writer go; its thread has ended
    EXPECT_GE(writes.load(), 1);
    EXPECT_LE(writes.load(), 2) << "one write may have been under way; the rest coalesce";
}

TEST(WriterThread, AWriteWaitingBehindOneThatTookInAnotherCopyKeepsItsKeys) {
    TempDir dir;
    const auto path = dir / "store.json";
    auto other = Defaults::open(path);
    auto store = Defaults::open(path);
    store.write_on(std::make_shared<pel::persist::Writer>());
    set_json(other, "from other", 1); // the store has not seen this

    HeldLock lock(path);
    ASSERT_TRUE(lock.held());
    set_json(store, "x", 1);
    // The writer holds the first snapshot and waits for the lock; the second one waits.
    while (!lock.waited_for()) {
        if (!fs::exists("/proc/locks")) PEL_SKIP_OR_FAIL("no /proc/locks to see the writer wait");
        std::this_thread::sleep_for(1ms);
    }
    set_json(store, "y", 2);
    store.remove("x");
    lock.release();
    store.wait_written();

    EXPECT_EQ(read_file(path), R"({"from other":1,"y":2})");
    ASSERT_TRUE(store.contains("from other"));
    EXPECT_FALSE(store.contains("x"));

    // Our keys stay ours: the other copy's next write keeps them.
    set_json(other, "again", 3);
    EXPECT_EQ(read_file(path), R"({"again":3,"from other":1,"y":2})");
}

TEST(WriterThread, WaitWrittenRunsAWaitingWriteAndReportsItsFailure) {
    TempDir dir;
    fs::create_directory(dir / "store.json"); // nothing can be renamed over a folder
    auto store = Defaults::open(dir / "store.json");
    store.write_on(std::make_shared<pel::persist::Writer>());
    store.set_string("a", "b");
    store.wait_written();
    EXPECT_FALSE(store.writing());
    EXPECT_EQ(store.write_error(), "Is a directory");

    fs::remove(dir / "store.json");
    store.set_string("c", "d");
    store.wait_written();
    EXPECT_EQ(store.write_error(), std::nullopt);
    EXPECT_EQ(read_file(dir / "store.json"), R"({"a":"b","c":"d"})") << "the failed change too";
}

TEST(WriterThread, WaitingWithoutTheDiskLeavesTheFileWholeAndTheFlushToTheWriter) {
    TempDir dir;
    const auto path = dir / "store.json";
    auto store = Defaults::open(path);
    store.write_on(std::make_shared<pel::persist::Writer>());
    HeldLock lock(path);
    store.set_string("a", "1");
    lock.release();
    store.wait_written(false);
    EXPECT_EQ(read_file(path), R"({"a":"1"})"); // whole for any other process already
    settle(store);                               // and the writer thread flushes it to disk
    store.set_string("a", "2");
    store.wait_written();
    EXPECT_FALSE(store.writing());
    EXPECT_EQ(read_file(path), R"({"a":"2"})");
}

TEST(WriterThread, EndingTheWriterWritesWhatStillWaits) {
    TempDir dir;
    const auto path = dir / "store.json";
    {
        auto store = Defaults::open(path);
        store.write_on(std::make_shared<pel::persist::Writer>());
        HeldLock lock(path);
        store.set_data("bytes", std::string_view("{}"));
        lock.release();
    } // no wait: the writer's end drains it
    EXPECT_EQ(read_file(path), R"({"bytes":[123,125]})");
}

} // namespace
