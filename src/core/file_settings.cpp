/*
 * Writes one file's practice settings as compact JSON and reads them back through the shared
 * json_record reader. The table `fields` pairs each key with its member and kind, and `Key`
 * indexes into it, so to_json writes exactly the key strings the reader matches. from_json hands
 * the table to json_record::read, which starts from a default FileSettings, so keys absent from
 * the text keep their defaults.
 */
#include <pel/core/file_settings.hpp>

#include <array>

#include <pel/core/json_record.hpp>
#include <pel/core/text.hpp>

namespace pel {

namespace {

// Returning false for an unknown name makes the whole text unreadable; the member changes only
// when the name is known.
bool read_pitch_unit(FileSettings& s, std::string&& name) {
    const auto unit = pitch_unit::from_name(name);
    if (unit) s.pitch_unit = *unit;
    return unit.has_value();
}

// In the order the record is written.
constexpr auto fields = json_record::table(
    json_record::number<&FileSettings::region_start>("regionStart"),
    json_record::number<&FileSettings::region_end>("regionEnd"),
    json_record::number<&FileSettings::speed>("speed"),
    json_record::number<&FileSettings::speed_step>("speedStep"),
    json_record::number<&FileSettings::pitch>("pitch"),
    json_record::text<&read_pitch_unit>("pitchUnit"),
    json_record::boolean<&FileSettings::eq_enabled>("eqEnabled"),
    json_record::numbers<&FileSettings::eq_gains>("eqGains"),
    json_record::boolean<&FileSettings::loop_enabled>("loopEnabled"),
    json_record::integer<&FileSettings::loop_delay_seconds>("loopDelaySeconds"),
    json_record::integer<&FileSettings::loop_delay_milliseconds>("loopDelayMilliseconds"));

// Positions in `fields`.
enum class Key {
    // These must stay in the table's order: reordering either one writes a value under another
    // field's key.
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
};

} // namespace

std::string FileSettings::to_json() const {
    std::string out;
    out.reserve(256);
    auto key = [&](Key k) {
        // The first key opens the object; every later one is preceded by a comma.
        out += out.empty() ? '{' : ',';
        text::append_json_string(out, fields.fields[static_cast<std::size_t>(k)].key);
        out += ':';
    };
    key(Key::RegionStart), text::append_json_double(out, region_start);
    key(Key::RegionEnd), text::append_json_double(out, region_end);
    key(Key::Speed), text::append_json_double(out, speed);
    key(Key::SpeedStep), text::append_json_double(out, speed_step);
    key(Key::Pitch), text::append_json_double(out, pitch);
    key(Key::PitchUnit), text::append_json_string(out, pitch_unit::name(pitch_unit));
    key(Key::EqEnabled), out += eq_enabled ? "true" : "false";
    // An empty gain list is written as [].
    key(Key::EqGains);
    out += '[';
    for (std::size_t i = 0; i < eq_gains.size(); ++i) {
        if (i != 0) out += ',';
        text::append_json_double(out, eq_gains[i]);
    }
    out += ']';
    key(Key::LoopEnabled), out += loop_enabled ? "true" : "false";
    // std::to_string gives a bare integer, as Integer fields require; a fraction or exponent would
    // be refused on reading.
    key(Key::LoopDelaySeconds), out += std::to_string(loop_delay_seconds);
    key(Key::LoopDelayMilliseconds), out += std::to_string(loop_delay_milliseconds);
    out += '}';
    return out;
}

std::optional<FileSettings> FileSettings::from_json(std::string_view json) {
    return json_record::read(json, fields);
}

} // namespace pel
