// A long file opened the way the app opens it (the audio host, no window), played by the
// scheduler on a thread paced like a 44.1 kHz device: time from the open to the first sound at
// the start, time from a jump near the end to its first sound, then a region near the end
// looped in real time while the decode goes on, with the process's peak resident memory.
// A plain program printing its figures: stream_play FILE [SECONDS_PLAYED]

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <pel/audio/scheduler.hpp>
#include <pel/host/audio_host.hpp>

namespace {

using Clock = std::chrono::steady_clock;

std::string status_line(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line;
    return "?";
}

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stream_play FILE [SECONDS_PLAYED]\n");
        return 2;
    }
    const double played = argc > 2 ? std::stod(argv[2]) : 60.0;
    pel::CommandChannel channel = pel::make_command_channel();
    auto shared = std::make_shared<pel::SharedPlayback>();
    pel::AudioHost host(pel::Transport(std::move(channel.sink), shared), std::nullopt);
    pel::Scheduler scheduler(std::move(channel.source), shared);

    // The device: 512 frames every 11.6 ms; notes when sound first comes after a mark.
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> heard_after_ns{-1};
    std::atomic<Clock::rep> mark{Clock::now().time_since_epoch().count()};
    std::atomic<std::uint64_t> waiting_blocks{0};
    std::thread device([&] {
        std::vector<float> l(512), r(512);
        std::span<float> views[] = {l, r};
        auto next = Clock::now();
        while (!stop.load()) {
            const std::size_t ch = std::min<std::size_t>(scheduler.channels(), 2);
            scheduler.render(std::span<const std::span<float>>(views, ch), ch ? 512 : 0);
            if (scheduler.waiting()) waiting_blocks.fetch_add(1);
            float peak = 0.0f;
            for (std::size_t c = 0; c < ch; ++c)
                for (float v : views[c]) peak = std::max(peak, std::abs(v));
            // Sound of the new position: not the fade-out of what played before a jump.
            if (peak > 0.01f && !scheduler.waiting() && heard_after_ns.load() < 0) {
                const auto m = Clock::time_point(Clock::duration(mark.load()));
                heard_after_ns.store(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m).count());
            }
            next += std::chrono::microseconds(11610);
            std::this_thread::sleep_until(next);
        }
    });
    auto mark_now = [&] {
        heard_after_ns.store(-1);
        mark.store(Clock::now().time_since_epoch().count());
    };
    auto wait_heard = [&](double limit) {
        const auto t = Clock::now();
        while (heard_after_ns.load() < 0 && since(t) < limit) {
            host.transport().sync();
            host.poll_peaks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return double(heard_after_ns.load()) / 1e9;
    };

    mark_now();
    const auto t0 = Clock::now();
    host.open(argv[1], true);
    std::optional<pel::Result<pel::LoadOk, std::string>> loaded;
    while (!(loaded = host.poll())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!*loaded) {
        std::fprintf(stderr, "%s\n", loaded->error().c_str());
        return 1;
    }
    const double load_s = since(t0);
    pel::Transport& t = host.transport();
    t.toggle_play_pause();
    const double first_sound = wait_heard(10.0);
    std::printf("streamed: %s\n", (*loaded)->stream ? "yes" : "no");
    std::printf("open to load result: %.3f s\n", load_s);
    std::printf("open to first sound (play at once from 0): %.3f s\n", first_sound);

    const double duration = t.duration();
    const double start = std::max(0.0, duration - 120.0), end = std::max(0.0, duration - 90.0);
    t.set_region(start, end);
    mark_now();
    t.seek(start);
    const double jump = wait_heard(10.0);
    std::printf("jump to %.1f s (of %.1f) to first sound: %.3f s\n", start, duration, jump);

    const auto play_start = Clock::now();
    std::uint64_t waiting_at_start = waiting_blocks.load();
    while (since(play_start) < played) {
        t.sync();
        host.poll_peaks();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("looped %.0f s of [%.1f, %.1f]: %llu blocks waited\n", played, start, end,
                static_cast<unsigned long long>(waiting_blocks.load() - waiting_at_start));
    std::printf("decode still running: %s\n", host.decoding_stream() ? "yes" : "no");
    std::printf("%s\n%s\n", status_line("VmHWM").c_str(), status_line("VmRSS").c_str());
    stop.store(true);
    device.join();
    return 0;
}
