#include <pel/audio/scheduler.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

void Scheduler::apply_one(cmd::SetEqBand& c) {
    if (c.index < Eq::band_count) engine_->eq.set_band(c.index, c.gain_db);
}

void Scheduler::apply_one(cmd::Play& c) {
    playing_ = true;
    delay_left_ = 0;
    read_position_ = std::max(0.0, c.position * sample_rate_);
    engine_->stretcher->reset();
    engine_->eq.clear_memory();
    shared_->publish_seek(true);
}

void Scheduler::apply_one(cmd::Pause&) {
    playing_ = false;
    delay_left_ = 0;
    shared_->set_playing(false);
}

void Scheduler::apply_one(cmd::Stop&) {
    playing_ = false;
    delay_left_ = 0;
    read_position_ = active_window().start;
    shared_->publish_seek(false);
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
    read_position_ = region_start_ * sample_rate_;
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
    shared_->set_playing(false);
}

void Scheduler::fill_input(std::size_t first, std::size_t feed) {
    const Source& src = *source_;
    auto& inputs = engine_->inputs;
    if (src.kind == Source::Kind::Single) {
        for (std::size_t c = 0; c < channels_; ++c)
            inputs[c] = std::span<const float>(src.single->channels[c].data() + first, feed);
        return;
    }
    const std::size_t stems = std::min(src.stems.size(), src.muted.size());
    for (std::size_t c = 0; c < channels_; ++c) {
        float* mix = engine_->mix[c].data();
        std::fill(mix, mix + feed, 0.0f);
        for (std::size_t k = 0; k < stems; ++k) {
            if (src.muted[k] || !src.stems[k] || c >= src.stems[k]->channels.size()) continue;
            const float* in = src.stems[k]->channels[c].data() + first;
            for (std::size_t i = 0; i < feed; ++i) mix[i] += in[i];
        }
        inputs[c] = std::span<const float>(mix, feed);
    }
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

double Scheduler::render(std::span<const std::span<float>> outputs, std::size_t frames) {
    apply_queued();

    if (!source_ || !playing_ || channels_ == 0 || outputs.size() < channels_) {
        zero(outputs, 0, frames);
    } else {
        double factor = speed_ / 100.0;
        if (!(factor >= 0.0001)) factor = 0.0001;
        std::size_t done = 0;
        while (done < frames) {
            if (delay_left_ > 0) {
                const std::size_t n = std::min(delay_left_, frames - done);
                zero(outputs, done, done + n);
                done += n;
                delay_left_ -= n;
                if (delay_left_ == 0) read_position_ = active_window().start;
                continue;
            }

            const Window w = active_window();
            if (w.end - w.start < 1.0) {
                zero(outputs, done, frames);
                stop_at(w.start);
                break;
            }

            const double remaining = std::floor(w.end - read_position_);
            if (remaining < 1.0) {
                if (hold_) {
                    read_position_ = w.start;
                } else if (!loop_) {
                    stop_at(w.start);
                    zero(outputs, done, frames);
                    break;
                } else if (loop_delay_ > 0.0) {
                    // Counted in output frames, so the pause lasts the same at any speed.
                    const double pause = std::round(loop_delay_ * sample_rate_);
                    delay_left_ = pause >= 9.0e15 ? std::size_t{9'000'000'000'000'000}
                                                  : static_cast<std::size_t>(pause);
                    // A pause shorter than half a frame would otherwise never end.
                    if (delay_left_ == 0) read_position_ = w.start;
                } else {
                    read_position_ = w.start;
                }
                continue;
            }

            // Feed `feed` source frames for `out` output frames; never past the window end and
            // never more than one block holds.
            const double block = static_cast<double>(max_block);
            double out = static_cast<double>(frames - done);
            out = std::min({out, block, std::max(1.0, std::floor(block / factor))});
            double want = std::round(factor * out);
            if (want > remaining) {
                out = std::min(out, std::max(1.0, std::round(remaining / factor)));
                want = remaining;
            }
            const double feed = std::min({remaining, std::max(want, 1.0), block});
            const auto n_out = static_cast<std::size_t>(out);
            const auto n_feed = static_cast<std::size_t>(feed);
            const auto first = static_cast<std::size_t>(std::floor(read_position_));

            fill_input(first, n_feed);
            Engine& e = *engine_;
            for (std::size_t c = 0; c < channels_; ++c)
                e.block_outputs[c] = outputs[c].subspan(done, n_out);
            e.stretcher->process(e.inputs, n_feed, e.block_outputs, n_out);

            read_position_ += feed;
            done += n_out;
        }
        engine_->eq.process(outputs.first(channels_), frames);
    }

    publish_position();
    shared_->set_playing(playing_);
    return shared_->position();
}

void Scheduler::publish_position() {
    if (!(sample_rate_ > 0.0)) {
        shared_->set_position(0.0);
        return;
    }
    const Window w = active_window();
    double frame;
    if (delay_left_ > 0) {
        frame = w.end;
    } else {
        const double latency = static_cast<double>(engine_->stretcher->input_latency());
        frame = clamp_frames(read_position_ - latency, w.start, w.end);
    }
    shared_->set_position(frame / sample_rate_);
}

} // namespace pel
