#include <pel/core/file_settings.hpp>

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include <pel/core/text.hpp>

namespace pel {

namespace {

enum class Key {
    RegionStart,
    RegionEnd,
    Speed,
    SpeedStep,
    Pitch,
    PitchUnit,
    EqEnabled,
    EqGains,
    LoopEnabled,
    LoopDelaySeconds,
    LoopDelayMilliseconds,
    Unknown,
};

constexpr std::array<std::string_view, 11> key_names{
    "regionStart", "regionEnd",   "speed",          "speedStep",
    "pitch",       "pitchUnit",   "eqEnabled",      "eqGains",
    "loopEnabled", "loopDelaySeconds", "loopDelayMilliseconds",
};

Key key_of(std::string_view name) {
    for (std::size_t i = 0; i < key_names.size(); ++i)
        if (key_names[i] == name) return static_cast<Key>(i);
    return Key::Unknown;
}

// Streams the document once: duplicate keys must be seen, which a DOM would hide.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    FileSettings settings;

    bool null() override { return consume_skipped(); }
    bool boolean(bool v) override {
        if (consume_skipped()) return true;
        if (depth_ != 1) return false;
        switch (pending_) {
        case Key::EqEnabled: settings.eq_enabled = v; return true;
        case Key::LoopEnabled: settings.loop_enabled = v; return true;
        default: return false;
        }
    }
    bool number_integer(number_integer_t v) override { return integer(true, v); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return integer(false, 0, static_cast<double>(v));
        return integer(true, static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (consume_skipped()) return true;
        if (in_gains_) return settings.eq_gains.push_back(v), true;
        return depth_ == 1 && set_float(v);
    }
    bool string(string_t& v) override {
        if (consume_skipped()) return true;
        if (depth_ != 1 || pending_ != Key::PitchUnit) return false;
        const auto unit = pitch_unit::from_name(v);
        if (!unit) return false;
        settings.pitch_unit = *unit;
        return true;
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (skip_depth_ == 0 && depth_ == 1 && pending_ == Key::EqGains) {
            settings.eq_gains.clear();
            in_gains_ = true;
            ++depth_;
            return true;
        }
        return open(false);
    }
    bool end_array() override {
        if (in_gains_) {
            in_gains_ = false;
            --depth_;
            return true;
        }
        return close();
    }
    bool key(string_t& name) override {
        if (skip_depth_ != 0) return true;
        pending_ = key_of(name);
        if (pending_ == Key::Unknown) return true;
        auto& s = seen_[static_cast<std::size_t>(pending_)];
        if (s) return false;
        s = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
    // Depth at which a skipped (unknown key's) composite value started; 0 when not skipping.
    int skip_depth_ = 0;
    bool in_gains_ = false;
    bool saw_root_ = false;
    Key pending_ = Key::Unknown;
    std::array<bool, 11> seen_{};

    bool open(bool object) {
        if (skip_depth_ != 0) return ++depth_, true;
        if (depth_ == 0) {
            if (saw_root_ || !object) return false;
            saw_root_ = true;
            return ++depth_, true;
        }
        // A composite value is only allowed under a key we do not know.
        if (in_gains_ || depth_ != 1 || pending_ != Key::Unknown) return false;
        skip_depth_ = ++depth_;
        return true;
    }
    bool close() {
        if (skip_depth_ != 0 && depth_ == skip_depth_) skip_depth_ = 0;
        --depth_;
        return true;
    }
    // True when the scalar belongs to a value that is being skipped.
    bool consume_skipped() const {
        return skip_depth_ != 0 || (depth_ == 1 && !in_gains_ && pending_ == Key::Unknown);
    }

    bool integer(bool fits_i64, std::int64_t v, double as_double = 0.0) {
        if (consume_skipped()) return true;
        const double d = fits_i64 ? static_cast<double>(v) : as_double;
        if (in_gains_) return settings.eq_gains.push_back(d), true;
        if (depth_ != 1) return false;
        if (pending_ == Key::LoopDelaySeconds || pending_ == Key::LoopDelayMilliseconds) {
            if (!fits_i64) return false;
            (pending_ == Key::LoopDelaySeconds ? settings.loop_delay_seconds
                                               : settings.loop_delay_milliseconds) = v;
            return true;
        }
        return set_float(d);
    }
    bool set_float(double v) {
        switch (pending_) {
        case Key::RegionStart: settings.region_start = v; return true;
        case Key::RegionEnd: settings.region_end = v; return true;
        case Key::Speed: settings.speed = v; return true;
        case Key::SpeedStep: settings.speed_step = v; return true;
        case Key::Pitch: settings.pitch = v; return true;
        default: return false;
        }
    }
};

} // namespace

std::string FileSettings::to_json() const {
    std::string out;
    out.reserve(256);
    auto key = [&](Key k) {
        out += out.empty() ? '{' : ',';
        text::append_json_string(out, key_names[static_cast<std::size_t>(k)]);
        out += ':';
    };
    key(Key::RegionStart), text::append_json_double(out, region_start);
    key(Key::RegionEnd), text::append_json_double(out, region_end);
    key(Key::Speed), text::append_json_double(out, speed);
    key(Key::SpeedStep), text::append_json_double(out, speed_step);
    key(Key::Pitch), text::append_json_double(out, pitch);
    key(Key::PitchUnit), text::append_json_string(out, pitch_unit::name(pitch_unit));
    key(Key::EqEnabled), out += eq_enabled ? "true" : "false";
    key(Key::EqGains);
    out += '[';
    for (std::size_t i = 0; i < eq_gains.size(); ++i) {
        if (i != 0) out += ',';
        text::append_json_double(out, eq_gains[i]);
    }
    out += ']';
    key(Key::LoopEnabled), out += loop_enabled ? "true" : "false";
    key(Key::LoopDelaySeconds), out += std::to_string(loop_delay_seconds);
    key(Key::LoopDelayMilliseconds), out += std::to_string(loop_delay_milliseconds);
    out += '}';
    return out;
}

std::optional<FileSettings> FileSettings::from_json(std::string_view json) {
    Reader reader;
    const bool ok = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (!ok) return std::nullopt;
    return reader.settings;
}

} // namespace pel
