#include <pel/host/output_keeper.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/core.h>

namespace pel {

namespace {

constexpr std::chrono::milliseconds attempt_poll{100};
constexpr std::chrono::milliseconds stuck_poll{500};

std::string lost_line(std::string reason) {
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
    return "Audio output lost: " + reason + ". Reconnecting\xE2\x80\xA6";
}

} // namespace

std::string missing_device_line(const std::string& name) {
    return fmt::format("Output device \xE2\x80\x9C{}\xE2\x80\x9D is not available; playing on the "
                       "system default device.",
                       name);
}

OutputKeeper::OutputKeeper(std::optional<stream::Handle> stream, Reopen reopen)
    : stream_(std::move(stream)), reopen_(std::move(reopen)) {
    if (stream_) chosen_ = stream_->wanted_device();
    note_missing();
}

void OutputKeeper::note_missing() {
    if (stream_ && stream_->missing_device())
        notice_ = missing_device_line(*stream_->missing_device());
    else
        notice_.reset();
}

void OutputKeeper::choose_device(std::optional<std::string> name, Clock::time_point now) {
    chosen_ = std::move(name);
    // An attempt in flight holds the handle; the choice goes with the next one.
    if (!stream_) return;
    stream_->want_device(chosen_);
    if (attempt_) return;
    try_reopen(now);
}

OutputKeeper::~OutputKeeper() {
    if (attempt_ && attempt_->result.waiting())
        attempt_->result.wait_until(attempt_->began_real + output_answer_limit);
}

void OutputKeeper::watch(Transport& t, Clock::time_point now) {
    if (attempt_) {
        if (auto done = attempt_->result.take()) {
            attempt_.reset();
            finish(t, std::move(*done), now);
        } else if (now - attempt_->began >= output_answer_limit) {
            problem_ = lost_line(no_answer_text());
        }
    }

    if (!lost_) {
        if (!stream_ || !stream_->lost()) return;
        lost_ = true;
        play_when_back_ = false;
        // The position stopped where the sound did; the cursor stays there.
        if (t.playing()) t.toggle_play_pause();
        problem_ = lost_line("the output device was removed");
        next_try_ = now + output_retry_interval;
        return;
    }

    // Play, hold or a restarting seek while lost: nothing would sound, so the start waits for
    // the output, and asks for it now.
    if (t.playing()) {
        t.cancel_start();
        play_when_back_ = true;
        try_reopen(now);
    }
    if (now >= next_try_) try_reopen(now);
}

void OutputKeeper::try_reopen(Clock::time_point now) {
    // SDL's audio subsystem is global: a second attempt would restart it under the first.
    if (attempt_ || !stream_) return;
    stream_->want_device(chosen_);
    next_try_ = now + output_retry_interval;
    attempt_.emplace(Attempt{
        Pending<stream::Reopened>::run([reopen = reopen_, handle = std::move(*stream_)]() mutable {
            return reopen(std::move(handle));
        }),
        now, Clock::now()});
    stream_.reset();
}

void OutputKeeper::finish(Transport& t, stream::Reopened reopened, Clock::time_point now) {
    stream_ = std::move(reopened.handle);
    if (reopened.error) {
        // A move to another device that failed leaves no output either: retry as for a loss.
        if (!lost_) play_when_back_ = false;
        lost_ = true;
        if (t.playing()) t.toggle_play_pause();
        problem_ = lost_line(*reopened.error);
        next_try_ = now + output_retry_interval;
        return;
    }
    lost_ = false;
    problem_.reset();
    note_missing();
    fmt::print(stderr, "audio output reopened: {} Hz, {} channels\n", stream_->device_rate(),
               stream_->device_channels());
    // The scheduler kept everything; this makes sure it ends up with the interface's view.
    t.push_full_config();
    if (std::exchange(play_when_back_, false)) t.toggle_play_pause();
    // A later choice made while this attempt ran is still to be carried out.
    if (stream_->wanted_device() != chosen_) try_reopen(now);
}

std::optional<OutputKeeper::Clock::duration> OutputKeeper::next_check(Clock::time_point now) const {
    if (!lost_) return std::nullopt;
    if (attempt_)
        return now - attempt_->began < output_answer_limit ? Clock::duration(attempt_poll)
                                                           : Clock::duration(stuck_poll);
    return std::max(next_try_ - now, Clock::duration::zero());
}

} // namespace pel
