/*
 * Keeps the user-facing copy of playback settings, region, hold window and cursor, and turns each
 * user action into commands pushed to the sink; sync() reads the shared playback state back into
 * position and trainer speed. Play and Stop go through push_seek, which counts them in
 * awaited_generation_ only when push accepts them, so sync can tell a stop the audio side made by
 * itself from a start it has not applied yet. Hold mode stands in for the region: a SetHold goes
 * out before each start while it is on, and leaving it sends SetHold off and the region again.
 * Loading a source resets the cursor state and push_full_config replays every setting onto it.
 */
#include <pel/audio/transport.hpp>

#include <algorithm>
#include <cmath>

namespace pel {

// The awaited generation starts at the shared one so no start counts as pending, and trainer_sent_
// starts at the trainer count already seen so the comparison in sync starts out equal.
Transport::Transport(CommandSink sink, std::shared_ptr<SharedPlayback> shared)
    : sink_(std::move(sink)), shared_(std::move(shared)),
      awaited_generation_(shared_->generation()), progress_(shared_->progress()),
      trainer_sent_(progress_.trainer_commands) {}

// ---------------------------------------------------------------------------------------------
// Settings

void Transport::set_speed(double percent) {
    speed_ = percent;
    push(cmd::SetSpeed{percent});
}

void Transport::set_pitch(double cents) {
    pitch_ = cents;
    push(cmd::SetPitchCents{cents});
}

void Transport::set_eq_enabled(bool on) {
    eq_enabled_ = on;
    push(cmd::SetEqEnabled{on});
}

void Transport::set_volume_db(double db) {
    // std::min would pass a NaN first argument straight through, so NaN is dropped here; there is
    // an upper cap only, no lower bound.
    if (std::isnan(db)) return;
    volume_db_ = std::min(db, OutputStage::max_db);
    push(cmd::SetVolume{volume_db_});
}

void Transport::set_channel_mode(ChannelMode mode) {
    channel_mode_ = mode;
    push(cmd::SetChannelMode{mode});
}

void Transport::set_eq_band(std::size_t band, double gain_db) {
    // An out-of-range band changes nothing and pushes nothing.
    if (band >= eq_gains_.size()) return;
    eq_gains_[band] = gain_db;
    push(cmd::SetEqBand{static_cast<std::uint32_t>(band), gain_db});
}

void Transport::reset_eq() {
    for (std::size_t i = 0; i < eq_gains_.size(); ++i) set_eq_band(i, 0.0);
}

void Transport::set_loop_enabled(bool on) {
    loop_enabled_ = on;
    push(cmd::SetLoop{on});
}

void Transport::set_loop_delay(std::int64_t seconds, std::int64_t milliseconds) {
    loop_delay_seconds_ = seconds;
    loop_delay_milliseconds_ = milliseconds;
    push_loop_delay();
}

void Transport::set_region(double start, double end) {
    region_start_ = start;
    region_end_ = end;
    push(cmd::SetRegion{start, end});
}

void Transport::set_hold_window_ms(std::int64_t ms) {
    hold_window_ms_ = ms;
    // While hold is off the new length is only stored; push_hold sends it once hold is turned on.
    if (hold_enabled_) push_hold();
}

// Kept locally for step_forward and step_back; nothing is pushed.
void Transport::set_seek_step_ms(std::int64_t ms) { seek_step_ms_ = ms; }

void Transport::set_stem_muted(std::uint32_t index, bool muted) {
    push(cmd::SetStemMuted{index, muted});
}

void Transport::push_loop_delay() { push(cmd::SetLoopDelay{loop_delay()}); }

void Transport::push_hold() { push(cmd::SetHold{true, hold_start_, hold_seconds()}); }

// ---------------------------------------------------------------------------------------------
// Playback

void Transport::push_seek(AudioCommand command) {
    // Only accepted commands are counted, or sync would wait for a generation that never comes.
    if (push(std::move(command))) ++awaited_generation_;
}

void Transport::start_at(double seconds) {
    push_seek(cmd::Play{seconds});
    playing_ = true;
}

void Transport::restart_at(double seconds) {
    position_ = seconds;
    // When paused only the cursor moves; the next toggle_play_pause starts from it.
    if (!playing_) return;
    push(cmd::SetRegion{region_start_, region_end_});
    start_at(seconds);
}

void Transport::move_hold_window(double start) {
    hold_start_ = start;
    push_hold();
    start_at(start);
}

void Transport::toggle_play_pause() {
    if (playing_) {
        push(cmd::Pause{});
        playing_ = false;
        // Read from the shared state, since the audio side moved the position while playing.
        position_ = shared_->position();
    } else if (hold_enabled_) {
        push_hold();
        start_at(hold_start_);
    } else if (region_end_ > region_start_) {
        // Keeps the start inside the region: region 10–20 with the cursor at 25 starts at 20, at 3
        // starts at 10.
        const double p = std::max(std::min(position_, region_end_), region_start_);
        // Hold is cleared and the region restored before Play so the start runs inside the region.
        push(cmd::SetHold{false, 0.0, 0.0});
        push(cmd::SetRegion{region_start_, region_end_});
        start_at(p);
    }
}

void Transport::toggle_hold() {
    if (hold_enabled_) {
        hold_enabled_ = false;
        position_ = hold_start_;
        if (playing_) {
            push(cmd::SetHold{false, 0.0, 0.0});
            push(cmd::SetRegion{region_start_, region_end_});
            start_at(hold_start_);
        } else {
            // Paused: Stop is a seek, so sync waits for its generation too.
            push_seek(cmd::Stop{});
        }
    } else {
        hold_enabled_ = true;
        // Places the window so it fits: duration 60, window 4, cursor 58 gives 56; a file shorter
        // than the window gives 0.
        hold_start_ = std::max(0.0, std::min(position_, duration_ - hold_seconds()));
        push_hold();
        start_at(hold_start_);
    }
}

void Transport::hold_step_back() {
    if (!hold_enabled_) return;
    // Back one window length, not below 0.
    move_hold_window(std::max(0.0, hold_start_ - hold_seconds()));
}

void Transport::hold_step_forward() {
    if (!hold_enabled_) return;
    const double w = hold_seconds();
    // Forward one window, kept inside the file: duration 30, window 4, start 25 gives min(29, 26)
    // = 26.
    move_hold_window(std::min(hold_start_ + w, std::max(0.0, duration_ - w)));
}

void Transport::seek(double seconds) {
    if (hold_enabled_) {
        hold_start_ = std::max(0.0, std::min(seconds, duration_ - hold_seconds()));
        position_ = hold_start_;
        push_hold();
        start_at(hold_start_);
        return;
    }
    position_ = std::max(std::min(seconds, duration_), 0.0);
    // While playing, restarts only when the target lies before the region end; otherwise only the
    // cursor moves.
    if (playing_ && region_end_ > position_) {
        push(cmd::SetRegion{region_start_, region_end_});
        start_at(position_);
    }
}

void Transport::go_to_region_start() { restart_at(region_start_); }

void Transport::step_forward() {
    const double target =
        std::min(position_ + static_cast<double>(seek_step_ms_) / 1000.0, region_end_);
    // Reaching the region end moves the cursor there without restarting.
    if (target < region_end_)
        restart_at(target);
    else
        position_ = target;
}

void Transport::step_back() {
    restart_at(
        std::max(position_ - static_cast<double>(seek_step_ms_) / 1000.0, region_start_));
}

void Transport::stop() {
    playing_ = false;
    position_ = region_start_;
    push_seek(cmd::Stop{});
}

void Transport::cancel_start() {
    // Pause is not a seek, so no generation is awaited for it.
    push(cmd::Pause{});
    playing_ = false;
}

void Transport::sync() {
    sink_.release_retired();
    // One reading: the pass count and the trainer's state with the position of that moment.
    progress_ = shared_->progress();
    // Adopts the trainer's speed only once the audio side has counted every trainer command sent,
    // so an older reading cannot overwrite a speed just set; following ends when the trainer
    // reports off.
    if (follow_trainer_ && progress_.trainer_commands == trainer_sent_) {
        speed_ = progress_.speed;
        follow_trainer_ = progress_.trainer_on;
    }
    if (!playing_) return;
    // One load: the flag and the generation it goes with. The position is read after it, so
    // that it is never older than the flag.
    const PlayState now = shared_->state();
    if (now.playing) {
        progress_ = shared_->progress();
        position_ = progress_.position;
    } else if (now.seek_generation >= awaited_generation_) {
        // Every start was applied and it is not playing: it stopped by itself (the region end
        // with loop off, or the trainer at its target). The cursor follows it back.
        playing_ = false;
        progress_ = shared_->progress();
        position_ = progress_.position;
    }
}

// ---------------------------------------------------------------------------------------------
// Practice

void Transport::set_trainer(const cmd::SetTrainer& trainer) {
    trainer_ = trainer;
    // A rejected command is kept locally but neither counted nor followed.
    if (!push(trainer)) return;
    ++trainer_sent_;
    follow_trainer_ = true;
    if (trainer.on)
        speed_ = std::clamp(trainer.start_percent, limits::min_speed, limits::max_speed);
}

void Transport::set_count_in(bool on, std::uint32_t beats, double bpm) {
    count_in_ = cmd::SetCountIn{on, beats, bpm};
    push(count_in_);
}

// ---------------------------------------------------------------------------------------------
// Sources and saved settings

void Transport::install_file(cmd::LoadSingle load) {
    // A zero sample rate gives a duration of 0 rather than a division by zero.
    if (load.window)
        duration_ = load.window->sample_rate() == 0
                        ? 0.0
                        : double(load.window->total_frames()) / load.window->sample_rate();
    else
        duration_ = load.audio ? load.audio->duration_seconds() : 0.0;
    region_start_ = 0.0;
    region_end_ = duration_;
    position_ = 0.0;
    playing_ = false;
    hold_enabled_ = false;
    hold_start_ = 0.0;
    stem_mode_ = false;
    // The load goes first so the replayed settings apply to the new source.
    push(std::move(load));
    push_full_config();
}

void Transport::set_length(double seconds) {
    const double old = duration_;
    duration_ = std::max(seconds, 0.0);
    // A region that reached the old end follows the new one: old 100, region 0–100, new 120 gives
    // 0–120; a region 0–50 stays.
    const bool to_end = region_end_ >= old;
    const double end = to_end ? duration_ : std::min(region_end_, duration_);
    const double start = std::min(region_start_, end);
    if (start != region_start_ || end != region_end_) set_region(start, end);
    position_ = std::min(position_, duration_);
    // A hold start past the new length moves to the last full window.
    if (hold_enabled_ && hold_start_ > duration_)
        move_hold_window(std::max(0.0, duration_ - hold_seconds()));
}

void Transport::install_stems(cmd::LoadStems load) {
    stem_mode_ = true;
    playing_ = false;
    position_ = region_start_;
    push(std::move(load));
    push_full_config();
}

void Transport::return_to_file(cmd::LoadSingle load) {
    stem_mode_ = false;
    playing_ = false;
    position_ = region_start_;
    push(std::move(load));
    push_full_config();
}

void Transport::apply_settings(const FileSettings& s, bool apply_region) {
    if (apply_region) {
        // Saved bounds are clamped to the current duration, and a region left empty after clamping
        // is not applied.
        const double d = std::max(duration_, 0.0);
        const double start = std::clamp(s.region_start, 0.0, d);
        const double end = std::clamp(s.region_end, 0.0, d);
        if (end > start) set_region(start, end);
    }
    set_speed(s.speed);
    set_pitch(s.pitch);
    set_eq_enabled(s.eq_enabled);
    // Gains beyond the bands are ignored; bands beyond the list keep theirs.
    for (std::size_t i = 0; i < s.eq_gains.size() && i < eq_gains_.size(); ++i)
        set_eq_band(i, limits::snap_gain(s.eq_gains[i]));
    set_loop_enabled(s.loop_enabled);
    set_loop_delay(s.loop_delay_seconds, s.loop_delay_milliseconds);
}

FileSettings Transport::settings() const {
    FileSettings s;
    s.region_start = region_start_;
    s.region_end = region_end_;
    s.speed = speed_;
    s.pitch = pitch_;
    s.eq_enabled = eq_enabled_;
    s.eq_gains.assign(eq_gains_.begin(), eq_gains_.end());
    s.loop_enabled = loop_enabled_;
    s.loop_delay_seconds = loop_delay_seconds_;
    s.loop_delay_milliseconds = loop_delay_milliseconds_;
    return s;
}

void Transport::push_full_config() {
    push(cmd::SetRegion{region_start_, region_end_});
    push(cmd::SetSpeed{speed_});
    push(cmd::SetPitchCents{pitch_});
    push(cmd::SetEqEnabled{eq_enabled_});
    for (std::size_t i = 0; i < eq_gains_.size(); ++i)
        push(cmd::SetEqBand{static_cast<std::uint32_t>(i), eq_gains_[i]});
    push(cmd::SetLoop{loop_enabled_});
    push_loop_delay();
    // Hold is always sent with its current state, so a disabled hold is cleared on the new source.
    push(cmd::SetHold{hold_enabled_, hold_start_, hold_seconds()});
}

} // namespace pel
