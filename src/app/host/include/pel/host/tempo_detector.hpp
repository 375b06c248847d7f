#pragma once
// Finds each loaded file's tempo once: from the practice store while the file is unchanged
// since it was detected, else on a worker thread, with the result recorded in the store.
// [ui thread]

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include <pel/audio/decode.hpp>
#include <pel/core/channel.hpp>
#include <pel/persist/practice_store.hpp>

namespace pel {

struct StreamedFile;

class TempoDetector {
  public:
    TempoDetector() = default;
    TempoDetector(TempoDetector&&) noexcept = default;
    TempoDetector& operator=(TempoDetector&&) noexcept = default;
    /// Stops a detection still running; its result is dropped.
    ~TempoDetector();

    /// For the file just loaded: takes the recorded tempo when there is one, else starts
    /// detecting it on `audio`. A detection still running for an earlier file is stopped and
    /// its result never recorded.
    void start(const std::filesystem::path& path, SharedAudio audio, const PracticeStore& store);
    /// The same for a file in memory (`audio`) or streamed (`stream`, read back from its decode:
    /// the first `streamed_seconds` of it, enough to hear a steady beat).
    void start(const std::filesystem::path& path, SharedAudio audio,
               std::shared_ptr<StreamedFile> stream, const PracticeStore& store);
    static constexpr double streamed_seconds = 120.0;
    /// Once per frame: records a finished detection in `store` and makes it `current`.
    /// Returns whether `current` changed.
    bool poll(PracticeStore& store);

    /// The loaded file's tempo (a BPM, or none for a file without a steady beat); nothing
    /// before it is known.
    const std::optional<DetectedTempo>& current() const { return current_; }
    bool detecting() const { return rx_.has_value(); }

    struct Found {
        std::filesystem::path path;
        DetectedTempo tempo;
    };

  private:
    void stop();

    std::optional<Receiver<Found>> rx_;
    std::optional<std::stop_source> stop_;
    std::optional<DetectedTempo> current_;
};

} // namespace pel
