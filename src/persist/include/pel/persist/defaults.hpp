#pragma once
// A persistent key-value store kept in one JSON file: the whole file is held in memory,
// reads are answered from memory and every change rewrites the file.
//
// Files are written as one compact object with members in ascending byte order of their
// keys. A file is replaced by writing a temporary file beside it, flushing it to disk and
// renaming it over the old one, so a crash or a full disk never leaves a torn file.
//
// Several processes may hold the same file. Each write takes an advisory lock on
// "<name>.lock" beside the file, takes in what others wrote since this store last read or
// wrote it, lays this store's own changes over that and writes the result.
//
// Unreadable files load empty. A non-empty file that cannot be read or is not one JSON
// object is renamed to "<name>.unreadable-<UTC time>" before anything is written over it.
// A failed write leaves the file alone; the store keeps answering from memory and tells
// why through `write_error`.
//
// By itself a store writes on the calling thread before each change returns. Given a
// `persist::Writer`, a change only takes a snapshot of the content (values are shared, not
// copied) and the writer thread writes it; snapshots waiting for the writer are coalesced,
// the newest winning. `wait_written` makes the content so far reach the disk.
// JSON-level access lives in <pel/persist/defaults_json.hpp>.
// All operations: [ui thread] (a store belongs to the thread that created it).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

namespace persist {

/// What tells one version of a store file from another without reading it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    bool operator==(const FileIdentity&) const = default;
};

class Writer;
struct Access;

} // namespace persist

class Defaults {
  public:
    /// Opens `file_name` in the per-user store folder (created if missing; failures
    /// ignored). Never fails: a missing or unreadable file gives an empty store.
    static Defaults prod_named(std::string_view file_name);

    /// Opens the store on an explicit file, loading it as `prod_named` does.
    static Defaults open(std::filesystem::path path);

    /// The per-user store folder: `$XDG_CONFIG_HOME/pellorin` (when that is absolute), else
    /// `~/.config/pellorin`; "." when no home folder can be found.
    static std::filesystem::path folder();

    /// The folder rule with its inputs given: an empty home means none was found.
    static std::filesystem::path folder_for(std::string_view xdg_config_home,
                                            std::string_view home);

    Defaults(Defaults&&) noexcept;
    Defaults& operator=(Defaults&&) noexcept;
    Defaults(const Defaults&) = delete; // two stores never share a file
    Defaults& operator=(const Defaults&) = delete;
    ~Defaults();

    const std::filesystem::path& path() const;

    /// From now on the writer thread writes this store's changes.
    void write_on(std::shared_ptr<persist::Writer> writer);

    bool contains(std::string_view key) const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    /// Keys starting with `prefix`, in ascending order.
    std::vector<std::string> keys_with_prefix(std::string_view prefix) const;

    /// Present when the entry is a JSON string.
    std::optional<std::string> string(std::string_view key) const;
    /// Present when the entry is an array of strings only (an empty array gives an empty list).
    std::optional<std::vector<std::string>> string_array(std::string_view key) const;
    /// Present when the entry is an array of integers 0..255 only.
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
    /// Length of the byte string under `key`, or nothing when it is not one (no copy).
    std::optional<std::size_t> data_size(std::string_view key) const;

    /// Inserts or replaces the entry with a JSON string, then writes the file.
    void set_string(std::string key, std::string_view value);
    /// Inserts or replaces the entry with a JSON array of strings, then writes the file.
    void set_string_array(std::string key, const std::vector<std::string>& value);
    /// Stores bytes as an array of integers, then writes the file.
    void set_data(std::string key, std::span<const std::uint8_t> bytes);
    void set_data(std::string key, std::string_view bytes);
    /// Deletes the entry and writes the file; an absent key leaves the file alone.
    void remove(std::string_view key);
    /// Deletes every listed entry and writes the file once; nothing present, nothing written.
    /// One write, not one per key: a large cache would otherwise rewrite tens of megabytes
    /// once for every entry.
    template <class Keys> void remove_all(const Keys& keys) {
        std::vector<std::string_view> list;
        for (const auto& k : keys)
            list.emplace_back(k);
        remove_keys(list);
    }

    /// Under the lock: takes in the file when another process changed it (this store's own
    /// unwritten changes stay on top), sets an unreadable file aside, then writes the whole
    /// content, replacing the file atomically. On failure the old file stays as it was, the
    /// changes stay pending for the next write and `write_error` says why. With a writer,
    /// this hands a snapshot to it and returns at once.
    void flush();

    /// Returns once everything changed so far is written or has failed to be. Runs a write
    /// still waiting for the writer thread on the calling thread; waits for one under way.
    /// Without `durable` a write it runs itself reaches the kernel only (the file is whole
    /// and newest for any process after this one dies) and the writer thread flushes it to
    /// disk afterwards, so the caller does not wait for the disk.
    void wait_written(bool durable = true);

    /// True while a write of this store waits for or runs on the writer thread.
    bool writing() const;

    /// Takes in what another process wrote since this store last read or wrote the file;
    /// keys this store changed and has not written yet keep their values. Costs one `stat`
    /// when nothing changed; does nothing while a write of this store is under way (that
    /// write takes the file in anyway).
    void refresh();

    /// The system's reason for the last failed write ("No space left on device"), or
    /// nothing once a write has succeeded.
    std::optional<std::string> write_error() const;

    /// The exact bytes `flush` writes.
    std::string serialize() const;

  private:
    struct State;
    friend struct persist::Access;

    explicit Defaults(std::unique_ptr<State> state);
    void remove_keys(std::span<const std::string_view> keys);
    void take_outcome();

    std::unique_ptr<State> s_;
};

} // namespace pel
