/*
 * Works out which framebuffer rectangle differs between one ImGui frame and the next.
 * FrameDamage::take copies each draw list's commands, vertex bytes and index bytes, compares them
 * with the lists kept from the previous call, then keeps the new ones. Each call therefore depends
 * on the one before it. The first call, or any change in display position, size, scale or list
 * count, damages everything. Otherwise the changed triangles' bounds, clipped per command, become
 * a pixel rectangle widened by one pixel and clamped to the framebuffer.
 */
#include <pel/ui/platform/frame_damage.hpp>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pel::ui {

// Whole wins and clears the rectangle, and an empty rectangle takes the other's. Two non-empty
// ones become their bounding box, e.g. (0,0,10,10) with (5,5,20,8) gives (0,0,20,10).
Damage& Damage::operator|=(const Damage& other) {
    whole = whole || other.whole;
    if (whole) {
        rect = {};
    } else if (rect.empty()) {
        rect = other.rect;
    } else if (!other.rect.empty()) {
        rect = {std::min(rect.x0, other.rect.x0), std::min(rect.y0, other.rect.y0),
                std::max(rect.x1, other.rect.x1), std::max(rect.y1, other.rect.y1)};
    }
    return *this;
}

namespace {

// Bounds in display coordinates, grown point by point.
struct Bounds {
    // Starts inverted, so the first point sets all four edges and an untouched Bounds reports
    // empty.
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    void add(ImVec2 p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    bool empty() const { return x1 < x0 || y1 < y0; }
    // Only what the clip rectangle lets through reaches the screen.
    Bounds clipped(const float clip[4]) const {
        // Bounds lying wholly outside the clip come out inverted here. empty() then reports them,
        // and add(const Bounds&) skips them.
        return {std::max(x0, clip[0]), std::max(y0, clip[1]), std::min(x1, clip[2]),
                std::min(y1, clip[3])};
    }
    void add(const Bounds& b) {
        if (b.empty()) return;
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
    }
};

ImDrawVert vertex(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    ImDrawVert v;
    // memcpy from the byte copy avoids reading an ImDrawVert through a misaligned uint8_t pointer.
    std::memcpy(&v, bytes.data() + i * sizeof(ImDrawVert), sizeof v);
    return v;
}

ImDrawIdx index(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    ImDrawIdx x;
    std::memcpy(&x, bytes.data() + i * sizeof(ImDrawIdx), sizeof x);
    return x;
}

template <class Command, class List>
Bounds triangle(const List& l, const Command& c, std::size_t first) {
    Bounds b;
    for (std::size_t k = 0; k < 3; ++k)
        b.add(vertex(l.vertices, c.vertex_offset + index(l.indices, first + k)).pos);
    return b;
}

// Everything a list draws.
template <class List> Bounds drawn(const List& l) {
    Bounds all;
    for (const auto& c : l.commands) {
        Bounds b;
        // Steps through whole triangles only: the i + 3 bound leaves out a trailing partial group
        // of indices.
        for (std::size_t i = c.index_offset; i + 3 <= c.index_offset + c.elements; i += 3)
            b.add(triangle(l, c, i));
        all.add(b.clipped(c.clip));
    }
    return all;
}

// What differs between two frames of one list. With the same commands and indices only the
// triangles whose vertices changed count, once where they were and once where they are.
template <class List> Bounds changed(const List& was, const List& is) {
    if (was.commands != is.commands || was.indices != is.indices ||
        was.vertices.size() != is.vertices.size()) {
        Bounds b = drawn(was);
        b.add(drawn(is));
        return b;
    }
    if (was.vertices == is.vertices) return {};
    const std::size_t n = is.vertices.size() / sizeof(ImDrawVert);
    // Each vertex is flagged by a byte comparison, so a change in position, uv or colour marks it.
    std::vector<bool> moved(n);
    for (std::size_t v = 0; v < n; ++v)
        moved[v] = std::memcmp(was.vertices.data() + v * sizeof(ImDrawVert),
                               is.vertices.data() + v * sizeof(ImDrawVert),
                               sizeof(ImDrawVert)) != 0;
    Bounds all;
    for (const auto& c : is.commands) {
        Bounds b;
        for (std::size_t i = c.index_offset; i + 3 <= c.index_offset + c.elements; i += 3) {
            bool any = false;
            for (std::size_t k = 0; k < 3 && !any; ++k)
                any = moved[c.vertex_offset + index(is.indices, i + k)];
            if (!any) continue;
            // The old place must be painted over and the new one drawn, so both count.
            b.add(triangle(was, c, i));
            b.add(triangle(is, c, i));
        }
        all.add(b.clipped(c.clip));
    }
    return all;
}

} // namespace

Damage FrameDamage::take(const ImDrawData& f) {
    std::vector<List>& now = scratch_;
    now.resize(static_cast<std::size_t>(std::max(0, f.CmdListsCount)));
    for (std::size_t i = 0; i < now.size(); ++i) {
        const ImDrawList& src = *f.CmdLists[i];
        List& l = now[i];
        l.commands.clear();
        for (const ImDrawCmd& c : src.CmdBuffer)
            l.commands.push_back({{c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w},
                                  c.TextureId, c.ElemCount, c.IdxOffset, c.VtxOffset});
        const auto* v = reinterpret_cast<const std::uint8_t*>(src.VtxBuffer.Data);
        l.vertices.assign(v, v + src.VtxBuffer.size_in_bytes());
        const auto* x = reinterpret_cast<const std::uint8_t*>(src.IdxBuffer.Data);
        l.indices.assign(x, x + src.IdxBuffer.size_in_bytes());
    }
    const float display[4] = {f.DisplayPos.x, f.DisplayPos.y, f.DisplaySize.x, f.DisplaySize.y};
    const float scale[2] = {f.FramebufferScale.x, f.FramebufferScale.y};
    // The floats are compared exactly, so any resize, move or DPI change makes the frame
    // incomparable.
    const bool comparable = valid_ && std::equal(display, display + 4, display_) &&
                            std::equal(scale, scale + 2, scale_) && now.size() == lists_.size();
    Damage d;
    if (!comparable) {
        d = Damage::everything();
    } else {
        Bounds b;
        for (std::size_t i = 0; i < now.size(); ++i)
            b.add(changed(lists_[i], now[i]));
        if (!b.empty()) {
            // Out to whole pixels, and one more for antialiased edges.
            const int w = static_cast<int>(std::ceil(display[2] * scale[0]));
            const int h = static_cast<int>(std::ceil(display[3] * scale[1]));
            auto px = [](float v, float origin, float s) { return (v - origin) * s; };
            // Example: with origin 0, scale 2 and bounds x from 10.2 to 20.7, this gives
            // floor(20.4)-1 = 19 to ceil(41.4)+1 = 43.
            PixelRect r{static_cast<int>(std::floor(px(b.x0, display[0], scale[0]))) - 1,
                        static_cast<int>(std::floor(px(b.y0, display[1], scale[1]))) - 1,
                        static_cast<int>(std::ceil(px(b.x1, display[0], scale[0]))) + 1,
                        static_cast<int>(std::ceil(px(b.y1, display[1], scale[1]))) + 1};
            r = {std::clamp(r.x0, 0, w), std::clamp(r.y0, 0, h), std::clamp(r.x1, 0, w),
                 std::clamp(r.y1, 0, h)};
            d.rect = r;
        }
    }
    // The new lists become the reference for the next call. The old ones become scratch, so their
    // vectors keep their capacity for reuse.
    lists_.swap(now);
    std::copy(display, display + 4, display_);
    std::copy(scale, scale + 2, scale_);
    valid_ = true;
    return d;
}

} // namespace pel::ui
