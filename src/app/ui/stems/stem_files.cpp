// The stem files on disk: their size, the two delete dialogs and the settings section.

#include <pel/ui/stems/stems.hpp>

namespace pel::ui::stems {

namespace fs = std::filesystem;

std::uint64_t dir_size(const fs::path&) { return 0; }
std::string size_text(std::uint64_t) { return {}; }

void confirm_delete_dialog(ImGuiContext*, AppState&, AudioHost&, Persistence&) {}
void confirm_delete_all_dialog(ImGuiContext*, AppState&, AudioHost&, Persistence&) {}
void settings_section(AppState&, Persistence&) {}

} // namespace pel::ui::stems
