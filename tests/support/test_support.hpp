#pragma once
// Temporary folders, stub programs, environment overrides and ffmpeg-made media for tests.

#include <chrono>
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

/// Makes a media file with Debian's ffmpeg from a lavfi source description, e.g.
/// "sine=frequency=440:duration=1". Returns false when ffmpeg failed.
inline bool make_media(const fs::path& out, const std::string& lavfi, const std::string& extra = "") {
    const std::string cmd = "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i '" + lavfi + "' " + extra +
                            " '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0;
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
