/*
 * Text helpers shared by the parsers and the JSON writer: Unicode-aware trimming and code point
 * counting on ICU's UTF-8 macros, a strict number reader that takes only plain decimal literals
 * plus inf, infinity and nan, and appenders that write doubles and strings as JSON text.
 * read_number checks a literal's shape itself before strtod_l sees it, so strtod's wider syntax,
 * such as hex, never gets through.
 */
#include <pel/core/text.hpp>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pel::text {

namespace {

// U8_NEXT and U8_PREV yield a negative value for ill-formed bytes, which counts as not white
// space, so trimming stops at them.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Only `a` is folded to lower case, so `b` must already be lower-case ASCII.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)? and nothing else.
bool is_decimal_literal(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissa_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++mantissa_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == n;
}

// Built once on first call and kept for the process, so every strtod_l call reuses the same C
// locale.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

std::string_view trim(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < len) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, len, c);
        if (!is_white_space(c)) break;
        begin = next;
    }
    int32_t end = len;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (!is_white_space(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Counts code points; each ill-formed stretch that U8_NEXT steps over counts as one.
std::size_t char_count(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    std::size_t count = 0;
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        (void)c;
        ++count;
    }
    return count;
}

std::optional<double> read_number(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // The sign is stripped only for these names: "-inf" gives negative infinity and "-nan" a NaN
    // with its sign bit set.
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignoring_ascii_case(body, "nan")) return negative ? -std::nan("") : std::nan("");
    // The shape test runs on `s` with its sign, so "+.5" and "-1e3" pass while "", ".", "1e" and
    // "0x10" do not.
    if (!is_decimal_literal(s)) return std::nullopt;
    // strtod rounds correctly and saturates to infinity or zero, unlike from_chars,
    // which refuses out-of-range input. The C locale keeps "." the decimal point.
    const std::string copy(s);
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

void append_json_double(std::string& out, double v) {
    // NaN and the infinities have no JSON form, so they become null.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
    out += digits;
    // to_chars writes the shortest text that reads back exactly, so a whole number comes out bare;
    // 3.0 gives "3", which becomes "3.0", while 1e21 gives "1e+21".
    if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

} // namespace pel::text
