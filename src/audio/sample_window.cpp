/*
 * A lock-free page cache for decoded audio. One thread fills a fixed pool of slots, and another
 * copies frames out without blocking. table_ maps each page of the file to a slot index, or to -1
 * if it has none. Each slot carries a sequence counter and the page it holds, which read checks
 * before and after copying; on any doubt it returns false instead of waiting. fill and evict
 * update held_ and free_slots_ without atomics, so they must stay on one thread. The demand fields
 * are a separate channel: publish_demand stores the playback state, and demand reads it back with
 * a serial.
 */
#include <pel/audio/sample_window.hpp>

#include <algorithm>

namespace pel {

// Channels, page length and pool size are each raised to at least 1. samples_ is one zeroed block
// laid out by slot, then by channel, with page_frames_ floats each. The table covers the larger of
// total_frames and max_frames, rounded up to whole pages: 10000 frames in 4096-frame pages gives 3
// entries.
SampleWindow::SampleWindow(std::size_t channels, std::uint32_t sample_rate,
                           std::size_t total_frames, std::size_t page_frames,
                           std::size_t pool_pages, std::size_t max_frames)
    : channels_(std::max<std::size_t>(channels, 1)), sample_rate_(sample_rate),
      page_frames_(std::max<std::size_t>(page_frames, 1)),
      pool_pages_(std::max<std::size_t>(pool_pages, 1)), total_(total_frames),
      samples_(new float[pool_pages_ * channels_ * page_frames_]()),
      slots_(new Slot[pool_pages_]),
      table_((std::max(total_frames, max_frames) + page_frames_ - 1) / page_frames_),
      held_(pool_pages_), free_slots_(pool_pages_) {
    for (auto& entry : table_) entry.store(-1, std::memory_order_relaxed);
}

// With 3 entries of 4096 frames, a total of 20000 is stored as 12288.
void SampleWindow::set_total_frames(std::size_t frames) {
    // Frames the table cannot name would never arrive: the file ends there for playback.
    total_.store(std::min(frames, table_.size() * page_frames_), std::memory_order_release);
}

// A seqlock per slot: the worker makes the sequence odd, writes, makes it even again. Any
// change seen across the copy means the copy may be torn and is thrown away.
bool SampleWindow::read(std::size_t first, std::size_t frames, float* const* out) const {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t at = first + done;
        const std::size_t page = at / page_frames_;
        if (page >= table_.size()) return false;
        const std::int32_t slot = table_[page].load(std::memory_order_acquire);
        if (slot < 0) return false;
        const Slot& s = slots_[static_cast<std::size_t>(slot)];
        const std::uint64_t before = s.sequence.load(std::memory_order_acquire);
        // An odd sequence means a write is under way. A different page means the slot was reused
        // after the table was read.
        if ((before & 1u) != 0 ||
            s.page.load(std::memory_order_relaxed) != static_cast<std::int64_t>(page))
            return false;
        // For example, first 5000, frames 4000 and pages of 4096 copy 3192 frames from page 1 at
        // offset 904, then 808 from page 2.
        const std::size_t offset = at - page * page_frames_;
        const std::size_t n = std::min(frames - done, page_frames_ - offset);
        for (std::size_t c = 0; c < channels_; ++c) {
            float* src = samples_.get() +
                         (static_cast<std::size_t>(slot) * channels_ + c) * page_frames_ + offset;
            float* dst = out[c] + done;
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = std::atomic_ref<float>(src[i]).load(std::memory_order_relaxed);
        }
        // The fence keeps the sample loads ahead of the second check. On false, out may already
        // hold frames from earlier pages.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.sequence.load(std::memory_order_relaxed) != before) return false;
        done += n;
    }
    return true;
}

void SampleWindow::publish_demand(const Demand& d) {
    d_position_.store(std::bit_cast<std::uint64_t>(d.position), std::memory_order_relaxed);
    d_start_.store(std::bit_cast<std::uint64_t>(d.start), std::memory_order_relaxed);
    d_end_.store(std::bit_cast<std::uint64_t>(d.end), std::memory_order_relaxed);
    d_speed_.store(std::bit_cast<std::uint64_t>(d.speed), std::memory_order_relaxed);
    d_flags_.store((d.playing ? 1u : 0u) | (d.waiting ? 2u : 0u), std::memory_order_relaxed);
    // The serial is bumped last with release, so an acquire load that sees the bump also sees the
    // fields stored above.
    d_serial_.fetch_add(1, std::memory_order_release);
}

SampleWindow::Demand SampleWindow::demand() const {
    Demand d;
    d.serial = d_serial_.load(std::memory_order_acquire);
    d.position = std::bit_cast<double>(d_position_.load(std::memory_order_relaxed));
    d.start = std::bit_cast<double>(d_start_.load(std::memory_order_relaxed));
    d.end = std::bit_cast<double>(d_end_.load(std::memory_order_relaxed));
    d.speed = std::bit_cast<double>(d_speed_.load(std::memory_order_relaxed));
    const std::uint32_t flags = d_flags_.load(std::memory_order_relaxed);
    d.playing = (flags & 1u) != 0;
    d.waiting = (flags & 2u) != 0;
    return d;
}

bool SampleWindow::resident(std::size_t page) const {
    return page < table_.size() && table_[page].load(std::memory_order_relaxed) >= 0;
}

bool SampleWindow::fill(std::size_t page, std::span<const float* const> planar,
                        std::size_t frames) {
    // This test comes before the eviction, so with no free slot even a resident page is refused.
    if (page >= table_.size() || free_slots_ == 0) return false;
    if (resident(page)) evict(page);
    std::size_t slot = 0;
    while (held_[slot]) ++slot;
    Slot& s = slots_[slot];
    const std::uint64_t seq = s.sequence.load(std::memory_order_relaxed);
    // The sequence turns odd before any sample store, and the release fence orders it ahead of
    // them.
    s.sequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const std::size_t n = std::min(frames, page_frames_);
    for (std::size_t c = 0; c < channels_; ++c) {
        float* dst = samples_.get() + (slot * channels_ + c) * page_frames_;
        const float* src = c < planar.size() ? planar[c] : nullptr;
        // The whole page is written, with zeros past `frames` and for channels missing from
        // planar, so none of the slot's old page survives.
        for (std::size_t i = 0; i < page_frames_; ++i)
            std::atomic_ref<float>(dst[i]).store(src && i < n ? src[i] : 0.0f,
                                                 std::memory_order_relaxed);
    }
    s.page.store(static_cast<std::int64_t>(page), std::memory_order_relaxed);
    s.sequence.store(seq + 2, std::memory_order_release);
    // The table entry is published last, so a reader that finds it sees the finished samples and
    // an even sequence.
    table_[page].store(static_cast<std::int32_t>(slot), std::memory_order_release);
    held_[slot] = page;
    --free_slots_;
    return true;
}

void SampleWindow::evict(std::size_t page) {
    if (!resident(page)) return;
    const auto slot = static_cast<std::size_t>(table_[page].load(std::memory_order_relaxed));
    // Clearing the table entry first makes new readers miss the page at once.
    table_[page].store(-1, std::memory_order_release);
    // A reader that got past the table still checks the slot's page before and after its copy.
    Slot& s = slots_[slot];
    const std::uint64_t seq = s.sequence.load(std::memory_order_relaxed);
    s.sequence.store(seq + 1, std::memory_order_relaxed);
    s.page.store(-1, std::memory_order_relaxed);
    s.sequence.store(seq + 2, std::memory_order_release);
    held_[slot].reset();
    ++free_slots_;
}

} // namespace pel
