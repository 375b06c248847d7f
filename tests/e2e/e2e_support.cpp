/*
 * Runs the helper programs that end-to-end tests need and reads their results. Spawned owns one
 * child process, and run() captures a command's output and exit code. Desktop builds a private
 * temporary home, then starts Xvfb and, if asked, PulseAudio and a session bus. All of these share
 * the environment map Desktop holds, which later calls pass to the app, gdbus, xdotool, import and
 * parec. The free functions at the end judge recorded sound and pixels: pitch, clicks, loudness
 * and red area.
 */
#include "e2e_support.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <numbers>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

// Declared so merged_env can copy the test process's own environment.
extern char** environ;

namespace pel::e2e {

// Calls done before checking the clock, so it is tried at least once even with a zero limit, then
// every 20 ms. False means the deadline passed while done was still false.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

namespace {

// Builds the child environment from the parent's variables, with those in extra replacing them,
// sorted by name as the map orders them. An empty value in extra still yields "NAME=", which is
// how a variable is blanked.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string kv(*e);
        const auto eq = kv.find('=');
        // An entry without '=' is dropped.
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// Starts argv with stdin on /dev/null and with stdout and stderr moved onto the given descriptors,
// searching PATH for argv[0]. Returns the child's pid, or -1 if it could not be started.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // posix_spawnp takes non-const char pointers, so the strings are copied into vectors the call
    // can point into.
    std::vector<std::string> args(argv);
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    auto envs = merged_env(env);
    std::vector<char*> cenv;
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reads the whole file as text; a missing file reads as empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A display counts as up only when a client can really connect.
bool display_answers(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

} // namespace

// The log is opened for appending, so restarts and several copies share one file. The parent
// closes its descriptor right after the spawn, while the child keeps its dup2 copies, which
// O_CLOEXEC does not affect.
Spawned::Spawned(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const fs::path& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = spawn(argv, env, fd, fd);
    ::close(fd);
}

// Stops whatever child this object held before taking over the other's, and clears the other's pid
// so that object no longer acts on the process.
Spawned& Spawned::operator=(Spawned&& o) noexcept {
    if (this != &o) {
        stop();
        pid_ = o.pid_;
        status_ = o.status_;
        o.pid_ = -1;
    }
    return *this;
}

// Reaps the child without blocking. Once the child has exited, this records its exit code (or -1
// if a signal ended it), keeps the raw status for describe(), and sets pid_ to -1 so later calls
// return false at once.
bool Spawned::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        raw_status_ = status;
        reaped_ = true;
        pid_ = -1;
        return false;
    }
    return true;
}

// For a live child, reports the kernel wait channel and the gdb thread stacks; the stacks are
// empty when gdb cannot run. "not started" means no child was ever reaped, as when the spawn
// failed.
std::string Spawned::describe() {
    if (running()) {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/wchan");
        std::string wchan;
        std::getline(stat, wchan);
        // Where every thread is, when a debugger is at hand: the start-up that never showed
        // a window is the case this is for.
        const auto stacks = run({"gdb", "-batch", "-p", std::to_string(pid_), "-ex", "thread apply all bt 20"});
        return "running (pid " + std::to_string(pid_) + ", waiting in " + wchan + ")\n" + stacks.out;
    }
    if (!reaped_) return "not started";
    if (WIFSIGNALED(raw_status_)) return "killed by signal " + std::to_string(WTERMSIG(raw_status_));
    return "exited with " + std::to_string(WEXITSTATUS(raw_status_));
}

// The status is the exit code, or -1 for a signal.
std::optional<int> Spawned::wait_exit(std::chrono::milliseconds limit) {
    if (!wait_for([&] { return !running(); }, limit)) return std::nullopt;
    return status_;
}

// Sends SIGTERM with two seconds to end, then SIGKILL and a blocking wait so no zombie is left. If
// the first wait succeeds, running() has already reaped the child and cleared pid_.
void Spawned::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(2s)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// Captures stdout through a pipe and discards stderr. The parent closes its write end at once, so
// read() sees end of file when the child exits. Output is read in full before waitpid. If the pipe
// cannot be made, a default RunResult comes back; if the spawn fails, the read ends at once and
// exit_code keeps its default.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(argv, env, pipefd[1], devnull);
    ::close(pipefd[1]);
    ::close(devnull);
    RunResult r;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
    ::close(pipefd[0]);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// Each Desktop gets its own temporary tree: dir_ holds home, runtime and the logs, and the
// destructor removes it.
Desktop::Desktop(bool with_sound, bool with_bus) {
    std::string tmpl = (fs::temp_directory_path() / "pel-e2e-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    home_ = dir_ / "home";
    fs::create_directories(home_ / ".config");
    fs::create_directories(dir_ / "runtime");
    // Sets owner-only permissions, as XDG_RUNTIME_DIR requires.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);

    // A display number of our own: the first free one from 90 on.
    int display = 90;
    // A display is skipped if either its socket or its lock file exists, e.g. with :90 and :91
    // taken, :92 is used.
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
           fs::exists("/tmp/.X" + std::to_string(display) + "-lock"))
        ++display;
    std::string name = std::to_string(display);
    name.insert(0, 1, ':'); // ":" + to_string trips a false -Wrestrict in g++ 12
    // Every later child started with env_ sees these values. PULSE_SERVER points at the socket
    // PulseAudio makes under XDG_RUNTIME_DIR.
    env_ = {{"DISPLAY", name},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"TMPDIR", dir_.string()},
            {"NO_AT_BRIDGE", "1"},
            {"GTK_USE_PORTAL", "0"},
            {"SDL_AUDIODRIVER", "pulseaudio"},
            {"PULSE_SERVER", "unix:" + (dir_ / "runtime" / "pulse" / "native").string()},
            // The start-up update check stays on this machine: nothing listens on port 9.
            {"PEL_UPDATE_FEED_URL", "http://127.0.0.1:9/"}};
    // No bus unless asked for: a copy must not hand its file to the developer's running app.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) env_["DBUS_SESSION_BUS_ADDRESS"] = "";

    // Without -noreset the server resets whenever its last client leaves (an xdotool poll, say)
    // and can cut off an app that is still connecting.
    xvfb_ = Spawned({"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                    {}, dir_ / "xvfb.log");
    // Ready when a client can connect: the socket file appears before the server answers.
    if (!wait_for([&] { return xvfb_.running() && display_answers(name); }, 15s)) {
        // On failure ready_ stays false, and why_ gives the reason along with the server's log.
        why_ = "Xvfb did not start: " + xvfb_.describe() + "\n" + slurp(dir_ / "xvfb.log");
        return;
    }
    // Sound starts before the bus, so PulseAudio never receives the private bus address.
    if (with_sound && !start_sound()) return;
    if (with_bus && !start_bus()) return;
    ready_ = true;
}

// Runs PulseAudio in the foreground with no default script, only a null sink and the local socket
// protocol, and never exits when idle. The null sink's monitor is what record() reads.
bool Desktop::start_sound() {
    pulse_ = Spawned({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--load=module-null-sink", "--load=module-native-protocol-unix"},
                     env_, dir_ / "pulse.log");
    // Ready when it answers a client, not when its socket file exists.
    if (!wait_for([&] { return pulse_.running() && run({"pactl", "info"}, env_).exit_code == 0; },
                  15s)) {
        why_ = "PulseAudio did not start: " + pulse_.describe() + "\n" + slurp(dir_ / "pulse.log");
        return false;
    }
    return true;
}

// The bus socket sits in the private runtime directory. env_ is updated before polling because
// bus_call and every later child take the address from env_.
bool Desktop::start_bus() {
    const std::string address = "unix:path=" + (dir_ / "runtime" / "bus").string();
    bus_ = Spawned({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                   {}, dir_ / "bus.log");
    env_["DBUS_SESSION_BUS_ADDRESS"] = address;
    if (!wait_for(
            [&] {
                return bus_.running() &&
                       bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId")
                               .exit_code == 0;
            },
            15s)) {
        why_ = "dbus-daemon did not start: " + bus_.describe() + "\n" + slurp(dir_ / "bus.log");
        return false;
    }
    return true;
}

// Calls one D-Bus method through gdbus on the session bus named in env_, waiting up to 10 s for a
// reply, with args appended as gdbus arguments.
RunResult Desktop::bus_call(const std::string& dest, const std::string& path,
                            const std::string& iface, const std::string& method,
                            const std::vector<std::string>& args) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--timeout", "10", "--dest", dest,
                                  "--object-path", path, "--method", iface + "." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env_);
}

// Reads one MPRIS Player property as gdbus prints it, with trailing newlines removed. A failed
// call gives an empty string, so searches in it simply find nothing.
std::string Desktop::player_property(const std::string& name) {
    auto r = bus_call("org.mpris.MediaPlayer2.pellorin", "/org/mpris/MediaPlayer2",
                      "org.freedesktop.DBus.Properties", "Get",
                      {"org.mpris.MediaPlayer2.Player", name});
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.exit_code == 0 ? r.out : std::string();
}

// True when the Player method call returned without error.
bool Desktop::player(const std::string& method, const std::vector<std::string>& args) {
    return bus_call("org.mpris.MediaPlayer2.pellorin", "/org/mpris/MediaPlayer2",
                    "org.mpris.MediaPlayer2.Player", method, args)
               .exit_code == 0;
}

// Stops the services in reverse order of start, bus first and Xvfb last, then deletes the whole
// tree. Errors are collected in ec so the destructor does not throw.
Desktop::~Desktop() {
    bus_.stop();
    pulse_.stop();
    xvfb_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Bundles the app and Xvfb logs with the titles of all windows xdotool finds, for use in failure
// messages.
std::string Desktop::app_log() const {
    auto windows = run({"xdotool", "search", "--name", "."}, env_);
    return "display " + env_.at("DISPLAY") + "\n--- app\n" + slurp(dir_ / "app.log") +
           "--- Xvfb\n" + slurp(dir_ / "xvfb.log") + "--- windows\n" + windows.out;
}

// argv[0] is the binary path, and every copy started appends to the same app.log.
Spawned Desktop::start_app(const fs::path& binary, const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawned(argv, env_, dir_ / "app.log");
}

namespace {

// The visible top-level windows titled "Pellorin", or "Pellorin — " and a file name once one is
// open, by their UTF-8 title: xdotool cannot match a UTF-8 WM_NAME.
// A window can go between listing it and reading it; that error only means it is not there.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Lists viewable top-level windows titled as described above, as decimal ids that xdotool accepts.
// Opens its own connection and closes it before returning.
std::vector<std::string> app_windows(const std::string& display_name) {
    std::vector<std::string> out;
    Display* d = XOpenDisplay(display_name.c_str());
    if (!d) return out;
    const auto previous_handler = XSetErrorHandler(&ignore_x_error);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            std::string title;
            // Reads at most 1024 32-bit units of _NET_WM_NAME as UTF8_STRING; for 8-bit data,
            // items is the byte count.
            if (XGetWindowProperty(d, children[i], net_name, 0, 1024, False, utf8, &type, &format,
                                   &items, &left, &data) == Success &&
                data) {
                title.assign(reinterpret_cast<const char*>(data), items);
                XFree(data);
            }
            // rfind from position 0 is a prefix test.
            if (title == "Pellorin" || title.rfind("Pellorin \xE2\x80\x94 ", 0) == 0)
                out.push_back(std::to_string(children[i]));
        }
        if (children) XFree(children);
    }
    // Flushes pending requests while the ignoring handler is still set, so errors about windows
    // that vanished are discarded instead of reaching the previous handler.
    XSync(d, False);
    XSetErrorHandler(previous_handler);
    XCloseDisplay(d);
    return out;
}

} // namespace

// Polls the window list until a window other than other_than appears; if several qualify, the last
// one listed is kept. Returns nullopt when none appears within the limit.
std::optional<std::string> Desktop::wait_window(std::chrono::milliseconds limit,
                                                const std::string& other_than) {
    std::optional<std::string> id;
    wait_for(
        [&] {
            for (const std::string& w : app_windows(env_.at("DISPLAY")))
                if (w != other_than) id = w;
            return id.has_value();
        },
        limit);
    return id;
}

// Runs xdotool against the test display through env_.
RunResult Desktop::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env_);
}

// Presses Ctrl+O, waits for a visible window titled exactly "Open audio file", then sends Ctrl+L,
// types the path and confirms with Return. True means only that the dialog appeared and the path
// was typed, not that the file loaded. The sleeps give the dialog time to take focus and input.
bool Desktop::open_by_dialog(const fs::path& file) {
    xdotool({"key", "--clearmodifiers", "ctrl+o"});
    std::this_thread::sleep_for(60ms);
    std::string dialog;
    const bool shown = wait_for(
        [&] {
            const auto r = xdotool({"search", "--onlyvisible", "--name", "^Open audio file$"});
            if (r.exit_code == 0 && !r.out.empty()) dialog = r.out.substr(0, r.out.find('\n'));
            return !dialog.empty();
        },
        20s);
    if (!shown) return false;
    std::this_thread::sleep_for(500ms);
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"key", "ctrl+l"});
    std::this_thread::sleep_for(300ms);
    xdotool({"type", "--delay", "5", file.string()});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Return"});
    return true;
}

// An empty window name captures the whole root window.
bool Desktop::screenshot(const fs::path& png, const std::string& window) {
    return run({"import", "-window", window.empty() ? "root" : window, png.string()}, env_).exit_code == 0;
}

// The shot is kept in dir_ and, when PEL_SCREENSHOT_DIR is set, also copied there, since dir_ is
// deleted with the Desktop. Copy errors are ignored.
bool Desktop::keep_screenshot(const std::string& window, const std::string& name) {
    const fs::path png = dir_ / name;
    if (!screenshot(png, window)) return false;
    if (const char* keep = std::getenv("PEL_SCREENSHOT_DIR")) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy_file(png, fs::path(keep) / name, fs::copy_options::overwrite_existing, ec);
    }
    return true;
}

// Records the null sink's monitor with parec as 16-bit little-endian stereo at 44100 Hz and
// returns only the left channel, scaled to -1..1.
std::vector<float> Desktop::record(double seconds) {
    const fs::path raw = dir_ / "record.raw";
    fs::remove(raw);
    const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn({"parec", "-d", "null.monitor", "--raw", "--format=s16le", "--rate=44100",
                             "--channels=2", "--latency-msec=20"},
                            env_, fd, devnull);
    ::close(fd);
    ::close(devnull);
    // Four bytes per stereo frame, e.g. 0.3 s is 13230 frames or 52920 bytes.
    const auto bytes_wanted = static_cast<std::uintmax_t>(seconds * 44100) * 4;
    // Waits until enough bytes have arrived, allowing ten seconds beyond the clip length.
    wait_for(
        [&] {
            std::error_code ec;
            return fs::file_size(raw, ec) >= bytes_wanted;
        },
        std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000));
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> left;
    std::int16_t frame[2];
    // Stops at the wanted frame count; the result is shorter if parec wrote less.
    while (left.size() < bytes_wanted / 4 && in.read(reinterpret_cast<char*>(frame), sizeof frame))
        left.push_back(static_cast<float>(frame[0]) / 32768.0f);
    return left;
}

// Kills PulseAudio outright; true once the process has been reaped or is no longer running.
bool Desktop::kill_sound() {
    const pid_t pid = pulse_.pid();
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
    return pulse_.wait_exit(10s).has_value() || !pulse_.running();
}

// Starts a new PulseAudio with the same arguments; assigning to pulse_ first stops any child the
// old object still holds. Ready once pactl can reach it.
bool Desktop::restart_sound() {
    pulse_ = Spawned({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--load=module-null-sink", "--load=module-native-protocol-unix"},
                     env_, dir_ / "pulse.log");
    if (!pulse_.started()) return false;
    return wait_for([&] { return run({"pactl", "info"}, env_).exit_code == 0; }, 15s);
}

// Crops a w by h area at x,y from a window as raw 8-bit RGB. Any other output size gives nullopt,
// e.g. a 10 by 2 area must give exactly 60 bytes.
std::optional<std::string> Desktop::pixels(const std::string& window, int x, int y, int w, int h) {
    const std::string area =
        std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    auto r = run({"import", "-window", window, "-crop", area, "-depth", "8", "rgb:-"}, env_);
    if (r.exit_code != 0 || r.out.size() != static_cast<std::size_t>(w) * h * 3) return std::nullopt;
    return std::move(r.out);
}

// Waits up to 20 s for any sound, probing with 0.3 s clips until the RMS exceeds 0.02, then
// records a fresh clip of the wanted length. The result therefore starts after sound was first
// heard, and is empty if none was.
std::vector<float> record_sound(Desktop& desk, double seconds) {
    std::vector<float> x;
    const bool heard = wait_for(
        [&] {
            x = desk.record(0.3);
            return rms(x) > 0.02;
        },
        20s);
    if (!heard) return {};
    return desk.record(seconds);
}

// Records at least one clip even when the limit has already passed, and returns the last clip
// whether or not heard accepted it.
std::vector<float> listen_until(Desktop& desk, double seconds,
                                const std::function<bool(const std::vector<float>&)>& heard,
                                std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<float> x;
    do {
        x = desk.record(seconds);
        if (heard(x)) break;
    } while (std::chrono::steady_clock::now() < until);
    return x;
}

// Scans every 0.5 Hz from lo_hz to hi_hz with a full pass over x each time, so 150 to 1500 Hz
// costs 2701 passes. A tie keeps the lower frequency, and an empty or silent clip returns lo_hz
// because its zero power still beats -1.
double dominant_frequency(const std::vector<float>& x, double rate, double lo_hz, double hi_hz) {
    // Goertzel power scan at 0.5 Hz steps over the band.
    double best_hz = 0, best_power = -1;
    for (double hz = lo_hz; hz <= hi_hz; hz += 0.5) {
        const double w = 2.0 * std::numbers::pi * hz / rate;
        const double coeff = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (float v : x) {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Goertzel power at this frequency, taken from the last two filter states.
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > best_power) best_power = power, best_hz = hz;
    }
    return best_hz;
}

// Returns click start times in seconds. A sample belongs to a click when its difference exceeds
// half the largest difference. A new click starts only after at least 0.1 s below that level (4410
// samples at 44100 Hz), and below starts at that count so the first burst counts. A silent clip
// has no difference above zero and gives no times.
std::vector<double> click_times(const std::vector<float>& x, double rate) {
    // The first difference lifts a click far above a low tone; bursts in it are clicks.
    std::vector<float> d(x.size(), 0.0f);
    float peak = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        d[i] = std::abs(x[i] - x[i - 1]);
        peak = std::max(peak, d[i]);
    }
    const float threshold = peak * 0.5f;
    const auto quiet = static_cast<std::size_t>(rate * 0.1);
    std::vector<double> times;
    std::size_t below = quiet;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] > threshold) {
            if (below >= quiet) times.push_back(static_cast<double>(i) / rate);
            below = 0;
        } else {
            ++below;
        }
    }
    return times;
}

// Sorts the gaps between consecutive times and takes the middle one, the upper of the two for an
// even count (index 2 of four). Fewer than two times give 0.
double median_gap(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty()) return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// Counts pixels whose red exceeds the larger of green and blue by more than 60, e.g. (200, 100,
// 50) counts. A trailing partial pixel is skipped.
std::size_t red_pixels(const std::string& rgb) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = static_cast<unsigned char>(rgb[i]);
        const int g = static_cast<unsigned char>(rgb[i + 1]);
        const int b = static_cast<unsigned char>(rgb[i + 2]);
        if (r - std::max(g, b) > 60) ++n;
    }
    return n;
}

// Sums in double; an empty clip gives 0 instead of dividing by zero.
double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

} // namespace pel::e2e
