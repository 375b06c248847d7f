/*
 * Checks that invalid UTF-8 is repaired the same way by the text helpers and by path_text, which
 * turns a filesystem path into key text. Each case pairs raw bytes with their expected repair, and
 * the loop also checks validity and the offset of the first bad byte against that same pair.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <pel/core/text.hpp>
#include <pel/persist/path_text.hpp>

namespace {

TEST(PathText, EachMaximalInvalidSequenceBecomesOneReplacement) {
    // The encoded replacement character that each maximal bad sequence becomes: a truncated
    // sequence turns into one, while bytes that can never start a valid sequence each turn into
    // their own.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII", "/music/a b.mp3", "/music/a b.mp3"},
        {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray byte",
         "a\xFF"
         "b",
         "a" + r + "b"},
        {"lone continuation", "\x80", r},
        {"lead at the end", "x\xC3", "x" + r},
        {"truncated three-byte",
         "\xE2\x82"
         "A",
         r + "A"},
        {"truncated four-byte",
         "\xF0\x9F\x98"
         "A",
         r + "A"},
        {"overlong two-byte", "\xC0\xAF", r + r},
        {"overlong three-byte", "\xE0\x80\x80", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 lead", "\xF5\x80", r + r},
        {"two paths differing only in invalid bytes agree", "/a\xFE", "/a" + r},
        {"", "/a\xFD", "/a" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pel::text::lossy_utf8(c.bytes), c.expected) << c.name;
        EXPECT_EQ(pel::persist::path_text(std::filesystem::path(c.bytes)), c.expected) << c.name;
        EXPECT_EQ(pel::text::is_valid_utf8(c.bytes), c.bytes == c.expected) << c.name;
        // The first difference between the text and its repair is where the damage starts.
        const auto diverge = std::mismatch(c.bytes.begin(), c.bytes.end(), c.expected.begin(),
                                           c.expected.end());
        // Example: "a\xFF" "b" and its repair first differ at index 1, so the first invalid byte
        // is at 1. For valid text the two strings are equal, mismatch reaches the end, and npos is
        // expected.
        EXPECT_EQ(pel::text::first_invalid_utf8(c.bytes),
                  diverge.first == c.bytes.end()
                      ? std::string_view::npos
                      : static_cast<std::size_t>(diverge.first - c.bytes.begin()))
            << c.name;
    }
}

} // namespace
