#include <cstdint>
#include <pel/core/text.hpp>
#include <utility>

namespace pel::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence a lead byte starts, and the range its second byte
// must fall in (the first continuation is narrower after E0, ED, F0 and F4).
struct Lead {
    int length;
    std::uint8_t lo, hi;
};

Lead lead_of(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// Bytes of the sequence starting at `i` that are a valid beginning of one character, and
// whether they complete it. An incomplete run is the maximal subpart that one U+FFFD stands for.
std::pair<std::size_t, bool> sequence_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) return {1, true};
    const Lead lead = lead_of(b);
    if (lead.length == 0) return {1, false};
    std::size_t n = 1;
    while (n < static_cast<std::size_t>(lead.length) && i + n < s.size()) {
        const auto c = static_cast<std::uint8_t>(s[i + n]);
        const bool ok = n == 1 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) break;
        ++n;
    }
    return {n, n == static_cast<std::size_t>(lead.length)};
}

} // namespace

std::size_t first_invalid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto [n, complete] = sequence_at(s, i);
        if (!complete) return i;
        i += n;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) {
    return first_invalid_utf8(s) == std::string_view::npos;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto [n, complete] = sequence_at(s, i);
        if (complete)
            out.append(s.substr(i, n));
        else
            out += replacement;
        i += n;
    }
    return out;
}

} // namespace pel::text
