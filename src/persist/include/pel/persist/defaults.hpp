#pragma once
// A persistent key-value store kept in one JSON file: the whole file is held in memory,
// reads are answered from memory and every change rewrites the file at once.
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
// All operations: [ui thread] (a store belongs to the thread that created it).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

} // namespace persist

class Defaults {
  public:
    /// Store content by key. Byte strings may be held as JSON binary values; they are
    /// written as arrays of integers 0..255 either way.
    using Entries = std::map<std::string, nlohmann::json, std::less<>>;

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

    Defaults(Defaults&&) noexcept = default;
    Defaults& operator=(Defaults&&) noexcept = default;
    Defaults(const Defaults&) = delete; // two stores never share a file
    Defaults& operator=(const Defaults&) = delete;

    const std::filesystem::path& path() const { return path_; }

    /// The value under `key`, or null when absent.
    const nlohmann::json* find(std::string_view key) const;
    /// Present when the entry is a JSON string.
    std::optional<std::string> string(std::string_view key) const;
    /// Present when the entry is an array of strings only (an empty array gives an empty list).
    std::optional<std::vector<std::string>> string_array(std::string_view key) const;
    /// Present when the entry is an array of integers 0..255 only.
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
    /// Length of the byte string under `key`, or nothing when it is not one (no copy).
    std::optional<std::size_t> data_size(std::string_view key) const;

    /// Inserts or replaces the entry, then writes the file.
    void set_json(std::string key, nlohmann::json value);
    /// Stores bytes as an array of integers, then writes the file.
    void set_data(std::string key, std::span<const std::uint8_t> bytes);
    void set_data(std::string key, std::string_view bytes);
    /// Inserts or replaces every given entry, then writes the file once.
    void set_many(Entries entries);
    /// Deletes the entry and writes the file; an absent key leaves the file alone.
    void remove(std::string_view key);
    /// Deletes every listed entry and writes the file once; nothing present, nothing written.
    /// One write, not one per key: a large cache would otherwise rewrite tens of megabytes
    /// once for every entry.
    template <class Keys>
    void remove_all(const Keys& keys) {
        bool removed = false;
        for (const auto& k : keys) {
            if (const auto it = entries_.find(k); it != entries_.end()) {
                changed_.insert(it->first);
                entries_.erase(it);
                removed = true;
            }
        }
        if (removed) flush();
    }

    /// Read access for typed stores that list many entries.
    const Entries& entries() const { return entries_; }
    /// The entries whose keys begin with the bytes of `prefix`, in key order.
    std::ranges::subrange<Entries::const_iterator> with_prefix(std::string_view prefix) const;

    /// Under the lock: takes in the file when another process changed it (this store's own
    /// unwritten changes stay on top), sets an unreadable file aside, then writes the whole
    /// content, replacing the file atomically. On failure the old file stays as it was, the
    /// changes stay pending for the next write and `write_error` says why.
    void flush();

    /// Takes in what another process wrote since this store last read or wrote the file;
    /// keys this store changed and has not written yet keep their values. Costs one `stat`
    /// when nothing changed.
    void refresh();

    /// The system's reason for the last failed write ("No space left on device"), or
    /// nothing once a write has succeeded.
    const std::optional<std::string>& write_error() const { return write_error_; }

    /// The exact bytes `flush` writes.
    std::string serialize() const;

    /// Reads store content from file bytes: empty unless they are one JSON object; of a key
    /// given twice the last value counts.
    static Entries parse(std::string_view bytes);

  private:
    struct FileRead;

    explicit Defaults(std::filesystem::path path) : path_(std::move(path)) {}

    static std::optional<Entries> parse_object(std::string_view bytes);
    static FileRead read_file(const std::filesystem::path& path);
    void take_in(FileRead read);
    bool set_aside(const std::filesystem::path& target);

    std::filesystem::path path_;
    Entries entries_;
    /// Keys set or removed here since the last successful write.
    std::set<std::string, std::less<>> changed_;
    /// The file as last read or written; nothing when there was none.
    std::optional<persist::FileIdentity> identity_;
    /// The file as last seen could not be read; it is set aside before the next write.
    bool unreadable_ = false;
    std::optional<std::string> write_error_;
};

} // namespace pel
