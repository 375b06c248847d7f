// [SECTION] entry record  [SECTION] limits  [SECTION] cache operations
#include <pel/persist/waveform_cache.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include <pel/core/cache_policy.hpp>
#include <pel/core/json_record.hpp>
#include <pel/core/text.hpp>
#include <pel/persist/path_text.hpp>

namespace pel {

using nlohmann::json;

namespace {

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
constexpr auto entry_fields = json_record::table(
    json_record::bytes<&WaveformCacheEntry::samples_data>("samplesData", Presence::Required),
    json_record::integer<&WaveformCacheEntry::file_size>("fileSize", Presence::Required),
    json_record::number<&WaveformCacheEntry::mod_date>("modDate", Presence::Required),
    json_record::number<&WaveformCacheEntry::last_accessed>("lastAccessed", Presence::Required));

} // namespace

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

WaveformCache::WaveformCache(Defaults defaults, Clock clock)
    : defaults_(std::move(defaults)), clock_(std::move(clock)) {
    auto is_true = [&](std::string_view key) {
        const json* v = defaults_.find(key);
        return v && v->is_boolean() && v->get<bool>();
    };

    max_age_seconds_ = default_max_age_seconds;
    if (is_true(has_max_age_key)) {
        double age = 0.0;
        if (const json* v = defaults_.find(max_age_key)) {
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
        if (const json* v = defaults_.find(max_size_key)) {
            if (v->is_number_unsigned()) {
                size = v->get<std::uint64_t>();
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

void WaveformCache::write_limits() {
    // A non-finite age is written as null, which reads back as no limit.
    defaults_.set_json(std::string(has_max_age_key), true);
    defaults_.set_json(std::string(max_age_key), json(max_age_seconds_.value_or(0.0)));
    defaults_.set_json(std::string(has_max_size_key), true);
    defaults_.set_json(std::string(max_size_key), json(max_total_bytes_.value_or(0)));
}

// [SECTION] cache operations --------------------------------------------------------------

std::string WaveformCache::key(const std::filesystem::path& path) {
    return std::string(prefix) + persist::path_text(path);
}

std::optional<FileMetadata> WaveformCache::file_metadata(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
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

    const auto meta = file_metadata(path);
    if (meta && meta->size == static_cast<std::uint64_t>(entry->file_size) &&
        entry->file_size >= 0 && std::abs(meta->modified - entry->mod_date) <= 1.0) {
        entry->last_accessed = clock_();
        save_entry(*entry, path);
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
    entry.file_size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(meta->size, std::numeric_limits<std::int64_t>::max()));
    entry.mod_date = meta->modified;
    entry.last_accessed = clock_();
    save_entry(entry, path);

    std::vector<EvictionCandidate> candidates;
    for (const auto& [key, v] : defaults_.with_prefix(prefix)) {
        std::optional<WaveformCacheEntry> parsed;
        std::size_t size = 0;
        if (v.is_binary()) { // the usual form: no copy needed
            const auto& b = v.get_binary();
            size = b.size();
            parsed = WaveformCacheEntry::from_json(as_text(b));
        } else if (const auto bytes = defaults_.data(key)) {
            size = bytes->size();
            parsed = WaveformCacheEntry::from_json(as_text(*bytes));
        }
        if (parsed) candidates.push_back({key, parsed->last_accessed, size});
    }
    defaults_.remove_all(
        cache_policy::evicted_keys(candidates, max_age_seconds_, max_total_bytes_, clock_()));
}

std::size_t WaveformCache::entry_count() const {
    return static_cast<std::size_t>(std::ranges::distance(defaults_.with_prefix(prefix)));
}

std::uint64_t WaveformCache::total_bytes() const {
    std::uint64_t n = 0;
    for (const auto& [key, value] : defaults_.with_prefix(prefix))
        n += defaults_.data_size(key).value_or(0);
    return n;
}

void WaveformCache::clear_all() {
    std::vector<std::string> keys;
    for (const auto& [key, value] : defaults_.with_prefix(prefix))
        keys.push_back(key);
    defaults_.remove_all(keys);
}

} // namespace pel
