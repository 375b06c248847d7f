/*
 * Works out the rate, channel count and stem flag a source plays at, and from that builds an
 * Engine with every per-channel buffer the audio thread needs already allocated. The two-argument
 * build creates a Rubber Band stretcher and passes it to the three-argument build, which
 * configures the stretcher and equaliser and sizes the buffers.
 */
#include <pel/audio/engine.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <pel/audio/rubberband_stretcher.hpp>
#include <pel/audio/scheduler.hpp>
#include <pel/audio/stream.hpp>

namespace pel {

// A null source gives the default shape: rate 1.0, one channel, no stems.
Engine::Shape Engine::shape_of(const SharedAudio& audio) {
    if (!audio) return {};
    return {std::max<double>(audio->sample_rate, 1.0),
            std::max<std::size_t>(audio->channels.size(), 1), false};
}

// Only the rate is raised to at least 1 here; the window's channel count is used as it is.
Engine::Shape Engine::shape_of(const SampleWindow& window) {
    return {std::max<double>(window.sample_rate(), 1.0), window.channels(), false};
}

// The stem flag is set even for an empty list, which keeps the default rate and channel count.
Engine::Shape Engine::shape_of(const std::vector<SharedAudio>& tracks) {
    Shape s = tracks.empty() ? Shape{} : shape_of(tracks.front());
    s.stems = true;
    return s;
}

std::unique_ptr<Engine> Engine::build(Shape shape, std::uint32_t device_rate) {
    std::unique_ptr<TimeStretcher> stretcher =
        RubberBandStretcher::create(shape.channels, static_cast<float>(shape.sample_rate));
    // Creation failure ends the process, since the three-argument build dereferences the
    // stretcher.
    if (!stretcher) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(rubberband_allocation_failed.size()),
                     rubberband_allocation_failed.data());
        std::abort();
    }
    return build(shape, device_rate, std::move(stretcher));
}

std::unique_ptr<Engine> Engine::build(Shape shape, std::uint32_t device_rate,
                                      std::unique_ptr<TimeStretcher> stretcher) {
    auto e = std::make_unique<Engine>();
    e->shape = shape;
    const std::size_t channels = shape.channels;
    const auto rate = static_cast<float>(shape.sample_rate);
    e->stretcher = std::move(stretcher);
    e->stretcher->configure(channels, rate);
    e->eq.configure(channels, rate);
    // Only stems get mix buffers; for a single file `mix` stays empty.
    if (shape.stems) e->mix.assign(channels, std::vector<float>(Scheduler::max_block, 0.0f));
    e->inputs.assign(channels, {});
    e->block_outputs.assign(channels, {});

    // Unknown device: size for the source's own rate; a device that turns out otherwise only
    // makes the resampler work in shorter passes.
    const double device = device_rate > 0 ? double(device_rate) : shape.sample_rate;
    // Reserved but left empty, so the resampler's passes fill these without allocating.
    const std::size_t capacity = StreamRenderer::planar_capacity(device, shape.sample_rate);
    e->planar.assign(channels, {});
    for (auto& buf : e->planar) buf.reserve(capacity);
    e->tails.assign(channels, {});

    // Device-rate converter.
    if (device_rate > 0) e->converter = RateConverter::create(shape.sample_rate, device, channels);

    e->fade_frames = Scheduler::fade_frames_at(shape.sample_rate);
    e->feed.assign(channels, std::vector<float>(Scheduler::max_block, 0.0f));
    e->aside.assign(channels, std::vector<float>(Scheduler::max_block, 0.0f));
    // These raw pointers into `feed` and `aside` stay valid only while those vectors are not
    // resized.
    for (std::size_t c = 0; c < channels; ++c) {
        e->feed_channels.push_back(e->feed[c].data());
        e->aside_channels.push_back(e->aside[c].data());
    }
    e->outgoing.assign(channels, std::vector<float>(e->fade_frames, 0.0f));
    e->outgoing_views.assign(channels, {});
    // Both clicks start as silence of equal length.
    e->click_accent.assign(Scheduler::click_frames_at(shape.sample_rate), 0.0f);
    e->click_plain.assign(e->click_accent.size(), 0.0f);
    return e;
}

} // namespace pel
