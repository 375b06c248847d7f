#pragma once
// Which part of the window a frame changes, found by comparing its draw data with the previous
// frame's. A software renderer then redraws only that part instead of the whole window.
// [ui thread]

#include <cstdint>
#include <vector>

struct ImDrawData;

namespace pel::ui {

// A rectangle in framebuffer pixels, x0/y0 inclusive, x1/y1 exclusive.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What must be redrawn: nothing, a rectangle, or the whole window.
struct Damage {
    bool whole = false;
    PixelRect rect; // when not whole; empty means nothing changed

    bool none() const { return !whole && rect.empty(); }
    static Damage everything() { return {true, {}}; }
    // The union of both.
    Damage& operator|=(const Damage& other);
    friend bool operator==(const Damage&, const Damage&) = default;
};

class FrameDamage {
  public:
    // What differs from the frame passed last time; the first frame, a frame after
    // invalidate() and a frame of another size are whole. Keeps `frame` for the next call.
    Damage take(const ImDrawData& frame);
    // The next frame is drawn whole (the window was exposed or resized, a texture changed).
    void invalidate() { valid_ = false; }

  private:
    struct Command {
        float clip[4];
        void* texture;
        unsigned elements, index_offset, vertex_offset;
        bool operator==(const Command&) const = default;
    };
    struct List {
        std::vector<Command> commands;
        std::vector<std::uint8_t> vertices; // raw ImDrawVert bytes
        std::vector<std::uint8_t> indices;  // raw ImDrawIdx bytes
    };
    std::vector<List> lists_;
    std::vector<List> scratch_; // the frame being taken, in buffers kept from frame to frame
    float display_[4] = {0, 0, 0, 0}; // position and size
    float scale_[2] = {1, 1};
    bool valid_ = false;
};

} // namespace pel::ui
