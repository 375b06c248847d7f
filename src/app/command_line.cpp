#include <pel/app/command_line.hpp>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace pel::command_line {

Request parse(std::span<const char* const> args) {
    const auto has = [&](std::string_view flag) {
        return std::any_of(args.begin(), args.end(), [&](const char* a) { return flag == a; });
    };
    if (has("--diagnose-paths")) return {Mode::DiagnosePaths, std::nullopt};
    if (has("--self-update")) return {Mode::SelfUpdate, std::nullopt};
    Request r;
    if (args.empty()) return r;
    fs::path file(args.front());
    std::error_code ec;
    // A working folder that is gone leaves the path as given; the load then says what is wrong.
    if (auto abs = fs::absolute(file, ec); !ec) file = std::move(abs);
    r.file = std::move(file);
    return r;
}

} // namespace pel::command_line
