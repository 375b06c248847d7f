#pragma once
// The two kinds of long work the interface must not wait for: a download and a stem
// separation. Each runs on a detached thread and reports through a channel that the interface
// polls once per frame without waiting. [ui thread] unless marked otherwise.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <pel/core/channel.hpp>
#include <pel/core/result.hpp>
#include <pel/sidecar/stems.hpp>

namespace pel::jobs {

/// The one message of a download: the file's path, or the failure's text.
using DownloadOutcome = Result<std::filesystem::path, std::string>;

class DownloadJob {
public:
    /// Starts downloading `url` into `folder`. Dropping the job does not stop the download.
    static DownloadJob start(std::string url, std::filesystem::path folder);

    /// The outcome once it is there; `Disconnected` when the worker ended without one.
    std::variant<DownloadOutcome, Empty, Disconnected> try_recv() { return result.try_recv(); }

    Receiver<DownloadOutcome> result;
};

/// The stems, from a run or from the cache.
struct Separated {
    stems::StemMap stems;
};
struct Cancelled {};
struct Failed {
    std::string message;
};
/// How a stem run ended.
using StemDone = std::variant<Separated, Cancelled, Failed>;

struct Progress {
    stems::StemProgress progress;
};
/// Always the last message of a stem job.
struct Finished {
    StemDone done;
};
using StemUpdate = std::variant<Progress, Finished>;

class StemJob {
public:
    /// Starts separating `input` into a folder under `stems_root`, with a fresh `Cancel`.
    static StemJob start(std::filesystem::path input, std::filesystem::path stems_root);

    /// Every update that has arrived since the last call, in order; never waits.
    std::vector<StemUpdate> drain();

    Receiver<StemUpdate> updates;
    /// Cancel through this, then keep draining until `Finished` arrives.
    std::shared_ptr<stems::Cancel> cancel;
};

/// The download thread's body. [worker thread]
void run_download(const std::string& url, const std::filesystem::path& folder,
                  Sender<DownloadOutcome> tx);

/// The stem thread's body; the environment is the user's default one. [worker thread]
void run_stems(const std::filesystem::path& input, const std::filesystem::path& stems_root,
               stems::Cancel& cancel, Sender<StemUpdate> tx);

} // namespace pel::jobs
