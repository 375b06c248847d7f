#include <pel/host/tempo_detector.hpp>

#include <algorithm>

#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/sample_window.hpp>
#include <pel/audio/tempo.hpp>
#include <pel/host/audio_host.hpp>
#include <pel/host/thread.hpp>

namespace pel {

TempoDetector::~TempoDetector() {
    stop();
}

void TempoDetector::stop() {
    if (stop_) stop_->request_stop();
    stop_.reset();
    rx_.reset();
}

namespace {

// The opening stretch of a streamed file, read in blocks so the playback keeper, which reads
// the same decode, never waits for more than one. Empty when stopped or unreadable.
SharedAudio opening(StreamedFile& stream, std::stop_token token) {
    ProgressiveDecode& decode = *stream.decode;
    const std::size_t channels = decode.channels();
    const std::size_t want = std::min<std::size_t>(
        stream.window->total_frames(),
        static_cast<std::size_t>(TempoDetector::streamed_seconds * decode.sample_rate()));
    auto audio = std::make_shared<DecodedAudio>();
    audio->sample_rate = decode.sample_rate();
    audio->channels.assign(channels, std::vector<float>(want));
    std::vector<float*> out(channels);
    for (std::size_t at = 0; at < want;) {
        if (token.stop_requested()) return nullptr;
        const std::size_t n = std::min(ProgressiveDecode::block_frames, want - at);
        for (std::size_t c = 0; c < channels; ++c) out[c] = audio->channels[c].data() + at;
        auto got = decode.read(at, n, out);
        if (!got) return nullptr;
        if (got.value() < n) { // the file ends sooner than declared
            for (auto& ch : audio->channels) ch.resize(at + got.value());
            break;
        }
        at += n;
    }
    return audio;
}

} // namespace

void TempoDetector::start(const std::filesystem::path& path, SharedAudio audio,
                          const PracticeStore& store) {
    start(path, std::move(audio), nullptr, store);
}

void TempoDetector::start(const std::filesystem::path& path, SharedAudio audio,
                          std::shared_ptr<StreamedFile> stream, const PracticeStore& store) {
    stop();
    current_ = store.tempo(path);
    if (current_ || (!audio && !stream)) return;
    auto [tx, rx] = make_channel<Found>();
    std::stop_source source;
    spawn_detached([tx = std::move(tx), path, audio = std::move(audio), stream = std::move(stream),
                    token = source.get_token()]() mutable {
        try {
            if (!audio) {
                audio = opening(*stream, token);
                stream.reset(); // a file closed meanwhile goes with this thread's reference
                if (!audio) return;
            }
            auto bpm = tempo::estimate(*audio, token);
            audio.reset(); // the file may be long; let it go before the message is taken
            // A stopped analysis found nothing, which must not read as "no beat".
            if (!token.stop_requested()) tx.send(Found{path, DetectedTempo{bpm}});
        } catch (...) {
        }
    });
    rx_.emplace(std::move(rx));
    stop_.emplace(std::move(source));
}

bool TempoDetector::poll(PracticeStore& store) {
    if (!rx_) return false;
    auto msg = rx_->try_recv();
    if (std::holds_alternative<Empty>(msg)) return false;
    rx_.reset();
    stop_.reset();
    // A worker that died leaves the tempo unknown; the next load of the file tries again.
    if (std::holds_alternative<Disconnected>(msg)) return false;
    Found& found = std::get<Found>(msg);
    store.set_tempo(found.tempo, found.path);
    current_ = found.tempo;
    return true;
}

} // namespace pel
