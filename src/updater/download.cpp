// Downloading and verifying a release archive.

#include "internal.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <fmt/core.h>
#include <memory>
#include <openssl/evp.h>
#include <pel/core/text.hpp>
#include <pel/updater/download.hpp>
#include <stdlib.h>
#include <unistd.h>

namespace pel::updater {

namespace fs = std::filesystem;

// Only ASCII digits after at most one leading "+" are accepted. An empty value, a lone "+", any
// other character such as a space, or a number above UINT64_MAX gives nullopt. Example: "+42"
// gives 42 and "4 2" gives nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Overflow is checked before the multiply: v * 10 + d fits exactly when v <= (UINT64_MAX -
        // d) / 10. For "18446744073709551616" the last step has v = 1844674407370955161 and d = 6,
        // so the limit is 1844674407370955160 and the value is rejected; ending in 5 instead
        // passes, because v equals the limit.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

namespace {

using Clock = std::chrono::steady_clock;

// Holds the state shared by the three libcurl callbacks through their user pointer. It lives on
// download_and_verify's stack for the whole curl_easy_perform call.
struct Transfer {
    const Progress* progress = nullptr;
    EVP_MD_CTX* sha = nullptr;
    int fd = -1;
    // Stays absent until a Content-Length header parses, and is cleared again at every new "HTTP/"
    // status line.
    std::optional<std::uint64_t> total;
    long status = 0;
    std::uint64_t received = 0;
    // The received count at the last progress report; on_body reports again once received is at
    // least progress_step past it.
    std::uint64_t reported = 0;
    std::string write_error; // set when the file write failed
    bool stalled = false;    // the read timeout ran out
    std::chrono::milliseconds read_timeout{};
    // Refreshed by every header and body callback; on_tick measures the silence from here.
    Clock::time_point last_data = Clock::now();
};

// Called once per header line with size * n bytes that are not NUL-terminated. Returning the full
// length tells libcurl to go on.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    t->last_data = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect): its headers replace the earlier ones.
        t->total.reset();
        // The three characters after the first space are the status code, so "HTTP/1.1 302 Found"
        // gives 302. A line with no space records 0.
        const std::size_t sp = line.find(' ');
        t->status = sp == std::string_view::npos
                        ? 0
                        : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return line.size();
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name(line.substr(0, colon));
    // Header names match regardless of case, so the name is folded to lower case before the
    // comparison.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") {
        std::string_view value = line.substr(colon + 1);
        // The value still has its leading blanks and the line's CR LF, so both ends are stripped:
        // "Content-Length: 1234\r\n" parses as 1234. An unparsable value leaves total empty.
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        t->total = parse_content_length(value);
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    t->last_data = Clock::now();
    // The hash sees exactly the bytes handed to the write loop, in arrival order.
    EVP_DigestUpdate(t->sha, data, len);
    // write may store fewer bytes than asked, so the loop resumes at done until the whole chunk is
    // on disk. EINTR retries the same write.
    for (std::size_t done = 0; done < len;) {
        const ssize_t w = ::write(t->fd, data + done, len - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            t->write_error = std::strerror(errno);
            // Returning anything other than len makes libcurl abort with a write error;
            // write_error keeps the reason for download_and_verify.
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    t->received += len;
    // Reports once a whole progress_step has arrived since the last report. With chunks of
    // read_buffer_bytes (65,536) and a step of 1,048,576, that is at most one report per 16 full
    // chunks.
    if (t->received - t->reported >= progress_step) {
        (*t->progress)(t->total, t->received);
        t->reported = t->received;
    }
    return len;
}

// libcurl has no per-read timeout: the transfer is abandoned after this long without a byte.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this periodically even while no data flows. Returning nonzero aborts
    // curl_easy_perform, and stalled lets the caller tell this abort from other failures.
    auto* t = static_cast<Transfer*>(user);
    if (Clock::now() - t->last_data > t->read_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ShaDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

Result<fs::path, std::string> download_and_verify(const ReleaseInfo& release,
                                                  const Progress& progress, const Limits& limits) {
    const auto failed = [](std::string_view why) {
        return Err(fmt::format("Download failed: {}", why));
    };
    detail::init_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<EVP_MD_CTX, ShaDeleter> sha(EVP_MD_CTX_new());
    if (!curl || !sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
        return failed("out of memory");

    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return failed(ec.message());
    // mkstemp replaces the trailing XXXXXX in place and opens the file, which is why it gets the
    // mutable buffer of name.
    std::string name = (dir / ".tmpXXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return failed(std::strerror(errno));
    const fs::path path = name;
    // Whatever ends the download early takes the partial file with it.
    bool keep = false;
    // Cleanup holds references to path and keep, so later changes to keep or to cleanup.fd decide
    // what its destructor does. It is declared after both, so it is destroyed before them.
    struct Cleanup {
        int fd;
        const fs::path& path;
        const bool& keep;
        ~Cleanup() {
            if (fd >= 0) ::close(fd);
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{fd, path, keep};

    Transfer t;
    t.progress = &progress;
    t.sha = sha.get();
    t.fd = fd;
    t.read_timeout = limits.read_timeout;
    // Zero-initialised, so an empty first byte after a failure means libcurl left no message.
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, release.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    // Makes an HTTP status of 400 or above a transfer failure, so an error page is never saved as
    // the archive.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Stops libcurl from using signals for its timeouts, which it needs when it runs off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(read_buffer_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string("Pellorin/") + own_version).c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress callbacks are off by default; turning them on is what makes on_tick run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    // The most specific cause wins: a write failure, then a stall (both recorded by the
    // callbacks), then libcurl's buffer message, then the generic text for rc.
    if (rc != CURLE_OK) {
        if (!t.write_error.empty()) return failed(t.write_error);
        if (t.stalled)
            return failed(fmt::format("no data received for {} ms", limits.read_timeout.count()));
        return failed(error[0] ? error : curl_easy_strerror(rc));
    }
    // A final report with the full count, because on_body reports only at step boundaries.
    progress(t.total, t.received);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
    std::string hex;
    // Lower-case hex, so it compares directly with release.sha256, which ReleaseInfo keeps lower
    // case. 32 digest bytes give 64 characters.
    for (unsigned int i = 0; i < digest_len; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    // On a mismatch cleanup still closes fd and unlinks the file.
    if (hex != release.sha256)
        return Err(std::string("Downloaded update failed its integrity check."));
    // A failed close is treated as a failed download. fd is marked -1 either way so the destructor
    // does not close it a second time; on failure the file is still unlinked.
    if (::close(fd) != 0) {
        cleanup.fd = -1;
        return failed(std::strerror(errno));
    }
    cleanup.fd = -1;
    // This is the one path that keeps the file; the caller then owns it and must remove it.
    keep = true;
    return path;
}

} // namespace pel::updater
