#pragma once
// One strict reader for every JSON record the program keeps. A record type describes
// itself with a table of its fields; the reader streams the text once and lands each
// value in its member, so duplicate keys stay visible (a document tree would hide them)
// and large byte arrays never become a tree of numbers.
//
// Rules shared by every record:
//   - the text holds exactly one value of the expected shape (surrounding white space
//     allowed); anything after it, or malformed JSON, makes the text unreadable;
//   - a key of the table given twice in one object makes the text unreadable;
//   - a value of the wrong kind for its field makes the text unreadable;
//   - keys that are not in the table are skipped with their values, whatever those hold;
//   - a required field missing from an object makes the text unreadable.
// All functions: any thread; nothing is shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pel::json_record {

enum class Kind : std::uint8_t {
    Number,  ///< any JSON number, read as a double
    Integer, ///< a JSON integer that fits a signed 64-bit value
    Boolean,
    Text,    ///< a string, handed to the field's reader, which may refuse it
    Numbers, ///< an array of JSON numbers, read as doubles; replaces the list
    Bytes,   ///< an array of integers 0..255; replaces the list
};

/// One field with its type erased; built by the factories below, never by hand.
struct Field {
    std::string_view key;
    Kind kind;
    bool required;
    void* (*member)(void* record);                        ///< all kinds but Text
    bool (*take_text)(void* record, std::string&& value); ///< Text only
};

/// A field of records of type R.
template <class R> struct FieldOf { Field field; };

/// The fields of one record type, in any order; at most 64.
template <class R, std::size_t N> struct Table { std::array<Field, N> fields; };

enum class Presence : bool { Optional, Required };

namespace detail {

template <class M> struct member_traits;
template <class R, class T> struct member_traits<T R::*> {
    using record = R;
    using type = T;
};
template <class F> struct reader_traits;
template <class R> struct reader_traits<bool (*)(R&, std::string&&)> { using record = R; };

template <auto M> using record_of = typename member_traits<decltype(M)>::record;
template <auto M> using type_of = typename member_traits<decltype(M)>::type;

template <auto M> void* member(void* record) {
    return &(static_cast<record_of<M>*>(record)->*M);
}

template <auto M, Kind K, class T>
constexpr FieldOf<record_of<M>> make(std::string_view key, Presence presence) {
    static_assert(std::is_same_v<type_of<M>, T>, "the member's type does not suit this kind");
    return {{key, K, presence == Presence::Required, &member<M>, nullptr}};
}

template <auto M> bool assign_text(void* record, std::string&& value) {
    static_cast<record_of<M>*>(record)->*M = std::move(value);
    return true;
}
template <auto F> bool call_text(void* record, std::string&& value) {
    return F(*static_cast<typename reader_traits<decltype(F)>::record*>(record), std::move(value));
}

bool read_object(std::string_view json, const Field* fields, std::size_t count, void* record);
bool read_list(std::string_view json, const Field* fields, std::size_t count, void* list,
               void* (*append)(void* list));

} // namespace detail

/// A double member read from any JSON number.
template <auto M> constexpr auto number(std::string_view key, Presence p = Presence::Optional) {
    return detail::make<M, Kind::Number, double>(key, p);
}
/// A signed 64-bit member read from a JSON integer in range; a fraction or an exponent
/// makes the text unreadable.
template <auto M> constexpr auto integer(std::string_view key, Presence p = Presence::Optional) {
    return detail::make<M, Kind::Integer, std::int64_t>(key, p);
}
template <auto M> constexpr auto boolean(std::string_view key, Presence p = Presence::Optional) {
    return detail::make<M, Kind::Boolean, bool>(key, p);
}
template <auto M> constexpr auto numbers(std::string_view key, Presence p = Presence::Optional) {
    return detail::make<M, Kind::Numbers, std::vector<double>>(key, p);
}
template <auto M> constexpr auto bytes(std::string_view key, Presence p = Presence::Optional) {
    return detail::make<M, Kind::Bytes, std::vector<std::uint8_t>>(key, p);
}

/// A string: stored into a std::string or path member, or handed to a function
/// `bool(R&, std::string&&)` that returns false to refuse it.
template <auto X> constexpr auto text(std::string_view key, Presence p = Presence::Optional) {
    if constexpr (std::is_member_object_pointer_v<decltype(X)>) {
        static_assert(std::is_same_v<detail::type_of<X>, std::string> ||
                          std::is_same_v<detail::type_of<X>, std::filesystem::path>,
                      "a text member is a string or a path");
        return FieldOf<detail::record_of<X>>{
            {key, Kind::Text, p == Presence::Required, nullptr, &detail::assign_text<X>}};
    } else {
        using R = typename detail::reader_traits<decltype(X)>::record;
        return FieldOf<R>{
            {key, Kind::Text, p == Presence::Required, nullptr, &detail::call_text<X>}};
    }
}

template <class R, class... More> constexpr auto table(FieldOf<R> first, FieldOf<More>... more) {
    static_assert((std::is_same_v<R, More> && ...), "all fields belong to one record type");
    static_assert(1 + sizeof...(More) <= 64, "at most 64 fields");
    return Table<R, 1 + sizeof...(More)>{{first.field, more.field...}};
}

/// The record in `json`, which must be one object. Fields absent from the text keep the
/// values of `start`.
template <class R, std::size_t N>
std::optional<R> read(std::string_view json, const Table<R, N>& table, R start = R{}) {
    if (!detail::read_object(json, table.fields.data(), N, &start)) return std::nullopt;
    return start;
}

/// The records in `json`, which must be one array of objects, in order.
template <class R, std::size_t N>
std::optional<std::vector<R>> read_list(std::string_view json, const Table<R, N>& table) {
    std::vector<R> out;
    const auto append = [](void* list) -> void* {
        return &static_cast<std::vector<R>*>(list)->emplace_back();
    };
    if (!detail::read_list(json, table.fields.data(), N, &out, append)) return std::nullopt;
    return out;
}

/// Members of a JSON object kept whole, by key.
using Members = std::map<std::string, nlohmann::json, std::less<>>;

/// Reads one JSON object and keeps every member whole, the last of a key given twice
/// counting. A member that is an array of integers 0..255 only is kept as one binary
/// value (an empty array stays an array): a large store holds millions of such numbers,
/// which as separate values would cost 16 bytes each.
std::optional<Members> read_members(std::string_view json);

} // namespace pel::json_record
