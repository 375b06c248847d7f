#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

/// One separated part of a track.
struct Stem {
    std::string key;            ///< separation's name: "vocals", "drums", ...
    std::filesystem::path path; ///< the stem's audio file
    bool muted = false;

    bool operator==(const Stem&) const = default;
};

/// The stems of one separated track, in order; empty means no stems.
struct StemSession {
    std::vector<Stem> stems;

    bool operator==(const StemSession&) const = default;
};

namespace stem_session {
/// Label of a stem: fixed labels for the six known keys, otherwise the key with its first
/// character upper-cased and the rest lower-cased by the full Unicode mapping.
std::string display_name(std::string_view key);
} // namespace stem_session

} // namespace pel
