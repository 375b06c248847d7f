#pragma once
// Text helpers shared by the parsers and the JSON writers: Unicode-aware trimming,
// the strict number grammar of typed values, the shortest round-trip float form, and
// the one check and repair of UTF-8 that every library uses.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pel::text {

/// Removes leading and trailing characters with the Unicode White_Space property.
/// The text is UTF-8; bytes that are not valid UTF-8 count as ordinary characters.
std::string_view trim(std::string_view utf8);

/// Number of Unicode scalar values (not bytes) in UTF-8 text.
std::size_t char_count(std::string_view utf8);

/// Reads the whole text as a decimal float literal (optional sign, digits with optional
/// fraction, optional exponent: "75", "-2.5", ".5", "5.", "1e2") or one of inf, infinity,
/// nan in any letter case, with an optional sign. Anything else, a space included, is
/// rejected. Out-of-range literals read as infinity or zero, as a correctly rounded
/// decimal conversion does.
std::optional<double> read_number(std::string_view text);

/// Appends a double in JSON: the shortest decimal form that reads back to the same value,
/// always with a fraction or an exponent ("100.0", "0.5", "1e+21"); "null" when not finite.
void append_json_double(std::string& out, double value);

/// Appends a JSON string literal (quotes, escapes for '"', '\\' and control characters;
/// everything else, non-ASCII included, written as it stands).
void append_json_string(std::string& out, std::string_view utf8);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
/// past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Byte offset of the first ill-formed sequence, or npos when the bytes are valid UTF-8.
std::size_t first_invalid_utf8(std::string_view bytes);

/// The bytes as UTF-8 text, each maximal ill-formed sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace pel::text
