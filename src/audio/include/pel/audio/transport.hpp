#pragma once
// The interface thread's side of playback: a mirror of every setting the audio thread holds,
// the play state the interface believes in, and the producing end of the command queue.
// Every change sets the mirror field and pushes the matching command. [ui thread]

#include <array>
#include <cstdint>
#include <memory>

#include <pel/audio/shared.hpp>

namespace pel {

class Transport {
public:
    Transport(CommandSink sink, std::shared_ptr<SharedPlayback> shared);

    std::array<double, 5> eq_gains{};     ///< dB, lowest band first
    double duration = 0.0;                ///< seconds of the installed file
    double region_start = 0.0;
    double region_end = 0.0;
    double position = 0.0;                ///< the cursor: where play resumes, shown while paused
    double speed = 100.0;                 ///< percent
    double pitch = 0.0;                   ///< cents
    std::int64_t loop_delay_seconds = 0;
    std::int64_t loop_delay_milliseconds = 0;
    double hold_start = 0.0;
    std::int64_t hold_window_ms = 80;
    std::int64_t seek_step_ms = 1000;
    std::uint64_t seen_seek_generation = 0; ///< shared generation read just before the last Play
    bool playing = false;
    bool eq_enabled = false;
    bool loop_enabled = true;
    bool hold_enabled = false;
    bool stem_mode = false;

    /// Queues one command; a full queue drops it silently. Returns whether it was queued.
    bool push(AudioCommand command) { return sink_.push(std::move(command)); }
    const SharedPlayback& shared() const { return *shared_; }

    /// Pauses, or starts: at the hold start while hold is on, otherwise at the cursor limited
    /// to the region. Does nothing with an empty or inverted region.
    void toggle_play_pause();
    /// Hold off: back to the region from the hold start (playing) or stop there (paused).
    /// Hold on: the window starts at the cursor, kept inside the file; playback starts.
    void toggle_hold();
    /// Moves the cursor (or the hold window) to `seconds`; restarts there while playing.
    void seek(double seconds);
    /// Re-sends the whole mirror: region, speed, pitch, eq switch, the five bands, loop, loop
    /// delay, hold.
    void push_full_config();
    /// Once per frame, before drawing: follows the published position while playing and notices
    /// when the audio thread has stopped by itself. Also frees sources the audio thread retired.
    void sync();

    /// The hold window length in seconds.
    double hold_seconds() const { return static_cast<double>(hold_window_ms) / 1000.0; }
    double loop_delay() const {
        return static_cast<double>(loop_delay_seconds) +
               static_cast<double>(loop_delay_milliseconds) / 1000.0;
    }

private:
    void start_at(double seconds);

    CommandSink sink_;
    std::shared_ptr<SharedPlayback> shared_;
};

} // namespace pel
