#pragma once
// What a run of the updater may have replaced: the network limits and the install's tools.
// The defaults are the product's.

#include <pel/updater/install.hpp>
#include <pel/updater/updater.hpp>

namespace pel::updater {

struct Options {
    Limits limits;
    InstallTools tools;
};

} // namespace pel::updater
