#include <fmt/core.h>

#include <pel/app/version.hpp>

int main() {
    // The window arrives with the application shell; until then the binary only names itself.
    fmt::print("Pellorin {}\n", pel::app::version);
    return 0;
}
