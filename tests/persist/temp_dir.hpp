#pragma once
// A private temporary folder per test, removed afterwards, and small file helpers.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace pel::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pel-persist-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Sets a file's modification (and access) time to `seconds` since 1970.
inline void set_mtime(const std::filesystem::path& p, double seconds) {
    const auto whole = static_cast<time_t>(seconds >= 0 ? seconds : seconds - 1);
    const auto nanos = static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    const timespec times[2] = {{whole, nanos}, {whole, nanos}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

/// Modification time in nanoseconds, to tell whether a file was rewritten.
inline long long mtime_ns(const std::filesystem::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

/// The JSON byte-array form of a text, for store files written in tests.
inline std::string byte_array(std::string_view text) {
    std::string out = "[";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(static_cast<unsigned char>(text[i]));
    }
    return out + "]";
}

} // namespace pel::test
