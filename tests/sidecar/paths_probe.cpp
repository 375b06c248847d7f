// Prints where the resolvers find a name, so tests can run them from any executable folder.
#include <cstdio>
#include <cstring>

#include <pel/sidecar/paths.hpp>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool resource = std::strcmp(argv[1], "resource") == 0;
    const auto hit = resource ? pel::paths::resolve_resource(argv[2]) : pel::paths::resolve_binary(argv[2]);
    std::printf("%s\n", hit ? hit->c_str() : "NOT FOUND");
    return 0;
}
