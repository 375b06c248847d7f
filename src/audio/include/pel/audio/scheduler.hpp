#pragma once
// The audio thread's half of the engine: applies queued commands, reads the source (or sums the
// unmuted stems), time-stretches it, handles the region end, equalises and publishes the
// position. Everything here runs on the audio thread except construction.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <pel/audio/eq.hpp>
#include <pel/audio/shared.hpp>
#include <pel/audio/stretch.hpp>

namespace pel {

class Scheduler {
public:
    /// Most source frames fed to the stretcher, and most output frames asked of it, in one
    /// `process` call. Larger requests are split; the mix buffers hold this many frames.
    static constexpr std::size_t max_block = 8192;

    /// Builds the scheduler with a Rubber Band stretcher. If the stretcher cannot be created
    /// the process stops with "Rubber Band stretcher allocation failed". [ui thread]
    Scheduler(CommandSource commands, std::shared_ptr<SharedPlayback> shared);
    /// Same with a given stretcher (tests). [ui thread]
    Scheduler(CommandSource commands, std::shared_ptr<SharedPlayback> shared,
              std::unique_ptr<TimeStretcher> stretcher);
    Scheduler(Scheduler&&) noexcept;
    Scheduler& operator=(Scheduler&&) noexcept;
    ~Scheduler();

    /// Applies every queued command, then writes `frames` frames at the source rate into
    /// `outputs` (one slice per source channel, each at least `frames` long; pass no slices
    /// and 0 frames to apply commands only). Returns the published position in seconds.
    /// Once a source is installed this takes no lock, allocates nothing and never waits;
    /// the load commands themselves allocate. [audio thread]
    double render(std::span<const std::span<float>> outputs, std::size_t frames);

    /// Installs `source`; playback stops at the region start. Allocates. [audio thread]
    void install_source(Source source, double sample_rate, std::size_t channels);

    /// Stores the heard position (read position less the stretcher's input latency, inside
    /// the active window; the window end during a loop pause). [audio thread]
    void publish_position();

    /// Rate of the installed source, 0 before any install. [audio thread]
    double sample_rate() const { return sample_rate_; }
    /// Channels of the installed source, 0 before any install. [audio thread]
    std::size_t channels() const { return channels_; }
    bool playing() const { return playing_; }
    /// Source frames playable (the shortest stem for stems).
    std::size_t total_frames() const { return total_frames_; }

private:
    struct Window {
        double start;
        double end;
    };

    void apply(AudioCommand& command);
    void apply_one(cmd::LoadSingle& c);
    void apply_one(cmd::LoadStems& c);
    void apply_one(cmd::SetStemMuted& c);
    void apply_one(cmd::SetRegion& c);
    void apply_one(cmd::SetHold& c);
    void apply_one(cmd::SetSpeed& c);
    void apply_one(cmd::SetPitchCents& c);
    void apply_one(cmd::SetLoop& c);
    void apply_one(cmd::SetLoopDelay& c);
    void apply_one(cmd::SetEqEnabled& c);
    void apply_one(cmd::SetEqBand& c);
    void apply_one(cmd::Play& c);
    void apply_one(cmd::Pause& c);
    void apply_one(cmd::Stop& c);
    Window active_window() const;
    void zero(std::span<const std::span<float>> outputs, std::size_t from, std::size_t to) const;
    void stop_at(double frame);
    void fill_input(std::size_t first, std::size_t feed);

    CommandSource commands_;
    std::shared_ptr<SharedPlayback> shared_;
    std::unique_ptr<TimeStretcher> stretcher_;
    Eq eq_;

    std::optional<Source> source_;
    std::vector<std::vector<float>> mix_;            // stems are summed here
    std::vector<std::span<const float>> inputs_;     // per channel, refilled every block
    std::vector<std::span<float>> block_outputs_;    // per channel, refilled every block
    AudioCommand pending_;                           // drained commands land here

    std::size_t total_frames_ = 0;
    double sample_rate_ = 0.0;
    std::size_t channels_ = 0;
    double region_start_ = 0.0;
    double region_end_ = 0.0;
    double speed_ = 100.0;
    double pitch_ = 0.0;
    double loop_delay_ = 0.0;
    double hold_start_ = 0.0;
    double hold_length_ = 0.0;
    double read_position_ = 0.0;
    std::size_t delay_left_ = 0;
    bool loop_ = true;
    bool hold_ = false;
    bool playing_ = false;
};

} // namespace pel
