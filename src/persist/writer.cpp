#include <pel/persist/writer.hpp>

#include "store_file.hpp"

namespace pel::persist {

Writer::Writer() : thread_([this] { run(); }) {}

Writer::~Writer() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Writer::submit(std::shared_ptr<StoreFile> file) {
    {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(file));
    }
    wake_.notify_one();
}

void Writer::on_written(std::function<void()> done) {
    std::lock_guard lock(m_);
    done_ = std::move(done);
}

void Writer::run() {
    for (;;) {
        std::shared_ptr<StoreFile> file;
        std::function<void()> done;
        {
            std::unique_lock lock(m_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, and nothing left to write
            file = std::move(queue_.front());
            queue_.pop_front();
            done = done_;
        }
        // A file queued twice, or already written by its owner, finds nothing waiting.
        if (run_pending(*file) && done) done();
    }
}

} // namespace pel::persist
