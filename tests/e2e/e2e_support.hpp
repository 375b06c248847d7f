#pragma once
// What an end-to-end run needs around the real app: a private X display, a private PulseAudio
// daemon with a null sink, input through xdotool, recordings through parec, and the analysis
// that turns a recording into frequencies and click times.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Polls `done` every 20 ms until it holds or `limit` passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

/// A child process with its own environment additions; output goes to a log file.
class Spawned {
public:
    Spawned() = default;
    Spawned(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log);
    Spawned(Spawned&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    Spawned& operator=(Spawned&& o) noexcept;
    ~Spawned() { stop(); }

    bool started() const { return pid_ > 0; }
    /// The process id while it runs, else -1.
    pid_t pid() const { return pid_; }
    /// "running (pid N)", "exited with N" or "killed by a signal", for failure messages.
    std::string describe();
    /// True while the process has not exited (reaps it once it has).
    bool running();
    /// SIGTERM, then SIGKILL after two seconds.
    void stop();
    /// Waits up to `limit` for the process to exit by itself; its exit code, or nothing.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int raw_status_ = 0;
    bool reaped_ = false;
};

/// Runs a command to its end (no shell), capturing standard output.
struct RunResult {
    int exit_code = -1;
    std::string out;
};
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

/// Everything one end-to-end run shares: temp home and config folders, the display, the sound
/// server (optional) and the environment the app gets.
class Desktop {
public:
    /// With `with_bus`, a private session bus (dbus-daemon) whose address the app gets;
    /// without, the app is told there is none, whatever the caller's environment has.
    explicit Desktop(bool with_sound, bool with_bus = false);
    ~Desktop();

    bool ready() const { return ready_; }
    const std::string& why_not_ready() const { return why_; }
    const std::map<std::string, std::string>& env() const { return env_; }
    const fs::path& home() const { return home_; }
    const fs::path& dir() const { return dir_; }

    /// What the app wrote to its standard output and error, for failure messages.
    std::string app_log() const;
    /// Starts build/pellorin with this desktop's environment.
    Spawned start_app(const fs::path& binary, const std::vector<std::string>& args = {});
    /// The id of the visible window named "Pellorin" (or "Pellorin — file"), waiting for it to be mapped; with
    /// `other_than`, one that is not that window (a second running copy).
    std::optional<std::string> wait_window(std::chrono::milliseconds limit,
                                           const std::string& other_than = {});
    /// xdotool with this desktop's DISPLAY.
    RunResult xdotool(const std::vector<std::string>& args);
    /// Opens `file` through the app's real file dialog: Ctrl+O in the focused window, then the
    /// dialog's location entry, the path and Enter. False when no dialog came up.
    bool open_by_dialog(const fs::path& file);
    /// Saves one window (or the whole screen when `window` is empty) as a PNG.
    bool screenshot(const fs::path& png, const std::string& window = {});
    /// Screenshot of `window` named `name`; copied into $PEL_SCREENSHOT_DIR when that is set,
    /// which is how docs/screenshots is refreshed from these runs.
    bool keep_screenshot(const std::string& window, const std::string& name);

    /// `gdbus call` on the private bus: `method` of `iface` on `path` at `dest`, with `args` in
    /// GVariant text. The reply's text in `out`.
    RunResult bus_call(const std::string& dest, const std::string& path, const std::string& iface,
                       const std::string& method, const std::vector<std::string>& args = {});
    /// One MPRIS player property as gdbus prints it, e.g. "(<'Playing'>,)".
    std::string player_property(const std::string& name);
    /// A method of the MPRIS player interface; true when it answered.
    bool player(const std::string& method, const std::vector<std::string>& args = {});

    /// Records the null sink's monitor for `seconds` (interleaved 16-bit stereo at 44.1 kHz,
    /// returned as the left channel in floats).
    std::vector<float> record(double seconds);

    /// The PulseAudio daemon's process id, or -1 when none runs.
    pid_t pulse_pid() const { return pulse_.pid(); }
    /// Kills the PulseAudio daemon as a crash would (SIGKILL to its process id) and reaps it.
    bool kill_sound();
    /// Starts the PulseAudio daemon again; true once it answers (`pactl info`), which is how
    /// readiness is judged since a killed daemon leaves its socket file behind.
    bool restart_sound();

    /// The raw 8-bit RGB pixels of a `w` × `h` area of `window` at (`x`, `y`), or nothing when
    /// the window could not be captured.
    std::optional<std::string> pixels(const std::string& window, int x, int y, int w, int h);

private:
    bool start_sound();
    bool start_bus();

    fs::path dir_;
    fs::path home_;
    std::map<std::string, std::string> env_;
    Spawned xvfb_;
    Spawned pulse_;
    Spawned bus_;
    bool ready_ = false;
    std::string why_;
};

/// Records until the recording is loud (the app has started playing), then `seconds` more;
/// empty when nothing was heard within 20 s.
std::vector<float> record_sound(Desktop& desk, double seconds);

/// Records windows of `seconds` until `heard` holds for one (the first such window counts) or
/// `limit` passes; that window, or the last one. The app applies a command on a later frame
/// and its sound follows after the output's buffers: on a loaded machine both come late.
std::vector<float> listen_until(Desktop& desk, double seconds,
                                const std::function<bool(const std::vector<float>&)>& heard,
                                std::chrono::milliseconds limit = 20s);

/// Analysis of a recording at `rate`.
double dominant_frequency(const std::vector<float>& x, double rate, double lo_hz, double hi_hz);
/// Times (s) at which sharp clicks start: bursts in the first difference of the signal.
std::vector<double> click_times(const std::vector<float>& x, double rate);
/// Median of the gaps between successive times.
double median_gap(const std::vector<double>& times);
double rms(const std::vector<float>& x);
/// Pixels of raw RGB whose red stands out from green and blue: the error text colour of both
/// themes, (157,0,6) and (251,73,52), and its anti-aliased edges.
std::size_t red_pixels(const std::string& rgb);

} // namespace pel::e2e
