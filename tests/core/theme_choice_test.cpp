/*
 * Checks that theme_choice::parse honours only the exact strings "dark" and "light" and falls back
 * to System for anything else, and that each name() result parses back to the same choice.
 */
#include <gtest/gtest.h>
#include <pel/core/theme_choice.hpp>
#include <string>
#include <vector>

namespace pel {
namespace {

TEST(ThemeChoice, OnlyExactDarkAndLightAreHonoured) {
    struct Case {
        std::string stored;
        ThemeChoice expected;
    };
    // The "dark\0x" entry is built with length 6 so the embedded NUL stays in the string; parse
    // must compare the whole string and not stop at the NUL.
    const std::vector<Case> cases{
        {"dark", ThemeChoice::Dark},      {"light", ThemeChoice::Light},
        {"system", ThemeChoice::System},  {"Dark", ThemeChoice::System},
        {"LIGHT", ThemeChoice::System},   {" dark", ThemeChoice::System},
        {"dark ", ThemeChoice::System},   {"", ThemeChoice::System},
        {"42", ThemeChoice::System},      {std::string("dark\0x", 6), ThemeChoice::System},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(theme_choice::parse(c.stored), c.expected);
    }
    for (ThemeChoice p : {ThemeChoice::System, ThemeChoice::Light, ThemeChoice::Dark})
        EXPECT_EQ(theme_choice::parse(theme_choice::name(p)), p);
    EXPECT_EQ(theme_choice::name(ThemeChoice::System), "system");
}

} // namespace
} // namespace pel
