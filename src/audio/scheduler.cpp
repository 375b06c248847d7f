#include <pel/audio/scheduler.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

#include <pel/audio/rubberband_stretcher.hpp>

namespace pel {

namespace {

// Like std::clamp, but a NaN lands on `lo` instead of passing through.
double clamp_frames(double v, double lo, double hi) {
    if (!(v > lo)) return lo;
    return v < hi ? v : hi;
}

std::size_t first_channel_frames(const SharedAudio& audio) {
    if (!audio || audio->channels.empty()) return 0;
    // A decoder never yields ragged channels, but reading past the shortest one would be a
    // read out of bounds, so the shortest one decides.
    std::size_t n = audio->channels.front().size();
    for (const auto& ch : audio->channels) n = std::min(n, ch.size());
    return n;
}

// Rises from 0 to 1 as t goes from 0 to 1 with a flat start and end, so a fade adds nothing
// high in frequency; the falling side is 1 - rise, so a crossfade keeps a steady level.
float rise(double t) {
    if (t <= 0.0) return 0.0f;
    if (t >= 1.0) return 1.0f;
    const double s = std::sin(0.5 * std::numbers::pi * t);
    return static_cast<float>(s * s);
}

std::unique_ptr<TimeStretcher> make_stretcher() {
    std::unique_ptr<TimeStretcher> s = RubberBandStretcher::create();
    if (!s) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(rubberband_allocation_failed.size()),
                     rubberband_allocation_failed.data());
        std::abort();
    }
    return s;
}

} // namespace

Scheduler::Scheduler(CommandSource commands, std::shared_ptr<SharedPlayback> shared)
    : Scheduler(std::move(commands), std::move(shared), make_stretcher()) {}

// Until the first install the engine is only the stretcher, unconfigured, and an equaliser with
// no channels: enough for pitch, equaliser and play commands to land somewhere.
Scheduler::Scheduler(CommandSource commands, std::shared_ptr<SharedPlayback> shared,
                     std::unique_ptr<TimeStretcher> stretcher)
    : commands_(std::move(commands)), shared_(std::move(shared)),
      engine_(std::make_unique<Engine>()) {
    engine_->stretcher = std::move(stretcher);
}

std::size_t Scheduler::click_frames_at(double sample_rate) {
    const double n = std::round(click_seconds * sample_rate);
    if (!(n >= 1.0)) return 1;
    return n >= double(max_block) ? max_block : static_cast<std::size_t>(n);
}

std::size_t Scheduler::fade_frames_at(double sample_rate) {
    const double n = std::round(0.005 * sample_rate);
    if (!(n >= 1.0)) return 1;
    return n >= double(max_block) ? max_block : static_cast<std::size_t>(n);
}

Scheduler::Scheduler(Scheduler&&) noexcept = default;
Scheduler& Scheduler::operator=(Scheduler&&) noexcept = default;
Scheduler::~Scheduler() = default;

// ---------------------------------------------------------------------------------------------
// Commands

void Scheduler::apply(AudioCommand& command) {
    std::visit([this](auto& c) { apply_one(c); }, command);
}

void Scheduler::apply_one(cmd::LoadSingle& c) {
    install_source(Source::make_single(std::move(c.audio)), std::move(c.engine));
}

void Scheduler::apply_one(cmd::LoadStems& c) {
    install_source(Source::make_stems(std::move(c.stems), std::move(c.muted)),
                   std::move(c.engine));
}

void Scheduler::apply_one(cmd::SetStemMuted& c) {
    if (source_ && source_->kind == Source::Kind::Stems && c.index < source_->muted.size())
        source_->muted[c.index] = c.muted;
}

void Scheduler::apply_one(cmd::SetRegion& c) {
    region_start_ = c.start;
    region_end_ = c.end;
}

void Scheduler::apply_one(cmd::SetHold& c) {
    hold_ = c.on;
    hold_start_ = c.start;
    hold_length_ = c.length;
}

void Scheduler::apply_one(cmd::SetSpeed& c) { speed_ = c.percent; }

void Scheduler::apply_one(cmd::SetPitchCents& c) {
    pitch_ = c.cents;
    engine_->stretcher->set_pitch_cents(pitch_);
}

void Scheduler::apply_one(cmd::SetLoop& c) { loop_ = c.on; }

void Scheduler::apply_one(cmd::SetLoopDelay& c) { loop_delay_ = c.seconds; }

void Scheduler::apply_one(cmd::SetEqEnabled& c) { engine_->eq.set_enabled(c.on); }

void Scheduler::apply_one(cmd::SetVolume& c) { output_.set_volume_db(c.db); }

void Scheduler::apply_one(cmd::SetChannelMode& c) { output_.set_mode(c.mode); }

void Scheduler::apply_one(cmd::SetEqBand& c) {
    if (c.index < Eq::band_count) engine_->eq.set_band(c.index, c.gain_db);
}

// On, the trainer starts at its start speed at once; every later rung waits for a pass end.
void Scheduler::apply_one(cmd::SetTrainer& c) {
    ++trainer_commands_;
    if (!c.on) {
        trainer_.on = false; // the speed stays where the trainer left it
        return;
    }
    Trainer t;
    t.on = true;
    t.stop_at_target = c.stop_at_target;
    t.start = clamp_frames(c.start_percent, min_trainer_speed, max_trainer_speed);
    t.target = clamp_frames(c.target_percent, min_trainer_speed, max_trainer_speed);
    // Steps too small to count (or no step) leave the trainer at its start speed.
    const double step = std::abs(c.step_percent);
    const double span = std::abs(t.target - t.start);
    t.step = step >= 0.01 ? (t.target >= t.start ? step : -step) : 0.0;
    t.rungs = t.step != 0.0 ? 1 + static_cast<std::uint32_t>(std::ceil(span / step - 1e-9)) : 1;
    t.per_rung = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(c.passes_per_rung, 1, std::numeric_limits<std::uint32_t>::max()));
    t.left = t.per_rung;
    trainer_ = t;
    speed_ = t.start;
}

void Scheduler::apply_one(cmd::SetCountIn& c) {
    count_in_on_ = c.on;
    count_in_beats_ = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(c.beats, min_count_in_beats, max_count_in_beats));
    count_in_bpm_ =
        clamp_frames(c.bpm.value_or(practice::default_bpm), min_count_in_bpm, max_count_in_bpm);
}

// A restart while playing fades out what was playing under the new start. From silence the
// start is the file itself, as it would be heard from the top.
void Scheduler::apply_one(cmd::Play& c) {
    const std::size_t outgoing = capture_outgoing();
    playing_ = true;
    delay_left_ = 0;
    drain_left_ = 0;
    drained_ = false;
    seam_len_ = 0;
    read_position_ = std::max(0.0, c.position * sample_rate_);
    pass_start_ = read_position_;
    engine_->stretcher->reset();
    engine_->eq.clear_memory();
    bypass_ = wants_bypass();
    if (outgoing > 0) {
        xf_len_ = outgoing;
        xf_done_ = 0;
        xf_from_ = 0;
    } else {
        reset_stem_gains();
    }
    into_at_ = -1.0;
    passes_ = 0;
    counting_in_ = false;
    play_count_in_ = false;
    // Hold plays a moment over and over, started anew at every step: no count-in there.
    if (count_in_on_ && !hold_) {
        delay_left_ = start_count_in();
        play_count_in_ = delay_left_ > 0;
    }
    shared_->publish_seek(true);
}

void Scheduler::apply_one(cmd::Pause&) {
    const double at = read_position_;
    const std::size_t outgoing = capture_outgoing();
    read_position_ = at;
    playing_ = false;
    delay_left_ = 0;
    counting_in_ = false;
    drain_left_ = 0;
    drained_ = false;
    into_at_ = -1.0;
    xf_len_ = outgoing;
    xf_done_ = 0;
    xf_from_ = 0;
    shared_->set_playing(false);
}

void Scheduler::apply_one(cmd::Stop&) {
    const std::size_t outgoing = capture_outgoing();
    playing_ = false;
    delay_left_ = 0;
    counting_in_ = false;
    drain_left_ = 0;
    drained_ = false;
    into_at_ = -1.0;
    read_position_ = active_window().start;
    pass_start_ = read_position_;
    xf_len_ = outgoing;
    xf_done_ = 0;
    xf_from_ = 0;
    shared_->publish_seek(false);
}

// Renders what would have played next into Engine::outgoing, to be faded out under whatever
// replaces it. Returns the frames captured: 0 when nothing was audible.
std::size_t Scheduler::capture_outgoing() {
    xf_len_ = 0; // a crossfade still running cannot feed itself
    if (!playing_ || !source_ || channels_ == 0 || delay_left_ > 0) return 0;
    Engine& e = *engine_;
    const std::size_t n = std::min(e.fade_frames, fade_frames_at(sample_rate_));
    if (n == 0 || e.outgoing.size() < channels_) return 0;
    for (std::size_t c = 0; c < channels_; ++c) e.outgoing_views[c] = {e.outgoing[c].data(), n};
    capturing_ = true;
    produce(std::span<const std::span<float>>(e.outgoing_views).first(channels_), 0, n, false);
    capturing_ = false;
    return n;
}

bool Scheduler::install_source(Source source, EnginePtr engine) {
    const Engine::Shape shape = source.kind == Source::Kind::Single
                                    ? Engine::shape_of(source.single)
                                    : Engine::shape_of(source.stems);
    // Buffers sized for another shape would be read out of bounds: keep what plays.
    if (!engine || !engine->stretcher || !(engine->shape == shape)) {
        commands_.retire(Retired{std::move(source), std::move(engine)});
        return false;
    }

    sample_rate_ = shape.sample_rate;
    channels_ = shape.channels;
    output_.set_rate(sample_rate_);

    if (source.kind == Source::Kind::Single) {
        total_frames_ = first_channel_frames(source.single);
    } else if (source.stems.empty()) {
        total_frames_ = 0;
    } else {
        total_frames_ = SIZE_MAX;
        for (const auto& track : source.stems)
            total_frames_ = std::min(total_frames_, first_channel_frames(track));
    }

    // The new engine was configured where it was built; only the settings that outlive a
    // source move over.
    engine->stretcher->set_pitch_cents(pitch_);
    engine->eq.take_settings(engine_->eq);
    std::swap(engine_, engine);
    Retired old{Source{}, std::move(engine)};
    if (source_) old.source = std::move(*source_);
    source_ = std::move(source);
    commands_.retire(std::move(old));
    ++installs_;

    playing_ = false;
    delay_left_ = 0;
    counting_in_ = false;
    play_count_in_ = false;
    seam_switch_ = false;
    passes_ = 0;
    read_position_ = region_start_ * sample_rate_;
    pass_start_ = read_position_;
    output_lag_ = 0.0;
    drain_left_ = 0;
    drained_ = false;
    into_at_ = -1.0;
    seam_len_ = 0;
    xf_len_ = 0;
    bypass_ = wants_bypass();
    reset_stem_gains();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Rendering

Scheduler::Window Scheduler::active_window() const {
    const double total = static_cast<double>(total_frames_);
    const double from = hold_ ? hold_start_ : region_start_;
    const double start = clamp_frames(from * sample_rate_, 0.0, total);
    const double end_raw =
        hold_ ? from * sample_rate_ + hold_length_ * sample_rate_ : region_end_ * sample_rate_;
    return {start, clamp_frames(end_raw, start, total)};
}

void Scheduler::zero(std::span<const std::span<float>> outputs, std::size_t from,
                     std::size_t to) const {
    if (from >= to) return;
    for (const auto& out : outputs) std::fill(out.begin() + from, out.begin() + to, 0.0f);
}

void Scheduler::stop_at(double frame) {
    playing_ = false;
    read_position_ = frame;
    pass_start_ = frame;
    shared_->set_playing(false);
}

// Source frames `first` … `first + frames` of `channel` into `dst`; stems summed at their
// current mute levels. Frames past the end read as silence (the far side of a seam may reach
// beyond the file).
void Scheduler::read_into(std::size_t channel, double first, std::size_t frames,
                          float* dst) const {
    const Source& src = *source_;
    const auto from = static_cast<std::size_t>(first);
    const std::size_t have = from < total_frames_ ? std::min(frames, total_frames_ - from) : 0;
    std::fill(dst + have, dst + frames, 0.0f);
    if (src.kind == Source::Kind::Single) {
        const float* in = src.single->channels[channel].data() + from;
        std::copy(in, in + have, dst);
        return;
    }
    std::fill(dst, dst + have, 0.0f);
    const std::size_t stems = std::min(src.stems.size(), src.muted.size());
    const float step = 1.0f / static_cast<float>(std::max<std::size_t>(engine_->fade_frames, 1));
    for (std::size_t k = 0; k < stems; ++k) {
        if (!src.stems[k] || channel >= src.stems[k]->channels.size()) continue;
        const float* in = src.stems[k]->channels[channel].data() + from;
        const float target = src.muted[k] ? 0.0f : 1.0f;
        const float level = k < max_ramped_stems ? stem_level_[k] : target;
        if (level == target) {
            if (target == 0.0f) continue;
            for (std::size_t i = 0; i < have; ++i) dst[i] += in[i];
            continue;
        }
        const float dir = target > level ? step : -step;
        for (std::size_t i = 0; i < have; ++i) {
            const float l = std::clamp(level + dir * static_cast<float>(i + 1), 0.0f, 1.0f);
            dst[i] += in[i] * rise(l);
        }
    }
}

void Scheduler::advance_stem_gains(std::size_t frames) {
    if (!source_ || source_->kind != Source::Kind::Stems) return;
    const float step = static_cast<float>(frames) /
                       static_cast<float>(std::max<std::size_t>(engine_->fade_frames, 1));
    const std::size_t n = std::min({source_->muted.size(), max_ramped_stems});
    for (std::size_t k = 0; k < n; ++k) {
        const float target = source_->muted[k] ? 0.0f : 1.0f;
        float& level = stem_level_[k];
        level = target > level ? std::min(target, level + step) : std::max(target, level - step);
    }
}

void Scheduler::reset_stem_gains() {
    stem_level_.fill(1.0f);
    if (!source_ || source_->kind != Source::Kind::Stems) return;
    const std::size_t n = std::min({source_->muted.size(), max_ramped_stems});
    for (std::size_t k = 0; k < n; ++k) stem_level_[k] = source_->muted[k] ? 0.0f : 1.0f;
}

std::size_t Scheduler::seam_frames(const Window& w) const {
    // A short hold window keeps three quarters of itself untouched by the crossfade.
    const double quarter = std::floor((w.end - w.start) / 4.0);
    const std::size_t n = std::min(engine_->fade_frames, fade_frames_at(sample_rate_));
    return quarter < double(n) ? static_cast<std::size_t>(std::max(quarter, 0.0)) : n;
}

std::size_t Scheduler::pause_frames() const {
    if (!(loop_delay_ > 0.0)) return 0;
    const double pause = std::round(loop_delay_ * sample_rate_);
    return pause >= 9.0e15 ? std::size_t{9'000'000'000'000'000} : static_cast<std::size_t>(pause);
}

// Whether the window end leads straight into the next pass (hold, or a loop with neither a
// pause nor a count-in, that the trainer does not stop there).
bool Scheduler::passes_continue() const {
    return hold_ || (loop_ && pause_frames() == 0 && !count_in_on_ && !last_trainer_pass());
}

double Scheduler::speed_factor() const {
    const double factor = speed_ / 100.0;
    return factor >= 0.0001 ? factor : 0.0001;
}

// Source frame from which the pass fades out toward the window end: when it ends in silence,
// or when the file ends too soon after the window for a crossfade to read past it.
double Scheduler::fade_out_from(const Window& w) const {
    const std::size_t n = seam_frames(w);
    if (n == 0) return INFINITY;
    if (passes_continue() && w.end + double(n) <= double(total_frames_)) return INFINITY;
    return w.end - double(n);
}

// Gathers the next `feed` frames from `first` into the engine's input list, applying the seam
// crossfade and the end fade where they fall. A plain file block is not copied.
void Scheduler::fill_input(std::size_t first, std::size_t feed, const Window& w,
                           bool with_seam) {
    Engine& e = *engine_;
    const bool seam = with_seam && seam_done_ < seam_len_;
    const double fade_from = fade_out_from(w);
    const bool fading = double(first + feed) > fade_from;
    if (!seam && !fading && source_->kind == Source::Kind::Single) {
        for (std::size_t c = 0; c < channels_; ++c)
            e.inputs[c] = std::span<const float>(source_->single->channels[c].data() + first, feed);
        return;
    }
    const std::size_t fade = seam_frames(w);
    for (std::size_t c = 0; c < channels_; ++c) {
        float* dst = e.feed[c].data();
        read_into(c, double(first), feed, dst);
        if (seam) {
            const std::size_t k_end = std::min(feed, seam_len_ - seam_done_);
            float* far = e.aside[c].data();
            if (seam_out_ >= 0.0)
                read_into(c, seam_out_ + double(seam_done_), k_end, far);
            else
                std::fill(far, far + k_end, 0.0f);
            for (std::size_t k = 0; k < k_end; ++k) {
                const float g = rise((double(seam_done_ + k) + 0.5) / double(seam_len_));
                dst[k] = dst[k] * g + far[k] * (1.0f - g);
            }
        }
        if (fading) {
            for (std::size_t k = 0; k < feed; ++k) {
                const double j = double(first + k);
                if (j >= fade_from) dst[k] *= 1.0f - rise((j - fade_from + 0.5) / double(fade));
            }
        }
        e.inputs[c] = std::span<const float>(dst, feed);
    }
}

// The window end is reached. A continuing pass crossfades into the next; one that ends first
// lets the stretcher play out what it holds of the window, then stops or pauses.
void Scheduler::end_of_pass(const Window& w) {
    if (passes_continue()) {
        if (!hold_) pass_completed();
        const double far = std::floor(read_position_);
        const std::size_t n = seam_frames(w);
        read_position_ = w.start;
        pass_start_ = w.start;
        drained_ = false;
        seam_len_ = n;
        seam_done_ = 0;
        seam_out_ = far + double(n) <= double(total_frames_) ? far : -1.0;
        return;
    }
    into_at_ = -1.0;
    if (!bypass_ && !drained_) {
        drained_ = true;
        drain_left_ = engine_->stretcher->output_latency();
        if (drain_left_ > 0) return;
    }
    const bool go_on = pass_completed();
    if (!loop_ || !go_on) {
        stop_at(w.start);
        return;
    }
    // The pause (or the count-in) is silence; the next pass is fed to the stretcher during
    // it, so that it sounds from the pause's last frame on.
    delay_left_ = count_in_on_ ? start_count_in() : pause_frames();
    begin_pass(w);
}

// A region pass has ended: counts it and moves the trainer on. Returns false when the trainer
// stops playback here. What a fade-out capture plays past the end is not a pass.
bool Scheduler::pass_completed() {
    if (capturing_) return true;
    ++passes_;
    Trainer& t = trainer_;
    if (!t.on || t.done) return true;
    if (t.left > 1) {
        --t.left;
        return true;
    }
    if (t.rung + 1 < t.rungs) {
        ++t.rung;
        t.left = t.per_rung;
        const double next = trainer_speed(t.rung);
        seam_switch_ = next != speed_;
        speed_ = next;
        return true;
    }
    t.left = 0;
    t.done = true;
    return !t.stop_at_target;
}

// The pass now playing ends the trainer's last rung, and the trainer stops there.
bool Scheduler::last_trainer_pass() const {
    const Trainer& t = trainer_;
    return t.on && t.stop_at_target && !t.done && t.rung + 1 >= t.rungs && t.left <= 1;
}

// Computed from the start each time, so that many small steps do not drift off the target.
double Scheduler::trainer_speed(std::uint32_t rung) const {
    const Trainer& t = trainer_;
    if (rung == 0) return t.start;
    if (rung + 1 >= t.rungs) return t.target;
    return t.start + t.step * double(rung);
}

// Sets up the clicks before a pass; returns its length in output frames (0: no count-in).
// The beat follows the speed, so that the clicks are in the tempo that is about to play.
std::size_t Scheduler::start_count_in() {
    counting_in_ = false;
    if (!(sample_rate_ > 0.0) || engine_->click_accent.empty()) return 0;
    make_clicks();
    const double factor = clamp_frames(speed_ / 100.0, 0.05, 3.0);
    const double beat = std::round(60.0 / (count_in_bpm_ * factor) * sample_rate_);
    beat_frames_ = beat >= 1.0 ? static_cast<std::size_t>(beat) : 1;
    count_in_len_ = beat_frames_ * count_in_beats_;
    counting_in_ = true;
    return count_in_len_;
}

// The two clicks: a short tone with a soft attack and a decay that reaches zero by its last
// frame, so that neither edge clicks. The first beat is higher and louder.
void Scheduler::make_clicks() {
    Engine& e = *engine_;
    if (e.clicks_made) return;
    e.clicks_made = true;
    const std::size_t n = std::min(e.click_accent.size(), e.click_plain.size());
    const double attack = std::max(1.0, std::round(0.001 * sample_rate_));
    const double release = std::max(1.0, std::round(0.005 * sample_rate_));
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / sample_rate_;
        const double env = rise((double(i) + 0.5) / attack) *
                           rise((double(n - i) - 0.5) / release) * std::exp(-t / 0.008);
        const double w = 2.0 * std::numbers::pi * t;
        e.click_accent[i] = static_cast<float>(0.8 * env * std::sin(w * 1760.0));
        e.click_plain[i] = static_cast<float>(0.45 * env * std::sin(w * 880.0));
    }
}

// Adds the clicks into this render's count-in stretches, after the equaliser: they are
// neither stretched nor equalised.
void Scheduler::mix_clicks(std::span<const std::span<float>> outputs) {
    const Engine& e = *engine_;
    const std::size_t len = std::min(e.click_accent.size(), e.click_plain.size());
    for (std::size_t s = 0; s < click_span_count_; ++s) {
        const ClickSpan& span = click_spans_[s];
        for (std::size_t j = 0; j < span.frames; ++j) {
            const std::size_t at = span.offset + j;
            const std::size_t within = at % span.beat;
            if (within >= len) continue;
            const float v = at < span.beat ? e.click_accent[within] : e.click_plain[within];
            for (const auto& out : outputs) out[span.out_from + j] += v;
        }
    }
    click_span_count_ = 0;
}

// Starts a pass at the window start after silence: the stretcher starts afresh (and fades in
// by itself); the bypass fades in.
void Scheduler::begin_pass(const Window& w) { begin_pass_at(w.start, w); }

void Scheduler::begin_pass_at(double start, const Window& w) {
    read_position_ = start;
    pass_start_ = start;
    drained_ = false;
    into_at_ = -1.0;
    seam_len_ = 0;
    if (bypass_) {
        seam_len_ = seam_frames(w);
        seam_done_ = 0;
        seam_out_ = -1.0;
    } else {
        engine_->stretcher->reset();
    }
}

// Leaving or entering the stretcher while playing: what the old path would have played next
// fades out under the new one. Into the bypass, playback goes back to the frame being heard,
// so the stretcher's latency is neither skipped nor repeated.
void Scheduler::switch_path(std::size_t at, bool bypass) {
    const Window w = active_window();
    const double saved = read_position_;
    const double heard =
        bypass_ ? saved
                : clamp_frames(saved - double(engine_->stretcher->input_latency()), w.start, w.end);
    const std::size_t outgoing = capture_outgoing();
    const bool steady = playing_ && delay_left_ == 0 && drain_left_ == 0;
    if (steady) {
        read_position_ = bypass ? heard : saved;
        seam_len_ = 0;
        drained_ = false;
    }
    bypass_ = bypass;
    into_at_ = -1.0;
    if (!bypass) engine_->stretcher->reset();
    xf_len_ = outgoing;
    xf_done_ = 0;
    xf_from_ = at;
}

// Feeds the stretcher ahead of playback from `position` (advanced by what is fed) while it
// asks for it, within this render's budget and the window.
void Scheduler::feed_ahead(const Window& w, double factor, double& position) {
    Engine& e = *engine_;
    const bool at_read = &position == &read_position_;
    while (ahead_left_ > 0) {
        const std::size_t want = e.stretcher->ahead_wanted();
        const double remaining = std::floor(w.end - position);
        if (want == 0 || remaining < 1.0) return;
        const std::size_t n = std::min({want, ahead_left_, max_block,
                                        static_cast<std::size_t>(std::min(remaining, 1e9))});
        fill_input(static_cast<std::size_t>(std::floor(position)), n, w, at_read);
        e.stretcher->feed_ahead(e.inputs, n, factor);
        if (at_read) {
            seam_done_ = std::min(seam_len_, seam_done_ + n);
            advance_stem_gains(n);
        }
        position += double(n);
        ahead_left_ -= n;
    }
}

// The bypass has reached the frame the stretcher was fed from: what the bypass would play
// next fades out under the stretcher playing the same frames.
void Scheduler::cross_into_stretcher(std::size_t at) {
    const std::size_t outgoing = capture_outgoing();
    read_position_ = ahead_at_;
    into_at_ = -1.0;
    bypass_ = false;
    seam_len_ = 0;
    drained_ = false;
    xf_len_ = outgoing;
    xf_done_ = 0;
    xf_from_ = at;
}

// Mixes the output-side crossfade into `from` … `to` of the outputs.
void Scheduler::blend(std::span<const std::span<float>> outputs, std::size_t from,
                      std::size_t to) {
    if (xf_done_ >= xf_len_) return;
    from = std::max(from, xf_from_);
    const Engine& e = *engine_;
    const std::size_t n = std::min(to - std::min(from, to), xf_len_ - xf_done_);
    for (std::size_t c = 0; c < channels_; ++c) {
        float* out = outputs[c].data() + from;
        const float* old = e.outgoing[c].data() + xf_done_;
        for (std::size_t i = 0; i < n; ++i) {
            const float g = rise((double(xf_done_ + i) + 0.5) / double(xf_len_));
            out[i] = out[i] * g + old[i] * (1.0f - g);
        }
    }
    xf_done_ += n;
    xf_from_ = 0;
}

void Scheduler::apply_queued() {
    for (;;) {
        if (!held_ && !commands_.pop(pending_)) return;
        held_ = true;
        const bool load = std::holds_alternative<cmd::LoadSingle>(pending_) ||
                          std::holds_alternative<cmd::LoadStems>(pending_);
        // Everything behind the load waits with it, so commands still apply in order.
        if (load && !commands_.can_retire()) return;
        apply(pending_);
        held_ = false;
    }
}

// Writes output frames `from` … `to`. `main` is the device's own run; the others capture what
// would have played, for a fade-out, and must not start fades of their own.
void Scheduler::produce(std::span<const std::span<float>> outputs, std::size_t from,
                        std::size_t to, bool main) {
    Engine& e = *engine_;
    std::size_t done = from;
    while (done < to) {
        // A pass end may have moved the trainer on.
        const double factor = speed_factor();
        if (!playing_) {
            zero(outputs, done, to);
            break;
        }
        if (drain_left_ > 0) {
            const std::size_t n = std::min({drain_left_, to - done, max_block});
            for (std::size_t c = 0; c < channels_; ++c)
                e.block_outputs[c] = outputs[c].subspan(done, n);
            e.stretcher->flush(e.block_outputs, n, factor);
            drain_left_ -= n;
            done += n;
            continue;
        }
        if (delay_left_ > 0) {
            // Silence, while the next pass goes into the stretcher.
            // Before a Play the pass starts where it was asked to, not at the window start.
            if (main && wants_bypass() != bypass_) {
                bypass_ = wants_bypass();
                const Window w = active_window();
                begin_pass_at(play_count_in_ ? pass_start_ : w.start, w);
            }
            if (main && !bypass_) feed_ahead(active_window(), factor, read_position_);
            const std::size_t n = std::min(delay_left_, to - done);
            zero(outputs, done, done + n);
            if (main && counting_in_ && click_span_count_ < max_click_spans)
                click_spans_[click_span_count_++] = {done, n, count_in_len_ - delay_left_,
                                                     beat_frames_};
            done += n;
            delay_left_ -= n;
            if (delay_left_ == 0) {
                counting_in_ = false;
                play_count_in_ = false;
            }
            continue;
        }
        const Window w = active_window();
        // Back to normal before a move out of the bypass completed: the bypass plays on.
        if (main && into_at_ >= 0.0 && wants_bypass()) into_at_ = -1.0;
        if (main && wants_bypass() != bypass_ && into_at_ < 0.0) {
            if (!bypass_) {
                switch_path(done, true);
                continue;
            }
            // Out of the bypass: the stretcher starts ahead, so the bypass plays on until it
            // sounds. Too close to the window end for that, or where the trainer changed the
            // speed at a pass end: a fade through its start.
            const double at = std::floor(read_position_) + double(bypass_handover);
            if (!seam_switch_ && at + double(2 * bypass_handover) <= w.end) {
                into_at_ = at;
                ahead_at_ = std::max(w.start, at - double(handover_warm_up));
                engine_->stretcher->reset();
                engine_->stretcher->warm_up(static_cast<std::size_t>(at - ahead_at_));
            } else {
                switch_path(done, false);
            }
            continue;
        }
        if (main) seam_switch_ = false;
        if (main && into_at_ >= 0.0) {
            if (read_position_ >= into_at_) {
                cross_into_stretcher(done);
                continue;
            }
            feed_ahead(w, factor, ahead_at_);
        }

        if (w.end - w.start < 1.0) {
            zero(outputs, done, to);
            stop_at(w.start);
            break;
        }

        double remaining = std::floor(w.end - read_position_);
        if (remaining < 1.0) {
            end_of_pass(w);
            continue;
        }
        if (main && !bypass_ && e.stretcher->ahead_wanted() > 0) {
            feed_ahead(w, factor, read_position_);
            remaining = std::floor(w.end - read_position_);
            if (remaining < 1.0) continue;
        }
        if (main && into_at_ >= 0.0) remaining = std::min(remaining, into_at_ - read_position_);

        const double block = static_cast<double>(max_block);
        std::size_t n_out;
        double feed;
        if (bypass_) {
            feed = std::min({static_cast<double>(to - done), block, remaining});
            n_out = static_cast<std::size_t>(feed);
        } else {
            // Feed `feed` source frames for `out` output frames; never past the window end
            // and never more than one block holds.
            double out = static_cast<double>(to - done);
            out = std::min({out, block, std::max(1.0, std::floor(block / factor))});
            double want = std::round(factor * out);
            if (want > remaining) {
                out = std::min(out, std::max(1.0, std::round(remaining / factor)));
                want = remaining;
            }
            feed = std::min({remaining, std::max(want, 1.0), block});
            n_out = static_cast<std::size_t>(out);
        }
        const auto n_feed = static_cast<std::size_t>(feed);
        const auto first = static_cast<std::size_t>(std::floor(read_position_));

        fill_input(first, n_feed, w);
        if (bypass_) {
            for (std::size_t c = 0; c < channels_; ++c)
                std::copy_n(e.inputs[c].data(), n_feed, outputs[c].data() + done);
        } else {
            for (std::size_t c = 0; c < channels_; ++c)
                e.block_outputs[c] = outputs[c].subspan(done, n_out);
            e.stretcher->process(e.inputs, n_feed, e.block_outputs, n_out);
        }
        seam_done_ = std::min(seam_len_, seam_done_ + n_feed);
        advance_stem_gains(n_feed);

        read_position_ += feed;
        done += n_out;
    }
    if (main) blend(outputs, from, to);
}

double Scheduler::render(std::span<const std::span<float>> outputs, std::size_t frames) {
    click_span_count_ = 0;
    apply_queued();
    // While the bypass plays on, the stretcher may also have what it would take playing.
    ahead_left_ = ahead_budget;
    if (into_at_ >= 0.0)
        ahead_left_ += static_cast<std::size_t>(std::ceil(double(frames) * speed_ / 100.0));

    if (!source_ || channels_ == 0 || outputs.size() < channels_) {
        zero(outputs, 0, frames);
    } else if (!playing_) {
        zero(outputs, 0, frames);
        // The last few milliseconds before a pause or stop, fading out.
        if (xf_done_ < xf_len_) {
            blend(outputs, 0, frames);
            engine_->eq.process(outputs.first(channels_), frames);
        }
        output_.apply_mode(outputs.first(channels_), frames);
        output_.apply_volume(outputs.first(channels_), frames);
    } else {
        produce(outputs, 0, frames, true);
        engine_->eq.process(outputs.first(channels_), frames);
        // The count-in's clicks are the same on both sides: the channel mode must not cancel
        // them, the volume does apply.
        output_.apply_mode(outputs.first(channels_), frames);
        mix_clicks(outputs.first(channels_));
        output_.apply_volume(outputs.first(channels_), frames);
    }

    publish_position();
    shared_->set_playing(playing_);
    return shared_->position();
}

void Scheduler::publish_position() {
    Progress p;
    p.passes = passes_;
    p.speed = speed_;
    p.trainer_on = trainer_.on;
    p.rung = trainer_.on ? trainer_.rung + 1 : 0;
    p.rungs = trainer_.on ? trainer_.rungs : 0;
    p.passes_left = trainer_.on ? trainer_.left : 0;
    p.trainer_commands = trainer_commands_;
    if (!(sample_rate_ > 0.0)) {
        p.position = 0.0;
        shared_->publish_progress(p);
        return;
    }
    const Window w = active_window();
    const double factor = speed_factor();
    const double floor = std::clamp(pass_start_, w.start, w.end);
    double frame;
    if (delay_left_ > 0) {
        // A count-in comes before the pass it counts in; a pause follows the one that ended.
        frame = counting_in_ ? floor : w.end;
    } else if (drain_left_ > 0) {
        // The tail left in the stretcher is the last of the window.
        frame = clamp_frames(w.end - (double(drain_left_) + output_lag_) * factor, w.start, w.end);
    } else if (bypass_) {
        frame = clamp_frames(read_position_ - output_lag_, floor, w.end);
    } else {
        const double latency = static_cast<double>(engine_->stretcher->input_latency());
        frame = clamp_frames(read_position_ - latency - output_lag_ * factor, floor, w.end);
    }
    p.position = frame / sample_rate_;
    shared_->publish_progress(p);
}

} // namespace pel
