// Implements the off-screen canvas and partial presentation. Canvas::bind lazily creates a
// framebuffer with one RGBA8 renderbuffer and reallocates its storage when the size changes,
// marking that bind fresh. It gives up for good once the framebuffer is incomplete. show blits a
// rectangle from the canvas to the back buffer, and show_part can then push just that rectangle to
// the screen.
#define GL_GLEXT_PROTOTYPES 1
#define GLX_GLXEXT_PROTOTYPES 1
#include "gl_surface.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cstring>

namespace pel::ui::gl_surface {

Canvas::~Canvas() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
}

bool Canvas::bind(int width, int height) {
    // Cleared on every call, so fresh() reports only the bind that made or resized the storage.
    fresh_ = false;
    // After one failure every later bind returns false without retrying, and drawing goes to the
    // back buffer.
    if (failed_) return false;
    if (!fbo_ || width != width_ || height != height_) {
        if (!fbo_) {
            glGenFramebuffers(1, &fbo_);
            glGenRenderbuffers(1, &colour_);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo_);
            glDeleteRenderbuffers(1, &colour_);
            fbo_ = colour_ = 0;
            failed_ = true;
            return false;
        }
        width_ = width;
        height_ = height;
        fresh_ = true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    return true;
}

void Canvas::unbind() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void Canvas::show(int x0, int y0, int x1, int y1) const {
    // Source and destination are the same rectangle, flipped. With height 600, rows y0 = 100 to y1
    // = 200 become GL rows 400 to 500.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // GL counts rows from the bottom.
    glBlitFramebuffer(x0, height_ - y1, x1, height_ - y0, x0, height_ - y1, x1, height_ - y0,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Canvas::bind_for_reading() const { glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_); }

namespace {
bool has_extension(Display* dpy, const char* name) {
    const char* all = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (!all) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = std::strstr(all, name); p; p = std::strstr(p + n, name))
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}
} // namespace

bool show_part(int x0, int y0, int x1, int y1, int height) {
    // Wayland and other EGL surfaces have no GLX display.
    Display* dpy = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!dpy || !drawable) return false;
    // The extension string is queried again only when the current display changes.
    static Display* asked = nullptr;
    static bool supported = false;
    if (asked != dpy) {
        asked = dpy;
        supported = has_extension(dpy, "GLX_MESA_copy_sub_buffer");
    }
    if (!supported) return false;
    glXCopySubBufferMESA(dpy, drawable, x0, height - y1, x1 - x0, y1 - y0);
    return true;
}

} // namespace pel::ui::gl_surface
