#pragma once
// The audio thread's half of the engine: applies queued commands, reads the source (or sums the
// unmuted stems), time-stretches it (or, at exactly normal speed and pitch, passes it through
// untouched), handles the region end, equalises and publishes the position. Jumps are never
// hard cuts: repeats crossfade, restarts and mutes fade. For practice it counts region passes,
// moves the speed trainer on where a pass ends and clicks a count-in before Play and each
// repeat. Everything here runs on the audio thread except construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <pel/audio/engine.hpp>
#include <pel/audio/output_stage.hpp>
#include <pel/audio/shared.hpp>
#include <pel/audio/stretch.hpp>

namespace pel {

class Scheduler {
public:
    /// Most source frames fed to the stretcher, and most output frames asked of it, in one
    /// `process` call. Larger requests are split; the mix buffers hold this many frames.
    static constexpr std::size_t max_block = 8192;
    /// Frames of a seam's crossfade, a fade-in or a fade-out at `sample_rate`: about 5 ms,
    /// short enough not to smear an attack, long enough to leave no click.
    static std::size_t fade_frames_at(double sample_rate);
    /// Most source frames fed to the stretcher ahead of playback in one `render`, on top of
    /// what the render itself plays: what it costs bounds the callback's extra work.
    static constexpr std::size_t ahead_budget = 512;
    /// Source frames the bypass plays on after the speed or pitch leaves normal, while the
    /// stretcher is fed ahead to start at that point.
    static constexpr std::size_t bypass_handover = 6144;
    /// Source frames before the handover point the stretcher is started from, so that its
    /// own swell at a start is over by then.
    static constexpr std::size_t handover_warm_up = 2048;
    /// Stems whose mute changes are ramped; further stems switch at once.
    static constexpr std::size_t max_ramped_stems = 32;
    /// Speeds the trainer moves within, percent.
    static constexpr double min_trainer_speed = 5.0;
    static constexpr double max_trainer_speed = 300.0;
    /// Count-in clicks: how many, and the tempo range they are given in.
    static constexpr std::uint32_t min_count_in_beats = practice::min_count_in_beats;
    static constexpr std::uint32_t max_count_in_beats = practice::max_count_in_beats;
    static constexpr double min_count_in_bpm = practice::min_bpm;
    static constexpr double max_count_in_bpm = practice::max_bpm;
    /// Length of one count-in click, seconds: short enough for the fastest beat.
    static constexpr double click_seconds = 0.03;
    /// Frames of a count-in click at `sample_rate`.
    static std::size_t click_frames_at(double sample_rate);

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
    /// Takes no lock, allocates and frees nothing and never waits, installs included. A load
    /// that finds the return ring full waits in the queue, with everything behind it, until
    /// the interface thread has made room. [audio thread]
    double render(std::span<const std::span<float>> outputs, std::size_t frames);

    /// Installs `source` with `engine`, which must be built for its shape; playback stops at
    /// the region start. The replaced source and engine go to the return ring, which must have
    /// room. An engine of another shape (or none) is refused: it goes back with the source and
    /// nothing changes. Returns whether the source was installed. [audio thread]
    bool install_source(Source source, EnginePtr engine);

    /// Stores the heard position (read position less the stretcher's input latency, inside
    /// the active window; no latency at normal speed, where the stretcher is bypassed; moving
    /// to the window end while the stretcher plays out its tail; the window end during a loop
    /// pause; the pass start during a count-in), together with the pass count and the
    /// trainer's state, as one reading. [audio thread]
    void publish_position();

    /// Output frames rendered but not yet heard (held by the device-rate converter), by which
    /// the published position stays behind what was rendered. [audio thread]
    void set_output_lag(double frames) { output_lag_ = frames > 0.0 ? frames : 0.0; }

    /// Rate of the installed source, 0 before any install. [audio thread]
    double sample_rate() const { return sample_rate_; }
    /// Channels of the installed source, 0 before any install. [audio thread]
    std::size_t channels() const { return channels_; }
    bool playing() const { return playing_; }
    /// Region passes completed since the last Play (hold repeats are not region passes).
    std::uint64_t passes() const { return passes_; }
    /// The speed playing, percent.
    double speed() const { return speed_; }
    /// Source frames playable (the shortest stem for stems).
    std::size_t total_frames() const { return total_frames_; }
    /// Counts installs, so the renderer can tell a new engine from the one it has seen.
    std::uint64_t installs() const { return installs_; }
    /// The installed engine (before any install: the constructor's stretcher, nothing sized).
    /// [audio thread]
    Engine& engine() { return *engine_; }

private:
    struct Window {
        double start;
        double end;
    };
    struct Trainer {
        bool on = false;
        bool stop_at_target = false;
        bool done = false; // the target rung's passes are played
        double start = 100.0;
        double target = 100.0;
        double step = 0.0;
        std::uint32_t per_rung = 1;
        std::uint32_t rung = 0; // 0-based here, 1-based where published
        std::uint32_t rungs = 1;
        std::uint32_t left = 1; // passes still to play at this rung
    };
    // A stretch of this render's output that falls inside a count-in: the clicks go there
    // once the equaliser is done.
    struct ClickSpan {
        std::size_t out_from;
        std::size_t frames;
        std::size_t offset; // frames into the count-in at `out_from`
        std::size_t beat;   // frames from one click to the next
    };
    static constexpr std::size_t max_click_spans = 8;

    void apply_queued();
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
    void apply_one(cmd::SetTrainer& c);
    void apply_one(cmd::SetCountIn& c);
    void apply_one(cmd::SetVolume& c);
    void apply_one(cmd::SetChannelMode& c);
    void apply_one(cmd::Play& c);
    void apply_one(cmd::Pause& c);
    void apply_one(cmd::Stop& c);
    Window active_window() const;
    void zero(std::span<const std::span<float>> outputs, std::size_t from, std::size_t to) const;
    void stop_at(double frame);
    void fill_input(std::size_t first, std::size_t feed, const Window& w, bool seam = true);
    void feed_ahead(const Window& w, double factor, double& position);
    void cross_into_stretcher(std::size_t at);
    void read_into(std::size_t channel, double first, std::size_t frames, float* dst) const;
    void advance_stem_gains(std::size_t frames);
    void reset_stem_gains();
    void produce(std::span<const std::span<float>> outputs, std::size_t from, std::size_t to,
                 bool main);
    void end_of_pass(const Window& w);
    void begin_pass(const Window& w);
    void begin_pass_at(double start, const Window& w);
    bool pass_completed();
    bool last_trainer_pass() const;
    double trainer_speed(std::uint32_t rung) const;
    std::size_t start_count_in();
    void make_clicks();
    void mix_clicks(std::span<const std::span<float>> outputs);
    std::size_t seam_frames(const Window& w) const;
    std::size_t pause_frames() const;
    bool passes_continue() const;
    double speed_factor() const;
    double fade_out_from(const Window& w) const;
    bool wants_bypass() const { return speed_ == 100.0 && pitch_ == 0.0; }
    void switch_path(std::size_t at, bool bypass);
    std::size_t capture_outgoing();
    void blend(std::span<const std::span<float>> outputs, std::size_t from, std::size_t to);

    CommandSource commands_;
    std::shared_ptr<SharedPlayback> shared_;
    EnginePtr engine_; // never null

    std::optional<Source> source_;
    AudioCommand pending_; // drained commands land here
    bool held_ = false;    // pending_ is a load still waiting for room in the return ring
    std::uint64_t installs_ = 0;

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
    double output_lag_ = 0.0;
    // Source frame the current pass started from: a lagging position never shows less.
    double pass_start_ = 0.0;
    std::size_t delay_left_ = 0;
    std::uint64_t passes_ = 0;
    Trainer trainer_;
    std::uint64_t trainer_commands_ = 0;
    // The speed changed where a pass ended: a move out of the bypass happens at once there
    // instead of being handed over later in the pass.
    bool seam_switch_ = false;
    bool capturing_ = false; // produce() runs for a fade-out capture, not for the device
    // Count-in: the setting, and the one under way (it takes the place of `delay_left_`'s
    // silence; `play_count_in_` when it precedes a Play rather than a repeat).
    bool count_in_on_ = false;
    std::uint32_t count_in_beats_ = 4;
    double count_in_bpm_ = 120.0;
    bool counting_in_ = false;
    bool play_count_in_ = false;
    std::size_t count_in_len_ = 0;
    std::size_t beat_frames_ = 0;
    std::array<ClickSpan, max_click_spans> click_spans_{};
    std::size_t click_span_count_ = 0;
    bool loop_ = true;
    bool hold_ = false;
    bool playing_ = false;

    // Seams. Source-side crossfade at a loop or hold repeat (or a fade-in when there is
    // nothing to fade from): `seam_len_` frames, `seam_done_` of them fed so far.
    std::size_t seam_len_ = 0;
    std::size_t seam_done_ = 0;
    double seam_out_ = -1.0; // source frame the outgoing side continues from; < 0: silence
    // Output-side crossfade from Engine::outgoing into whatever plays next.
    std::size_t xf_len_ = 0;
    std::size_t xf_done_ = 0;
    std::size_t xf_from_ = 0; // first frame of the current render the crossfade covers
    // The stretcher's tail still to be played at a pass end, in output frames.
    std::size_t drain_left_ = 0;
    bool drained_ = false; // the tail of this pass has been played
    // Source frames the stretcher may still be fed ahead of playback in this render, so that
    // it starts sounding at once without one callback doing all of its start-up work.
    std::size_t ahead_left_ = 0;
    // Leaving the bypass: the bypass plays on up to `into_at_` while the stretcher is fed
    // ahead from there (up to `ahead_at_`), then the two crossfade on the same material.
    // `into_at_` < 0: no such move under way.
    double into_at_ = -1.0;
    double ahead_at_ = 0.0;
    // At exactly normal speed and pitch the source goes straight to the output.
    bool bypass_ = true;
    // Per stem, 0 silent to 1 heard, moving toward its mute flag one fade per change.
    std::array<float, max_ramped_stems> stem_level_{};
    // Channel mode and volume, after the equaliser.
    OutputStage output_;
};

} // namespace pel
