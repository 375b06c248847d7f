// [SECTION] reader state  [SECTION] scalars  [SECTION] containers  [SECTION] entry points
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <pel/core/json_record.hpp>

namespace pel::json_record {

namespace {

using nlohmann::json;

enum class Shape : std::uint8_t {
    Object,  // the text is one record
    List,    // the text is an array of records
    Members, // the text is one object whose members are all kept whole
};

enum class Open : std::uint8_t { None, Numbers, Bytes };

// [SECTION] reader state ------------------------------------------------------------------

// Walks the parse events once. Records live at a fixed depth (1 for one object, 2 for the
// elements of a list); below that, only a field's own array or the value of a key that is
// not in the table may open. A table key's value lands in its member at once; another
// key's value is skipped (records) or kept whole (members).
class Reader final : public json::json_sax_t {
  public:
    Reader(Shape shape, const Field* fields, std::size_t count, std::size_t text_size)
        : shape_(shape), fields_(fields), count_(static_cast<int>(count)),
          record_depth_(shape == Shape::List ? 2 : 1), text_size_(text_size) {
        for (int i = 0; i < count_; ++i)
            if (fields_[i].required) required_ |= std::uint64_t{1} << i;
    }

    void* record = nullptr;                // Object: the record being filled
    void* list = nullptr;                  // List: the vector of records
    void* (*append)(void* list) = nullptr; // List: adds a record and returns it
    Members* members = nullptr;            // Members: where members go

    // [SECTION] scalars -------------------------------------------------------------------

    bool null() override {
        if (current_) return false; // no field takes null
        return other([] { return json(nullptr); });
    }

    bool boolean(bool v) override {
        if (const Field* f = target()) {
            if (f->kind != Kind::Boolean) return false;
            *static_cast<bool*>(f->member(record)) = v;
            return true;
        }
        return other([v] { return json(v); });
    }

    bool number_unsigned(number_unsigned_t v) override {
        // The two hot paths first: the bytes of a record and the bytes of a kept member.
        if (open_ == Open::Bytes) {
            if (v > 255) return false;
            bytes_->push_back(static_cast<std::uint8_t>(v));
            return true;
        }
        if (collecting_ && v <= 255) {
            collected_.push_back(static_cast<std::uint8_t>(v));
            return true;
        }
        if (open_ == Open::Numbers) return numbers_->push_back(static_cast<double>(v)), true;
        if (const Field* f = target()) {
            switch (f->kind) {
            case Kind::Number:
                *static_cast<double*>(f->member(record)) = static_cast<double>(v);
                return true;
            case Kind::Integer:
                if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return false;
                *static_cast<std::int64_t*>(f->member(record)) = static_cast<std::int64_t>(v);
                return true;
            default:
                return false;
            }
        }
        return other([v] { return json(v); });
    }

    // Only negative integers (and -0) come here.
    bool number_integer(number_integer_t v) override {
        if (open_ == Open::Bytes) return false;
        if (open_ == Open::Numbers) return numbers_->push_back(static_cast<double>(v)), true;
        if (const Field* f = target()) {
            switch (f->kind) {
            case Kind::Number:
                *static_cast<double*>(f->member(record)) = static_cast<double>(v);
                return true;
            case Kind::Integer:
                *static_cast<std::int64_t*>(f->member(record)) = v;
                return true;
            default:
                return false;
            }
        }
        return other([v] { return json(v); });
    }

    bool number_float(number_float_t v, const string_t&) override {
        if (open_ == Open::Bytes) return false;
        if (open_ == Open::Numbers) return numbers_->push_back(v), true;
        if (const Field* f = target()) {
            if (f->kind != Kind::Number) return false;
            *static_cast<double*>(f->member(record)) = v;
            return true;
        }
        return other([v] { return json(v); });
    }

    bool string(string_t& v) override {
        if (const Field* f = target())
            return f->kind == Kind::Text && f->take_text(record, std::move(v));
        return other([&v] { return json(std::move(v)); });
    }

    bool binary(binary_t&) override { return false; } // JSON text has none

    // [SECTION] containers ----------------------------------------------------------------

    bool start_object(std::size_t) override {
        if (skip_ != 0) return ++skip_, true;
        if (keeping()) return keep_open(json::object());
        if (depth_ == 0 && shape_ != Shape::List) return begin_record();
        if (depth_ == 1 && shape_ == Shape::List) {
            record = append(list);
            return begin_record();
        }
        return begin_other();
    }

    bool end_object() override {
        if (skip_ != 0) return --skip_, true;
        if (!stack_.empty()) return stack_.pop_back(), true;
        --depth_;
        current_ = nullptr;
        return (seen_ & required_) == required_;
    }

    bool start_array(std::size_t) override {
        if (skip_ != 0) return ++skip_, true;
        if (keeping()) return keep_open(json::array());
        if (depth_ == 0) return shape_ == Shape::List && (depth_ = 1, true);
        if (const Field* f = target()) {
            if (f->kind == Kind::Numbers) {
                numbers_ = static_cast<std::vector<double>*>(f->member(record));
                numbers_->clear();
                open_ = Open::Numbers;
            } else if (f->kind == Kind::Bytes) {
                bytes_ = static_cast<std::vector<std::uint8_t>*>(f->member(record));
                bytes_->clear();
                // Every byte takes at least a digit and a comma: this never needs to grow.
                bytes_->reserve(text_size_ / 2 + 1);
                open_ = Open::Bytes;
            } else {
                return false;
            }
            ++depth_;
            current_ = nullptr;
            return true;
        }
        if (depth_ == record_depth_ && shape_ == Shape::Members) {
            collecting_ = true;
            collected_.clear();
            return true;
        }
        return begin_other();
    }

    bool end_array() override {
        if (skip_ != 0) return --skip_, true;
        if (open_ != Open::None) {
            open_ = Open::None;
            --depth_;
            return true;
        }
        if (collecting_) {
            collecting_ = false;
            *slot_ = collected_.empty() ? json::array() : json::binary(std::move(collected_));
            collected_ = {};
            return true;
        }
        if (!stack_.empty()) return stack_.pop_back(), true;
        depth_ = 0; // the end of the list
        return true;
    }

    bool key(string_t& k) override {
        if (skip_ != 0) return true;
        if (!stack_.empty()) {
            slot_ = &(*stack_.back())[k];
            return true;
        }
        if (shape_ == Shape::Members) {
            // operator[] finds an earlier value of the same key, which the new one replaces.
            // The key is copied, not moved: the parser's buffer would bring its spare room.
            slot_ = &(*members)[k];
            return true;
        }
        current_ = nullptr;
        // Texts this program wrote list the fields in table order, so the search starts
        // after the field found last and usually hits at once.
        int i = next_;
        for (int tried = 0; tried < count_; ++tried, ++i) {
            if (i == count_) i = 0;
            if (!same(fields_[i].key, k)) continue;
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (seen_ & bit) return false; // a field given twice
            seen_ |= bit;
            current_ = &fields_[i];
            next_ = i + 1;
            break;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // The field whose value the next event is, or nothing. Set by a table key and cleared
    // when its array opens or the record ends: nothing else can come between a key and its
    // value, and a skipped or kept value only ever starts under another key.
    const Field* target() const { return current_; }

    bool keeping() const { return collecting_ || !stack_.empty(); }

    // Keys are short: eight bytes at a time beats a library call.
    static bool same(std::string_view a, const std::string& b) {
        const std::size_t n = a.size();
        if (n != b.size()) return false;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) return false;
        }
        for (; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    bool begin_record() {
        ++depth_;
        seen_ = 0;
        next_ = 0;
        current_ = nullptr;
        return true;
    }

    // A composite value that is no field's: skipped or kept under a key not in the table,
    // out of place anywhere else.
    bool begin_other() {
        if (current_ || depth_ != record_depth_ || open_ != Open::None) return false;
        if (shape_ == Shape::Members) return keep_open(json::object());
        skip_ = 1;
        return true;
    }

    // A scalar that is no field's: skipped or kept under a key not in the table, out of
    // place anywhere else (the top level, a list of records, a field's array).
    template <class Make> bool other(Make&& make) {
        if (skip_ != 0) return true;
        if (keeping()) return keep(make());
        if (depth_ != record_depth_ || open_ != Open::None) return false;
        if (shape_ == Shape::Members) return keep(make());
        return true;
    }

    // A non-byte element in a kept top-level array: what was collected becomes a real array.
    void spill() {
        if (!collecting_) return;
        collecting_ = false;
        json array = json::array();
        auto& elements = array.get_ref<json::array_t&>();
        elements.reserve(collected_.size() + 1);
        for (const auto b : collected_)
            elements.emplace_back(static_cast<std::uint64_t>(b));
        collected_ = {};
        *slot_ = std::move(array);
        stack_.push_back(slot_);
    }
    json* put(json v) {
        spill();
        if (!stack_.empty() && stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(v));
            return &stack_.back()->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool keep(json v) {
        put(std::move(v));
        return true;
    }
    bool keep_open(json v) {
        stack_.push_back(put(std::move(v)));
        return true;
    }

    const Shape shape_;
    const Field* const fields_;
    const int count_;
    const int record_depth_;
    const std::size_t text_size_;
    std::uint64_t required_ = 0;

    int depth_ = 0; // 1 inside a record or the list, 2 inside an element or a field's array
    int skip_ = 0;  // depth inside a skipped value; 0 when not skipping
    const Field* current_ = nullptr;
    int next_ = 0;           // where the next key search starts
    std::uint64_t seen_ = 0; // fields given so far in this record
    Open open_ = Open::None;
    std::vector<double>* numbers_ = nullptr;
    std::vector<std::uint8_t>* bytes_ = nullptr;

    // Keeping members whole.
    bool collecting_ = false; // in a top-level array that is bytes so far
    std::vector<std::uint8_t> collected_;
    std::vector<json*> stack_; // open containers of the kept value
    json* slot_ = nullptr;     // where the value after the last key goes
};

bool parse(std::string_view text, Reader& reader) {
    return json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                           /*strict=*/true);
}

} // namespace

// [SECTION] entry points ------------------------------------------------------------------

namespace detail {

bool read_object(std::string_view text, const Field* fields, std::size_t count, void* record) {
    Reader reader(Shape::Object, fields, count, text.size());
    reader.record = record;
    return parse(text, reader);
}

bool read_list(std::string_view text, const Field* fields, std::size_t count, void* list,
               void* (*append)(void* list)) {
    Reader reader(Shape::List, fields, count, text.size());
    reader.list = list;
    reader.append = append;
    return parse(text, reader);
}

} // namespace detail

std::optional<Members> read_members(std::string_view text) {
    Members members;
    Reader reader(Shape::Members, nullptr, 0, text.size());
    reader.members = &members;
    if (!parse(text, reader)) return std::nullopt;
    return members;
}

} // namespace pel::json_record
