#pragma once
// Keeping the output: noticing that it was lost, pausing playback, and opening it again when
// the sound server is back. Everything here runs on the ui thread; the opening itself runs on
// a worker.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <pel/host/output_start.hpp>
#include <pel/host/pending.hpp>
#include <pel/audio/stream.hpp>
#include <pel/audio/transport.hpp>

namespace pel {

/// Pause between attempts to reopen a lost output.
inline constexpr std::chrono::seconds output_retry_interval{3};

/// "Output device “name” is not available; playing on the system default device."
std::string missing_device_line(const std::string& name);

using Reopen = std::function<stream::Reopened(stream::Handle)>;

class OutputKeeper {
public:
    using Clock = std::chrono::steady_clock;

    /// `stream` may be absent (tests that drive the queue themselves): nothing is watched then.
    explicit OutputKeeper(std::optional<stream::Handle> stream, Reopen reopen = stream::reopen);
    /// Gives an attempt in flight the rest of its time, so that a device it opens is closed
    /// here rather than on the worker while the process ends; a stuck one is left behind.
    ~OutputKeeper();
    OutputKeeper(OutputKeeper&&) noexcept = default;
    OutputKeeper& operator=(OutputKeeper&&) noexcept = default;

    /// Once per frame, before the transport follows the audio thread. A lost output pauses
    /// playback where it was heard last. While lost, a start of playback is held back and
    /// asks for the output at once; otherwise it is tried every `output_retry_interval`, one
    /// attempt at a time. Once reopened the transport's whole configuration is sent again,
    /// and playback resumes only if a start was held back.
    void watch(Transport& transport, Clock::time_point now);

    /// Moves the output to the device SDL lists under `name` (none: the system default), on a
    /// worker as a reopen does; the choice also holds for every later reopen.
    void choose_device(std::optional<std::string> name, Clock::time_point now);
    /// The device chosen last, whether or not it could be found.
    const std::optional<std::string>& chosen_device() const { return chosen_; }

    /// The line to show while the output is lost, else nothing.
    const std::optional<std::string>& problem() const { return problem_; }
    /// The line to show while the chosen device was not found and the default plays instead.
    const std::optional<std::string>& notice() const { return notice_; }
    bool lost() const { return lost_; }
    /// While lost: how soon `watch` wants to run again.
    std::optional<Clock::duration> next_check(Clock::time_point now) const;
    /// The output, absent while an attempt has it.
    const std::optional<stream::Handle>& stream() const { return stream_; }

private:
    struct Attempt {
        Pending<stream::Reopened> result;
        Clock::time_point began;      // on the caller's clock
        Clock::time_point began_real; // for the wait at the end
    };

    void try_reopen(Clock::time_point now);
    void note_missing();
    void finish(Transport& transport, stream::Reopened reopened, Clock::time_point now);

    std::optional<stream::Handle> stream_;
    Reopen reopen_;
    std::optional<Attempt> attempt_;
    std::optional<std::string> problem_;
    std::optional<std::string> notice_;
    std::optional<std::string> chosen_;
    Clock::time_point next_try_{};
    bool lost_ = false;
    bool play_when_back_ = false;
};

} // namespace pel
