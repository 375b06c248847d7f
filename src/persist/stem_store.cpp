#include <pel/persist/stem_store.hpp>

#include <vector>

#include <nlohmann/json.hpp>

#include <pel/core/text.hpp>
#include <pel/persist/path_text.hpp>

namespace pel {

namespace {

constexpr std::string_view prefix = "stemSession.";

// Checks each element's three fields while streaming; a field given twice makes the
// list unreadable, as the settings record does.
class StemsReader final : public nlohmann::json::json_sax_t {
  public:
    std::vector<Stem> stems;

    bool null() override { return other(); }
    bool boolean(bool v) override {
        if (skip_) return true;
        if (depth_ == 2 && pending_ == Field::Muted) return stems.back().muted = v, true;
        return other();
    }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& v) override {
        if (skip_) return true;
        if (depth_ == 2 && pending_ == Field::Key) return stems.back().key = std::move(v), true;
        if (depth_ == 2 && pending_ == Field::Path) return stems.back().path = v, true;
        return other();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (skip_) return ++skip_, true;
        if (depth_ == 1) {
            depth_ = 2;
            seen_ = 0;
            stems.emplace_back();
            return true;
        }
        return start_skipped();
    }
    bool end_object() override {
        if (skip_) return --skip_, true;
        depth_ = 1;
        return seen_ == 0b111; // all three fields required
    }
    bool start_array(std::size_t) override {
        if (skip_) return ++skip_, true;
        if (depth_ == 0) return depth_ = 1, true;
        return start_skipped();
    }
    bool end_array() override {
        if (skip_) return --skip_, true;
        depth_ = 0;
        return true;
    }
    bool key(string_t& k) override {
        if (skip_) return true;
        pending_ = k == "key"        ? Field::Key
                   : k == "filePath" ? Field::Path
                   : k == "isMuted"  ? Field::Muted
                                     : Field::Other;
        if (pending_ == Field::Other) return true;
        const unsigned bit = 1u << static_cast<unsigned>(pending_);
        if (seen_ & bit) return false;
        seen_ |= bit;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Field { Key, Path, Muted, Other };

    // A value that is no field of ours: fine under an ignored key, wrong anywhere else.
    bool other() const { return skip_ || (depth_ == 2 && pending_ == Field::Other); }
    bool start_skipped() {
        if (depth_ != 2 || pending_ != Field::Other) return false;
        skip_ = 1;
        return true;
    }

    int depth_ = 0; // 0 outside, 1 in the list, 2 in an element
    int skip_ = 0;
    Field pending_ = Field::Other;
    unsigned seen_ = 0;
};

} // namespace

std::string StemSessionStore::key(const std::filesystem::path& path) {
    return std::string(prefix) + persist::path_text(path);
}

std::string StemSessionStore::to_json(const StemSession& session) {
    std::string out = "[";
    for (std::size_t i = 0; i < session.stems.size(); ++i) {
        const Stem& s = session.stems[i];
        if (i > 0) out += ',';
        out += R"({"key":)";
        text::append_json_string(out, persist::lossy_utf8(s.key));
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
    StemsReader reader;
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
    return StemSession{std::move(reader.stems)};
}

std::optional<StemSession> StemSessionStore::load(const std::filesystem::path& path) const {
    const auto bytes = defaults_.data(key(path));
    if (!bytes) return std::nullopt;
    return from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void StemSessionStore::save(const StemSession& session, const std::filesystem::path& path) {
    defaults_.set_data(key(path), to_json(session));
}

void StemSessionStore::clear_all() {
    defaults_.remove_all(defaults_.keys_with_prefix(prefix));
}

} // namespace pel
