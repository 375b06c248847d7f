#pragma once
// A long file's decoded samples around the play position, in a fixed pool of pages that a
// worker fills and the audio thread reads without a lock. A page the audio thread finds
// missing (or being refilled) is reported as not there, never waited for.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pel {

class SampleWindow {
  public:
    /// What the audio thread is playing, for the worker to keep the right pages: frames at
    /// the source rate.
    struct Demand {
        double position = 0.0;     ///< next source frame to be read
        double start = 0.0;        ///< active window (region or hold), clamped
        double end = 0.0;
        double speed = 100.0;      ///< percent
        bool playing = false;
        bool waiting = false;      ///< the last render found its frames missing
        std::uint64_t serial = 0;  ///< counts publishes
    };

    /// `pool_pages` pages of `page_frames` frames per channel, all allocated here, for a file
    /// of `total_frames` frames (the page table has room for `max_frames`, at least that).
    /// [any thread but the audio thread]
    SampleWindow(std::size_t channels, std::uint32_t sample_rate, std::size_t total_frames,
                 std::size_t page_frames, std::size_t pool_pages, std::size_t max_frames = 0);
    SampleWindow(const SampleWindow&) = delete;
    SampleWindow& operator=(const SampleWindow&) = delete;

    std::size_t channels() const { return channels_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::size_t page_frames() const { return page_frames_; }
    std::size_t pool_pages() const { return pool_pages_; }
    /// Pages the table can name: frames beyond them are never resident.
    std::size_t table_pages() const { return table_.size(); }
    /// The file's length as known now: declared until the decode has seen the end. [any thread]
    std::size_t total_frames() const { return total_.load(std::memory_order_acquire); }
    void set_total_frames(std::size_t frames);

    // --- audio thread ---------------------------------------------------------------------
    /// Copies frames [first, first + frames) of every channel into `out` (one pointer per
    /// channel, `channels()` of them). False when any of them is not resident or was being
    /// replaced while copied; `out` then holds garbage. Takes no lock and never waits.
    bool read(std::size_t first, std::size_t frames, float* const* out) const;
    void publish_demand(const Demand& d);

    // --- the worker that fills it (one at a time) -----------------------------------------
    Demand demand() const;
    bool resident(std::size_t page) const;
    /// Puts page `page` (its frames in `planar`, `frames` of them, the rest of the page
    /// zeroed) into a free slot. False when the pool is full or the page is out of range.
    bool fill(std::size_t page, std::span<const float* const> planar, std::size_t frames);
    /// Frees the slot holding `page`; nothing when it is not resident.
    void evict(std::size_t page);
    /// The page each slot holds, for choosing what to evict.
    const std::vector<std::optional<std::size_t>>& held() const { return held_; }
    bool full() const { return free_slots_ == 0; }

  private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{0}; ///< odd while the worker writes the slot
        std::atomic<std::int64_t> page{-1};
    };

    std::size_t channels_;
    std::uint32_t sample_rate_;
    std::size_t page_frames_;
    std::size_t pool_pages_;
    std::atomic<std::size_t> total_;
    std::unique_ptr<float[]> samples_; ///< slot s, channel c: at (s * channels + c) * page_frames
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::atomic<std::int32_t>> table_; ///< page -> slot, -1 when not resident

    // Worker side only.
    std::vector<std::optional<std::size_t>> held_;
    std::size_t free_slots_;

    // Demand, written by the audio thread; fields may be read torn across a publish, which
    // only costs the worker one round of slightly wrong pages.
    std::atomic<std::uint64_t> d_position_{0};
    std::atomic<std::uint64_t> d_start_{0};
    std::atomic<std::uint64_t> d_end_{0};
    std::atomic<std::uint64_t> d_speed_{std::bit_cast<std::uint64_t>(100.0)};
    std::atomic<std::uint32_t> d_flags_{0};
    std::atomic<std::uint64_t> d_serial_{0};
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

} // namespace pel
