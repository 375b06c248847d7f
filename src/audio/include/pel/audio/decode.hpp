#pragma once
// Whole-file decoding into planar 32-bit float samples.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pel/core/result.hpp>

namespace pel {

/// A whole file decoded to planar floats. Immutable once built; shared by reference counting
/// between the loader, the interface and the audio thread.
struct DecodedAudio {
    std::vector<std::vector<float>> channels; ///< one sample list per channel, file order
    std::uint32_t sample_rate = 0;            ///< 0 only if nothing told the rate

    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
    double duration_seconds() const {
        return sample_rate == 0 ? 0.0 : static_cast<double>(frames()) / sample_rate;
    }
};

using SharedAudio = std::shared_ptr<const DecodedAudio>;

/// Why a decode failed; `message()` is the text the interface shows.
struct DecodeError {
    enum class Kind { Open, Unsupported, NoTrack, Decode };
    Kind kind;
    std::string detail; ///< the system error text (Open) or the message (Decode)

    /// "failed to open audio file: …", "unsupported or unrecognized audio format",
    /// "audio stream contains no decodable track" or "decode failed: …".
    std::string message() const;
    /// Unsupported and NoTrack are the cases worth offering to the external converter.
    bool converter_may_help() const { return kind == Kind::Unsupported || kind == Kind::NoTrack; }
};

using DecodeResult = Result<DecodedAudio, DecodeError>;

/// Decodes the file at `path`, using its extension as a format hint. [worker thread]
DecodeResult decode_path(const std::filesystem::path& path);

/// Decodes any readable, seekable stream; `extension_hint` helps the probe. [worker thread]
DecodeResult decode_source(std::istream& source, const std::optional<std::string>& extension_hint);

} // namespace pel
