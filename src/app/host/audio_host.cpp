#include <pel/host/audio_host.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include <pel/host/thread.hpp>
#include <pel/audio/waveform.hpp>
#include <pel/sidecar/convert.hpp>

namespace fs = std::filesystem;

namespace pel {

namespace {

constexpr std::size_t peak_buckets = 2000;

SharedAudio share(DecodedAudio&& audio) {
    return std::make_shared<const DecodedAudio>(std::move(audio));
}

// An overview still growing, laid out at its final length: what is decoded so far sits where
// it belongs in the file, the rest is flat until it comes.
std::vector<float> laid_out(ProgressiveDecode::Peaks p) {
    if (!p.complete && p.expected > p.values.size()) p.values.resize(p.expected, 0.0f);
    return std::move(p.values);
}

} // namespace

Result<DecodedAudio, std::string> decode_with_fallback(const fs::path& path) {
    auto first = decode_path(path);
    if (first) return std::move(first).value();
    const DecodeError& error = first.error();
    if (!error.converter_may_help()) return Err{error.message()};

    auto wav = convert::convert_to_wav(path);
    if (!wav) {
        if (wav.error().kind == convert::ConvertError::Kind::NotFound)
            return Err{fmt::format(
                "{}; loading this format requires the bundled ffmpeg, which was not found",
                error.message())};
        return Err{error.message()};
    }
    auto converted = decode_path(wav->path());
    // The temporary file goes as soon as the decode is done, whatever its outcome.
    if (!converted) return Err{converted.error().message()};
    return std::move(converted).value();
}

AudioHost::AudioHost(Transport transport, std::optional<stream::Handle> stream, Reopen reopen)
    : transport_(std::move(transport)), output_(std::move(stream), std::move(reopen)) {}

SharedStream open_streamed(const fs::path& path, double min_seconds, std::size_t buckets) {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec) return nullptr;
    auto opened = ProgressiveDecode::open(path, folder, buckets);
    if (!opened) return nullptr; // the whole-file path reports the error, or converts
    std::unique_ptr<ProgressiveDecode>& decode = *opened;
    const std::size_t declared = decode->declared_frames();
    // Without a declared length there is nothing to size the window's table by.
    if (decode->sample_rate() == 0 || decode->channels() == 0 ||
        double(declared) < min_seconds * decode->sample_rate())
        return nullptr;
    auto file = std::make_shared<StreamedFile>();
    // Room in the table for a declared length that turns out short.
    file->window = std::make_shared<SampleWindow>(decode->channels(), decode->sample_rate(),
                                                  declared, ProgressiveDecode::block_frames,
                                                  window_pages, declared * 2);
    file->decode = std::move(decode);
    file->keeper = std::make_unique<WindowKeeper>(*file->decode, file->window);
    file->keeper->start(); // the first pages come before the front-to-back decode gets going
    file->decode->start();
    return file;
}

std::uint32_t AudioHost::device_rate() const {
    // Absent while a reopen has it; the engine then sizes for the source's own rate.
    const auto& stream = output_.stream();
    return stream ? stream->device_rate() : 0;
}

void AudioHost::open(const fs::path& path, bool want_peaks) {
    stems_rx_.reset(); // a stem load still running is no longer wanted
    auto [tx, rx] = make_channel<LoadMessage>();
    spawn_detached([tx = std::move(tx), path, want_peaks, rate = device_rate(),
                    stream_from = stream_from_]() mutable {
        // An exception ends the worker without a message; the receiver notices.
        try {
            if (SharedStream streamed = open_streamed(path, stream_from, peak_buckets)) {
                Loaded loaded;
                loaded.want_peaks = want_peaks;
                loaded.ok.path = path;
                if (want_peaks) {
                    loaded.ok.peaks = laid_out(streamed->decode->peaks());
                    loaded.ok.peaks_pending = true;
                }
                loaded.engine = Engine::build(Engine::shape_of(*streamed->window), rate);
                loaded.ok.stream = std::move(streamed);
                tx.send(std::move(loaded));
                return;
            }
            auto decoded = decode_with_fallback(path);
            if (!decoded) {
                tx.send(std::move(decoded.error()));
                return;
            }
            Loaded loaded;
            LoadOk& ok = loaded.ok;
            ok.path = path;
            if (want_peaks) ok.peaks = waveform::generate(decoded.value(), peak_buckets);
            ok.audio = share(std::move(decoded).value());
            // Built here so that the audio thread only swaps it in.
            loaded.engine = Engine::for_single(ok.audio, rate);
            tx.send(std::move(loaded));
        } catch (...) {
        }
    });
    load_rx_.emplace(std::move(rx)); // abandons a previous load
}

std::optional<Result<LoadOk, std::string>> AudioHost::poll() {
    if (!load_rx_) return std::nullopt;
    auto msg = load_rx_->try_recv();
    if (std::holds_alternative<Empty>(msg)) return std::nullopt;
    load_rx_.reset();
    if (std::holds_alternative<Disconnected>(msg))
        return Result<LoadOk, std::string>(Err{std::string("audio load worker stopped unexpectedly")});
    auto& payload = std::get<LoadMessage>(msg);
    if (auto* failure = std::get_if<std::string>(&payload))
        return Result<LoadOk, std::string>(Err{std::move(*failure)});
    Loaded loaded = std::move(std::get<Loaded>(payload));
    install_single(loaded.ok.audio, loaded.ok.stream, std::move(loaded.engine),
                   loaded.want_peaks);
    return Result<LoadOk, std::string>(std::move(loaded.ok));
}

void AudioHost::install_single(const SharedAudio& audio, SharedStream stream, EnginePtr engine,
                               bool want_peaks) {
    release_stream();
    current_ = audio;
    stream_ = std::move(stream);
    stream_peaks_ = want_peaks;
    stream_done_ = false;
    peaks_seen_ = 0;
    transport_.install_file(
        cmd::LoadSingle{audio, std::move(engine), stream_ ? stream_->window : nullptr});
}

// Stopping a decode and its keeper waits for the block each has in hand: not on this thread.
// The audio thread may still play the window until it takes the next load; it holds its own
// reference.
void AudioHost::release_stream() {
    if (stream_) spawn_detached([old = std::move(stream_)]() mutable { old.reset(); });
    stream_.reset();
}

std::optional<PeaksUpdate> AudioHost::poll_peaks() {
    if (!stream_ || stream_done_) return std::nullopt;
    const ProgressiveDecode& decode = *stream_->decode;
    const auto state = decode.state();
    if (state != ProgressiveDecode::State::Running) {
        stream_done_ = true;
        if (state == ProgressiveDecode::State::Done) {
            const double exact = double(decode.frames_decoded()) / decode.sample_rate();
            if (exact != transport_.duration()) transport_.set_length(exact);
        }
        if (!stream_peaks_) return std::nullopt;
        ProgressiveDecode::Peaks p = decode.peaks();
        const bool complete = p.complete;
        return PeaksUpdate{laid_out(std::move(p)), complete};
    }
    const std::size_t decoded = decode.frames_decoded();
    if (!stream_peaks_ || decoded == peaks_seen_) return std::nullopt;
    peaks_seen_ = decoded;
    return PeaksUpdate{laid_out(decode.peaks()), false};
}

void AudioHost::load_stems(const std::vector<Stem>& stems) {
    std::vector<fs::path> paths;
    std::vector<bool> muted;
    for (const auto& s : stems) {
        paths.push_back(s.path);
        muted.push_back(s.muted);
    }
    auto [tx, rx] = make_channel<StemsMessage>();
    spawn_detached([tx = std::move(tx), paths = std::move(paths), muted = std::move(muted),
                    rate = device_rate()]() mutable {
        try {
            struct Outcome {
                std::optional<Result<SharedAudio, std::string>> result; // empty: the thread failed
            };
            std::vector<Outcome> outcomes(paths.size());
            std::vector<std::thread> threads;
            threads.reserve(paths.size());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                threads.emplace_back([&path = paths[i], &out = outcomes[i]] {
                    try {
                        auto d = decode_path(path);
                        if (d)
                            out.result = Result<SharedAudio, std::string>(share(std::move(d).value()));
                        else
                            out.result = Result<SharedAudio, std::string>(
                                Err{fmt::format("{}: {}", path.string(), d.error().message())});
                    } catch (...) {
                    }
                });
            }
            for (auto& th : threads) th.join();

            StemsLoaded loaded;
            for (auto& o : outcomes) {
                if (!o.result) {
                    tx.send(StemsMessage(Err{std::string("stem decode worker panicked")}));
                    return;
                }
                if (!*o.result) {
                    tx.send(StemsMessage(Err{std::move(o.result->error())}));
                    return;
                }
                loaded.stems.push_back(std::move(o.result->value()));
            }
            loaded.muted = std::move(muted);
            loaded.engine = Engine::for_stems(loaded.stems, rate);
            tx.send(StemsMessage(std::move(loaded)));
        } catch (...) {
        }
    });
    stems_rx_.emplace(std::move(rx));
}

std::optional<Result<StemsLoaded, std::string>> AudioHost::poll_stems() {
    if (!stems_rx_) return std::nullopt;
    auto msg = stems_rx_->try_recv();
    if (std::holds_alternative<Empty>(msg)) return std::nullopt;
    stems_rx_.reset();
    if (std::holds_alternative<Disconnected>(msg))
        return StemsMessage(Err{std::string("stem decode worker stopped unexpectedly")});
    return std::move(std::get<StemsMessage>(msg));
}

void AudioHost::install_stems(StemsLoaded loaded) {
    if (!loaded.engine) loaded.engine = Engine::for_stems(loaded.stems, device_rate());
    transport_.install_stems(
        cmd::LoadStems{std::move(loaded.stems), std::move(loaded.muted), std::move(loaded.engine)});
}

void AudioHost::return_to_single() {
    stems_rx_.reset();
    // No worker: the file is already decoded (or its window kept) and leaving stem mode
    // happens at once. Building here costs the interface one frame, never the audio thread.
    if (stream_) {
        EnginePtr engine = Engine::build(Engine::shape_of(*stream_->window), device_rate());
        transport_.return_to_file(cmd::LoadSingle{nullptr, std::move(engine), stream_->window});
        return;
    }
    if (!current_) return;
    EnginePtr engine = Engine::for_single(current_, device_rate());
    transport_.return_to_file(cmd::LoadSingle{current_, std::move(engine)});
}

} // namespace pel
