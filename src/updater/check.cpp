// The update check: feed address, version rule, manifest reading and the GET of the feed.
//
// [SECTION] Build facts
// [SECTION] Version rule
// [SECTION] Manifest
// [SECTION] Fetching the feed

#include "internal.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <fmt/core.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pel/core/text.hpp>
#include <pel/updater/updater.hpp>

namespace pel::updater {

// [SECTION] Build facts

std::string_view platform_key() {
#if defined(__APPLE__)
#define PEL_OS "macos"
#elif defined(__linux__)
#define PEL_OS "linux"
#elif defined(_WIN32)
#define PEL_OS "windows"
#else
#error "no release feed key for this operating system"
#endif
#if defined(__x86_64__)
#define PEL_ARCH "x86_64"
#elif defined(__aarch64__)
#define PEL_ARCH "aarch64"
#else
#error "no release feed key for this processor"
#endif
    // Joins adjacent literals: "linux" "-" "x86_64" gives "linux-x86_64", the key that is looked
    // up in the manifest's platforms object.
    return PEL_OS "-" PEL_ARCH;
#undef PEL_OS
#undef PEL_ARCH
}

std::string feed_url() {
    // When the environment variable is set, it overrides the built-in feed address.
    if (const char* v = std::getenv("PEL_UPDATE_FEED_URL")) return v;
    return builtin_feed_url;
}

void detail::init_curl() {
    static std::once_flag once;
    // call_once makes curl_global_init run once per process, even when checks start on several
    // threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// [SECTION] Version rule

namespace {
// Reads one dot-separated field. An optional leading '+' is skipped, and an empty field, any
// non-digit or a value past UINT64_MAX all read as 0. Example: "+7" gives 7 and "3rc1" gives 0.
std::uint64_t version_part(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests whether v*10+d would exceed UINT64_MAX without computing it.
        if (v > (UINT64_MAX - d) / 10) return 0; // overflow
        v = v * 10 + d;
    }
    return v;
}
} // namespace

// Splits on every '.', then drops trailing zeros, so "1.2.0" and "1.2" both give [1, 2]; an empty
// or all-zero version gives an empty list.
std::vector<std::uint64_t> version_parts(std::string_view version) {
    version = text::trim(version);
    std::vector<std::uint64_t> parts;
    for (;;) {
        const std::size_t dot = version.find('.');
        parts.push_back(version_part(version.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    while (!parts.empty() && parts.back() == 0)
        parts.pop_back();
    return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    // Lexicographic order of the lists: the first difference decides, else the longer wins.
    const auto pa = version_parts(a), pb = version_parts(b);
    // Example: "1.10" ([1, 10]) is greater than "1.9" ([1, 9]), and "1.2" is less than "1.2.1".
    return std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// [SECTION] Manifest

Result<std::optional<ReleaseInfo>, std::string>
read_manifest(std::string_view text, std::string_view own, std::string_view platform) {
    using nlohmann::json;
    // Every validation failure goes through this, so all such messages share the "Malformed update
    // manifest:" prefix.
    const auto malformed = [](const std::string& why) {
        return Err(fmt::format("Malformed update manifest: {}", why));
    };
    json doc;
    try {
        // The throwing parse is used so the library's description of the syntax error reaches the
        // message.
        doc = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return malformed(e.what());
    }
    if (!doc.is_object()) return malformed("the document is not a JSON object");
    const auto version = doc.find("version");
    if (version == doc.end()) return malformed("missing key \"version\"");
    if (!version->is_string()) return malformed("\"version\" is not a string");
    std::optional<std::string> notes;
    // A missing or null "notes" leaves notes empty; any other non-string value is an error.
    if (const auto n = doc.find("notes"); n != doc.end() && !n->is_null()) {
        if (!n->is_string()) return malformed("\"notes\" is neither a string nor null");
        notes = n->get<std::string>();
    }
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end()) return malformed("missing key \"platforms\"");
    if (!platforms->is_object()) return malformed("\"platforms\" is not an object");
    // Every entry must be well formed, not only ours: the feed is one document.
    for (const auto& [key, entry] : platforms->items()) {
        if (!entry.is_object())
            return malformed(fmt::format("platform \"{}\" is not an object", key));
        // Only url and sha256 are required for each platform; other keys are ignored.
        for (const char* field : {"url", "sha256"}) {
            const auto f = entry.find(field);
            if (f == entry.end())
                return malformed(fmt::format("platform \"{}\" is missing key \"{}\"", key, field));
            if (!f->is_string())
                return malformed(
                    fmt::format("platform \"{}\": \"{}\" is not a string", key, field));
        }
    }

    const std::string release_version = version->get<std::string>();
    // An equal or older release, like a platform absent from the feed, gives an empty optional
    // rather than an error.
    if (compare_versions(release_version, own) != std::strong_ordering::greater)
        return std::optional<ReleaseInfo>{};
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end()) return std::optional<ReleaseInfo>{};
    // The checksum is lowercased byte by byte; the URL is kept exactly as given.
    std::string sha = (*entry)["sha256"].get<std::string>();
    std::transform(sha.begin(), sha.end(), sha.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::optional<ReleaseInfo>{ReleaseInfo{
        release_version, (*entry)["url"].get<std::string>(), std::move(sha), std::move(notes)}};
}

// [SECTION] Fetching the feed

namespace {
// Shared by both curl callbacks through the user pointer during one transfer.
struct Fetch {
    std::string body;
    bool truncated = false;    // the limit was reached; the rest is deliberately unread
    bool body_started = false; // a success response's headers have arrived
    // Holds the code from the latest status line; with redirects followed, each new response
    // overwrites it.
    long status = 0;
};

// Reads up to three characters after the first space: "HTTP/1.1 200 OK" gives 200 and "HTTP/2 404"
// gives 404. The blank line that ends a 2xx header block marks the body as begun.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* f = static_cast<Fetch*>(user);
    const std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        const std::size_t sp = line.find(' ');
        f->status = sp == std::string_view::npos
                        ? 0
                        : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        if (f->status >= 200 && f->status < 300) f->body_started = true;
    }
    // Returning the full size tells curl the header was consumed.
    return size * n;
}

// Keeps at most manifest_limit bytes: a chunk that doesn't fit is cut to the room left, truncated
// is set and the transfer stops.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* f = static_cast<Fetch*>(user);
    const std::size_t len = size * n;
    const std::size_t room = manifest_limit - f->body.size();
    if (len > room) {
        f->body.append(data, room);
        f->truncated = true;
        return 0; // stops the transfer
    }
    f->body.append(data, len);
    return len;
}
} // namespace

Result<std::optional<ReleaseInfo>, std::string> check(const Limits& limits) {
    // Global curl set-up has to come before curl_easy_init.
    detail::init_curl();
    const std::string url = feed_url();
    CURL* curl = curl_easy_init();
    if (!curl) return Err(std::string("Could not reach the update server: out of memory"));
    Fetch f;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.check_timeout.count()));
    // HTTP statuses of 400 and above fail the transfer with CURLE_HTTP_RETURNED_ERROR instead of
    // delivering an error page as the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // worker thread: no SIGALRM for timeouts
    curl_easy_setopt(curl, CURLOPT_USERAGENT, (std::string("Pellorin/") + own_version).c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);

    // A write error caused by the size cap is not a failure: the truncated body goes on to the
    // checks below.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && f.truncated)) {
        // curl's own error buffer is preferred; the generic text for the code is used when the
        // buffer stayed empty.
        const std::string why = error[0] ? error : curl_easy_strerror(rc);
        // A failure after a complete 2xx header block is a read failure; HTTP errors and earlier
        // failures are reported as an unreachable server.
        if (f.body_started && rc != CURLE_HTTP_RETURNED_ERROR)
            return Err(fmt::format("Could not read the update manifest: {}", why));
        return Err(fmt::format("Could not reach the update server: {}", why));
    }
    // Reports the offset of the first invalid byte before any JSON parsing.
    if (const std::size_t bad = text::first_invalid_utf8(f.body); bad != std::string::npos)
        return Err(fmt::format(
            "Could not read the update manifest: stream did not contain valid UTF-8 (byte {})",
            bad));
    // own_version and this build's platform key decide whether the release applies.
    return read_manifest(f.body, own_version, platform_key());
}

} // namespace pel::updater
