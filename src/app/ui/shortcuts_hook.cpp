#include <pel/ui/shortcuts_hook.hpp>

namespace pel::ui::shortcuts {

// No-op until the keyboard shortcuts land: nothing is handled, nothing reported.
Handled handle(ImGuiContext*, AppState&, AudioHost&) {
    return {};
}

} // namespace pel::ui::shortcuts
