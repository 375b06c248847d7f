#pragma once
// Everything the interface thread and the audio thread share: the commands going in, the
// playback record coming out, and the queue that joins them.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include <pel/audio/decode.hpp>
#include <pel/audio/engine.hpp>
#include <pel/audio/output_stage.hpp>
#include <pel/audio/spsc_ring.hpp>
#include <pel/core/practice_tools.hpp>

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

namespace cmd {

// One payload struct per command. The load kinds stay structs of their own so that fields can
// be added to them without touching the other commands.

/// Install one file; playback stops.
struct LoadSingle {
    SharedAudio audio;
    EnginePtr engine; ///< built for `audio` before the command is queued
};
/// Install stem tracks (stem order) with their mute flags (same order); playback stops.
struct LoadStems {
    std::vector<SharedAudio> stems;
    std::vector<bool> muted;
    EnginePtr engine; ///< built for `stems` before the command is queued
};
struct SetStemMuted {
    std::uint32_t index = 0;
    bool muted = false;
};
struct SetRegion {
    double start = 0.0; ///< seconds
    double end = 0.0;   ///< seconds
};
struct SetHold {
    bool on = false;
    double start = 0.0;  ///< seconds
    double length = 0.0; ///< seconds
};
struct SetSpeed {
    double percent = 100.0;
};
struct SetPitchCents {
    double cents = 0.0;
};
struct SetLoop {
    bool on = true;
};
struct SetLoopDelay {
    double seconds = 0.0;
};
struct SetEqEnabled {
    bool on = false;
};
struct SetEqBand {
    std::uint32_t index = 0;
    double gain_db = 0.0;
};
/// The trainer and the count-in, as the interface keeps them. A count-in sent here always
/// carries its tempo (see `practice::count_in_bpm`).
using SetTrainer = TrainerSettings;
using SetCountIn = CountInSettings;
/// The output volume in dB (at most +6; -inf or -90 and below is silence), after everything else.
struct SetVolume {
    double db = 0.0;
};
struct SetChannelMode {
    ChannelMode mode = ChannelMode::Stereo;
};
/// Start playing at `position` seconds.
struct Play {
    double position = 0.0;
};
struct Pause {};
/// Stop and go back to the region start (the hold start while hold is on).
struct Stop {};

} // namespace cmd

/// One change from the interface to the audio thread.
using AudioCommand =
    std::variant<cmd::LoadSingle, cmd::LoadStems, cmd::SetStemMuted, cmd::SetRegion, cmd::SetHold,
                 cmd::SetSpeed, cmd::SetPitchCents, cmd::SetLoop, cmd::SetLoopDelay,
                 cmd::SetEqEnabled, cmd::SetEqBand, cmd::SetTrainer, cmd::SetCountIn, cmd::SetVolume,
                 cmd::SetChannelMode, cmd::Play,
                 cmd::Pause, cmd::Stop>;

/// The command's name as written above ("SetRegion"), for messages and tests.
std::string_view command_name(const AudioCommand& command);

/// The play state as the audio thread publishes it: both halves come from one atomic word, so
/// a reader never pairs a generation with a flag from another moment.
struct PlayState {
    std::uint64_t seek_generation = 0; ///< Play and Stop commands applied so far
    bool playing = false;

    bool operator==(const PlayState&) const = default;
};

/// Where playback is, as one reading: the position, the region passes completed since the
/// last Play and the speed trainer's state all come from the same publish.
struct Progress {
    double position = 0.0;      ///< seconds
    std::uint64_t passes = 0;   ///< region passes completed since the last Play
    double speed = 100.0;       ///< percent, the speed playing (the trainer's while it runs)
    bool trainer_on = false;
    std::uint32_t rung = 0;        ///< trainer: 1 for the start speed, 0 while off
    std::uint32_t rungs = 0;       ///< trainer: rungs from start to target
    std::uint32_t passes_left = 0; ///< trainer: passes still to play at this rung
    std::uint64_t trainer_commands = 0; ///< SetTrainer commands applied so far

    bool operator==(const Progress&) const = default;
};

/// Written only by the audio thread, read by the interface.
class SharedPlayback {
public:
    /// Play position in seconds. [any thread]
    double position() const { return progress().position; }
    /// Position, pass count and trainer state from one publish. The writer never waits; a
    /// reader that overlaps a publish reads again. [any thread]
    Progress progress() const {
        for (;;) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            Progress p;
            p.position = std::bit_cast<double>(position_bits_.load(std::memory_order_relaxed));
            p.passes = passes_.load(std::memory_order_relaxed);
            p.speed = std::bit_cast<double>(speed_bits_.load(std::memory_order_relaxed));
            const std::uint64_t trainer = trainer_.load(std::memory_order_relaxed);
            p.trainer_commands = trainer_commands_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1u) != 0 || sequence_.load(std::memory_order_relaxed) != before)
                continue;
            p.trainer_on = (trainer & 1u) != 0;
            p.rung = static_cast<std::uint32_t>((trainer >> 1) & field_mask);
            p.rungs = static_cast<std::uint32_t>((trainer >> 22) & field_mask);
            p.passes_left = static_cast<std::uint32_t>((trainer >> 43) & field_mask);
            return p;
        }
    }
    /// The seek generation and the playing flag, read together. [any thread]
    PlayState state() const { return unpack(state_.load(std::memory_order_relaxed)); }
    std::uint64_t generation() const { return state().seek_generation; }
    bool is_playing() const { return state().playing; }

    /// Publishes `p` as one reading. [audio thread]
    void publish_progress(const Progress& p) {
        written_ = p;
        const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        position_bits_.store(std::bit_cast<std::uint64_t>(p.position), std::memory_order_relaxed);
        passes_.store(p.passes, std::memory_order_relaxed);
        speed_bits_.store(std::bit_cast<std::uint64_t>(p.speed), std::memory_order_relaxed);
        trainer_.store(pack_trainer(p), std::memory_order_relaxed);
        trainer_commands_.store(p.trainer_commands, std::memory_order_relaxed);
        sequence_.store(s + 2, std::memory_order_release);
    }
    /// The position alone; the rest stays as last published. [audio thread]
    void set_position(double seconds) {
        Progress p = written_;
        p.position = seconds;
        publish_progress(p);
    }
    /// A Play or a Stop was applied: one more generation, with the flag it leaves. [audio thread]
    void publish_seek(bool playing) {
        const PlayState now = state();
        state_.store(pack({now.seek_generation + 1, playing}), std::memory_order_relaxed);
    }
    /// The playing flag alone; the generation stays. [audio thread]
    void set_playing(bool playing) {
        const PlayState now = state();
        if (now.playing != playing)
            state_.store(pack({now.seek_generation, playing}), std::memory_order_relaxed);
    }

    /// Stores a state as it is (tests that stand in for the audio thread). [audio thread]
    void publish(PlayState s) { state_.store(pack(s), std::memory_order_relaxed); }

private:
    // Bit 0 the flag, the generation above it: 2^63 seeks outlast any session.
    static std::uint64_t pack(PlayState s) {
        return (s.seek_generation << 1) | static_cast<std::uint64_t>(s.playing);
    }
    static PlayState unpack(std::uint64_t w) { return {w >> 1, (w & 1u) != 0}; }
    // The trainer's flag and three 21-bit counts in one word.
    static constexpr std::uint64_t field_mask = (std::uint64_t{1} << 21) - 1;
    static std::uint64_t pack_trainer(const Progress& p) {
        auto field = [](std::uint32_t v) { return std::min<std::uint64_t>(v, field_mask); };
        return static_cast<std::uint64_t>(p.trainer_on) | field(p.rung) << 1 |
               field(p.rungs) << 22 | field(p.passes_left) << 43;
    }

    // Odd while a publish is under way; readers retry across it.
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> position_bits_{std::bit_cast<std::uint64_t>(0.0)};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> speed_bits_{std::bit_cast<std::uint64_t>(100.0)};
    std::atomic<std::uint64_t> trainer_{0};
    std::atomic<std::uint64_t> trainer_commands_{0};
    std::atomic<std::uint64_t> state_{0};
    Progress written_; // the writer's own copy, for partial updates
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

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
