#pragma once
// Helpers shared by the updater's own sources; not part of its interface.

#include <cstddef>
#include <string>
#include <string_view>

namespace pel::updater::detail {

// Once per process, before the first request on any thread.
void init_curl();

} // namespace pel::updater::detail
