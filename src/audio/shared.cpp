/*
 * Names audio commands for logging and builds the command channel, whose sink and source ends
 * share one CommandQueue through a shared_ptr. Each push through the sink first empties the
 * queue's retired side, so payloads handed back are released on the pushing thread.
 */
#include <pel/audio/shared.hpp>

namespace pel {

namespace {

// Merges the lambdas' call operators into one visitor, so std::visit picks a lambda by the
// alternative's type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

} // namespace

std::string_view command_name(const AudioCommand& command) {
    // Every AudioCommand alternative needs a lambda here, or the visit does not compile.
    return std::visit(
        Overloaded{
            [](const cmd::LoadSingle&) { return "LoadSingle"; },
            [](const cmd::LoadStems&) { return "LoadStems"; },
            [](const cmd::SetStemMuted&) { return "SetStemMuted"; },
            [](const cmd::SetRegion&) { return "SetRegion"; },
            [](const cmd::SetHold&) { return "SetHold"; },
            [](const cmd::SetSpeed&) { return "SetSpeed"; },
            [](const cmd::SetPitchCents&) { return "SetPitchCents"; },
            [](const cmd::SetLoop&) { return "SetLoop"; },
            [](const cmd::SetLoopDelay&) { return "SetLoopDelay"; },
            [](const cmd::SetEqEnabled&) { return "SetEqEnabled"; },
            [](const cmd::SetEqBand&) { return "SetEqBand"; },
            [](const cmd::SetTrainer&) { return "SetTrainer"; },
            [](const cmd::SetCountIn&) { return "SetCountIn"; },
            [](const cmd::SetVolume&) { return "SetVolume"; },
            [](const cmd::SetChannelMode&) { return "SetChannelMode"; },
            [](const cmd::Play&) { return "Play"; },
            [](const cmd::Pause&) { return "Pause"; },
            [](const cmd::Stop&) { return "Stop"; },
        },
        command);
}

bool CommandSink::push(AudioCommand command) {
    release_retired();
    // On a full queue `command` still owns its payload and releases it as it goes out of scope.
    return queue_->commands.push(std::move(command));
}

void CommandSink::release_retired() {
    // Each popped item is released by resetting old; the loop stops once the retired queue is
    // empty.
    Retired old;
    while (queue_->retired.pop(old)) old = Retired{};
}

CommandChannel make_command_channel() {
    auto queue = std::make_shared<CommandQueue>();
    // Both ends hold the same queue, so it lives as long as either end does.
    return CommandChannel{CommandSink(queue), CommandSource(queue)};
}

} // namespace pel
