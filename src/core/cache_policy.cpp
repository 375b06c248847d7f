#include <pel/core/cache_policy.hpp>

#include <algorithm>
#include <vector>

namespace pel::cache_policy {

std::set<std::string> evicted_keys(std::span<const EvictionCandidate> candidates,
                                   std::optional<double> max_age_seconds,
                                   std::optional<std::uint64_t> max_total_bytes, double now) {
    std::set<std::string> evicted;
    std::vector<const EvictionCandidate*> rest;
    rest.reserve(candidates.size());
    for (const auto& c : candidates) {
        if (max_age_seconds && c.last_accessed < now - *max_age_seconds)
            evicted.insert(c.key);
        else
            rest.push_back(&c);
    }
    if (!max_total_bytes || rest.empty()) return evicted;

    // 128 bits: a 64-bit sum of large sizes could wrap and hide an oversized cache.
    unsigned __int128 total = 0;
    for (const auto* c : rest)
        total += c->size;
    if (total <= *max_total_bytes) return evicted;

    // NaN compares false both ways, so it stays where the stable sort leaves it.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const EvictionCandidate* a, const EvictionCandidate* b) {
                         return a->last_accessed < b->last_accessed;
                     });
    for (const auto* c : rest) {
        if (total <= *max_total_bytes) break;
        evicted.insert(c->key);
        total -= c->size;
    }
    return evicted;
}

} // namespace pel::cache_policy
