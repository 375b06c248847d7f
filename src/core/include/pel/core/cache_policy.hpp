#pragma once
// Which waveform cache entries to drop: a pure function so the rule is testable without files.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace pel {

/// One cache entry as the eviction rule sees it.
struct EvictionCandidate {
    std::string key;
    double last_accessed = 0.0; ///< seconds since 1970
    std::uint64_t size = 0;     ///< bytes of the entry's stored text
};

namespace cache_policy {

/// Keys to remove: every candidate last accessed strictly before `now - max_age_seconds`,
/// then, while the rest together exceed `max_total_bytes`, the oldest of the rest (a stable
/// order, so equal times go in the given order). An absent limit does not apply.
std::set<std::string> evicted_keys(std::span<const EvictionCandidate> candidates,
                                   std::optional<double> max_age_seconds,
                                   std::optional<std::uint64_t> max_total_bytes, double now);

} // namespace cache_policy
} // namespace pel
