#pragma once
// The last step before the device: the channel mode (both channels, one side, mono, or the
// centre taken out) and the volume. Changes glide, so neither makes a click. Fixed-size state:
// nothing here allocates. [audio thread], except construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pel {

enum class ChannelMode : std::uint8_t {
    Stereo,        ///< as the file has it
    LeftOnly,      ///< the left channel on both sides
    RightOnly,     ///< the right channel on both sides
    Mono,          ///< the two channels' mean on both sides
    CentreRemoved, ///< what both channels share cancelled: left minus right, right minus left
};

class OutputStage {
public:
    /// The loudest volume; anything at or below `silent_db` is silence.
    static constexpr double max_db = 6.0;
    static constexpr double silent_db = -90.0;
    /// How long a volume or mode change takes, in seconds.
    static constexpr double glide_seconds = 0.010;

    /// Sets the rate the glides are counted at (keeps volume and mode).
    void set_rate(double sample_rate);
    /// Volume in dB, at most `max_db`; -inf or anything at or below `silent_db` is silence.
    void set_volume_db(double db);
    void set_mode(ChannelMode mode);
    double volume_db() const { return volume_db_; }
    ChannelMode mode() const { return mode_; }

    /// Applies the channel mode to the first two of `channels` (a single channel is left as it
    /// is), in place.
    void apply_mode(std::span<const std::span<float>> channels, std::size_t frames);
    /// Applies the volume to every channel, in place.
    void apply_volume(std::span<const std::span<float>> channels, std::size_t frames);

private:
    using Matrix = std::array<float, 4>; // left from (l, r), right from (l, r)
    static Matrix matrix_of(ChannelMode mode);
    float gain_now() const;

    double rate_ = 48000.0;
    double volume_db_ = 0.0;
    float gain_from_ = 1.0f; // where the volume's glide started
    float target_ = 1.0f;    // where it glides to
    std::size_t gain_done_ = 0;
    std::size_t gain_len_ = 0;
    ChannelMode mode_ = ChannelMode::Stereo;
    Matrix from_ = matrix_of(ChannelMode::Stereo); // the mode being left
    Matrix to_ = matrix_of(ChannelMode::Stereo);
    std::size_t fade_done_ = 0;
    std::size_t fade_len_ = 0;
};

} // namespace pel
