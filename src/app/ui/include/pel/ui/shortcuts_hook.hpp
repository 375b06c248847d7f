#pragma once
// Where the frame hands over to the keyboard shortcuts. Until the shortcut handling lands
// this is a no-op that reports nothing pressed; swap it for the real `ui::shortcuts::handle`.

#include <pel/app/audio_host.hpp>
#include <pel/ui/state.hpp>

struct ImGuiContext;

namespace pel::ui::shortcuts {

struct Handled {
    bool open_file = false; // the open-file shortcut was pressed
};

Handled handle(ImGuiContext* ctx, AppState& state, AudioHost& audio);

} // namespace pel::ui::shortcuts
