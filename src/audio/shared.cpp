#include <pel/audio/shared.hpp>

namespace pel {

namespace {

AudioCommand make(AudioCommand::Kind kind, bool on = false, std::uint32_t index = 0,
                  double a = 0.0, double b = 0.0) {
    AudioCommand c;
    c.kind = kind;
    c.on = on;
    c.index = index;
    c.a = a;
    c.b = b;
    return c;
}

} // namespace

using K = AudioCommand::Kind;

AudioCommand AudioCommand::load_single(SharedAudio audio, EnginePtr engine) {
    AudioCommand c = make(K::LoadSingle);
    c.audio = std::move(audio);
    c.engine = std::move(engine);
    return c;
}
AudioCommand AudioCommand::load_stems(std::vector<SharedAudio> tracks, std::vector<bool> muted,
                                      EnginePtr engine) {
    AudioCommand c = make(K::LoadStems);
    c.stems = std::move(tracks);
    c.muted = std::move(muted);
    c.engine = std::move(engine);
    return c;
}
AudioCommand AudioCommand::set_stem_muted(std::uint32_t index, bool muted) {
    return make(K::SetStemMuted, muted, index);
}
AudioCommand AudioCommand::set_region(double start, double end) {
    return make(K::SetRegion, false, 0, start, end);
}
AudioCommand AudioCommand::set_hold(bool on, double start, double length) {
    return make(K::SetHold, on, 0, start, length);
}
AudioCommand AudioCommand::set_speed(double percent) { return make(K::SetSpeed, false, 0, percent); }
AudioCommand AudioCommand::set_pitch_cents(double cents) {
    return make(K::SetPitchCents, false, 0, cents);
}
AudioCommand AudioCommand::set_loop(bool on) { return make(K::SetLoop, on); }
AudioCommand AudioCommand::set_loop_delay(double seconds) {
    return make(K::SetLoopDelay, false, 0, seconds);
}
AudioCommand AudioCommand::set_eq_enabled(bool on) { return make(K::SetEqEnabled, on); }
AudioCommand AudioCommand::set_eq_band(std::uint32_t index, double gain_db) {
    return make(K::SetEqBand, false, index, gain_db);
}
AudioCommand AudioCommand::play(double position) { return make(K::Play, false, 0, position); }
AudioCommand AudioCommand::pause() { return make(K::Pause); }
AudioCommand AudioCommand::stop() { return make(K::Stop); }

bool CommandSink::push(AudioCommand command) {
    release_retired();
    // On a full queue `command` still owns its payload and releases it as it goes out of scope.
    return queue_->commands.push(std::move(command));
}

void CommandSink::release_retired() {
    Retired old;
    while (queue_->retired.pop(old)) old = Retired{};
}

CommandChannel make_command_channel() {
    auto queue = std::make_shared<CommandQueue>();
    return CommandChannel{CommandSink(queue), CommandSource(queue)};
}

} // namespace pel
