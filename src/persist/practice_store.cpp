// [SECTION] reading  [SECTION] writing  [SECTION] store
#include <pel/persist/practice_store.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <pel/persist/defaults_json.hpp>
#include <pel/persist/path_text.hpp>
#include <pel/persist/waveform_cache.hpp>

namespace pel {

using nlohmann::json;

namespace {

// The two prefixes keep a file's practice record and its detected tempo under separate keys of the
// same store.
constexpr std::string_view record_prefix = "practice.";
constexpr std::string_view tempo_prefix = "tempo.";

// [SECTION] reading -----------------------------------------------------------------------

// Walks one object: known members are taken by the reader of their key, the rest are kept.
// Any reader that refuses its value makes the whole object unreadable.
class ObjectReader {
  public:
    // Holds a reference, so the object must outlive the reader; rest() walks it again after the
    // takes.
    explicit ObjectReader(const json& object) : object_(object) {}

    bool number(std::string_view key, double& out) {
        return take(key, [&](const json& v) {
            if (!v.is_number()) return false;
            out = v.get<double>();
            return true;
        });
    }
    // An explicit null clears the optional; a missing member leaves it as it was, like every
    // reader here.
    bool optional_number(std::string_view key, std::optional<double>& out) {
        return take(key, [&](const json& v) {
            if (v.is_null()) {
                out.reset();
                return true;
            }
            if (!v.is_number()) return false;
            out = v.get<double>();
            return true;
        });
    }
    // Signed integers pass straight through; unsigned ones only up to INT64_MAX, so
    // 9223372036854775808 fails. A value parsed as floating, such as 2.0 or 2.5, is neither kind
    // and fails too.
    bool integer(std::string_view key, std::int64_t& out) {
        return take(key, [&](const json& v) {
            if (v.is_number_integer() && !v.is_number_unsigned()) {
                out = v.get<std::int64_t>();
                return true;
            }
            if (!v.is_number_unsigned() ||
                v.get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return false;
            out = static_cast<std::int64_t>(v.get<std::uint64_t>());
            return true;
        });
    }
    bool boolean(std::string_view key, bool& out) {
        return take(key, [&](const json& v) {
            if (!v.is_boolean()) return false;
            out = v.get<bool>();
            return true;
        });
    }
    bool text(std::string_view key, std::string& out) {
        return take(key, [&](const json& v) {
            if (!v.is_string()) return false;
            out = v.get<std::string>();
            return true;
        });
    }
    // The key is marked known before the lookup, so rest() leaves it out even when it is absent or
    // refused. A missing member counts as success and leaves the output at its prior value, which
    // is why required members are checked with has() first.
    template <class Read> bool take(std::string_view key, Read&& read) {
        known_.push_back(key);
        const auto it = object_.find(key);
        if (it == object_.end()) return true;
        return read(*it);
    }
    bool has(std::string_view key) const { return object_.contains(key); }

    /// The members no reader asked for.
    json rest() const {
        // Each member is compared against known_ one by one; those no reader asked for are copied
        // as they are, nested objects included.
        json out = json::object();
        for (const auto& [k, v] : object_.items())
            if (std::find(known_.begin(), known_.end(), k) == known_.end()) out[k] = v;
        return out;
    }

  private:
    // known_ holds views of the keys passed to take(); every caller here passes a string literal,
    // so the views stay valid.
    const json& object_;
    std::vector<std::string_view> known_;
};

// Replaces out with the list's items. A non-object element or one that read_one refuses fails the
// whole list; out may then be partly filled, and the callers drop it.
template <class T, class ReadOne>
bool read_list(const json& list, std::vector<T>& out, ReadOne&& read_one) {
    if (!list.is_array()) return false;
    out.clear();
    for (const auto& element : list) {
        if (!element.is_object()) return false;
        T item;
        if (!read_one(element, item)) return false;
        out.push_back(std::move(item));
    }
    return true;
}

bool read_marker(const json& object, Marker& m) {
    ObjectReader r(object);
    // number() accepts a missing key, so the required position is checked here; a missing name
    // leaves it empty.
    if (!r.has("position")) return false;
    if (!r.number("position", m.position) || !r.text("name", m.name)) return false;
    m.extra = r.rest();
    return true;
}

bool read_loop(const json& object, SavedLoop& l) {
    ObjectReader r(object);
    // start and end are required for the same reason; name may be absent.
    if (!r.has("start") || !r.has("end")) return false;
    if (!r.text("name", l.name) || !r.number("start", l.start) || !r.number("end", l.end))
        return false;
    l.extra = r.rest();
    return true;
}

// Absent members keep whatever the caller's TrainerSettings held. passesPerStep must be a JSON
// integer, so 3.0 makes the trainer, and thus the record, unreadable.
bool read_trainer(const json& object, TrainerSettings& t, json& extra) {
    if (!object.is_object()) return false;
    ObjectReader r(object);
    if (!r.boolean("enabled", t.on) || !r.number("startSpeed", t.start_percent) ||
        !r.number("targetSpeed", t.target_percent) || !r.number("step", t.step_percent) ||
        !r.integer("passesPerStep", t.passes_per_rung) ||
        !r.boolean("stopAtTarget", t.stop_at_target))
        return false;
    extra = r.rest();
    return true;
}

// beats must be a JSON integer; bpm may be null (cleared) or absent (kept as it was).
bool read_count_in(const json& object, CountInSettings& c, json& extra) {
    if (!object.is_object()) return false;
    ObjectReader r(object);
    if (!r.boolean("enabled", c.on) || !r.integer("beats", c.beats) ||
        !r.optional_number("bpm", c.bpm))
        return false;
    extra = r.rest();
    return true;
}

// [SECTION] writing -----------------------------------------------------------------------

// Known members go over the kept ones, so a kept member can never shadow what we write.
json with_extra(const json& extra, json known) {
    // A non-object extra is not indexed into; it is replaced by an empty object, so only the known
    // members are written.
    json out = extra.is_object() ? extra : json::object();
    for (auto& [k, v] : known.items())
        out[k] = std::move(v);
    return out;
}

// NaN and infinity have no JSON number form, so the key is left out and the reader keeps that
// member's default. Where the key was preset, as bpm is with null, the preset stays.
void put_finite(json& object, const char* key, double value) {
    if (std::isfinite(value)) object[key] = value;
}

} // namespace

// stable_sort keeps markers at equal positions in their given order, so two markers at 12.0 s stay
// as listed.
void sort_markers(std::vector<Marker>& markers) {
    std::stable_sort(markers.begin(), markers.end(),
                     [](const Marker& a, const Marker& b) { return a.position < b.position; });
}

std::optional<PracticeRecord> PracticeRecord::from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    PracticeRecord rec;
    ObjectReader r(value);
    // The takes run left to right and stop at the first refusal; each lambda writes straight into
    // rec, and an absent member leaves its default.
    const bool ok =
        r.take("markers", [&](const json& v) { return read_list(v, rec.markers, read_marker); }) &&
        r.take("loops", [&](const json& v) { return read_list(v, rec.loops, read_loop); }) &&
        r.take("trainer",
               [&](const json& v) { return read_trainer(v, rec.trainer, rec.trainer_extra); }) &&
        r.take("countIn",
               [&](const json& v) { return read_count_in(v, rec.count_in, rec.count_in_extra); });
    if (!ok) return std::nullopt;
    // rest() runs only after all four takes, so the known top-level members never reach extra.
    rec.extra = r.rest();
    // A file edited by hand may list them in any order; sections are built from the order.
    sort_markers(rec.markers);
    return rec;
}

json PracticeRecord::to_json() const {
    // Sorts a copy because this method is const; with from_json sorting too, a record reads back
    // with its markers in the order they were written.
    std::vector<Marker> sorted = markers;
    sort_markers(sorted);
    json marker_list = json::array();
    for (const Marker& m : sorted) {
        // A marker that cannot be written as a number is dropped rather than making the whole
        // record unreadable on the next load.
        if (!std::isfinite(m.position)) continue;
        marker_list.push_back(with_extra(m.extra, {{"position", m.position}, {"name", m.name}}));
    }
    json loop_list = json::array();
    for (const SavedLoop& l : loops) {
        if (!std::isfinite(l.start) || !std::isfinite(l.end)) continue;
        loop_list.push_back(
            with_extra(l.extra, {{"name", l.name}, {"start", l.start}, {"end", l.end}}));
    }
    json t = {{"enabled", trainer.on},
              {"passesPerStep", trainer.passes_per_rung},
              {"stopAtTarget", trainer.stop_at_target}};
    put_finite(t, "startSpeed", trainer.start_percent);
    put_finite(t, "targetSpeed", trainer.target_percent);
    put_finite(t, "step", trainer.step_percent);
    // bpm starts as null, so an absent or non-finite tempo is written as null, which
    // optional_number reads back as no bpm.
    json c = {{"enabled", count_in.on}, {"beats", count_in.beats}, {"bpm", nullptr}};
    if (count_in.bpm) put_finite(c, "bpm", *count_in.bpm);
    // Each nested object first merges its own kept members, then the top level merges the
    // record's; at every level a known key overrides a kept one of the same name.
    return with_extra(extra, {{"markers", std::move(marker_list)},
                              {"loops", std::move(loop_list)},
                              {"trainer", with_extra(trainer_extra, std::move(t))},
                              {"countIn", with_extra(count_in_extra, std::move(c))}});
}

// [SECTION] store -------------------------------------------------------------------------

std::string PracticeStore::key(const std::filesystem::path& path) {
    // Example: a path /music/a.mp3 gives the key "practice./music/a.mp3".
    return std::string(record_prefix) + persist::path_text(path);
}

std::string PracticeStore::tempo_key(const std::filesystem::path& path) {
    return std::string(tempo_prefix) + persist::path_text(path);
}

std::optional<PracticeRecord> PracticeStore::load(const std::filesystem::path& path) const {
    // An absent key gives no record, and a present value that from_json refuses gives none either.
    const json* v = persist::find(defaults_, key(path));
    if (!v) return std::nullopt;
    return PracticeRecord::from_json(*v);
}

void PracticeStore::save(const PracticeRecord& record, const std::filesystem::path& path) {
    persist::set_json(defaults_, key(path), record.to_json());
}

// All three members must be present, bpm possibly null; then the stored size must equal the file's
// size and the times may differ by at most 1 s. Example: stored 1000.4 and current 1001.2 differ
// by 0.8, so the tempo holds; 1001.5 differs by 1.1 and gives none.
std::optional<DetectedTempo> PracticeStore::tempo(const std::filesystem::path& path) const {
    const json* v = persist::find(defaults_, tempo_key(path));
    if (!v || !v->is_object()) return std::nullopt;
    ObjectReader r(*v);
    // has() has already ensured fileSize exists and integer() either sets it or fails; a stored
    // negative size is still rejected below.
    std::int64_t size = -1;
    double modified = 0.0;
    std::optional<double> bpm;
    if (!r.has("fileSize") || !r.has("modDate") || !r.has("bpm")) return std::nullopt;
    if (!r.integer("fileSize", size) || !r.number("modDate", modified) ||
        !r.optional_number("bpm", bpm))
        return std::nullopt;
    // The file's metadata is read on every call, so a deleted or unreadable file gives no tempo.
    const auto meta = WaveformCache::file_metadata(path);
    if (!meta || size < 0 || meta->size != static_cast<std::uint64_t>(size) ||
        std::abs(meta->modified - modified) > 1.0)
        return std::nullopt;
    return DetectedTempo{bpm};
}

void PracticeStore::set_tempo(const DetectedTempo& tempo, const std::filesystem::path& path) {
    // Without metadata a later read would have nothing to compare against, so nothing is stored.
    const auto meta = WaveformCache::file_metadata(path);
    if (!meta) return;
    const std::string k = tempo_key(path);
    // The size is clamped to INT64_MAX so it stays within the signed range the reader's integer()
    // accepts.
    json known = {
        {"fileSize", static_cast<std::int64_t>(std::min<std::uint64_t>(
                         meta->size, std::numeric_limits<std::int64_t>::max()))},
        {"modDate", meta->modified},
        {"bpm", nullptr}};
    if (tempo.bpm) put_finite(known, "bpm", *tempo.bpm);
    // Members that other code added to the existing tempo entry are kept; the three known ones are
    // overwritten.
    const json* old = persist::find(defaults_, k);
    const json kept = old && old->is_object() ? *old : json::object();
    persist::set_json(defaults_, k, with_extra(kept, std::move(known)));
}

} // namespace pel
