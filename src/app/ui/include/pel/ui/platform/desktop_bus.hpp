#pragma once
// The app on the session bus: one running copy per session (org.freedesktop.Application under
// the app's id) and the media-player interface that media keys and desktop controls drive
// (MPRIS 2). A thread of its own answers the bus; the ui thread only takes the requests that
// came in and publishes what the player shows, so no frame ever waits on the bus.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pel/audio/transport.hpp>

namespace pel::desktop {

inline constexpr const char* app_id = "org.pellorin.Pellorin";
inline constexpr const char* app_path = "/org/pellorin/Pellorin";
inline constexpr const char* mpris_name = "org.mpris.MediaPlayer2.pellorin";
inline constexpr const char* mpris_path = "/org/mpris/MediaPlayer2";
inline constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

struct Request {
    enum class Kind { Open, Raise, Quit, Play, Pause, PlayPause, Stop, Seek, SetPosition };
    Kind kind = Kind::Raise;
    std::filesystem::path path; // Open
    double seconds = 0.0;       // Seek: the offset; SetPosition: the target
    std::string track;          // SetPosition: the track the target belongs to
};

// What the bus shows of the player. [ui thread] publishes it once per frame.
struct PlayerView {
    enum class Status { Stopped, Paused, Playing };
    Status status = Status::Stopped;
    double position = 0.0; // seconds into the file
    double duration = 0.0;
    double rate = 1.0; // source seconds per second: the speed
    std::optional<std::filesystem::path> file;
    std::string track = no_track; // object path naming the loaded file
    bool operator==(const PlayerView&) const = default;
};

/// What the player shows: playing, stopped at the region start (or no file), else paused.
PlayerView::Status status_of(const Transport& t, bool file_open);

/// A player request as Space, the transport buttons and a click on the waveform act. True
/// when it moved the position (the bus then says Seeked). [ui thread]
bool apply(const Request& request, Transport& t, std::string_view track);

class Session {
  public:
    enum class Outcome { Primary, HandedOver, NoBus };
    struct Claim {
        Outcome outcome = Outcome::NoBus;
        std::unique_ptr<Session> session; // Primary only
        std::string why;                   // NoBus: what was missing or failed
    };

    /// Claims the app's name on the session bus; when another copy holds it, hands it `file`
    /// (or asks it to raise its window) instead. Waits at most `limit`: meant for start-up,
    /// before the window. `wake` runs on the bus thread when a request arrives.
    static Claim claim(const std::optional<std::filesystem::path>& file, std::function<void()> wake,
                       std::chrono::milliseconds limit);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// [ui thread] Requests that came in since the last call, in order.
    std::vector<Request> take();
    /// [ui thread] What the player shows now; tells the bus when the status or track changed.
    void publish(const PlayerView& view);
    /// [ui thread] The position jumped to `seconds` (MPRIS Seeked).
    void seeked(double seconds);

    struct Impl;

  private:
    explicit Session(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

/// The session bus's address from the environment, or nothing: DBUS_SESSION_BUS_ADDRESS, else
/// the bus socket in XDG_RUNTIME_DIR. Never starts a bus.
std::optional<std::string> session_bus_address();

} // namespace pel::desktop
