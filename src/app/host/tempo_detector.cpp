#include <pel/host/tempo_detector.hpp>

#include <pel/audio/tempo.hpp>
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

void TempoDetector::start(const std::filesystem::path& path, SharedAudio audio,
                          const PracticeStore& store) {
    stop();
    current_ = store.tempo(path);
    if (current_ || !audio) return;
    auto [tx, rx] = make_channel<Found>();
    std::stop_source source;
    spawn_detached([tx = std::move(tx), path, audio = std::move(audio),
                    token = source.get_token()]() mutable {
        try {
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
