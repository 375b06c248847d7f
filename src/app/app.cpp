#include <algorithm>
#include <fmt/core.h>
#include <pel/host/output_prefs.hpp>
#include <pel/host/output_start.hpp>
#include <pel/audio/stream.hpp>
#include <pel/app/app.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/frame/startup_error.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/updater/host.hpp>

namespace pel {

App::App(AppState state_, AudioHost audio_, Persistence persistence_, UpdaterHost updater_)
    : state(std::move(state_)), audio(std::move(audio_)), persistence(std::move(persistence_)),
      updater(std::move(updater_)) {}

void App::update(ui::Window& window) {
    using namespace std::chrono;
    const auto frame_start = steady_clock::now();
    if (!pacer_) pacer_.emplace(window.refresh_interval());
    const bool quit = serve_bus([&window] { window.raise(); });
    open_dropped(window.drops());
    ui::Repaint r = ui::draw(window.context(), state, audio, persistence, updater);
    window.set_title(ui::window_title(state));
    publish_to_bus();
    r.close = r.close || quit;
    // Display rate for frames asked for at once: with vsync the swap has used up the interval
    // already; without it (a software renderer) nothing else would hold them back.
    if (const auto due = pacer_->next(frame_start, r.next_frame, r.motion)) {
        const auto wait = *due - steady_clock::now();
        if (wait <= steady_clock::duration::zero())
            window.request_repaint();
        else
            window.request_repaint_after(ceil<milliseconds>(wait));
    }
    if (r.after) window.request_repaint_after(*r.after);
    if (r.close) window.close(); // the loop ends and on_exit runs
}

void App::on_exit() {
    if (state.current_path)
        persistence.settings.save(
            persistence::live_settings(audio.transport(), state.speed_step, state.pitch_unit),
            *state.current_path);
    persistence.flush();
    persistence.writer->on_written(nullptr); // the window goes before the last writes
}

void App::open_from_desktop(const std::filesystem::path& path) {
    ui::open_path(state, audio, persistence, path, true);
}

void App::open_dropped(ui::Drops& drops) {
    if (auto path = drops.take()) open_from_desktop(*path);
}

bool App::serve_bus(const std::function<void()>& raise) {
    if (!bus) return false;
    bool quit = false;
    const std::string track = bus_file_ ? fmt::format("{}/track/{}", desktop::app_path, bus_track_)
                                        : std::string(desktop::no_track);
    for (const desktop::Request& r : bus->take()) {
        switch (r.kind) {
        case desktop::Request::Kind::Open:
            open_from_desktop(r.path);
            raise();
            break;
        case desktop::Request::Kind::Raise:
            raise();
            break;
        case desktop::Request::Kind::Quit:
            quit = true;
            break;
        default:
            if (desktop::apply(r, audio.transport(), track)) bus_seeked_ = audio.transport().position();
            break;
        }
    }
    return quit;
}

void App::publish_to_bus() {
    if (!bus) return;
    const Transport& t = audio.transport();
    if (state.current_path != bus_file_) {
        bus_file_ = state.current_path;
        ++bus_track_;
    }
    desktop::PlayerView v;
    v.status = desktop::status_of(t, state.current_path.has_value());
    v.position = t.position();
    v.duration = state.current_path ? t.duration() : 0.0;
    v.rate = t.speed() / 100.0;
    v.file = state.current_path;
    if (bus_file_) v.track = fmt::format("{}/track/{}", desktop::app_path, bus_track_);
    bus->publish(v);
    if (bus_seeked_) bus->seeked(*std::exchange(bus_seeked_, std::nullopt));
}

std::unique_ptr<ui::WindowApp> create_app(ui::Window& window,
                                          const std::optional<std::filesystem::path>& file,
                                          std::unique_ptr<desktop::Session> bus) {
    ImGuiContext* ctx = window.context();
    ui::theme::install(ctx, window.pixels_per_point());
    ui::theme::follow_system(ctx, ui::Window::wake);

    Persistence persistence = Persistence::open_prod();
    // A write that failed on the writer thread shows in the next frame, even an idle one.
    persistence.writer->on_written(ui::Window::wake);
    ui::theme::set_preference(ctx, persistence.theme_choice());

    // Off this thread: a sound server that accepts the connection and never answers would
    // otherwise keep the window from ever drawing.
    // The chosen device when SDL lists it, else the default (the host then shows why).
    const OutputPrefs output = output_prefs::read(persistence.ui_settings);
    auto started = start_output(output_answer_limit,
                                [device = output.device] { return stream::start_on(device); });
    if (!started)
        return std::make_unique<ui::StartupError>("Could not start audio output: " + started.error());
    output_prefs::apply(started->transport, output);

    AudioHost audio(std::move(started->transport), std::move(started->handle));
    AppState state;
    state.recent_files = persistence.recent.all();
    UpdaterHost updater = UpdaterHost::start();
    auto app = std::make_unique<App>(std::move(state), std::move(audio), std::move(persistence),
                                     std::move(updater));
    app->bus = std::move(bus);
    if (file) app->open_from_desktop(*file);
    return app;
}

} // namespace pel
