/*
 * Runs downloads and stem separations on detached workers and hands their outcomes back over
 * channels. Each start makes a channel, moves the sender into the worker and keeps the receiver in
 * the returned job. A download worker sends one outcome; a stem worker sends progress updates and
 * then one Finished. A stem job also shares a cancel flag with its worker.
 */
#include <pel/host/jobs.hpp>

#include <pel/host/thread.hpp>
#include <pel/sidecar/dirs.hpp>
#include <pel/sidecar/download.hpp>

namespace fs = std::filesystem;

namespace pel::jobs {

// Sends one message either way: the downloaded result, or the error's message text.
void run_download(const std::string& url, const fs::path& folder, Sender<DownloadOutcome> tx) {
    auto got = download::download(url, folder);
    if (got)
        tx.send(DownloadOutcome(std::move(got).value()));
    else
        tx.send(DownloadOutcome(Err{got.error().message()}));
}

void run_stems(const fs::path& input, const fs::path& stems_root, stems::Cancel& cancel,
               Sender<StemUpdate> tx) {
    const stems::StemDirs dirs{stems_root, dirs::default_venv_dir()};
    // Progress goes out through a copy, so tx itself is still free for the Finished message at the
    // end.
    Sender<StemUpdate> progress_tx(tx);
    auto result = stems::separate(input, dirs, cancel, [&progress_tx](const stems::StemProgress& p) {
        progress_tx.send(Progress{p});
    });
    StemDone done;
    // A cancelled separation carries no text; any other error becomes Failed with its message.
    if (result)
        done = Separated{std::move(result).value()};
    else if (result.error().kind == stems::StemError::Kind::Cancelled)
        done = Cancelled{};
    else
        done = Failed{result.error().message()};
    tx.send(Finished{std::move(done)});
}

DownloadJob DownloadJob::start(std::string url, fs::path folder) {
    auto [tx, rx] = make_channel<DownloadOutcome>();
    spawn_detached([tx = std::move(tx), url = std::move(url), folder = std::move(folder)]() mutable {
        run_download(url, folder, std::move(tx));
    });
    return DownloadJob{std::move(rx)};
}

StemJob StemJob::start(fs::path input, fs::path stems_root) {
    auto [tx, rx] = make_channel<StemUpdate>();
    // Shared, so the flag lives on in the job and in the worker, whichever lets go first.
    auto cancel = std::make_shared<stems::Cancel>();
    spawn_detached([tx = std::move(tx), cancel, input = std::move(input),
                    stems_root = std::move(stems_root)]() mutable {
        run_stems(input, stems_root, *cancel, std::move(tx));
    });
    return StemJob{std::move(rx), std::move(cancel)};
}

std::vector<StemUpdate> StemJob::drain() {
    std::vector<StemUpdate> got;
    // Takes whatever is queued without blocking, stopping at the first try_recv result that is not
    // an update.
    for (;;) {
        auto next = updates.try_recv();
        if (auto* update = std::get_if<StemUpdate>(&next))
            got.push_back(std::move(*update));
        else
            return got;
    }
}

} // namespace pel::jobs
