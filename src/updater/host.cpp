// The update worker loop and the interface's host of it.

#include <pel/updater/download.hpp>
#include <pel/updater/host.hpp>
#include <system_error>
#include <thread>

namespace pel {

namespace updater {

void worker(Receiver<UpdateCommand> commands, Sender<UpdateStatus> statuses, Options options) {
    using namespace update_status;
    // Only a check that finds a release replaces this. A later check that fails or finds nothing
    // leaves the earlier release in place for Install.
    std::optional<ReleaseInfo> remembered;
    // An empty recv ends the loop, and with it the thread.
    while (std::optional<UpdateCommand> command = commands.recv()) {
        switch (*command) {
        case UpdateCommand::Check: {
            statuses.send(Checking{});
            auto checked = check(options.limits);
            if (!checked) {
                statuses.send(Failed{checked.error()});
            } else if (!*checked) {
                statuses.send(UpToDate{});
            } else {
                remembered = **checked;
                statuses.send(Available{**checked});
            }
            break;
        }
        case UpdateCommand::Install: {
            if (!remembered) {
                statuses.send(Failed{"No update is ready to install."});
                break;
            }
            auto archive = download_and_verify(
                *remembered,
                [&](std::optional<std::uint64_t> total, std::uint64_t received) {
                    // Each progress report becomes one Downloading status, so the interface gets
                    // at most one per progress_step plus a final one.
                    statuses.send(Downloading{total, received});
                },
                options.limits);
            if (!archive) {
                statuses.send(Failed{archive.error()});
                break;
            }
            statuses.send(Installing{});
            auto installed = macos::install(*archive, options.tools);
            std::error_code ignored;
            // Removed before the result is reported, on success and failure alike; errors are
            // ignored.
            std::filesystem::remove(*archive, ignored);
            if (installed)
                statuses.send(Installed{});
            else
                statuses.send(Failed{installed.error()});
            break;
        }
        }
    }
}

} // namespace updater

namespace {
// The ends of channels whose other ends are dropped at once: a worker that is gone.
Sender<UpdateCommand> unheard_commands() {
    // The receiver of the pair is destroyed at the end of this statement, so every command sent
    // through the returned sender goes nowhere.
    return make_channel<UpdateCommand>().first;
}
Receiver<UpdateStatus> silent_statuses() {
    // The sender is destroyed with the pair, so the first try_recv on this receiver reports
    // Disconnected.
    return std::move(make_channel<UpdateStatus>().second);
}
} // namespace

UpdaterHost::UpdaterHost() : UpdaterHost(unheard_commands(), silent_statuses()) {}

UpdaterHost::UpdaterHost(Sender<UpdateCommand> commands_,
                         Receiver<UpdateStatus> statuses_)
    : commands(std::move(commands_)), statuses(std::move(statuses_)) {}

UpdaterHost UpdaterHost::start(updater::Options options) {
    auto [command_tx, command_rx] = make_channel<UpdateCommand>();
    auto [status_tx, status_rx] = make_channel<UpdateStatus>();
    // Detached: it ends by itself once this host (the only command sender) is gone, and an
    // exit during a slow request must not wait for it.
    std::thread(updater::worker, std::move(command_rx), std::move(status_tx), std::move(options))
        .detach();
    UpdaterHost host(std::move(command_tx), std::move(status_rx));
    // Queued before the host is returned, so the worker's first job is a check.
    host.send(UpdateCommand::Check);
    return host;
}

// Empties the channel without blocking, keeping only the newest status, then handles a disconnect.
void UpdaterHost::poll() {
    for (;;) {
        auto next = statuses.try_recv();
        if (auto* s = std::get_if<UpdateStatus>(&next)) {
            status = std::move(*s);
            continue;
        }
        // With the worker gone, Checking, Downloading, Installing and Installed become Failed,
        // while UpToDate, Available and Failed stay. Example: a default host starts at Checking,
        // its first poll sees Disconnected, and it shows "Update check stopped.".
        if (std::holds_alternative<Disconnected>(next)) {
            using namespace update_status;
            if (std::holds_alternative<Checking>(status) ||
                std::holds_alternative<Downloading>(status) ||
                std::holds_alternative<Installing>(status) ||
                std::holds_alternative<Installed>(status))
                status = Failed{"Update check stopped."};
        }
        return;
    }
}

void UpdaterHost::send(UpdateCommand command) {
    commands.send(command);
}

} // namespace pel
