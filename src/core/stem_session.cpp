/*
 * Turns a stem key into a display label: the six known keys get fixed labels, and any other key
 * gets its first code point upper-cased and the rest lower-cased under the root locale, so "DOUBLE
 * bass" becomes "Double bass"; an empty key gives an empty name.
 */
#include <pel/core/stem_session.hpp>

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace pel::stem_session {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> known_labels{{
    {"vocals", "Vocals"},
    {"drums", "Drums"},
    {"bass", "Bass"},
    {"guitar", "Guitar"},
    {"piano", "Piano"},
    {"other", "Other"},
}};

std::string to_utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

} // namespace

std::string display_name(std::string_view key) {
    if (key.empty()) return {};
    for (const auto& [k, label] : known_labels)
        if (k == key) return std::string(label);

    // Split off the first code point; the full mappings can grow it (ß -> SS).
    const auto* p = reinterpret_cast<const uint8_t*>(key.data());
    int32_t first_end = 0;
    UChar32 c;
    U8_NEXT(p, first_end, static_cast<int32_t>(key.size()), c);
    (void)c;
    // first_end is the byte length of the first code point, or of the ill-formed stretch U8_NEXT
    // stepped over, so the split never falls inside a character.
    const auto split = static_cast<std::size_t>(first_end);
    icu::UnicodeString head = icu::UnicodeString::fromUTF8(key.substr(0, split));
    icu::UnicodeString rest = icu::UnicodeString::fromUTF8(key.substr(split));
    const icu::Locale root = icu::Locale::getRoot();
    head.toUpper(root);
    rest.toLower(root);
    return to_utf8(head) + to_utf8(rest);
}

} // namespace pel::stem_session
