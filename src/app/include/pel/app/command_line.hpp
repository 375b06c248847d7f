#pragma once
// What the command line asks for: one of the two windowless modes, or the window with an
// optional file to open. Pure; any thread.

#include <filesystem>
#include <optional>
#include <span>

namespace pel::command_line {

enum class Mode { DiagnosePaths, SelfUpdate, Window };

struct Request {
    Mode mode = Mode::Window;
    // The first argument that is not a mode, made absolute against the working folder so that
    // another process (a running copy) reads it the same way. Window mode only.
    std::optional<std::filesystem::path> file;
};

/// `args` are the arguments after the program name. A mode matches only the exact switch,
/// anywhere in the list, and "--diagnose-paths" wins over "--self-update"; every other
/// argument is a file and the first of them is opened.
Request parse(std::span<const char* const> args);

} // namespace pel::command_line
