// Index: [converter] band-limited rate conversion; [renderer] resampling and channel mapping;
// [formats] device sample conversion; [device] the SDL output stream.
#include <pel/audio/stream.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>

#include <SDL.h>
#include <soxr.h>

namespace pel {

// ---------------------------------------------------------------------------------------------
// [converter]

void RateConverterDelete::operator()(RateConverter* converter) const noexcept { delete converter; }

RateConverterPtr RateConverter::create(double source_rate, double device_rate,
                                       std::size_t channels) {
    if (source_rate == device_rate || !(source_rate > 0.0) || !(device_rate > 0.0) ||
        channels == 0)
        return nullptr;
    return RateConverterPtr(new RateConverter(source_rate, device_rate, channels));
}

RateConverter::RateConverter(double source_rate, double device_rate, std::size_t channels)
    : source_rate_(source_rate), device_rate_(device_rate),
      out_(channels, std::vector<float>(max_output_frames, 0.0f)), in_ptrs_(channels),
      out_ptrs_(channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // The variable-rate engine, at a fixed ratio: it works sample by sample, so it needs the
    // same few milliseconds of source ahead at every buffer. The fixed-rate engines work in
    // blocks and would make what is rendered ahead swing by some 20 ms.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE | SOXR_VR);
    // One thread: the audio thread must not hand work to a pool and wait for it.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(source_rate, device_rate, static_cast<unsigned>(channels), &error, &io,
                        &quality, &runtime);
    if (!soxr_ || error) {
        std::fprintf(stderr, "sample-rate converter setup failed: %s\n", error ? error : "");
        std::abort();
    }
    prime();
}

RateConverter::~RateConverter() { soxr_delete(soxr_); }

// soxr grows its queues on demand. Running silence through it in passes of every size the
// renderer uses, wider ones first, leaves them big enough for good. A click sent through after
// that shows where the converter puts a source frame (downwards it lands a frame or two late),
// and everything it put out before the first real frame's place is dropped again, so the source
// starts on the first device frame.
void RateConverter::prime() {
    std::vector<std::vector<float>> input(out_.size(), std::vector<float>(max_input_frames, 0.0f));
    std::size_t fed = 0;
    std::size_t emitted = 0;
    float loudest = 0.0f;
    std::size_t loudest_at = 0;
    auto run = [&](std::size_t frames, std::size_t room) {
        for (std::size_t ch = 0; ch < out_.size(); ++ch) {
            in_ptrs_[ch] = input[ch].data();
            out_ptrs_[ch] = out_[ch].data();
        }
        std::size_t taken = 0;
        std::size_t written = 0;
        soxr_process(soxr_, in_ptrs_.data(), frames, &taken, out_ptrs_.data(), room, &written);
        for (std::size_t i = 0; i < written; ++i)
            if (out_[0][i] > loudest) {
                loudest = out_[0][i];
                loudest_at = emitted + i;
            }
        fed += taken;
        emitted += written;
        return std::pair{taken, written};
    };
    auto drain = [&] {
        while (run(0, max_output_frames).second > 0) {
        }
    };
    // Feeds silence up to a source frame that falls exactly on a device frame.
    const auto source = static_cast<std::uint64_t>(source_rate_);
    const auto device = static_cast<std::uint64_t>(device_rate_);
    const bool whole = double(source) == source_rate_ && double(device) == device_rate_;
    const std::uint64_t period = whole ? source / std::gcd(source, device) : 1;
    auto align = [&] {
        while (fed % period != 0)
            run(std::min<std::uint64_t>(period - fed % period, max_input_frames),
                max_output_frames / 2);
    };

    for (int i = 0; i < 4; ++i) run(max_input_frames, 0);
    drain();
    constexpr std::size_t inputs[] = {max_input_frames, 1, 1024, 7, 333, 2048, 64, 1000};
    constexpr std::size_t rooms[] = {max_output_frames, 1, 0, 512, max_output_frames, 3};
    for (std::size_t i = 0; i < 96; ++i)
        run(inputs[i % std::size(inputs)], rooms[i % std::size(rooms)]);
    // And as the renderer drives it: device passes of all sizes, fed what they lack.
    constexpr std::size_t passes[] = {max_output_frames, 1, 441, max_output_frames, 64, 1024};
    const double ratio = device_rate_ / source_rate_;
    for (std::size_t i = 0; i < 48; ++i) {
        const std::size_t frames = passes[i % std::size(passes)];
        std::size_t got = run(0, frames).second;
        while (got < frames) {
            const auto missing = static_cast<std::size_t>(std::ceil(double(frames - got) / ratio));
            got += run(std::min(missing + 1, max_input_frames / 2), frames - got).second;
        }
    }

    align();
    const std::size_t click_at = fed;
    input[0][0] = 1.0f;
    while (fed == click_at) run(1, max_output_frames);
    input[0][0] = 0.0f;
    for (int i = 0; i < 8; ++i) run(max_input_frames, max_output_frames);
    align();
    drain();

    auto device_frame = [&](std::size_t frame) {
        return static_cast<double>(frame) * device_rate_ / source_rate_;
    };
    const double late = std::round(static_cast<double>(loudest_at) - device_frame(click_at));
    const double first = std::ceil(device_frame(fed) - 1e-9) + std::max(late, 0.0);
    skip_ = first > double(emitted) ? static_cast<std::size_t>(first) - emitted : 0;
}

RateConverter::Done RateConverter::process(std::span<const std::vector<float>> in,
                                           std::size_t frames, std::size_t offset,
                                           std::size_t room) {
    for (std::size_t ch = 0; ch < out_.size(); ++ch) {
        in_ptrs_[ch] = in[ch].data();
        out_ptrs_[ch] = out_[ch].data() + offset;
    }
    Done done;
    soxr_process(soxr_, in_ptrs_.data(), frames, &done.taken, out_ptrs_.data(), room,
                 &done.written);
    if (skip_ > 0 && done.written > 0) {
        const std::size_t drop = std::min(skip_, done.written);
        for (auto* p : out_ptrs_) std::memmove(p, p + drop, (done.written - drop) * sizeof(float));
        done.written -= drop;
        skip_ -= drop;
    }
    taken_ += done.taken;
    written_ += done.written;
    return done;
}

// ---------------------------------------------------------------------------------------------
// [renderer]

StreamRenderer::StreamRenderer(Scheduler scheduler, std::uint32_t device_rate,
                               std::uint16_t device_channels)
    : scheduler_(std::move(scheduler)), device_channels_(device_channels),
      device_rate_(std::max<std::uint32_t>(device_rate, 1)),
      seen_installs_(scheduler_.installs()) {
    if (scheduler_.channels() > 0)
        reset_for_source(scheduler_.sample_rate(), scheduler_.channels());
}

std::size_t StreamRenderer::planar_capacity(double device_rate, double source_rate) {
    const double ratio = std::max(device_rate, 1.0) / std::max(source_rate, 1.0);
    const double widest = std::ceil(static_cast<double>(max_pass_frames) / ratio) + 4.0;
    // The converter's input queue: what it left behind plus one render call.
    const double queue = static_cast<double>(RateConverter::max_input_frames);
    return static_cast<std::size_t>(std::min(std::max(widest, queue), double(1 << 22)));
}

void StreamRenderer::reset_for_source(double source_rate, std::size_t channels) {
    cached_source_rate_ = source_rate;
    ratio_ = static_cast<double>(device_rate_) / std::max(source_rate, 1.0);
    phase_ = 0.0;
    // Room for the widest pass, so extending the buffers during a callback never allocates.
    const std::size_t capacity = planar_capacity(device_rate_, source_rate);
    planar_.assign(channels, {});
    for (auto& buf : planar_) buf.reserve(capacity);
    tails_.assign(channels, {});
    converter_ = RateConverter::create(source_rate, device_rate_, channels);
}

bool StreamRenderer::converter_matches() const {
    return converter_ && converter_->source_rate() == cached_source_rate_ &&
           converter_->device_rate() == static_cast<double>(device_rate_) &&
           converter_->channels() == planar_.size();
}

bool StreamRenderer::converter_fits() const {
    return static_cast<double>(device_rate_) == cached_source_rate_ || converter_matches();
}

// A new install. The same rate and channel count keep the frames in hand, the phase and the
// converter, as if nothing had happened; otherwise the engine's buffers and converter come in
// and ours go out with it.
void StreamRenderer::take_engine_buffers() {
    seen_installs_ = scheduler_.installs();
    const double source_rate = scheduler_.sample_rate();
    const std::size_t channels = scheduler_.channels();
    if (source_rate == cached_source_rate_ && planar_.size() == channels && converter_fits())
        return;
    Engine& engine = scheduler_.engine();
    // Only an engine built by hand lacks them; the check below then sizes ours.
    if (engine.planar.size() != channels || engine.tails.size() != channels) return;
    std::swap(planar_, engine.planar);
    std::swap(tails_, engine.tails);
    std::swap(converter_, engine.converter);
    cached_source_rate_ = source_rate;
    ratio_ = static_cast<double>(device_rate_) / std::max(source_rate, 1.0);
    phase_ = 0.0;
}

void StreamRenderer::fill_interleaved(std::span<float> out, std::uint16_t device_channels) {
    scheduler_.render({}, 0);
    if (scheduler_.installs() != seen_installs_) take_engine_buffers();

    const std::size_t c = std::max<std::size_t>(device_channels, 1);
    const std::size_t source_channels = scheduler_.channels();
    if (out.size() < c || source_channels == 0 || device_channels == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    const std::size_t frames = out.size() / c;
    // A trailing partial frame gets silence.
    std::fill(out.begin() + frames * c, out.end(), 0.0f);

    const double source_rate = scheduler_.sample_rate();
    if (source_rate != cached_source_rate_ || planar_.size() != source_channels)
        reset_for_source(source_rate, source_channels);

    // An engine built for another device (one that went away while it was being built) brings
    // no fitting converter, and making one here would allocate: interpolate until the next
    // source comes with one.
    if (converter_matches()) {
        for (std::size_t done = 0; done < frames; done += max_pass_frames)
            fill_converted(out.data() + done * c, std::min(max_pass_frames, frames - done), c);
        // The converter runs ahead of the device by what it and the queue hold: the position
        // is that much behind what the scheduler rendered last.
        scheduler_.set_output_lag(static_cast<double>(planar_.front().size()) +
                                  converter_->held_source_frames());
        scheduler_.publish_position();
        return;
    }
    scheduler_.set_output_lag(0.0);
    // Passes stay within the capacity reserved for this ratio.
    const double capacity = static_cast<double>(planar_.front().capacity());
    const auto pass = static_cast<std::size_t>(
        std::clamp(std::floor((capacity - 4.0) * ratio_), 1.0, double(max_pass_frames)));
    for (std::size_t done = 0; done < frames; done += pass)
        fill_pass(out.data() + done * c, std::min(pass, frames - done), c);
}

void StreamRenderer::fill_silent(std::span<float> out) {
    scheduler_.render({}, 0);
    std::fill(out.begin(), out.end(), 0.0f);
}

void StreamRenderer::fill_pass(float* out, std::size_t frames, std::size_t out_channels) {
    const std::size_t channels = planar_.size();
    const auto needed =
        static_cast<std::size_t>(std::floor(phase_ + static_cast<double>(frames - 1) / ratio_)) + 2;
    std::size_t held = planar_.front().size();
    while (held < needed) {
        const std::size_t chunk = std::min(needed - held, chunk_frames);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            planar_[ch].resize(held + chunk, 0.0f);
            tails_[ch] = std::span<float>(planar_[ch].data() + held, chunk);
        }
        scheduler_.render(tails_, chunk);
        held += chunk;
    }

    const std::size_t last = held - 1;
    for (std::size_t i = 0; i < frames; ++i) {
        const double pos = phase_ + static_cast<double>(i) / ratio_;
        const double w = std::floor(pos);
        const auto wi = static_cast<std::size_t>(w);
        const std::size_t i0 = std::min(wi, last);
        const std::size_t i1 = std::min(wi + 1, last);
        const auto f = static_cast<float>(pos - w);
        for (std::size_t j = 0; j < out_channels; ++j) {
            const std::vector<float>& buf = planar_[std::min(j, channels - 1)];
            const float a = buf[i0];
            const float b = buf[i1];
            out[i * out_channels + j] = a + (b - a) * f;
        }
    }

    const double end = phase_ + static_cast<double>(frames) / ratio_;
    const double k = std::floor(end);
    phase_ = end - k;
    const std::size_t drop = std::min(held, static_cast<std::size_t>(k));
    for (auto& buf : planar_) buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(drop));
}

void StreamRenderer::fill_converted(float* out, std::size_t frames, std::size_t out_channels) {
    RateConverter& converter = *converter_;
    const std::size_t channels = planar_.size();
    std::size_t got = 0;
    while (true) {
        const std::size_t held = planar_.front().size();
        const auto done = converter.process(
            planar_, std::min(held, RateConverter::max_input_frames), got, frames - got);
        if (done.taken > 0)
            for (auto& buf : planar_)
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(done.taken));
        got += done.written;
        if (got >= frames) break;

        // Enough source for what is still missing; the converter keeps any surplus for the
        // next buffer, so the source is consumed at exactly the device's pace on average.
        const std::size_t left = planar_.front().size();
        const auto missing = static_cast<std::size_t>(
            std::ceil(static_cast<double>(frames - got) / ratio_));
        const std::size_t chunk = std::min(missing + 1, chunk_frames);
        if (left + chunk > planar_.front().capacity()) {
            // The converter refuses input it has room for: never seen, but never spin here.
            if (done.taken == 0 && done.written == 0) break;
            continue;
        }
        for (std::size_t ch = 0; ch < channels; ++ch) {
            planar_[ch].resize(left + chunk, 0.0f);
            tails_[ch] = std::span<float>(planar_[ch].data() + left, chunk);
        }
        scheduler_.render(tails_, chunk);
    }

    const auto& converted = converter.output();
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t j = 0; j < out_channels; ++j)
            out[i * out_channels + j] =
                i < got ? converted[std::min(j, channels - 1)][i] : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// [formats]

namespace {

double scaled_16(float s) {
    const double v = std::trunc(static_cast<double>(s) * 32768.0);
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -32768.0, 32767.0);
}

} // namespace

std::int16_t to_i16(float s) { return static_cast<std::int16_t>(scaled_16(s)); }
std::uint16_t to_u16(float s) { return static_cast<std::uint16_t>(scaled_16(s) + 32768.0); }

void write_samples(std::span<const float> in, SampleFormat format, void* out) {
    switch (format) {
    case SampleFormat::F32:
        std::memcpy(out, in.data(), in.size_bytes());
        break;
    case SampleFormat::I16: {
        auto* dst = static_cast<std::int16_t*>(out);
        for (std::size_t i = 0; i < in.size(); ++i) dst[i] = to_i16(in[i]);
        break;
    }
    case SampleFormat::U16: {
        auto* dst = static_cast<std::uint16_t*>(out);
        for (std::size_t i = 0; i < in.size(); ++i) dst[i] = to_u16(in[i]);
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------
// [device]

namespace stream {

// SDL's audio subsystem is global, and listing its devices while another thread brings it up
// or down reads freed memory: both take this.
std::mutex& subsystem_mutex() {
    static std::mutex m;
    return m;
}

struct Handle::Impl {
    SDL_AudioDeviceID device = 0;
    bool audio_initialised = false;
    bool watching = false;
    // Set by the event watch when the device goes away. SDL goes on calling the callback at
    // the device's pace after that, and rendering then would run the clock on in silence.
    std::atomic<bool> lost{false};
    // Set once the fields the callback reads are in place for the open device.
    std::atomic<bool> armed{false};
    // The scheduler lives in the renderer while there is a device, and waits here between
    // devices.
    std::unique_ptr<StreamRenderer> renderer;
    std::optional<Scheduler> parked;
    std::vector<float> scratch;
    SampleFormat format = SampleFormat::F32;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::optional<std::string> wanted;  // by name; none is the default device
    std::optional<std::string> missing; // wanted, not listed at the last open

    ~Impl() { close(); }

    // Stops the callback for good and parks the scheduler.
    void close() {
        std::lock_guard lock(subsystem_mutex());
        if (watching) SDL_DelEventWatch(&Impl::watch, this);
        watching = false;
        // Closing waits for a callback in progress, so the renderer outlives every callback.
        if (device != 0) SDL_CloseAudioDevice(device);
        device = 0;
        armed.store(false, std::memory_order_relaxed);
        if (audio_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_initialised = false;
        if (renderer) {
            parked.emplace(std::move(renderer->scheduler()));
            renderer.reset();
        }
    }

    static void SDLCALL callback(void* user, Uint8* bytes, int len) {
        auto* self = static_cast<Impl*>(user);
        // A device opened paused is not called before it is armed; silence if it ever is.
        if (!self->armed.load(std::memory_order_acquire)) {
            std::memset(bytes, 0, static_cast<std::size_t>(len));
            return;
        }
        const std::size_t width = self->format == SampleFormat::F32 ? 4 : 2;
        const std::size_t n = static_cast<std::size_t>(len) / width;
        // Sized at open for the granted buffer; only a device that changes its mind grows it.
        if (self->scratch.size() < n) self->scratch.resize(n, 0.0f);
        std::span<float> samples(self->scratch.data(), n);
        if (self->lost.load(std::memory_order_relaxed))
            self->renderer->fill_silent(samples);
        else
            self->renderer->fill_interleaved(samples, self->channels);
        write_samples(samples, self->format, bytes);
    }

    static int SDLCALL watch(void* user, SDL_Event* event) {
        auto* self = static_cast<Impl*>(user);
        if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
            event->adevice.which == self->device &&
            !self->lost.exchange(true, std::memory_order_relaxed))
            std::fputs("audio stream error: the output device was removed\n", stderr);
        return 0;
    }
};

Handle::Handle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Handle::Handle(Handle&&) noexcept = default;
Handle& Handle::operator=(Handle&&) noexcept = default;
Handle::~Handle() = default;
std::uint32_t Handle::device_rate() const { return impl_->rate; }
std::uint16_t Handle::device_channels() const { return impl_->channels; }
SampleFormat Handle::format() const { return impl_->format; }
bool Handle::running() const {
    return impl_->device != 0 && SDL_GetAudioDeviceStatus(impl_->device) == SDL_AUDIO_PLAYING;
}
bool Handle::lost() const {
    return impl_->device == 0 || impl_->lost.load(std::memory_order_relaxed);
}

const std::optional<std::string>& Handle::wanted_device() const { return impl_->wanted; }
void Handle::want_device(std::optional<std::string> name) { impl_->wanted = std::move(name); }
const std::optional<std::string>& Handle::missing_device() const { return impl_->missing; }

std::optional<std::vector<std::string>> output_devices() {
    std::unique_lock lock(subsystem_mutex(), std::try_to_lock);
    if (!lock.owns_lock() || SDL_WasInit(SDL_INIT_AUDIO) == 0) return std::nullopt;
    std::vector<std::string> names;
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    return names;
}

Handle Handle::without_device(Scheduler scheduler) {
    auto impl = std::make_unique<Impl>();
    impl->parked.emplace(std::move(scheduler));
    return Handle(std::move(impl));
}

std::string format_name(std::uint16_t f) {
    std::string name = SDL_AUDIO_ISFLOAT(f) ? "F" : (SDL_AUDIO_ISSIGNED(f) ? "I" : "U");
    name += std::to_string(SDL_AUDIO_BITSIZE(f));
    if (SDL_AUDIO_BITSIZE(f) > 8 && SDL_AUDIO_ISBIGENDIAN(f) != SDL_AUDIO_ISBIGENDIAN(AUDIO_F32SYS))
        name += SDL_AUDIO_ISBIGENDIAN(f) ? "BE" : "LE";
    return name;
}

std::optional<SampleFormat> accepted_format(std::uint16_t f) {
    switch (f) {
    case AUDIO_F32SYS:
        return SampleFormat::F32;
    case AUDIO_S16SYS:
        return SampleFormat::I16;
    case AUDIO_U16SYS:
        return SampleFormat::U16;
    default:
        return std::nullopt;
    }
}

namespace {

std::string unsupported(SDL_AudioFormat f) {
    return "unsupported output sample format: " + format_name(f);
}

// The index SDL lists `name` under as an output device, or -1.
int device_index(const std::string& name) {
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* listed = SDL_GetAudioDeviceName(i, 0);
        if (listed && name == listed) return i;
    }
    return -1;
}

// Opens the wanted device when `named` and SDL lists it, else the default, for `impl`, and
// starts its callback around the parked scheduler. On failure everything opened is closed
// again and the scheduler stays parked.
std::optional<std::string> open_once(Handle::Impl& impl, bool named) {
    std::unique_lock lock(subsystem_mutex());
    auto fail = [&](std::string why) {
        lock.unlock();
        impl.close();
        return std::optional<std::string>(std::move(why));
    };
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("no default output device");
    impl.audio_initialised = true;

    SDL_AudioSpec want{};
    SDL_AudioSpec got{};
    char* name = nullptr;
    int allowed = 0;
    impl.missing.reset();
    const int index = named && impl.wanted ? device_index(*impl.wanted) : -1;
    if (named && impl.wanted && index < 0) impl.missing = impl.wanted;
    if (index >= 0) {
        // The device's own rate and channels; floats, which SDL converts to whatever it takes.
        // Drivers that cannot tell leave it empty.
        if (SDL_GetAudioDeviceSpec(index, 0, &want) != 0) want = SDL_AudioSpec{};
        if (want.freq <= 0) want.freq = 48000;
        if (want.channels == 0) want.channels = 2;
        want.format = AUDIO_F32SYS;
    } else if (SDL_GetDefaultAudioInfo(&name, &want, 0) == 0) {
        // The backend's default configuration where it can tell it; otherwise whatever the
        // default device grants.
        SDL_free(name);
        if (!accepted_format(want.format)) return fail(unsupported(want.format));
    } else {
        if (SDL_GetNumAudioDevices(0) == 0) return fail("no default output device");
        want = SDL_AudioSpec{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        allowed = SDL_AUDIO_ALLOW_ANY_CHANGE;
    }
    want.callback = &Handle::Impl::callback;
    want.userdata = &impl;

    // Opened paused: the callback is not called before the renderer is in place.
    impl.device = SDL_OpenAudioDevice(index >= 0 ? impl.wanted->c_str() : nullptr, 0, &want,
                                      &got, allowed);
    if (impl.device == 0) return fail(SDL_GetError());
    const auto format = accepted_format(got.format);
    if (!format) return fail(unsupported(got.format));

    impl.format = *format;
    impl.rate = static_cast<std::uint32_t>(got.freq);
    impl.channels = got.channels;
    impl.scratch.assign(static_cast<std::size_t>(got.samples) * got.channels, 0.0f);
    impl.renderer =
        std::make_unique<StreamRenderer>(std::move(*impl.parked), impl.rate, impl.channels);
    impl.parked.reset();
    impl.lost.store(false, std::memory_order_relaxed);
    // The callback reads all of the above. Publish it ourselves rather than lean on how SDL
    // hands the unpause to its thread.
    impl.armed.store(true, std::memory_order_release);
    SDL_AddEventWatch(&Handle::Impl::watch, &impl);
    impl.watching = true;

    SDL_PauseAudioDevice(impl.device, 0);
    if (SDL_GetAudioDeviceStatus(impl.device) != SDL_AUDIO_PLAYING) return fail(SDL_GetError());
    return std::nullopt;
}

// A wanted device that is listed but will not open (busy, gone in between) counts as missing:
// the default plays instead.
std::optional<std::string> open_device(Handle::Impl& impl) {
    auto error = open_once(impl, true);
    if (error && impl.wanted && !impl.missing) {
        error = open_once(impl, false);
        if (!error) impl.missing = impl.wanted;
    }
    return error;
}

} // namespace

Result<Started, std::string> start() { return start_on(std::nullopt); }

Result<Started, std::string> start_on(std::optional<std::string> device) {
    auto channel = make_command_channel();
    auto shared = std::make_shared<SharedPlayback>();
    auto impl = std::make_unique<Handle::Impl>();
    impl->parked.emplace(std::move(channel.source), shared);
    impl->wanted = std::move(device);
    if (auto error = open_device(*impl)) return Err(std::move(*error));
    return Started{Transport(std::move(channel.sink), std::move(shared)), Handle(std::move(impl))};
}

Reopened reopen(Handle lost) {
    Handle::Impl& impl = *lost.impl_;
    impl.close();
    // With no callback running this thread is the queue's only reader: apply what piled up
    // while nothing was reading, so the queue has room for what comes after the reopen.
    impl.parked->render({}, 0);
    auto error = open_device(impl);
    return Reopened{std::move(lost), std::move(error)};
}

} // namespace stream

} // namespace pel
