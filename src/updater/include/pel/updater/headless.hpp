#pragma once
// The windowless self-update of "--self-update".

#include <cstdio>
#include <pel/core/result.hpp>
#include <pel/updater/options.hpp>
#include <string>
#include <variant>

namespace pel::updater {

// Checks the feed, downloads, verifies and installs a newer release, writing its progress to
// `out`. The failure text is returned unchanged for the caller to print. [main thread]
Result<std::monostate, std::string> run_headless(const Options& options = {},
                                                 std::FILE* out = stdout);

} // namespace pel::updater
