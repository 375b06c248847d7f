// pel-render: plays a file through the same command queue, scheduler, stretcher, equaliser and
// device resampler as the app, but into a 32-bit float WAV instead of a sound card.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include <pel/audio/decode.hpp>
#include <pel/audio/progressive_decode.hpp>
#include <pel/audio/sample_window.hpp>
#include <pel/audio/stream.hpp>
#include <pel/audio/window_keeper.hpp>
#include <pel/core/text.hpp>

namespace {

// Printed after every argument error, below the message.
constexpr std::string_view usage =
    "usage: pel-render INPUT OUTPUT.wav [--speed PCT] [--pitch CENTS] [--region START END]\n"
    "                  [--no-loop] [--loop-delay SECONDS] [--hold START MS]\n"
    "                  [--eq G60,G250,G1k,G4k,G12k] [--device-rate HZ] [--device-channels N]\n"
    "                  [--seconds S]\n";

// Frames rendered per fill_interleaved call; the output is built block by block, and only part of
// the last block is kept.
constexpr std::size_t device_buffer_frames = 512;
// The RIFF size field is 32-bit and counts 48 header bytes besides the data, so this cap keeps
// that sum, and the data size itself, within 32 bits.
constexpr std::uint64_t max_wav_data_bytes = 0xffffffffull - 64;

struct Options {
    std::filesystem::path input;
    std::filesystem::path output;
    double speed = 100.0;
    double pitch = 0.0;
    std::optional<std::pair<double, double>> region;
    bool loop = true;
    double loop_delay = 0.0;
    // The window is later rounded to whole milliseconds.
    std::optional<std::pair<double, double>> hold; // start seconds, window milliseconds
    std::optional<std::array<double, 5>> eq;
    std::uint32_t device_rate = 48000;
    std::uint16_t device_channels = 2;
    // When absent, the length comes from the region and the speed in main.
    std::optional<double> seconds;
};

// Text that does not parse, and infinities or NaN, both come back empty.
std::optional<double> finite(std::string_view s) {
    auto v = pel::text::read_number(s);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Returns the options, or nullopt with error set. Flags may come in any order, and a repeated flag
// overwrites the earlier value. Exactly two arguments that are not flags must remain, the input
// and the output.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options o;
    std::vector<std::string_view> positional;
    // Checks that argv holds count more arguments after argv[i]; e.g. argc 3 with "--speed" at i =
    // 2 fails because 2 + 1 >= 3.
    auto need = [&](int& i, int count) {
        if (i + count >= argc) {
            error = fmt::format("{} needs {} value{}", argv[i], count, count > 1 ? "s" : "");
            return false;
        }
        return true;
    };
    auto number = [&](std::string_view flag, std::string_view text) {
        auto v = finite(text);
        if (!v) error = fmt::format("{}: not a number: {}", flag, text);
        return v;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--no-loop") {
            o.loop = false;
        } else if (a == "--speed" || a == "--pitch" || a == "--loop-delay" || a == "--seconds" ||
                   a == "--device-rate" || a == "--device-channels") {
            if (!need(i, 1)) return std::nullopt;
            // ++i consumes the value so the loop resumes after it.
            auto v = number(a, argv[++i]);
            if (!v) return std::nullopt;
            if (a == "--speed") {
                // The comma operator sets the message and then yields nullopt as the return value.
                if (*v <= 0.0) return error = "--speed must be positive", std::nullopt;
                o.speed = *v;
            } else if (a == "--pitch") {
                o.pitch = *v;
            } else if (a == "--loop-delay") {
                o.loop_delay = *v;
            } else if (a == "--seconds") {
                if (*v < 0.0) return error = "--seconds must not be negative", std::nullopt;
                o.seconds = *v;
            } else if (a == "--device-rate") {
                // Accepts only whole numbers from 1 to 1,000,000, so 44100.5 or 0 is refused
                // before the cast to uint32_t.
                if (*v < 1.0 || *v > 1'000'000.0 || *v != std::floor(*v))
                    return error = "--device-rate must be a whole number of Hz", std::nullopt;
                o.device_rate = static_cast<std::uint32_t>(*v);
            } else {
                // At 1,000,000 Hz and 64 channels the WAV byte rate, 256,000,000, still fits in 32
                // bits.
                if (*v < 1.0 || *v > 64.0 || *v != std::floor(*v))
                    return error = "--device-channels must be 1 to 64", std::nullopt;
                o.device_channels = static_cast<std::uint16_t>(*v);
            }
        } else if (a == "--region" || a == "--hold") {
            if (!need(i, 2)) return std::nullopt;
            auto x = number(a, argv[++i]);
            if (!x) return std::nullopt;
            auto y = number(a, argv[++i]);
            if (!y) return std::nullopt;
            (a == "--region" ? o.region : o.hold) = std::pair(*x, *y);
        } else if (a == "--eq") {
            if (!need(i, 1)) return std::nullopt;
            std::string_view list = argv[++i];
            std::array<double, 5> gains{};
            for (std::size_t band = 0; band < 5; ++band) {
                const auto comma = list.find(',');
                // Bands 0–3 must be followed by a comma and band 4 must not, e.g. "1,2,3,4" fails
                // at band 3 and "1,2,3,4,5,6" fails at band 4.
                if ((band < 4) != (comma != std::string_view::npos))
                    return error = "--eq needs five comma-separated gains", std::nullopt;
                // At the last band comma is npos, so substr takes the rest of the list.
                auto g = number(a, list.substr(0, comma));
                if (!g) return std::nullopt;
                gains[band] = *g;
                list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
            }
            o.eq = gains;
        } else if (a.starts_with("--")) {
            error = fmt::format("unknown option {}", a);
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        error = "expected INPUT and OUTPUT.wav";
        return std::nullopt;
    }
    o.input = std::filesystem::path(positional[0]);
    o.output = std::filesystem::path(positional[1]);
    return o;
}

// WAV fields are little-endian: low byte first.
void put_u16(std::string& s, std::uint16_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
}
void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

// Repeats write until every byte is out, since write may accept fewer bytes; EINTR retries, and
// other errors return false with errno left set.
bool write_all(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A crash mid-write leaves the previous file (or none), never a torn one: temp file in the
// same folder, fsync, rename.
std::optional<std::string> write_wav(const std::filesystem::path& path,
                                     const std::vector<float>& samples, std::uint32_t rate,
                                     std::uint16_t channels) {
    const std::uint64_t data_bytes = samples.size() * sizeof(float);
    if (data_bytes > max_wav_data_bytes) return "output too long for a WAV file";
    std::string header = "RIFF";
    // Counts "WAVE", the fmt header and body (8 + 16), the fact header and body (8 + 4), the data
    // header (8) and the samples.
    put_u32(header, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + 4 + 8 + data_bytes));
    header += "WAVEfmt ";
    put_u32(header, 16);
    put_u16(header, 3); // IEEE float
    put_u16(header, channels);
    put_u32(header, rate);
    // Byte rate: e.g. 48000 Hz × 2 channels × 4 bytes = 384,000.
    put_u32(header, rate * channels * 4u);
    // Block align: the bytes in one frame of all channels.
    put_u16(header, static_cast<std::uint16_t>(channels * 4u));
    put_u16(header, 32);
    header += "fact";
    put_u32(header, 4);
    // The fact chunk carries the frame count: interleaved samples divided by channels.
    put_u32(header, static_cast<std::uint32_t>(samples.size() / channels));
    header += "data";
    put_u32(header, static_cast<std::uint32_t>(data_bytes));

    // The temp file sits next to the target so rename stays within one file system.
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmp = (dir / ".pel-render-XXXXXX").string();
    // mkstemp fills in the X's with a unique name and opens the file; the fchmod below sets 0644
    // before the rename.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fmt::format("cannot create a file in {}: {}", dir.string(), std::strerror(errno));
    // The && chain stops at the first failing step; errno is saved before close can overwrite it.
    const bool ok = write_all(fd, header.data(), header.size()) &&
                    write_all(fd, samples.data(), data_bytes) && ::fchmod(fd, 0644) == 0 &&
                    ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // On a failed rename errno comes from rename; otherwise it is the errno saved from the
        // failed write step.
        const int err = ok ? errno : saved;
        ::unlink(tmp.c_str());
        return fmt::format("cannot write {}: {}", path.string(), std::strerror(err));
    }
    return std::nullopt;
}

} // namespace

// Exit codes: 2 for bad arguments or an output too long for WAV, 1 for decode or write failures, 0
// on success.
int main(int argc, char** argv) {
    std::string error;
    const auto parsed = parse(argc, argv, error);
    if (!parsed) {
        fmt::print(stderr, "pel-render: {}\n{}", error, usage);
        return 2;
    }
    const Options& o = *parsed;

    auto channel = pel::make_command_channel();
    auto shared = std::make_shared<pel::SharedPlayback>();
    // The renderer owns the scheduler that reads channel.source; the transport below writes to
    // channel.sink, and both see the same SharedPlayback.
    pel::StreamRenderer renderer(pel::Scheduler(std::move(channel.source), shared), o.device_rate,
                                 o.device_channels);
    pel::Transport t(std::move(channel.sink), shared);

    // A region or a hold plays a stretch of the file: only the pages around it are decoded,
    // as the app does for long files, so five seconds near the end of a concert do not wait
    // for the whole concert. The whole track is decoded whole.
    std::unique_ptr<pel::ProgressiveDecode> decode;
    std::shared_ptr<pel::SampleWindow> window;
    // Declared after decode and window, so it is destroyed before them.
    std::unique_ptr<pel::WindowKeeper> keeper;
    if (o.region || o.hold) {
        std::error_code ec;
        // The error_code form does not throw; on error the pages go in the current folder instead.
        const auto folder = std::filesystem::temp_directory_path(ec);
        auto opened = pel::ProgressiveDecode::open(o.input, ec ? "." : folder, 1);
        if (!opened) {
            fmt::print(stderr, "{}\n", opened.error().message());
            return 1;
        }
        // A file without a declared length or rate drops the progressive decoder and goes through
        // decode_path below.
        if ((*opened)->declared_frames() > 0 && (*opened)->sample_rate() > 0) {
            decode = std::move(*opened);
            const std::size_t declared = decode->declared_frames();
            window = std::make_shared<pel::SampleWindow>(
                decode->channels(), decode->sample_rate(), declared,
                pel::ProgressiveDecode::block_frames, 64, declared * 2);
            keeper = std::make_unique<pel::WindowKeeper>(*decode, window);
        }
    }
    // The progressive path passes no decoded audio, only the window and an engine shaped for it.
    if (window) {
        t.install_file(pel::cmd::LoadSingle{
            nullptr, pel::Engine::build(pel::Engine::shape_of(*window), o.device_rate), window});
    } else {
        auto decoded = pel::decode_path(o.input);
        if (!decoded) {
            fmt::print(stderr, "{}\n", decoded.error().message());
            return 1;
        }
        auto audio = std::make_shared<const pel::DecodedAudio>(std::move(decoded).value());
        // The interface's steps on a finished load, then its settings, then the play button.
        t.install_file(pel::cmd::LoadSingle{audio, pel::Engine::for_single(audio, o.device_rate)});
    }
    if (o.region) t.set_region(o.region->first, o.region->second);
    // Rendering starts at the region's start; a hold seeks again below.
    t.seek(t.region_start());
    t.set_speed(o.speed);
    t.set_pitch(o.pitch);
    t.set_loop_enabled(o.loop);
    // Split into whole seconds and milliseconds, e.g. 1.5 becomes 1 s and 500 ms, and 2.9996
    // becomes 2 s and 1000 ms.
    t.set_loop_delay(static_cast<std::int64_t>(std::floor(o.loop_delay)),
                     std::llround((o.loop_delay - std::floor(o.loop_delay)) * 1000.0));
    if (o.eq) {
        t.set_eq_enabled(true);
        for (std::size_t band = 0; band < o.eq->size(); ++band) t.set_eq_band(band, (*o.eq)[band]);
    }
    if (o.hold) {
        // Hold starts at the cursor and starts playing, as the interface's switch does.
        t.set_hold_window_ms(std::llround(o.hold->second));
        t.seek(o.hold->first);
        t.toggle_hold();
    } else {
        t.toggle_play_pause();
    }

    // Region length scaled by speed, e.g. a 10–20 s region at speed 50 gives 20 s; with a hold and
    // no --seconds this is still the region's length.
    const double seconds =
        o.seconds ? *o.seconds : std::max(0.0, t.region_end() - t.region_start()) * 100.0 / o.speed;
    // Frames at the device rate, e.g. 20 s × 48000 = 960,000.
    const double wanted = std::round(seconds * o.device_rate);
    const std::size_t c = o.device_channels;
    // A WAV file's sizes are 32-bit; refuse before rendering rather than after.
    if (wanted * double(c) * sizeof(float) > double(max_wav_data_bytes)) {
        fmt::print(stderr, "pel-render: {} s is too long for a WAV file\n", seconds);
        return 2;
    }
    const auto frames = static_cast<std::size_t>(wanted);
    std::vector<float> samples(frames * c);
    std::vector<float> buffer(device_buffer_frames * c);
    if (window) {
        // The scheduler tells the keeper what it plays once it has rendered; before the first
        // block that is told here, so the first pages are there when it starts.
        const double rate = window->sample_rate();
        const double from = o.hold ? o.hold->first : t.region_start();
        pel::SampleWindow::Demand d;
        // Positions are in source frames: seconds times the file's sample rate.
        d.position = from * rate;
        d.start = (o.hold ? o.hold->first : t.region_start()) * rate;
        // A hold's end is its start plus the window converted from milliseconds.
        d.end = (o.hold ? o.hold->first + o.hold->second / 1000.0 : t.region_end()) * rate;
        d.speed = o.speed;
        d.playing = true;
        window->publish_demand(d);
    }
    // e.g. 1000 frames render as one block of 512 and then one of which only 488 frames are
    // copied.
    for (std::size_t done = 0; done < frames; done += device_buffer_frames) {
        // Offline there is time to load every page the block could want before it renders:
        // the output never carries a wait's silence.
        if (keeper)
            while (keeper->step()) {
            }
        // Renders one whole block into buffer; the copy below keeps only the frames still wanted.
        renderer.fill_interleaved(buffer, o.device_channels);
        const std::size_t n = std::min(device_buffer_frames, frames - done);
        // Interleaved output: frame done starts at sample done × c.
        std::copy_n(buffer.begin(), n * c, samples.begin() + static_cast<std::ptrdiff_t>(done * c));
    }

    // Returns an error message, or nullopt on success.
    if (auto failed = write_wav(o.output, samples, o.device_rate, o.device_channels)) {
        fmt::print(stderr, "pel-render: {}\n", *failed);
        return 1;
    }
    return 0;
}
