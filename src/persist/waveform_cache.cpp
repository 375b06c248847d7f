// [SECTION] entry record  [SECTION] limits  [SECTION] cache operations
#include <pel/persist/waveform_cache.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>

#include <sys/stat.h>

#include <pel/core/cache_policy.hpp>
#include <pel/core/json_record.hpp>
#include <pel/core/text.hpp>
#include <pel/persist/defaults_json.hpp>
#include <pel/persist/path_text.hpp>

namespace pel {

using nlohmann::json;

namespace {

// Every entry key starts with this prefix followed by the path text. The settings keys below
// differ from it just after "waveformCache", so prefix scans never count, evict or clear them.
constexpr std::string_view prefix = "waveformCache.";
constexpr std::string_view has_max_age_key = "waveformCacheSettings.hasMaxAge";
constexpr std::string_view max_age_key = "waveformCacheSettings.maxAge";
constexpr std::string_view has_max_size_key = "waveformCacheSettings.hasMaxSize";
constexpr std::string_view max_size_key = "waveformCacheSettings.maxSize";

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// [SECTION] entry record ------------------------------------------------------------------

namespace {

// Eviction reads every entry of the cache, so the reader streams the bytes straight into
// the record rather than through a document tree of thousands of numbers per entry.
using json_record::Presence;
// All four fields are marked Required, and from_json reads through this table.
constexpr auto entry_fields = json_record::table(
    json_record::bytes<&WaveformCacheEntry::samples_data>("samplesData", Presence::Required),
    json_record::integer<&WaveformCacheEntry::file_size>("fileSize", Presence::Required),
    json_record::number<&WaveformCacheEntry::mod_date>("modDate", Presence::Required),
    json_record::number<&WaveformCacheEntry::last_accessed>("lastAccessed", Presence::Required));

} // namespace

// Writes the fields in the table's order, each byte as a decimal number, so bytes {0, 255} become
// [0,255]. The reserve allows up to three digits and a comma per byte, plus room for the fixed
// text and numbers.
std::string WaveformCacheEntry::to_json() const {
    std::string out;
    out.reserve(samples_data.size() * 4 + 96);
    out += R"({"samplesData":[)";
    for (std::size_t i = 0; i < samples_data.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(samples_data[i]);
    }
    out += R"(],"fileSize":)";
    out += std::to_string(file_size);
    out += R"(,"modDate":)";
    text::append_json_double(out, mod_date);
    out += R"(,"lastAccessed":)";
    text::append_json_double(out, last_accessed);
    out += '}';
    return out;
}

std::optional<WaveformCacheEntry> WaveformCacheEntry::from_json(std::string_view text) {
    return json_record::read(text, entry_fields);
}

// Each float becomes four bytes, lowest first whatever the host order. For example, 1.0f (bits
// 0x3F800000) gives 00 00 80 3F.
std::vector<std::uint8_t> WaveformCacheEntry::encode_peaks(const std::vector<float>& peaks) {
    std::vector<std::uint8_t> out;
    out.reserve(peaks.size() * 4);
    for (const float p : peaks) {
        std::uint32_t bits;
        std::memcpy(&bits, &p, 4);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

std::vector<float> WaveformCacheEntry::decode_peaks(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out;
    out.reserve(bytes.size() / 4);
    // Only whole groups of four are read: 10 bytes give two floats and the last two bytes are
    // ignored.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
            bits |= static_cast<std::uint32_t>(bytes[i + b]) << (8 * b);
        float p;
        std::memcpy(&p, &bits, 4);
        out.push_back(p);
    }
    return out;
}

// [SECTION] limits ------------------------------------------------------------------------

double WaveformCache::system_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// An entry as eviction sees it, remembered with the stored value it was read from. Values
// are replaced, never changed, so the same value object means the same entry; the weak
// pointer keeps its address from being reused without keeping the value alive.
struct SeenEntry {
    std::weak_ptr<const json> value;
    std::optional<double> last_accessed; // nothing: unreadable, never evicted
    // The stored byte length, which eviction weighs against the size limit. It stays 0 when
    // read_entry could not take bytes out of the value.
    std::uint64_t size = 0;
};

using SeenMap = std::map<std::string, SeenEntry, std::less<>>;

struct WaveformCache::Seen {
    SeenMap entries;
    // This stays valid until candidates() first takes its result; until then entries is empty.
    std::future<SeenMap> first; // the entries present at start-up, read on another thread
};

namespace {

// Compares control blocks rather than addresses. An expired weak pointer keeps its own block, so
// it can never match a newer live value.
bool same_value(const std::weak_ptr<const json>& seen, const persist::SharedValue& now) {
    return !seen.owner_before(now) && !now.owner_before(seen);
}

// Accepts binary bytes or an array of integers each in 0..255. Any other form, or an out-of-range
// element, gives size 0 and no access time. Unparsable text keeps its size but still has no access
// time, so eviction never offers it.
SeenEntry read_entry(const persist::SharedValue& v) {
    SeenEntry e{v, std::nullopt, 0};
    std::optional<WaveformCacheEntry> parsed;
    if (v->is_binary()) { // the usual form: no copy needed
        const auto& b = v->get_binary();
        e.size = b.size();
        parsed = WaveformCacheEntry::from_json(as_text(b));
    } else if (v->is_array()) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(v->size());
        for (const auto& b : *v) {
            // Unsigned and signed numbers are range-checked separately, so values such as 300 or
            // -1 stop the read instead of wrapping.
            const bool byte = b.is_number_unsigned() ? b.get<std::uint64_t>() <= 255
                              : b.is_number_integer()
                                  ? b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255
                                  : false;
            if (!byte) return e;
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
        }
        e.size = bytes.size();
        parsed = WaveformCacheEntry::from_json(as_text(bytes));
    }
    if (parsed) e.last_accessed = parsed->last_accessed;
    return e;
}

} // namespace

WaveformCache::WaveformCache(WaveformCache&&) noexcept = default;
WaveformCache& WaveformCache::operator=(WaveformCache&&) noexcept = default;
WaveformCache::~WaveformCache() = default;

WaveformCache::WaveformCache(Defaults defaults, Clock clock)
    : defaults_(std::move(defaults)), clock_(std::move(clock)), seen_(std::make_unique<Seen>()) {
    // The entries are collected here on the calling thread and parsed on another thread, so
    // start-up does not wait for them. candidates() later picks up the result.
    std::vector<std::pair<std::string, persist::SharedValue>> present;
    persist::for_each_with_prefix(defaults_, prefix,
                                  [&](const std::string& key, const persist::SharedValue& v) {
                                      present.emplace_back(key, v);
                                  });
    // The values are shared and never changed, so another thread may read them.
    seen_->first = std::async(std::launch::async, [present = std::move(present)] {
        SeenMap seen;
        for (const auto& [key, v] : present)
            seen.emplace_hint(seen.end(), key, read_entry(v));
        return seen;
    });

    auto is_true = [&](std::string_view key) {
        const json* v = persist::find(defaults_, key);
        return v && v->is_boolean() && v->get<bool>();
    };

    // Without a true hasMaxAge flag the default applies. With it, a missing, non-numeric or
    // non-positive maxAge means no limit, so -5 gives none rather than the default.
    max_age_seconds_ = default_max_age_seconds;
    if (is_true(has_max_age_key)) {
        double age = 0.0;
        if (const json* v = persist::find(defaults_, max_age_key)) {
            if (v->is_number_unsigned())
                age = static_cast<double>(v->get<std::uint64_t>());
            else if (v->is_number_integer())
                age = static_cast<double>(v->get<std::int64_t>());
            else if (v->is_number_float())
                age = v->get<double>();
        }
        max_age_seconds_ = age > 0.0 ? std::optional(age) : std::nullopt;
    }

    max_total_bytes_ = default_max_total_bytes;
    if (is_true(has_max_size_key)) {
        std::uint64_t size = 0;
        if (const json* v = persist::find(defaults_, max_size_key)) {
            if (v->is_number_unsigned()) {
                size = v->get<std::uint64_t>();
                // A value of 2^63 or more counts as 0, meaning no size limit, as does a zero or
                // negative integer.
                if (size >= (std::uint64_t{1} << 63)) size = 0;
            } else if (v->is_number_integer() && v->get<std::int64_t>() > 0) {
                size = static_cast<std::uint64_t>(v->get<std::int64_t>());
            }
        }
        max_total_bytes_ = size > 0 ? std::optional(size) : std::nullopt;
    }
}

void WaveformCache::set_max_age_seconds(std::optional<double> seconds) {
    max_age_seconds_ = seconds;
    write_limits();
}

void WaveformCache::set_max_total_bytes(std::optional<std::uint64_t> bytes) {
    max_total_bytes_ = bytes;
    write_limits();
}

// Both flags are always written true, and a missing limit is stored as 0. The constructor reads 0
// back as no limit, so a cleared limit stays cleared instead of returning to the default.
void WaveformCache::write_limits() {
    // A non-finite age is written as null, which reads back as no limit.
    persist::set_json(defaults_, std::string(has_max_age_key), true);
    persist::set_json(defaults_, std::string(max_age_key), json(max_age_seconds_.value_or(0.0)));
    persist::set_json(defaults_, std::string(has_max_size_key), true);
    persist::set_json(defaults_, std::string(max_size_key), json(max_total_bytes_.value_or(0)));
}

// [SECTION] cache operations --------------------------------------------------------------

std::string WaveformCache::key(const std::filesystem::path& path) {
    return std::string(prefix) + persist::path_text(path);
}

std::optional<FileMetadata> WaveformCache::file_metadata(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // For example, 100 s plus 500000000 ns gives 100.5. A time before the epoch becomes 0.
    const double modified =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return FileMetadata{static_cast<std::uint64_t>(st.st_size), modified < 0.0 ? 0.0 : modified};
}

void WaveformCache::save_entry(const WaveformCacheEntry& entry, const std::filesystem::path& path) {
    defaults_.set_data(key(path), entry.to_json());
}

std::optional<std::vector<float>> WaveformCache::get(const std::filesystem::path& path) {
    const std::string k = key(path);
    const auto bytes = defaults_.data(k);
    if (!bytes) return std::nullopt;
    auto entry = WaveformCacheEntry::from_json(as_text(*bytes));
    if (!entry) return std::nullopt; // unreadable entries stay; eviction skips them too

    // The entry counts as current only when the sizes match exactly and the times are within one
    // second. Stored 100.2 against 101.5 differs by 1.3, so the entry is removed, as it is when
    // stat fails.
    const auto meta = file_metadata(path);
    if (meta && meta->size == static_cast<std::uint64_t>(entry->file_size) &&
        entry->file_size >= 0 && std::abs(meta->modified - entry->mod_date) <= 1.0) {
        // A hit rewrites the entry with a fresh access time so eviction sees it as recent.
        // seen_written records the new value so it is not parsed again.
        entry->last_accessed = clock_();
        save_entry(*entry, path);
        seen_written(k, *entry);
        return WaveformCacheEntry::decode_peaks(entry->samples_data);
    }
    defaults_.remove(k);
    return std::nullopt;
}

void WaveformCache::set(const std::vector<float>& peaks, const std::filesystem::path& path) {
    const auto meta = file_metadata(path);
    if (!meta) return;
    WaveformCacheEntry entry;
    entry.samples_data = WaveformCacheEntry::encode_peaks(peaks);
    // Sizes beyond the int64 range are stored as its maximum.
    entry.file_size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(meta->size, std::numeric_limits<std::int64_t>::max()));
    entry.mod_date = meta->modified;
    entry.last_accessed = clock_();
    save_entry(entry, path);
    seen_written(key(path), entry);

    // Eviction runs after the write, so the new entry is one of the candidates.
    defaults_.remove_all(
        cache_policy::evicted_keys(candidates(), max_age_seconds_, max_total_bytes_, clock_()));
}

void WaveformCache::seen_written(const std::string& key, const WaveformCacheEntry& entry) {
    // Until the start-up reading is taken, entries is empty and is about to be replaced wholesale,
    // so an update here would be lost anyway.
    if (seen_->first.valid()) return; // the first reading is still to be taken in
    if (const auto v = persist::find_shared(defaults_, key))
        seen_->entries.insert_or_assign(
            key, SeenEntry{v, entry.last_accessed, v->is_binary() ? v->get_binary().size() : 0});
}

// Merges the map with a fresh prefix scan, assuming both run in ascending key order. For example,
// seen {a, b, d} against the store's {b, c, d} erases a, adds c, and keeps b and d. Only values
// whose shared object changed are parsed again.
std::vector<EvictionCandidate> WaveformCache::candidates() {
    // The first call waits for the start-up reading; after get() the future is invalid, so later
    // calls skip this.
    if (seen_->first.valid()) seen_->entries = seen_->first.get();
    SeenMap& seen = seen_->entries;
    std::vector<EvictionCandidate> out;
    auto s = seen.begin();
    persist::for_each_with_prefix(
        defaults_, prefix, [&](const std::string& key, const persist::SharedValue& v) {
            while (s != seen.end() && s->first < key)
                s = seen.erase(s); // removed since
            if (s == seen.end() || s->first != key) s = seen.emplace_hint(s, key, SeenEntry{});
            if (!same_value(s->second.value, v)) s->second = read_entry(v);
            // Unreadable entries stay mapped so they are not re-parsed, but they are never
            // offered.
            if (s->second.last_accessed)
                out.push_back({key, *s->second.last_accessed, s->second.size});
            ++s;
        });
    seen.erase(s, seen.end());
    return out;
}

std::size_t WaveformCache::entry_count() const {
    std::size_t n = 0;
    persist::for_each_with_prefix(defaults_, prefix,
                                  [&](const std::string&, const persist::SharedValue&) { ++n; });
    return n;
}

std::uint64_t WaveformCache::total_bytes() const {
    std::uint64_t n = 0;
    persist::for_each_with_prefix(defaults_, prefix,
                                  [&](const std::string& key, const persist::SharedValue&) {
                                      n += defaults_.data_size(key).value_or(0);
                                  });
    return n;
}

void WaveformCache::clear_all() {
    // Only cache entries go: the limit settings lie outside the prefix. Stale map records are
    // dropped on the next candidates().
    defaults_.remove_all(defaults_.keys_with_prefix(prefix));
}

} // namespace pel
