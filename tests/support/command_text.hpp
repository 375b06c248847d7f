/*
 * Renders a command through `std::visit` with one lambda per alternative, printing the command's
 * name and then its fields separated by spaces. `std::visit` needs a callable for every
 * alternative, so a new command needs a lambda here.
 */
#pragma once
// An audio command as readable text ("SetEqBand 1 3.5"), so that tests compare what a queue
// holds with a list of strings.

#include <fmt/core.h>
#include <pel/audio/shared.hpp>
#include <string>
#include <variant>

namespace pel::test {

// Merges the call operators of every lambda passed in into one overload set for `std::visit`.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

inline std::string describe(const AudioCommand& command) {
    // Fields use fmt's default formatting, so bools print as "true"/"false" and a gain of 3.5
    // prints as "3.5". The fixed-text lambdas declare `std::string` so every branch returns the
    // same type.
    return std::visit(
        Overloaded{
            [](const cmd::LoadSingle&) -> std::string { return "LoadSingle"; },
            [](const cmd::LoadStems&) -> std::string { return "LoadStems"; },
            [](const cmd::SetStemMuted& c) {
                return fmt::format("SetStemMuted {} {}", c.index, c.muted);
            },
            [](const cmd::SetRegion& c) { return fmt::format("SetRegion {} {}", c.start, c.end); },
            [](const cmd::SetHold& c) {
                return fmt::format("SetHold {} {} {}", c.on, c.start, c.length);
            },
            [](const cmd::SetSpeed& c) { return fmt::format("SetSpeed {}", c.percent); },
            [](const cmd::SetPitchCents& c) { return fmt::format("SetPitchCents {}", c.cents); },
            [](const cmd::SetLoop& c) { return fmt::format("SetLoop {}", c.on); },
            [](const cmd::SetLoopDelay& c) { return fmt::format("SetLoopDelay {}", c.seconds); },
            [](const cmd::SetEqEnabled& c) { return fmt::format("SetEqEnabled {}", c.on); },
            [](const cmd::SetEqBand& c) { return fmt::format("SetEqBand {} {}", c.index, c.gain_db); },
            [](const cmd::SetTrainer& c) {
                // The six trainer fields in order: on, start, target, step, passes per rung, stop
                // at target.
                return fmt::format("SetTrainer {} {} {} {} {} {}", c.on, c.start_percent,
                                   c.target_percent, c.step_percent, c.passes_per_rung,
                                   c.stop_at_target);
            },
            [](const cmd::SetVolume& c) { return fmt::format("SetVolume {}", c.db); },
            [](const cmd::SetChannelMode& c) {
                // The mode is printed as its underlying integer.
                return fmt::format("SetChannelMode {}", static_cast<int>(c.mode));
            },
            [](const cmd::SetCountIn& c) {
                // An absent bpm prints "none", for example "SetCountIn true 4 none".
                return fmt::format("SetCountIn {} {} {}", c.on, c.beats,
                                   c.bpm ? fmt::format("{}", *c.bpm) : std::string("none"));
            },
            [](const cmd::Play& c) { return fmt::format("Play {}", c.position); },
            [](const cmd::Pause&) -> std::string { return "Pause"; },
            [](const cmd::Stop&) -> std::string { return "Stop"; },
        },
        command);
}

} // namespace pel::test
