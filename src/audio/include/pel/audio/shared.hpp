#pragma once
// Everything the interface thread and the audio thread share: the commands going in, the
// playback record coming out, and the queue that joins them.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <pel/audio/decode.hpp>
#include <pel/audio/engine.hpp>
#include <pel/audio/spsc_ring.hpp>

namespace pel {

/// What the scheduler plays: one file, or stem tracks summed with per-stem mute flags.
struct Source {
    enum class Kind : std::uint8_t { Single, Stems };
    Kind kind = Kind::Single;
    SharedAudio single;              ///< Single
    std::vector<SharedAudio> stems;  ///< Stems, in stem order
    std::vector<bool> muted;         ///< Stems, as sent by the interface

    static Source make_single(SharedAudio audio) {
        Source s;
        s.single = std::move(audio);
        return s;
    }
    static Source make_stems(std::vector<SharedAudio> tracks, std::vector<bool> muted) {
        Source s;
        s.kind = Kind::Stems;
        s.stems = std::move(tracks);
        s.muted = std::move(muted);
        return s;
    }
};

/// One change from the interface to the audio thread: a kind and its payload. Only the fields
/// the kind names are meaningful.
struct AudioCommand {
    enum class Kind : std::uint8_t {
        LoadSingle,    // audio, engine
        LoadStems,     // stems, muted, engine
        SetStemMuted,  // index, on = muted
        SetRegion,     // a = start s, b = end s
        SetHold,       // on, a = start s, b = length s
        SetSpeed,      // a = percent
        SetPitchCents, // a = cents
        SetLoop,       // on
        SetLoopDelay,  // a = seconds
        SetEqEnabled,  // on
        SetEqBand,     // index, a = gain dB
        Play,          // a = position s
        Pause,
        Stop,
    };

    Kind kind = Kind::Pause;
    bool on = false;
    std::uint32_t index = 0;
    double a = 0.0;
    double b = 0.0;
    SharedAudio audio;
    std::vector<SharedAudio> stems;
    std::vector<bool> muted;
    /// The load commands' engine, built for their source before they are queued.
    EnginePtr engine;

    static AudioCommand load_single(SharedAudio audio, EnginePtr engine);
    static AudioCommand load_stems(std::vector<SharedAudio> tracks, std::vector<bool> muted,
                                   EnginePtr engine);
    static AudioCommand set_stem_muted(std::uint32_t index, bool muted);
    static AudioCommand set_region(double start, double end);
    static AudioCommand set_hold(bool on, double start, double length);
    static AudioCommand set_speed(double percent);
    static AudioCommand set_pitch_cents(double cents);
    static AudioCommand set_loop(bool on);
    static AudioCommand set_loop_delay(double seconds);
    static AudioCommand set_eq_enabled(bool on);
    static AudioCommand set_eq_band(std::uint32_t index, double gain_db);
    static AudioCommand play(double position);
    static AudioCommand pause();
    static AudioCommand stop();
};

/// Written only by the audio thread, read by the interface. The fields need no ordering
/// between them: the seek generation is what tells a stale `playing` from a real stop.
struct SharedPlayback {
    std::atomic<std::uint64_t> position_bits{std::bit_cast<std::uint64_t>(0.0)};
    std::atomic<std::uint64_t> seek_generation{0};
    std::atomic<bool> playing{false};

    double position() const {
        return std::bit_cast<double>(position_bits.load(std::memory_order_relaxed));
    }
    void set_position(double seconds) {
        position_bits.store(std::bit_cast<std::uint64_t>(seconds), std::memory_order_relaxed);
    }
    std::uint64_t generation() const { return seek_generation.load(std::memory_order_relaxed); }
    bool is_playing() const { return playing.load(std::memory_order_relaxed); }
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

/// What an install replaced, on its way back to the interface thread to be freed.
struct Retired {
    Source source;
    EnginePtr engine;
};

/// The command ring plus a return ring through which the audio thread hands replaced sources
/// and engines back, so that they are freed on the interface thread.
struct CommandQueue {
    static constexpr std::size_t command_slots = 256;
    static constexpr std::size_t retired_slots = 16;
    SpscRing<AudioCommand, command_slots> commands;
    SpscRing<Retired, retired_slots> retired;
};

/// Producing end, owned by the interface thread. [ui thread]
class CommandSink {
public:
    explicit CommandSink(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
    /// Queues `command`; when the queue is full the command is dropped and its payload released
    /// here. Returns whether it was queued. Also frees sources the audio thread has retired.
    bool push(AudioCommand command);
    /// Frees the sources and engines the audio thread has handed back.
    void release_retired();

private:
    std::shared_ptr<CommandQueue> queue_;
};

/// Consuming end, owned by the audio thread. [audio thread]
class CommandSource {
public:
    explicit CommandSource(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
    bool pop(AudioCommand& out) { return queue_->commands.pop(out); }
    /// Whether `retire` has room now. The interface thread makes room at its next push or sync.
    bool can_retire() { return queue_->retired.has_room(); }
    /// Hands a replaced source and engine to the interface thread to free. Only call it after
    /// `can_retire` said yes: nothing is ever freed on the audio thread.
    void retire(Retired&& old) { queue_->retired.push(std::move(old)); }

private:
    std::shared_ptr<CommandQueue> queue_;
};

struct CommandChannel {
    CommandSink sink;
    CommandSource source;
};

/// A fresh 256-slot queue and its two ends.
CommandChannel make_command_channel();

} // namespace pel
