// OpenGL contexts: SDL's on a real window, EGL surfaceless on Mesa when there is no display.

#include "platform/gfx/gl_internal.h"

#include "platform/debug/debug.h"

#include <SDL2/SDL.h>
#include <epoxy/egl.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform::gfx {

void GfxDebug(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line = "gfx: ";
    line += buf;
    line += '\n';
    DebugOutput(line);
}

namespace {

// One EGL display for the process: initialising Mesa's is costly and terminating it while
// another device lives would pull the context away.
EGLDisplay SharedEglDisplay() {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    std::call_once(once, [] {
        if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless") ||
            epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
            display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            GfxDebug("EGL surfaceless display not available (0x%x)", eglGetError());
            display = EGL_NO_DISPLAY;
        }
    });
    return display;
}

class EglContext final : public GlContext {
public:
    explicit EglContext(SDL_Window* window = nullptr) : m_window(window) {}
    ~EglContext() override {
        if (m_context != EGL_NO_CONTEXT) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_display, m_context);
        }
    }
    bool Init() {
        m_display = SharedEglDisplay();
        if (m_display == EGL_NO_DISPLAY) {
            return false;
        }
        if (!eglBindAPI(EGL_OPENGL_API)) {
            GfxDebug("EGL cannot bind OpenGL");
            return false;
        }
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(m_display, configAttribs, &config, 1, &count) || count == 0) {
            config = nullptr; // configless contexts work with the surfaceless platform
        }
        const EGLint ctxAttribs[] = {
            EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, ctxAttribs);
        if (m_context == EGL_NO_CONTEXT) {
            GfxDebug("EGL context creation failed (0x%x)", eglGetError());
            return false;
        }
        return MakeCurrent();
    }
    bool MakeCurrent() override {
        if (eglGetCurrentContext() == m_context) {
            return true;
        }
        return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
    }
    void Swap() override {}
    bool IsOffscreen() const override { return m_window == nullptr; }
    void DrawableSize(int& w, int& h) const override {
        w = h = 0;
        if (m_window) {
            SDL_GetWindowSize(m_window, &w, &h);
        }
    }
    void SetSwapInterval(int) override {}
    void* Window() const override { return m_window; }
    bool PresentsBySurfaceCopy() const override { return m_window != nullptr; }

private:
    SDL_Window* m_window;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
};

class SdlContext final : public GlContext {
public:
    explicit SdlContext(SDL_Window* window) : m_window(window) {}
    ~SdlContext() override {
        if (m_context) {
            SDL_GL_DeleteContext(m_context);
        }
    }
    bool Init() {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        m_context = SDL_GL_CreateContext(m_window);
        if (!m_context) {
            GfxDebug("SDL GL context creation failed: %s", SDL_GetError());
            return false;
        }
        return MakeCurrent();
    }
    bool MakeCurrent() override {
        if (SDL_GL_GetCurrentContext() == m_context) {
            return true;
        }
        return SDL_GL_MakeCurrent(m_window, m_context) == 0;
    }
    void Swap() override { SDL_GL_SwapWindow(m_window); }
    bool IsOffscreen() const override { return false; }
    void DrawableSize(int& w, int& h) const override { SDL_GL_GetDrawableSize(m_window, &w, &h); }
    void SetSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval); }
    void* Window() const override { return m_window; }

private:
    SDL_Window* m_window;
    SDL_GLContext m_context = nullptr;
};

} // namespace

void ApplyPresentation(void* window, bool windowed, std::uint32_t width, std::uint32_t height,
                       std::uint32_t refreshRate) {
    auto* win = static_cast<SDL_Window*>(window);
    if (!win) {
        return;
    }
    const bool isFull = SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN;
    if (windowed) {
        if (isFull && SDL_SetWindowFullscreen(win, 0) != 0) {
            GfxDebug("cannot leave full screen: %s", SDL_GetError());
        }
        return;
    }
    SDL_DisplayMode mode{SDL_PIXELFORMAT_UNKNOWN, int(width), int(height), int(refreshRate), nullptr};
    if (SDL_SetWindowDisplayMode(win, &mode) != 0 ||
        (!isFull && SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN) != 0)) {
        GfxDebug("cannot show %ux%u full screen: %s", width, height, SDL_GetError());
    }
}

bool CopyFrameToWindow(void* window, const void* bgra, int width, int height) {
    auto* win = static_cast<SDL_Window*>(window);
    SDL_Surface* target = SDL_GetWindowSurface(win);
    if (!target) {
        GfxDebug("window surface not available: %s", SDL_GetError());
        return false;
    }
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(bgra), width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
    if (!frame) {
        return false;
    }
    const bool ok = SDL_BlitScaled(frame, nullptr, target, nullptr) == 0 && SDL_UpdateWindowSurface(win) == 0;
    SDL_FreeSurface(frame);
    return ok;
}

std::unique_ptr<GlContext> GlContext::Create(void* sdlWindow) {
    if (sdlWindow) {
        auto ctx = std::make_unique<SdlContext>(static_cast<SDL_Window*>(sdlWindow));
        if (ctx->Init()) {
            return ctx;
        }
        // A window made without OpenGL support still shows frames: render offscreen and copy
        // each presented frame into the window's surface.
        auto copy = std::make_unique<EglContext>(static_cast<SDL_Window*>(sdlWindow));
        if (copy->Init()) {
            GfxDebug("presenting by copies into the window surface");
            return copy;
        }
        return nullptr;
    }
    auto ctx = std::make_unique<EglContext>();
    if (ctx->Init()) {
        return ctx;
    }
    return nullptr;
}

} // namespace platform::gfx
