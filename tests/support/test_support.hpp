#pragma once
// Temporary folders, stub programs, environment overrides and ffmpeg-made media for tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <string_view>

#include <stdlib.h>
#include <unistd.h>

#include "strict.hpp"

namespace pel::test {

namespace fs = std::filesystem;

/// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pel-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

/// Writes `body` to `path` (creating folders) and makes it executable.
inline fs::path write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
}

inline void write_file(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << body;
}

/// Sets (or unsets, with nullopt) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

/// Where generated media is kept between test processes and runs: a folder of the build tree.
/// Empty when the test binary was built without one; media is then made afresh every time.
inline fs::path media_cache_dir() {
#ifdef PEL_TEST_MEDIA_CACHE
    return PEL_TEST_MEDIA_CACHE;
#else
    return {};
#endif
}

/// A number no other working file of this process has: one counter for every kind of maker.
inline int next_part_number() {
    static std::atomic<int> made{0};
    return ++made;
}

/// Writes to `out` the file that `make` writes when given a path with `out`'s extension, made
/// at most once per `recipe` (everything that decides the file's bytes, the generating program
/// included) for all the test processes of a build tree. An entry appears by rename once
/// complete: tests running in parallel never copy half of one, and an interrupted run leaves
/// nothing that counts. Returns false when `make` fails.
template <class Make>
bool cached_media(const fs::path& out, const std::string& recipe, Make make,
                  const fs::path& cache = media_cache_dir()) {
    if (cache.empty()) return make(out);

    // FNV-1a: a name for the recipe that every process and run agrees on.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : recipe) hash = (hash ^ c) * 1099511628211ull;
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    const fs::path entry = cache / (key + out.extension().string());

    std::error_code ec;
    if (!fs::exists(entry, ec)) {
        fs::create_directories(cache, ec);
        const fs::path part = cache / (std::string(key) + ".part-" + std::to_string(::getpid()) +
                                       "-" + std::to_string(next_part_number()) +
                                       out.extension().string());
        if (!make(part)) {
            fs::remove(part, ec);
            return false;
        }
        fs::rename(part, entry, ec);
        if (ec) {
            fs::remove(part, ec);
            return false;
        }
    }
    // A copy, not a link: a test may change or delete its file.
    return fs::copy_file(entry, out, fs::copy_options::overwrite_existing, ec) && !ec;
}

/// What a program's output depends on besides its arguments: which binary it is.
inline std::string program_identity(const fs::path& program) {
    std::error_code ec;
    const auto size = fs::file_size(program, ec);
    const auto written = fs::last_write_time(program, ec).time_since_epoch().count();
    return program.string() + " " + std::to_string(size) + " " + std::to_string(written);
}

/// Makes a media file with Debian's ffmpeg from a lavfi source description, e.g.
/// "sine=frequency=440:duration=1". Returns false when ffmpeg failed.
inline bool make_media(const fs::path& out, const std::string& lavfi, const std::string& extra = "") {
    const fs::path ffmpeg = "/usr/bin/ffmpeg";
    const std::string recipe = program_identity(ffmpeg) + "\n" + lavfi + "\n" + extra;
    return cached_media(out, recipe, [&](const fs::path& path) {
        const std::string cmd = ffmpeg.string() + " -nostdin -v error -y -f lavfi -i '" + lavfi +
                                "' " + extra + " '" + path.string() + "'";
        return std::system(cmd.c_str()) == 0;
    });
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// Polls `done` until it holds or a generous bound passes; whether it held. The bound only
/// keeps a broken run from hanging; no test asserts how long anything took.
template <class Pred>
bool eventually(Pred done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Processes in process group `pgid` that are still running (zombies waiting for a parent
/// that never reaps them do not count).
inline int live_group_members(long pgid) {
    int live = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (!(rest >> state >> ppid >> pgrp)) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') ++live;
    }
    return live;
}

} // namespace pel::test
