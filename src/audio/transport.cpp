#include <pel/audio/transport.hpp>

#include <algorithm>

namespace pel {

Transport::Transport(CommandSink sink, std::shared_ptr<SharedPlayback> shared)
    : sink_(std::move(sink)), shared_(std::move(shared)) {}

void Transport::start_at(double seconds) {
    seen_seek_generation = shared_->generation();
    push(AudioCommand::play(seconds));
    playing = true;
}

void Transport::toggle_play_pause() {
    if (playing) {
        push(AudioCommand::pause());
        playing = false;
        position = shared_->position();
    } else if (hold_enabled) {
        push(AudioCommand::set_hold(true, hold_start, hold_seconds()));
        start_at(hold_start);
    } else if (region_end > region_start) {
        const double p = std::max(std::min(position, region_end), region_start);
        push(AudioCommand::set_hold(false, 0.0, 0.0));
        push(AudioCommand::set_region(region_start, region_end));
        start_at(p);
    }
}

void Transport::toggle_hold() {
    if (hold_enabled) {
        hold_enabled = false;
        position = hold_start;
        if (playing) {
            push(AudioCommand::set_hold(false, 0.0, 0.0));
            push(AudioCommand::set_region(region_start, region_end));
            start_at(hold_start);
        } else {
            push(AudioCommand::stop());
        }
    } else {
        hold_enabled = true;
        hold_start = std::max(0.0, std::min(position, duration - hold_seconds()));
        push(AudioCommand::set_hold(true, hold_start, hold_seconds()));
        start_at(hold_start);
    }
}

void Transport::seek(double seconds) {
    if (hold_enabled) {
        hold_start = std::max(0.0, std::min(seconds, duration - hold_seconds()));
        position = hold_start;
        push(AudioCommand::set_hold(true, hold_start, hold_seconds()));
        start_at(hold_start);
        return;
    }
    position = std::max(std::min(seconds, duration), 0.0);
    if (playing && region_end > position) {
        push(AudioCommand::set_region(region_start, region_end));
        start_at(position);
    }
}

void Transport::push_full_config() {
    push(AudioCommand::set_region(region_start, region_end));
    push(AudioCommand::set_speed(speed));
    push(AudioCommand::set_pitch_cents(pitch));
    push(AudioCommand::set_eq_enabled(eq_enabled));
    for (std::uint32_t i = 0; i < eq_gains.size(); ++i)
        push(AudioCommand::set_eq_band(i, eq_gains[i]));
    push(AudioCommand::set_loop(loop_enabled));
    push(AudioCommand::set_loop_delay(loop_delay()));
    push(AudioCommand::set_hold(hold_enabled, hold_start, hold_seconds()));
}

void Transport::sync() {
    sink_.release_retired();
    if (!playing) return;
    if (shared_->is_playing()) {
        position = shared_->position();
    } else if (shared_->generation() != seen_seek_generation) {
        playing = false;
        position = shared_->position();
    }
}

} // namespace pel
