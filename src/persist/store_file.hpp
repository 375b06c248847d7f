#pragma once
// What a store shares with the writer thread: the file, the snapshot waiting to be written
// and what the last writes found out. Everything but `path` is guarded by `m`.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <pel/persist/defaults.hpp>

namespace pel::persist {

using Value = std::shared_ptr<const nlohmann::json>;
using Content = std::map<std::string, Value, std::less<>>;
using Keys = std::set<std::string, std::less<>>;

/// One write: every key changed but not yet written, with its value at `generation` (null:
/// removed). These win over the file; everything else comes from the file.
struct Job {
    Content changes;
    std::uint64_t generation = 0;
};

/// What finished writes tell the owning thread, kept until it takes them.
struct Outcome {
    std::uint64_t written = 0; ///< newest generation now on disk
    /// The file as the newest write found it, with that write's changes laid over: present
    /// when another process had changed the file.
    std::optional<Content> taken_in;
    std::uint64_t taken_in_generation = 0;
};

struct StoreFile {
    explicit StoreFile(std::filesystem::path p) : path(std::move(p)) {}

    const std::filesystem::path path;
    std::mutex m;
    std::condition_variable idle; ///< a write finished
    std::optional<Job> pending;
    bool running = false;
    /// The file's content as last read or written. Jobs are laid over this rather than over
    /// the owner's memory, which may not yet hold what an earlier write took in.
    Content last;
    /// The file as last read or written; nothing when there was none.
    std::optional<FileIdentity> identity;
    /// The file as last seen could not be read; it is set aside before the next write.
    bool unreadable = false;
    std::optional<std::string> write_error;
    /// The last write reached the kernel but not yet the disk.
    bool unsynced = false;
    Outcome outcome;
};

/// Runs the waiting write on the calling thread unless another thread already runs one, or
/// else flushes an earlier write's file to disk. Without `durable` the write is not flushed
/// to disk and the file is left `unsynced`. Returns whether it did anything.
bool run_pending(StoreFile& file, bool durable = true);
/// Returns when nothing of the file waits or runs; runs a waiting write itself. With
/// `durable` an unsynced file is flushed to disk too.
void finish(StoreFile& file, bool durable = true);

} // namespace pel::persist
