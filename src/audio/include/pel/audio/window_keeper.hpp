#pragma once
// The worker that keeps a long file's sample window holding what the audio thread is about to
// play: the pages from the play position several seconds ahead, the start of the loop region
// or hold window (so a repeat never waits), and as much more of the region as fits. Pages are
// read from the progressive decode (its temporary file, or decoded on the spot where it has not
// got to yet); the pages furthest from what is wanted make room.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/sample_window.hpp>

namespace pel {

class WindowKeeper {
  public:
    struct Settings {
        double ahead_seconds = 8.0;      ///< of the source at the playing speed
        double loop_start_seconds = 3.0; ///< kept from the active window's start
    };

    /// Pages for `demand` (window of `total_frames`), most urgent first, no more than the pool
    /// holds.
    static std::vector<std::size_t> wanted(const SampleWindow::Demand& demand,
                                           std::size_t total_frames, std::size_t page_frames,
                                           double sample_rate, std::size_t pool_pages,
                                           const Settings& settings);

    /// Keeps `window` for `decode`, which must outlive this object. Nothing runs until `start`
    /// (tests call `step` instead).
    WindowKeeper(ProgressiveDecode& decode, std::shared_ptr<SampleWindow> window,
                 Settings settings);
    WindowKeeper(ProgressiveDecode& decode, std::shared_ptr<SampleWindow> window)
        : WindowKeeper(decode, std::move(window), Settings{}) {}
    /// Stops the thread and waits for it.
    ~WindowKeeper();
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    void start();
    /// One round: takes in a finished decode's exact length, then loads the most urgent page
    /// missing (evicting one if the pool is full). Returns whether it loaded one.
    bool step();

    const std::shared_ptr<SampleWindow>& window() const { return window_; }

  private:
    void run();
    void load(std::size_t page);

    ProgressiveDecode& decode_;
    std::shared_ptr<SampleWindow> window_;
    Settings settings_;
    std::vector<std::vector<float>> scratch_;
    std::vector<float*> scratch_channels_;
    std::vector<const float*> scratch_in_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pel
