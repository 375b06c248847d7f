/*
 * Holds one texture store pointer for the program, null until set_texture_store installs one.
 */
#include <pel/ui/kit/textures.hpp>

namespace pel::ui {

namespace {
TextureStore* current = nullptr;
}

TextureStore* texture_store() { return current; }
void set_texture_store(TextureStore* store) { current = store; }

} // namespace pel::ui
