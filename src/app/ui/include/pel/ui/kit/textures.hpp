#pragma once
// Pictures drawn on the CPU that the renderer draws as textures. The window puts in the GL
// store; without one (frames without a window) pictures are kept but never uploaded.
// [ui thread]

#include <cstdint>
#include <imgui.h>

namespace pel::ui {

class TextureStore {
  public:
    virtual ~TextureStore() = default;
    // A texture holding `rgba` (width × height, top row first) in place of `old` (null for
    // none). The id differs from `old`, so a frame drawing it differs from the one before.
    virtual ImTextureID replace(ImTextureID old, int width, int height,
                                const std::uint8_t* rgba) = 0;
    virtual void release(ImTextureID id) = 0;
};

// The store in use; null until a window sets one.
TextureStore* texture_store();
void set_texture_store(TextureStore* store);

} // namespace pel::ui
