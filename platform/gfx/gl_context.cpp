// OpenGL contexts: SDL's on a real window, EGL surfaceless on Mesa when there is no display.

#include "platform/gfx/gl_internal.h"

#include "platform/debug/debug.h"

#include <SDL2/SDL.h>
#include <epoxy/egl.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// The context our own MakeCurrent made current on this thread, so that a draw asks EGL or SDL
// nothing while it stays the same. Every change of the current context goes through these
// classes (creating one makes it current, destroying the current one leaves none).
thread_local const GlContext* t_current = nullptr;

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
            // Only this context is let go: another one current here stays so.
            if (eglGetCurrentContext() == m_context) {
                eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(m_display, m_context);
        }
        if (t_current == this) {
            t_current = nullptr;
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
        if (t_current == this) {
            return true;
        }
        if (eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) != EGL_TRUE) {
            return false;
        }
        t_current = this;
        return true;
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
        if (t_current == this) {
            t_current = nullptr;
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
        t_current = nullptr; // the new context is current now, whatever was before
        return MakeCurrent();
    }
    bool MakeCurrent() override {
        if (t_current == this) {
            return true;
        }
        if (SDL_GL_MakeCurrent(m_window, m_context) != 0) {
            return false;
        }
        t_current = this;
        return true;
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

// ---- the edge rule -----------------------------------------------------------------------

// Direct3D's coverage of the pixel centre (px, py) (centres on integer coordinates): inside
// every edge, or on an edge that is a top edge (horizontal, the triangle below it) or a left
// edge.
bool D3DCovers(const float (*tri)[2], float px, float py) {
    float v[3][2] = {{tri[0][0], tri[0][1]}, {tri[1][0], tri[1][1]}, {tri[2][0], tri[2][1]}};
    const float area = (v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[1][1] - v[0][1]) * (v[2][0] - v[0][0]);
    if (area < 0) {
        std::swap(v[1], v[2]);
    }
    for (int i = 0; i < 3; ++i) {
        const float* a = v[i];
        const float* b = v[(i + 1) % 3];
        const float dx = b[0] - a[0], dy = b[1] - a[1];
        const float e = dx * (py - a[1]) - dy * (px - a[0]);
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        if (e < 0 || (e == 0 && !topLeft)) {
            return false;
        }
    }
    return true;
}

// Tried in order: none (the GL already breaks ties the Direct3D way), a shift below half of an
// 8-bit sub-pixel step (rasterizers working in floating point, where it changes nothing but the
// ties), then whole 8-bit steps. x moves four times as far as y: a centre on a sloped edge is
// then decided by the edge being a left or a right one, as Direct3D decides it, for slopes
// down to 1/4.
const EdgeBias kEdgeBiases[] = {
    {0, 0},
    {1.f / 1024, 1.f / 4096},
    {1.f / 64, 1.f / 256},
};

// Draws triangles with edges through pixel centres (vertical, horizontal, slopes 1 and 1/2,
// both windings) with each shift, and keeps the first under which every pixel comes out as
// Direct3D has it. Runs on a fresh context and leaves its bindings at their defaults.
EdgeBias ProbeEdgeBias() {
    constexpr int kW = 32, kH = 16;
    static const float kTris[][3][2] = {
        {{1, 1}, {7, 1}, {1, 7}},    {{15, 1}, {15, 7}, {9, 7}},  {{1, 9}, {1, 15}, {7, 15}},
        {{9, 9}, {15, 9}, {15, 15}}, {{17, 1}, {29, 7}, {17, 7}}, {{17, 8}, {29, 8}, {29, 14}},
    };
    std::vector<float> verts;
    for (const auto& t : kTris) {
        for (const auto& p : t) {
            verts.push_back(p[0]);
            verts.push_back(p[1]);
        }
    }
    const std::string vs = "#version 330 core\n"
                           "layout(location = 0) in vec2 aPos;\n"
                           "uniform vec2 uBias;\n"
                           "void main() {\n"
                           "    gl_Position = vec4((aPos + (0.5 - uBias)) * vec2(0.0625, 0.125) - 1.0, 0.0, 1.0);\n"
                           "}\n";
    const std::string fs = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    const GLuint program = CompileProgram(vs, fs);
    if (!program) {
        return kEdgeBiases[0];
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint tex = 0, fbo = 0, vao = 0, vbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(float)), verts.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glUseProgram(program);
    glViewport(0, 0, kW, kH);
    const GLint uBias = glGetUniformLocation(program, "uBias");
    EdgeBias chosen = kEdgeBiases[0];
    bool matched = false;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
        // What Direct3D covers is the same under every shift.
        std::vector<bool> want(std::size_t(kW) * kH, false);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                for (const auto& t : kTris) {
                    if (D3DCovers(t, float(x), float(y))) {
                        want[std::size_t(y) * kW + std::size_t(x)] = true;
                    }
                }
            }
        }
        for (const EdgeBias& b : kEdgeBiases) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glUniform2f(uBias, b.x, b.y);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(verts.size() / 2));
            glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            bool same = true;
            for (std::size_t i = 0; i < want.size() && same; ++i) {
                same = want[i] == (px[i * 4] != 0);
            }
            if (same) {
                chosen = b;
                matched = true;
                break;
            }
        }
    }
    if (!matched) {
        GfxDebug("this GL breaks ties on edges its own way: edges may differ from Direct3D's by a pixel");
    }
    glUseProgram(0);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    glDeleteProgram(program);
    return chosen;
}

// The shift for the GL of the current context: probed once per renderer.
EdgeBias EdgeBiasOfCurrentGl() {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, EdgeBias>> known;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const std::string name = std::string(renderer ? renderer : "") + " / " + (version ? version : "");
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& k : known) {
        if (k.first == name) {
            return k.second;
        }
    }
    const EdgeBias b = ProbeEdgeBias();
    known.emplace_back(name, b);
    return b;
}

} // namespace

void ApplyPresentation(void* window, bool windowed, std::uint32_t width, std::uint32_t height,
                       std::uint32_t refreshRate) {
    auto* win = static_cast<SDL_Window*>(window);
    if (!win) {
        return;
    }
    // The window reads this key (platform/window) to report the mode's size as its client size
    // and to scale pointer positions when the frame is stretched over the desktop.
    constexpr const char* kShownModeKey = "brevolt.shown-mode";
    const bool isFull = SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN;
    if (windowed) {
        SDL_SetWindowData(win, kShownModeKey, nullptr);
        if (isFull && SDL_SetWindowFullscreen(win, 0) != 0) {
            GfxDebug("cannot leave full screen: %s", SDL_GetError());
        }
        return;
    }
    SDL_SetWindowData(
        win, kShownModeKey,
        reinterpret_cast<void*>((std::uintptr_t(width & 0xFFFF) << 16) | std::uintptr_t(height & 0xFFFF)));
    // A mode the display has is switched to; any other is shown stretched over the desktop, as
    // the frames are presented scaled to the window.
    const int display = SDL_GetWindowDisplayIndex(win);
    for (int i = 0, n = display >= 0 ? SDL_GetNumDisplayModes(display) : 0; i < n; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) == 0 && std::uint32_t(mode.w) == width &&
            std::uint32_t(mode.h) == height && (refreshRate == 0 || std::uint32_t(mode.refresh_rate) == refreshRate) &&
            SDL_SetWindowDisplayMode(win, &mode) == 0 && SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN) == 0) {
            return;
        }
    }
    if (SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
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
    std::unique_ptr<GlContext> made;
    if (sdlWindow) {
        auto ctx = std::make_unique<SdlContext>(static_cast<SDL_Window*>(sdlWindow));
        if (ctx->Init()) {
            made = std::move(ctx);
        } else {
            // A window made without OpenGL support still shows frames: render offscreen and
            // copy each presented frame into the window's surface.
            auto copy = std::make_unique<EglContext>(static_cast<SDL_Window*>(sdlWindow));
            if (copy->Init()) {
                GfxDebug("presenting by copies into the window surface");
                made = std::move(copy);
            }
        }
    } else {
        auto ctx = std::make_unique<EglContext>();
        if (ctx->Init()) {
            made = std::move(ctx);
        }
    }
    if (made) {
        made->edgeBias = EdgeBiasOfCurrentGl();
    }
    return made;
}

} // namespace platform::gfx
