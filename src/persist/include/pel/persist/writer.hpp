#pragma once
// One thread that writes store files for the stores handed to it (`Defaults::write_on`), so
// that rewriting a large file never holds up the interface thread. Each store has at most
// one snapshot waiting: a newer one replaces it. The thread drains every waiting write
// before it ends.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pel::persist {

struct StoreFile;

class Writer {
  public:
    Writer();
    /// Writes whatever still waits, then ends the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Queues the store's waiting snapshot. [owning thread]
    void submit(std::shared_ptr<StoreFile> file);
    /// Runs on the writer thread after each write it made, failed or not, so that the
    /// owning thread can look at the outcome without polling.
    void on_written(std::function<void()> done);

  private:
    void run();

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<StoreFile>> queue_;
    std::function<void()> done_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pel::persist
