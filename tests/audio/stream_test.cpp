// The real SDL output stream against a private PulseAudio daemon with a null sink. Skipped
// when no daemon can be started here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <pel/audio/stream.hpp>

#include "audio_fixtures.hpp"
#include "test_support.hpp"
#include "playback_helpers.hpp"
#include "test_support.hpp"

extern char** environ;

namespace pel {
namespace {

using namespace std::chrono_literals;

template <class F>
bool wait_for(F&& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool connectable(const std::filesystem::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

/// A PulseAudio daemon of this test alone: its own runtime folder, stopped by its pid.
class NullSinkDaemon {
public:
    NullSinkDaemon() {
        const auto runtime = dir_.path().string();
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", runtime.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "pulse/native").string()).c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        ready_ = start();
    }
    /// Starts the daemon (again); true once it takes connections.
    bool start() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"pulseaudio",
                              "-n",
                              "--daemonize=no",
                              "--exit-idle-time=-1",
                              "--load=module-null-sink",
                              "--load=module-native-protocol-unix",
                              nullptr};
        const int rc = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr,
                                    const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // The socket file of a daemon that was stopped may still be there.
        return wait_for([&] { return connectable(dir_ / "pulse/native"); }, 10s);
    }
    ~NullSinkDaemon() { stop(); }

    bool ready() const { return ready_; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    testing::TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The server dies while a track plays and comes back later: the stream reports the loss, goes
// silent with its position standing still, and a reopen on the restarted server plays on from
// there with the same scheduler.
TEST(OutputStream, PlaysReportsTheLossOfItsServerAndComesBackWhereItStopped) {
    NullSinkDaemon daemon;
    if (!daemon.ready()) PEL_SKIP_OR_FAIL("no PulseAudio daemon could be started");

    auto started = stream::start();
    ASSERT_TRUE(started.ok()) << started.error();
    auto& [transport, handle] = started.value();
    // The null sink's default configuration, as the server reports it.
    EXPECT_EQ(handle.device_rate(), 44100u);
    EXPECT_EQ(handle.device_channels(), 2u);
    EXPECT_EQ(handle.format(), SampleFormat::I16);

    constexpr std::uint32_t rate = 48000;
    auto audio = playtest::make_audio({playtest::sine(440.0, 4.0, rate)}, rate);
    transport.install_file(cmd::LoadSingle{audio, Engine::for_single(audio, handle.device_rate())});
    transport.toggle_play_pause();
    EXPECT_TRUE(wait_for(
        [&] {
            transport.sync();
            return transport.position() > 0.3;
        },
        10s))
        << "the device callback never advanced the position";
    EXPECT_TRUE(transport.playing());

    ::testing::internal::CaptureStderr();
    daemon.stop();
    const bool stopped = wait_for([&] { return !handle.running(); }, 10s);
    std::this_thread::sleep_for(200ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped);
    EXPECT_NE(err.find("audio stream error: "), std::string::npos) << err;

    EXPECT_TRUE(handle.lost());
    transport.toggle_play_pause(); // what the host does when it notices
    const double frozen = transport.position();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(transport.shared().position(), frozen) << "the clock ran on after the loss";

    auto failed = stream::reopen(std::move(handle));
    ASSERT_TRUE(failed.error) << "reopened without a server";
    EXPECT_EQ(*failed.error, "no default output device");
    EXPECT_TRUE(failed.handle.lost());

    ASSERT_TRUE(daemon.start());
    auto back = stream::reopen(std::move(failed.handle));
    ASSERT_FALSE(back.error) << *back.error;
    EXPECT_FALSE(back.handle.lost());
    EXPECT_TRUE(back.handle.running());
    transport.push_full_config();
    transport.toggle_play_pause();
    // Playing from the frozen position; a scheduler that had lost its source would not move.
    EXPECT_TRUE(wait_for(
        [&] {
            transport.sync();
            return transport.position() > frozen + 0.3;
        },
        10s))
        << "no playback after the reopen; position " << transport.position();
    EXPECT_TRUE(transport.playing());
}

TEST(OutputStream, WithoutAnyDeviceFailsWithNoDefaultOutputDevice) {
    testing::TempDir empty;
    ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
    ::setenv("HOME", empty.path().c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (empty / "no-server").string()).c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    auto started = stream::start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "no default output device");
}

TEST(OutputStream, AcceptsFloatAndSixteenBitFormatsOnly) {
    struct Case {
        std::uint16_t sdl;
        std::optional<SampleFormat> accepted;
        const char* name;
    };
    // SDL's format codes (little-endian machine): float, signed and width bits.
    for (const auto& [sdl, accepted, name] : {
             Case{0x8120, SampleFormat::F32, "F32"},
             Case{0x8010, SampleFormat::I16, "I16"},
             Case{0x0010, SampleFormat::U16, "U16"},
             Case{0x8020, std::nullopt, "I32"},
             Case{0x0008, std::nullopt, "U8"},
             Case{0x8008, std::nullopt, "I8"},
             Case{0x9010, std::nullopt, "I16BE"},
         }) {
        EXPECT_EQ(stream::accepted_format(sdl), accepted) << name;
        EXPECT_EQ(stream::format_name(sdl), name);
    }
}

} // namespace
} // namespace pel
