#pragma once
// The window's frames go through an off-screen canvas that keeps what was drawn into it, so a
// frame redraws only what changed and shows only that. Kept apart from the window code: the
// GL extension and GLX headers bring X11's macros along. [ui thread, window's context current]

namespace pel::ui::gl_surface {

class Canvas {
  public:
    Canvas() = default;
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Makes the canvas the target of drawing, at this size in pixels. False when the driver
    // cannot make one; drawing then goes straight to the window's back buffer.
    bool bind(int width, int height);
    // True when the canvas was made or resized by the latest bind: its content is unknown.
    bool fresh() const { return fresh_; }
    // Drawing goes to the window again.
    static void unbind();
    // Copies x0..x1 × y0..y1 (pixels, top row 0) into the window's back buffer.
    void show(int x0, int y0, int x1, int y1) const;
    // Makes the canvas the source of glReadPixels; unbind() ends it.
    void bind_for_reading() const;
    bool ready() const { return fbo_ != 0; }

  private:
    unsigned fbo_ = 0, colour_ = 0;
    int width_ = 0, height_ = 0;
    bool fresh_ = false;
    bool failed_ = false;
};

// Puts x0..x1 × y0..y1 of the back buffer on screen, the rest of the screen unchanged. False
// when the window system cannot (no GLX_MESA_copy_sub_buffer): a whole swap is needed.
bool show_part(int x0, int y0, int x1, int y1, int height);

} // namespace pel::ui::gl_surface
