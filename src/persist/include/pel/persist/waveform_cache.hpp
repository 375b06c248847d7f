#pragma once
// Cached waveform peaks per audio file in "waveform_cache.json", valid while the file keeps
// its size and modification time, kept within an age and a total size limit.
// All operations: [ui thread].

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pel/core/cache_policy.hpp>
#include <pel/persist/defaults.hpp>

namespace pel {

/// The record stored under a cache key, as the bytes of its compact JSON text.
struct WaveformCacheEntry {
    std::vector<std::uint8_t> samples_data; ///< peaks as little-endian 32-bit floats
    std::int64_t file_size = 0;             ///< bytes of the audio file
    double mod_date = 0.0;                  ///< seconds since 1970
    double last_accessed = 0.0;             ///< seconds since 1970

    bool operator==(const WaveformCacheEntry&) const = default;

    /// `{"samplesData":[...],"fileSize":N,"modDate":X,"lastAccessed":Y}`
    std::string to_json() const;
    /// All four keys required with their kinds (other keys ignored; a key given twice
    /// makes the text unreadable).
    static std::optional<WaveformCacheEntry> from_json(std::string_view json);

    static std::vector<std::uint8_t> encode_peaks(const std::vector<float>& peaks);
    /// Whole groups of four bytes only; a trailing partial group is ignored.
    static std::vector<float> decode_peaks(const std::vector<std::uint8_t>& bytes);
};

/// Size and modification time of a file.
struct FileMetadata {
    std::uint64_t size = 0;
    double modified = 0.0; ///< seconds since 1970; 0 for earlier times
};

class WaveformCache {
  public:
    static constexpr double default_max_age_seconds = 15'552'000.0;       // 180 days
    static constexpr std::uint64_t default_max_total_bytes = 104'857'600; // 100 MiB

    /// Seconds since 1970, the wall clock unless a test supplies its own.
    using Clock = std::function<double()>;
    static double system_now();

    /// Reads the limits from the store; reads the entries' access times for eviction on a
    /// thread of its own.
    explicit WaveformCache(Defaults defaults, Clock clock = system_now);
    WaveformCache(WaveformCache&&) noexcept;
    WaveformCache& operator=(WaveformCache&&) noexcept;
    ~WaveformCache();

    static std::string key(const std::filesystem::path& path);

    /// The cached peaks when the entry is readable and the file still has the recorded
    /// size and a modification time within 1 s of the recorded one; refreshes the entry's
    /// "lastAccessed" (writing the file). A stale entry is removed.
    std::optional<std::vector<float>> get(const std::filesystem::path& path);
    /// Stores peaks for an existing file, then evicts by age and size. A file whose
    /// metadata cannot be read is not cached.
    void set(const std::vector<float>& peaks, const std::filesystem::path& path);
    /// Writes one entry under the path's key at once.
    void save_entry(const WaveformCacheEntry& entry, const std::filesystem::path& path);

    /// Keys under the cache prefix, readable or not.
    std::size_t entry_count() const;
    /// Sum of the stored byte-array lengths under the cache prefix (other values add 0).
    std::uint64_t total_bytes() const;

    std::optional<double> max_age_seconds() const { return max_age_seconds_; }
    std::optional<std::uint64_t> max_total_bytes() const { return max_total_bytes_; }
    /// Each sets one limit and writes all four limit keys (four writes).
    void set_max_age_seconds(std::optional<double> seconds);
    void set_max_total_bytes(std::optional<std::uint64_t> bytes);

    /// Removes every cache entry (one write per entry); the limit keys stay.
    void clear_all();

    /// Size and modification time through symbolic links; nothing when unreadable.
    static std::optional<FileMetadata> file_metadata(const std::filesystem::path& path);

    const Defaults& defaults() const { return defaults_; }
    /// The store itself, for tools and benchmarks that manage entries directly.
    Defaults& defaults() { return defaults_; }

  private:
    struct Seen;

    void write_limits();
    /// Every readable entry with its access time and size, as eviction needs them.
    std::vector<EvictionCandidate> candidates();
    void seen_written(const std::string& key, const WaveformCacheEntry& entry);

    Defaults defaults_;
    Clock clock_;
    std::optional<double> max_age_seconds_;
    std::optional<std::uint64_t> max_total_bytes_;
    /// What eviction knows of each entry: parsing all of them anew would cost a third of a
    /// second at a thousand entries.
    std::unique_ptr<Seen> seen_;
};

} // namespace pel
