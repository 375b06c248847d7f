#pragma once
// Whether a test that cannot start its display, bus or sound server skips or fails.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace pel::test {

/// True when the test command runs the suite: then a display, bus or sound server that cannot
/// be started is a failure, not a reason to skip.
inline bool strict_environment() {
    const char* v = std::getenv("PEL_TEST_STRICT");
    return v && std::string_view(v) == "1";
}

} // namespace pel::test

/// Skips the test when run by hand, fails it under the test command.
#define PEL_SKIP_OR_FAIL(why)                                                                      \
    do {                                                                                           \
        if (::pel::test::strict_environment()) FAIL() << (why);                                    \
        GTEST_SKIP() << (why);                                                                     \
    } while (0)
