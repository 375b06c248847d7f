#pragma once
// The update worker and the host the interface holds: commands in, statuses out.

#include <pel/core/channel.hpp>
#include <pel/updater/options.hpp>
#include <pel/updater/updater.hpp>

namespace pel {

namespace updater {

// Body of the update thread: handles commands one after another until the command channel
// closes. Remembers the last release a check found, for `Install`. [worker thread]
void worker(Receiver<UpdateCommand> commands, Sender<UpdateStatus> statuses, Options options = {});

} // namespace updater

class UpdaterHost {
  public:
    // A host whose worker is already gone: its first poll turns `Checking` into
    // "Update check stopped.".
    UpdaterHost();
    // A host on channels the caller drives (tests).
    UpdaterHost(Sender<UpdateCommand> commands, Receiver<UpdateStatus> statuses);
    // Starts the worker thread and sends `Check` at once. [ui thread]
    static UpdaterHost start(updater::Options options = {});

    // Takes every status that has arrived, keeping the last. [ui thread]
    void poll();
    // Ignored when the worker is gone. [ui thread]
    void send(UpdateCommand command);

    Sender<UpdateCommand> commands;
    Receiver<UpdateStatus> statuses;
    UpdateStatus status = update_status::Checking{};
    bool dismissed = false; // the user chose "Later" for the current offer
};

} // namespace pel
