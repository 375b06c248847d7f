/*
 * Keeps each track's stem list as JSON text, built by hand, under "stemSession." plus the path as
 * text. save writes to_json's text as bytes, and load reads them back through from_json's field
 * table.
 */
#include <pel/persist/stem_store.hpp>

#include <vector>

#include <pel/core/json_record.hpp>
#include <pel/core/text.hpp>
#include <pel/persist/path_text.hpp>

namespace pel {

namespace {

constexpr std::string_view prefix = "stemSession.";

// All three fields are required, so an element lacking any of them, or holding a value of the
// wrong kind, fails the whole list.
constexpr auto stem_fields = json_record::table(
    json_record::text<&Stem::key>("key", json_record::Presence::Required),
    json_record::text<&Stem::path>("filePath", json_record::Presence::Required),
    json_record::boolean<&Stem::muted>("isMuted", json_record::Presence::Required));

} // namespace

std::string StemSessionStore::key(const std::filesystem::path& path) {
    return std::string(prefix) + persist::path_text(path);
}

// Writes the members in the order key, filePath, isMuted; an empty session gives "[]". Keys and
// paths are turned into lossy UTF-8 first, so bytes that are not valid UTF-8 do not read back
// unchanged.
std::string StemSessionStore::to_json(const StemSession& session) {
    std::string out = "[";
    for (std::size_t i = 0; i < session.stems.size(); ++i) {
        const Stem& s = session.stems[i];
        if (i > 0) out += ',';
        out += R"({"key":)";
        text::append_json_string(out, text::lossy_utf8(s.key));
        out += R"(,"filePath":)";
        text::append_json_string(out, persist::path_text(s.path));
        out += R"(,"isMuted":)";
        out += s.muted ? "true" : "false";
        out += '}';
    }
    out += ']';
    return out;
}

std::optional<StemSession> StemSessionStore::from_json(std::string_view json) {
    auto stems = json_record::read_list(json, stem_fields);
    if (!stems) return std::nullopt;
    return StemSession{std::move(*stems)};
}

std::optional<StemSession> StemSessionStore::load(const std::filesystem::path& path) const {
    const auto bytes = defaults_.data(key(path));
    if (!bytes) return std::nullopt;
    // An absent key gives no session; stored bytes that do not read give none as well.
    return from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void StemSessionStore::save(const StemSession& session, const std::filesystem::path& path) {
    defaults_.set_data(key(path), to_json(session));
}

void StemSessionStore::clear_all() {
    // Only keys under the "stemSession." prefix are collected and removed.
    defaults_.remove_all(defaults_.keys_with_prefix(prefix));
}

} // namespace pel
