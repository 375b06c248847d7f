#include <gtest/gtest.h>

#include <pel/core/stem_session.hpp>

namespace {

TEST(StemDisplayName, KnownKeysAndUnicodeCaseMapping) {
    struct Case {
        const char* key;
        const char* label;
    };
    const Case cases[] = {
        {"", ""},
        {"vocals", "Vocals"},
        {"drums", "Drums"},
        {"bass", "Bass"},
        {"guitar", "Guitar"},
        {"piano", "Piano"},
        {"other", "Other"},
        {"VOCALS", "Vocals"},
        {"kEYS", "Keys"},
        {"STRINGS", "Strings"},
        {"\u00dfaite", "SSaite"},         // one character becomes two
        {"\u00e9CHO", "\u00c9cho"},       // two-byte first character
        {"\u0130X", "\u0130x"},           // dotted capital I stays; x lowered
        {"\u03a3\u039f\u03a3", "\u03a3\u03bf\u03c2"}, // final sigma in the rest
        {"x", "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(pel::stem_session::display_name(c.key), c.label);
    }
}

} // namespace
