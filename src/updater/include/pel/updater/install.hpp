#pragma once
// Putting a downloaded release in place of the running application bundle.

#include <filesystem>
#include <optional>
#include <pel/core/result.hpp>
#include <pel/updater/build_config.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pel::updater {

// A program and its arguments, started without a shell.
struct ToolCall {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// What a checked tool left behind: its exit status and everything it printed.
struct CapturedOutput {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs `call` to completion with empty standard input, capturing both outputs. Fails with
// "{label} failed to start: …" or "{label} failed: {trimmed standard error}".
Result<CapturedOutput, std::string> run_checked(const ToolCall& call, std::string_view label);

// The system tools and facts the install relies on. The defaults are the real ones; tests
// point them at stub scripts and a fake bundle.
struct InstallTools {
    std::filesystem::path ditto = "/usr/bin/ditto";
    std::filesystem::path codesign = "/usr/bin/codesign";
    std::filesystem::path sh = "/bin/sh";
    std::optional<std::filesystem::path> executable; // absent: the running executable
    std::string team_id = expected_team_id;
};

// The running executable's path, when the system can tell it.
std::optional<std::filesystem::path> running_executable();

namespace macos {

// Unpacks `archive`, checks the one app inside and its signer, swaps it in for the installed
// app (rolling back when the new one cannot be moved into place) and starts the relaunch.
// The archive itself is left to the caller. Blocking; [worker thread] or the headless run.
Result<std::monostate, std::string> install(const std::filesystem::path& archive,
                                            const InstallTools& tools = {});

} // namespace macos
} // namespace pel::updater
