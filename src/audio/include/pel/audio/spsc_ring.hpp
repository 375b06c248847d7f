#pragma once
// Bounded lock-free ring for exactly one producer thread and one consumer thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace pel {

/// Holds up to `Capacity` values. Slots are allocated once, at construction; `push` and `pop`
/// never allocate, never block and move values in and out of the slots.
///
/// Indices count up forever (wrapping at 2^64 is harmless with unsigned arithmetic); each side
/// caches the other side's index and reloads it only when the cache says full or empty.
template <class T, std::size_t Capacity>
class SpscRing {
    static_assert(Capacity > 0, "a ring needs at least one slot");

public:
    SpscRing() : slots_(std::make_unique<T[]>(Capacity)) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    static constexpr std::size_t capacity() { return Capacity; }

    /// Producer side. Moves `value` into the ring and returns true, or returns false when the
    /// ring is full and leaves `value` untouched (the caller still owns it).
    bool push(T&& value) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        if (w - producer_.cached_read == Capacity) {
            producer_.cached_read = read_.load(std::memory_order_acquire);
            if (w - producer_.cached_read == Capacity) return false;
        }
        slots_[w % Capacity] = std::move(value);
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    /// Producer side. Whether `push` would succeed now; only `push` itself can fill the ring
    /// again, so the answer holds until then.
    bool has_room() {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        if (w - producer_.cached_read < Capacity) return true;
        producer_.cached_read = read_.load(std::memory_order_acquire);
        return w - producer_.cached_read < Capacity;
    }

    /// Consumer side. Moves the oldest value into `out` and returns true, or returns false when
    /// the ring is empty. The slot keeps a moved-from value until the producer overwrites it.
    bool pop(T& out) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == consumer_.cached_write) {
            consumer_.cached_write = write_.load(std::memory_order_acquire);
            if (r == consumer_.cached_write) return false;
        }
        out = std::move(slots_[r % Capacity]);
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    static constexpr std::size_t line = 64;

    std::unique_ptr<T[]> slots_;
    alignas(line) std::atomic<std::size_t> write_{0}; // written by the producer
    alignas(line) std::atomic<std::size_t> read_{0};  // written by the consumer
    alignas(line) struct {
        std::size_t cached_read = 0;
    } producer_; // producer-only
    alignas(line) struct {
        std::size_t cached_write = 0;
    } consumer_; // consumer-only
};

} // namespace pel
