#pragma once
// The interface thread's side of playback: a mirror of every setting the audio thread holds,
// the play state the interface believes in, and the producing end of the command queue.
// The state is private; each operation below updates the mirror and pushes the matching
// commands, so the two cannot drift apart. Nothing here limits a value: the controls keep
// their ranges (pel/core/practice_limits.hpp) before they call in. [ui thread]
//
// [SECTION] Reading
// [SECTION] Settings
// [SECTION] Playback
// [SECTION] Practice
// [SECTION] Sources and saved settings

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <pel/audio/shared.hpp>
#include <pel/core/file_settings.hpp>
#include <pel/core/practice_limits.hpp>

namespace pel {

class Transport {
public:
    Transport(CommandSink sink, std::shared_ptr<SharedPlayback> shared);

    // [SECTION] Reading

    double duration() const { return duration_; } ///< seconds of the installed file
    double region_start() const { return region_start_; }
    double region_end() const { return region_end_; }
    /// The cursor: where play resumes, and what is shown while paused.
    double position() const { return position_; }
    double speed() const { return speed_; } ///< percent
    double pitch() const { return pitch_; } ///< cents
    bool eq_enabled() const { return eq_enabled_; }
    /// dB, lowest band first.
    const std::array<double, limits::band_count>& eq_gains() const { return eq_gains_; }
    bool loop_enabled() const { return loop_enabled_; }
    std::int64_t loop_delay_seconds() const { return loop_delay_seconds_; }
    std::int64_t loop_delay_milliseconds() const { return loop_delay_milliseconds_; }
    /// The whole loop pause in seconds.
    double loop_delay() const {
        return static_cast<double>(loop_delay_seconds_) +
               static_cast<double>(loop_delay_milliseconds_) / 1000.0;
    }
    bool hold_enabled() const { return hold_enabled_; }
    double hold_start() const { return hold_start_; }
    std::int64_t hold_window_ms() const { return hold_window_ms_; }
    /// The hold window length in seconds.
    double hold_seconds() const { return static_cast<double>(hold_window_ms_) / 1000.0; }
    std::int64_t seek_step_ms() const { return seek_step_ms_; }
    /// The interface's view of the play state.
    bool playing() const { return playing_; }
    bool stem_mode() const { return stem_mode_; }
    const SharedPlayback& shared() const { return *shared_; }
    /// Region passes completed since the last Play, as of the last `sync`.
    std::uint64_t passes() const { return progress_.passes; }
    /// The trainer as last set.
    const cmd::SetTrainer& trainer() const { return trainer_; }
    /// The trainer's rung (1 for the start speed), its rung count and the passes left at
    /// this rung, as of the last `sync`; 0 while the audio thread has no trainer running.
    std::uint32_t trainer_rung() const { return progress_.rung; }
    std::uint32_t trainer_rungs() const { return progress_.rungs; }
    std::uint32_t trainer_passes_left() const { return progress_.passes_left; }
    bool count_in_enabled() const { return count_in_.on; }
    std::uint32_t count_in_beats() const {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(
            count_in_.beats, practice::min_count_in_beats, practice::max_count_in_beats));
    }
    double count_in_bpm() const { return count_in_.bpm.value_or(practice::default_bpm); }

    // [SECTION] Settings: each stores the value and pushes its one command.

    void set_speed(double percent);
    void set_pitch(double cents);
    void set_eq_enabled(bool on);
    /// One band's gain; a band that does not exist is ignored.
    void set_eq_band(std::size_t band, double gain_db);
    /// The output volume in dB (at most +6; -inf is silence) and the channel mode.
    void set_volume_db(double db);
    void set_channel_mode(ChannelMode mode);
    double volume_db() const { return volume_db_; }
    ChannelMode channel_mode() const { return channel_mode_; }
    /// Every band to 0 dB, each with its own command, lowest first.
    void reset_eq();
    void set_loop_enabled(bool on);
    /// The loop pause in whole seconds and milliseconds (no carry between them).
    void set_loop_delay(std::int64_t seconds, std::int64_t milliseconds);
    void set_region(double start, double end);
    /// The hold window's length. Re-sent only while hold is on; the window start stays and
    /// playback is not restarted.
    void set_hold_window_ms(std::int64_t ms);
    /// The step of the seek buttons and keys. Nothing is sent: only the interface uses it.
    void set_seek_step_ms(std::int64_t ms);
    void set_stem_muted(std::uint32_t index, bool muted);

    // [SECTION] Playback

    /// Pauses, or starts: at the hold start while hold is on, otherwise at the cursor limited
    /// to the region. Does nothing with an empty or inverted region.
    void toggle_play_pause();
    /// Hold off: back to the region from the hold start (playing) or stop there (paused).
    /// Hold on: the window starts at the cursor, kept inside the file; playback starts.
    void toggle_hold();
    /// "Step <" / "Step >": the hold window one window earlier (never before 0) or later
    /// (never past the end of the file), and playback starts at it. Only while hold is on.
    void hold_step_back();
    void hold_step_forward();
    /// Moves the cursor (or the hold window) to `seconds`; restarts there while playing.
    void seek(double seconds);
    /// The cursor to the region start; while playing, playback restarts there.
    void go_to_region_start();
    /// One seek step on, never past the region end; while playing it restarts there, except
    /// at the end itself, where the audio thread would only loop or stop.
    void step_forward();
    /// One seek step back, never before the region start; restarts there while playing.
    void step_back();
    /// Stops; the cursor goes back to the region start.
    void stop();
    /// Withdraws a start that cannot sound (the output is gone): pauses and leaves the cursor
    /// where it is.
    void cancel_start();
    /// Once per frame, before drawing: follows the published position while playing and
    /// notices when the audio thread has stopped by itself. Also frees sources the audio
    /// thread retired.
    void sync();

    // [SECTION] Practice

    /// Starts the trainer (the speed becomes its start speed, kept in 5–300 %) or stops it
    /// (the speed stays where the trainer took it). While it runs, and until the audio thread
    /// has applied its stop, `speed` follows the speed playing, so that `settings` stores it.
    void set_trainer(const cmd::SetTrainer& trainer);
    /// Clicks before Play and each loop repeat, in place of the loop pause.
    void set_count_in(bool on, std::uint32_t beats, double bpm);

    // [SECTION] Sources and saved settings

    /// A newly opened file: the duration is its length; the region is the whole file, the
    /// cursor at 0; stopped, hold off, stem mode off. Other settings carry over. Pushes the
    /// load, then the whole configuration.
    void install_file(cmd::LoadSingle load);
    /// Stems in place of the file; duration and region stay the file's. Stopped, cursor at
    /// the region start.
    void install_stems(cmd::LoadStems load);
    /// Back from stems to the file; region kept, stopped, cursor at the region start.
    void return_to_file(cmd::LoadSingle load);
    /// Applies a saved record: the region only when asked and only if it stays non-empty
    /// inside the file; speed and pitch as saved; gains kept in ±12 dB on the 0.5 dB grid;
    /// the eq switch, loop switch and loop pause. The step and the pitch unit are the
    /// interface's, not playback's, and are not read.
    void apply_settings(const FileSettings& settings, bool apply_region);
    /// What is heard now as a record; the step and the pitch unit keep their defaults.
    FileSettings settings() const;
    /// Re-sends the whole mirror: region, speed, pitch, eq switch, the five bands, loop, loop
    /// delay, hold.
    void push_full_config();

private:
    double volume_db_ = 0.0;
    ChannelMode channel_mode_ = ChannelMode::Stereo;
    bool push(AudioCommand command) { return sink_.push(std::move(command)); }
    /// Pushes a Play or a Stop and counts it when it was queued.
    void push_seek(AudioCommand command);
    void start_at(double seconds);
    /// The cursor to `seconds`; while playing, playback restarts there through the region.
    void restart_at(double seconds);
    void move_hold_window(double start);
    void push_loop_delay();
    void push_hold();

    CommandSink sink_;
    std::shared_ptr<SharedPlayback> shared_;

    std::array<double, limits::band_count> eq_gains_{};
    double duration_ = 0.0;
    double region_start_ = 0.0;
    double region_end_ = 0.0;
    double position_ = 0.0;
    double speed_ = limits::normal_speed;
    double pitch_ = 0.0;
    std::int64_t loop_delay_seconds_ = 0;
    std::int64_t loop_delay_milliseconds_ = 0;
    double hold_start_ = 0.0;
    std::int64_t hold_window_ms_ = 80;
    std::int64_t seek_step_ms_ = 1000;
    // The seek generation the audio thread reaches once it has applied every Play and Stop
    // queued so far. While it is behind, a "not playing" it publishes is older than the
    // last start and says nothing about it.
    std::uint64_t awaited_generation_ = 0;
    bool playing_ = false;
    bool eq_enabled_ = false;
    bool loop_enabled_ = true;
    bool hold_enabled_ = false;
    bool stem_mode_ = false;

    // What the audio thread published at the last sync.
    Progress progress_;
    cmd::SetTrainer trainer_;
    cmd::SetCountIn count_in_;
    // SetTrainer commands queued; the published speed is the trainer's once the audio thread
    // has applied as many.
    std::uint64_t trainer_sent_ = 0;
    bool follow_trainer_ = false;
};

} // namespace pel
