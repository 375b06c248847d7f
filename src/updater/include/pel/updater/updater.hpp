#pragma once
// The release feed: its address, the manifest, the version rule and the update check, plus
// the status model shared by the worker, the window and the headless run.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <pel/core/result.hpp>
#include <pel/updater/build_config.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pel {

// A release on offer. `sha256` is lower case whatever the manifest wrote.
struct ReleaseInfo {
    std::string version;
    std::string url;
    std::string sha256;
    std::optional<std::string> notes;
    bool operator==(const ReleaseInfo&) const = default;
};

namespace update_status {
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Available {
    ReleaseInfo release;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    std::optional<std::uint64_t> total; // absent when the server did not say
    std::uint64_t received = 0;
    bool operator==(const Downloading&) const = default;
};
struct Installing {
    bool operator==(const Installing&) const = default;
};
struct Installed {
    bool operator==(const Installed&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
} // namespace update_status

// What the updater is doing; `Checking` is also the initial status.
using UpdateStatus =
    std::variant<update_status::Checking, update_status::UpToDate, update_status::Available,
                 update_status::Downloading, update_status::Installing, update_status::Installed,
                 update_status::Failed>;

// What the interface asks of the update worker.
enum class UpdateCommand { Check, Install };

namespace updater {

// The feed key of this build: operating system and processor joined by "-".
std::string_view platform_key();

// Network limits. The defaults are the product's; tests shorten them.
struct Limits {
    std::chrono::milliseconds check_timeout{std::chrono::seconds(15)};   // whole manifest GET
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)}; // archive download
    std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};    // silence per read
};

inline constexpr std::size_t manifest_limit = 1'048'576; // bytes of manifest read at most

// PEL_UPDATE_FEED_URL when set (even empty), else the built-in feed.
std::string feed_url();

// Dotted numbers compared numerically; see the version rule in version_parts.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
// Trimmed, split at ".", each part an unsigned 64-bit number (leading "+" allowed; empty,
// other characters or overflow give 0), trailing zeros dropped.
std::vector<std::uint64_t> version_parts(std::string_view version);

// Reads a manifest document. Absent: no newer release for `platform`. Fails with
// "Malformed update manifest: …".
Result<std::optional<ReleaseInfo>, std::string>
read_manifest(std::string_view text, std::string_view own, std::string_view platform);

// Fetches and reads the feed at feed_url(). Blocking; [worker thread] or the headless run.
Result<std::optional<ReleaseInfo>, std::string> check(const Limits& limits = {});

} // namespace updater
} // namespace pel
