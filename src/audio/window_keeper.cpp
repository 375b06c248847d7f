#include <pel/audio/window_keeper.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

namespace pel {

namespace {

// Looked at this often while nothing is missing: a jump while playing waits at most this long
// to be noticed; stopped, a Play may wait a little longer.
constexpr auto idle_wait_playing = std::chrono::milliseconds(2);
constexpr auto idle_wait_stopped = std::chrono::milliseconds(10);

std::size_t to_frame(double v, std::size_t total) {
    if (!(v > 0.0)) return 0;
    if (v >= double(total)) return total == 0 ? 0 : total - 1;
    return static_cast<std::size_t>(v);
}

} // namespace

std::vector<std::size_t> WindowKeeper::wanted(const SampleWindow::Demand& d,
                                              std::size_t total_frames, std::size_t page_frames,
                                              double sample_rate, std::size_t pool_pages,
                                              const Settings& settings) {
    std::vector<std::size_t> pages;
    if (total_frames == 0 || page_frames == 0 || pool_pages == 0) return pages;
    std::unordered_set<std::size_t> seen;
    auto add_range = [&](std::size_t from, std::size_t to) { // frames, inclusive
        for (std::size_t p = from / page_frames; p <= to / page_frames; ++p) {
            if (pages.size() >= pool_pages) return;
            if (seen.insert(p).second) pages.push_back(p);
        }
    };
    const double rate = std::max(sample_rate, 1.0);
    const double factor = std::max(d.speed / 100.0, 1.0);
    const double ahead = settings.ahead_seconds * rate * factor;
    const std::size_t pos = to_frame(d.position, total_frames);
    const std::size_t start = to_frame(d.start, total_frames);
    const bool has_window = d.end > d.start;
    const std::size_t end = has_window ? to_frame(d.end, total_frames) : total_frames - 1;

    // What plays next: up to the window end (and a little past it, for the repeat's
    // crossfade), then on from the window start.
    if (has_window && double(pos) < d.end) {
        const double to_end = d.end - double(pos);
        const std::size_t past = to_frame(d.end + rate * 0.05, total_frames);
        add_range(pos, to_frame(std::min(double(pos) + ahead, double(past)), total_frames));
        if (ahead > to_end)
            add_range(start, to_frame(double(start) + (ahead - to_end), total_frames));
    } else {
        add_range(pos, to_frame(double(pos) + ahead, total_frames));
    }
    // The repeat (and a Stop) goes back to the window start.
    add_range(start, to_frame(double(start) + settings.loop_start_seconds * rate, total_frames));
    // Then as much of the window as fits, so a region that fits never reloads.
    if (has_window) add_range(start, end);
    return pages;
}

WindowKeeper::WindowKeeper(ProgressiveDecode& decode, std::shared_ptr<SampleWindow> window,
                           Settings settings)
    : decode_(decode), window_(std::move(window)), settings_(settings),
      scratch_(window_->channels(), std::vector<float>(window_->page_frames())) {
    for (auto& c : scratch_) {
        scratch_channels_.push_back(c.data());
        scratch_in_.push_back(c.data());
    }
}

WindowKeeper::~WindowKeeper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WindowKeeper::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void WindowKeeper::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        const bool busy = step();
        lock.lock();
        if (busy) continue;
        const auto wait = window_->demand().playing ? idle_wait_playing : idle_wait_stopped;
        wake_.wait_for(lock, wait, [this] { return stop_; });
    }
}

bool WindowKeeper::step() {
    SampleWindow& w = *window_;
    if (decode_.state() == ProgressiveDecode::State::Done &&
        w.total_frames() != decode_.frames_decoded())
        w.set_total_frames(decode_.frames_decoded());

    const SampleWindow::Demand d = w.demand();
    const std::vector<std::size_t> pages =
        wanted(d, w.total_frames(), w.page_frames(), w.sample_rate(), w.pool_pages(), settings_);
    for (const std::size_t page : pages) {
        if (w.resident(page)) continue;
        if (w.full()) {
            // Room from the held page furthest from the play position that is not wanted.
            const std::size_t here = to_frame(d.position, w.total_frames()) / w.page_frames();
            std::optional<std::size_t> victim;
            std::size_t furthest = 0;
            for (const auto& held : w.held()) {
                if (!held || std::find(pages.begin(), pages.end(), *held) != pages.end()) continue;
                const std::size_t distance = *held > here ? *held - here : here - *held;
                if (!victim || distance > furthest) {
                    victim = *held;
                    furthest = distance;
                }
            }
            if (!victim) return false;
            w.evict(*victim);
        }
        load(page);
        return true;
    }
    return false;
}

void WindowKeeper::load(std::size_t page) {
    SampleWindow& w = *window_;
    const std::size_t first = page * w.page_frames();
    const std::size_t total = w.total_frames();
    const std::size_t frames = first < total ? std::min(w.page_frames(), total - first) : 0;
    std::size_t got = 0;
    if (frames > 0) {
        auto read = decode_.read(first, frames, scratch_channels_);
        // A stretch that cannot be decoded plays as silence rather than being waited for.
        got = read ? *read : 0;
        if (read && got < frames) w.set_total_frames(first + got); // the file ends sooner
    }
    w.fill(page, scratch_in_, got);
}

} // namespace pel
