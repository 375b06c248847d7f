#pragma once
// When the next frame is drawn while nothing but the play position moves. Drawing a frame is
// the costly part of playing under a software renderer, so one is drawn only once the
// playhead has moved a pixel or the time text would read differently, and never more than 30
// times a second. [ui thread]

#include <chrono>
#include <optional>

namespace pel::ui {

// The play position as the screen shows it.
struct Motion {
    double position = 0.0;          // seconds into the track
    double rate = 0.0;              // track seconds per second of wall time (speed ÷ 100)
    double pixels_per_second = 0.0; // playhead pixels per track second; 0 without a strip
    double text_step = 0.001;       // the time text's smallest step, in seconds; 0 when none
};

class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration playing_interval =
        std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));

    // `display_interval`: one refresh of the display, the pace of frames asked for at once.
    explicit FramePacer(Clock::duration display_interval = std::chrono::milliseconds(16))
        : display_interval_(display_interval) {}

    // Seconds of wall time until the playhead crosses into its next pixel or the time text
    // changes, whichever comes first; nothing while the position stands still.
    static std::optional<double> next_change(const Motion& m);

    // When the frame after the one that began at `frame_start` is due: at the display's pace
    // when `asap` (input is being answered, a window settles), at the next visible change of
    // `motion` but at most 30 times a second; nothing when neither asks for one.
    std::optional<Clock::time_point> next(Clock::time_point frame_start, bool asap,
                                          const std::optional<Motion>& motion) const;

  private:
    Clock::duration display_interval_;
};

} // namespace pel::ui
