// The main window on a real display, through SDL2.

#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "platform/window/key_map.h"
#include "platform/window/sdl_inject.h"
#include "platform/window/window_backends.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace platform {
namespace {

// Only a running video subsystem with a real display can show a dialog; the offscreen and
// dummy drivers mean nobody could answer it.
bool ShowSdlMessageBox(std::string_view title, std::string_view text) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")
        return false;
    std::string t(title), m(text);
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, t.c_str(), m.c_str(), nullptr) == 0;
}

// An SDL event of our own that only wakes SDL_WaitEventTimeout: pushed when another thread
// queues an event for a window.
Uint32 g_wakeEvent = static_cast<Uint32>(-1);

// SDL's video is started once, by the first SDL window, and kept until the process ends: the
// GL library it loads stays loaded too, so the graphics device can make contexts on any later
// window, and nothing is torn down under a device that still holds one.
bool StartVideo() {
    static bool started = false;
    static bool failed = false;
    if (started)
        return true;
    if (failed)
        return false;
    // The program decides what closing the window means; SDL must not turn it into a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // SDL's own SIGINT/SIGTERM handlers would make a quit event that only an SDL window's pump
    // reads; the window service turns the signals into Close events itself. SDL installs its
    // handlers when a subsystem starts, so the hint goes first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        DebugOutput(std::string("Could not start SDL video: ") + SDL_GetError() + "\n");
        failed = true;
        return false;
    }
    if (SDL_GL_LoadLibrary(nullptr) != 0)
        DebugOutput(std::string("Could not load the OpenGL library: ") + SDL_GetError() + "\n");
    SetMessageBoxPresenter(ShowSdlMessageBox);
    g_wakeEvent = SDL_RegisterEvents(1);
    started = true;
    return true;
}

class SdlWindow;

// Window data naming the size of the full-screen mode frames are made in, as (width << 16) |
// height; the graphics device writes it when it presents full screen.
constexpr const char* kShownModeKey = "brevolt.shown-mode";

// Windows by SDL id, so that events pumped by one window's PollEvent reach the right queue.
std::map<Uint32, SdlWindow*>& Windows() {
    static std::map<Uint32, SdlWindow*> windows;
    return windows;
}

class SdlWindow final : public Window {
public:
    SdlWindow(SDL_Window* window, const WindowConfig& config)
        : m_window(window), m_id(SDL_GetWindowID(window)), m_askedWidth(config.clientWidth),
          m_askedHeight(config.clientHeight) {
        Windows()[m_id] = this;
        WatchCloseSignals(this);
    }
    ~SdlWindow() override {
        UnwatchCloseSignals(this);
        Close();
    }

    bool IsHeadless() const override { return false; }
    void SetTitle(std::string_view title) override {
        if (m_window)
            SDL_SetWindowTitle(m_window, std::string(title).c_str());
    }
    std::string Title() const override { return m_window ? SDL_GetWindowTitle(m_window) : ""; }

    void SetClientSize(int width, int height) override {
        if (width <= 0 || height <= 0)
            return;
        m_askedWidth = width;
        m_askedHeight = height;
        // Full screen, the size is the mode's: the graphics device switches to it when it sets
        // up its presentation, which follows.
        if (m_window && !IsFullScreen())
            SDL_SetWindowSize(m_window, width, height);
    }
    int ClientWidth() const override { return ShownSize().first; }
    int ClientHeight() const override { return ShownSize().second; }

    // Full screen switches the display to the client size when the display has that mode, as the
    // game's 640x480 screens expect; otherwise the window covers the desktop and shows the frame
    // stretched, while the program still sees the size it asked for.
    void SetFullScreen(bool fullScreen) override {
        if (!m_window)
            return;
        if (!fullScreen) {
            if (SDL_SetWindowFullscreen(m_window, 0) != 0)
                DebugOutput(std::string("Could not leave full screen: ") + SDL_GetError() + "\n");
            SDL_SetWindowSize(m_window, m_askedWidth, m_askedHeight);
            return;
        }
        const int display = SDL_GetWindowDisplayIndex(m_window);
        for (int i = 0, n = display >= 0 ? SDL_GetNumDisplayModes(display) : 0; i < n; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w == m_askedWidth && mode.h == m_askedHeight &&
                SDL_SetWindowDisplayMode(m_window, &mode) == 0 &&
                SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN) == 0)
                return;
        }
        if (SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            DebugOutput(std::string("Could not go full screen: ") + SDL_GetError() + "\n");
    }
    bool IsFullScreen() const override { return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN); }

    void Show() override {
        if (m_window)
            SDL_ShowWindow(m_window);
    }
    void Restore() override {
        if (!m_window)
            return;
        SDL_ShowWindow(m_window);
        SDL_RestoreWindow(m_window);
        SDL_RaiseWindow(m_window);
    }
    bool IsActive() const override {
        return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) && !IsMinimised();
    }
    bool IsMinimised() const override { return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED); }

    bool PollEvent(WindowEvent& event) override {
        if (m_window)
            Pump();
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return false;
            event = m_queue.front();
            m_queue.pop_front();
        }
        NoteTakenEvent(event);
        return true;
    }
    bool WaitEvent(int timeoutMs) override {
        if (HasQueued())
            return true;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, timeoutMs < 0 ? -1 : timeoutMs) == 0)
            return HasQueued();
        Route(e);
        Pump();
        return HasQueued();
    }
    void PushEvent(const WindowEvent& event) override {
        Enqueue(event);
        // The main thread may be asleep in SDL_WaitEventTimeout, which only SDL's queue wakes.
        if (std::this_thread::get_id() != m_owner && g_wakeEvent != static_cast<Uint32>(-1)) {
            SDL_Event e{};
            e.type = g_wakeEvent;
            e.user.windowID = m_id;
            SDL_PushEvent(&e);
        }
    }

    void ShowCursor(bool show) override {
        m_cursorShown = show;
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
    }
    bool IsCursorShown() const override { return m_cursorShown; }
    void GetCursorPos(int& x, int& y) const override {
        x = y = 0;
        if (!m_window)
            return;
        if (m_pointerSeen) {
            // The pointer's last motion over the window, or the warp made since.
            x = m_pointerX;
            y = m_pointerY;
            return;
        }
        // Below, positions in window pixels; the program sees them in its own client size.
        const auto shown = [&] { ToClient(x, y); };
        if (m_askServer) {
            // Asks the X server, so the position reads before any motion reached the window, and
            // the pointer outside the window reads relative to the client's corner (may be
            // negative). SDL keeps the server's answer until raw motion says it changed, which a
            // server without raw input never says: motion over the window takes over above.
            int gx = 0, gy = 0, wx = 0, wy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(m_window, &wx, &wy);
            x = gx - wx;
            y = gy - wy;
            shown();
            return;
        }
        // Elsewhere the last position SDL saw over the window.
        SDL_GetMouseState(&x, &y);
        shown();
    }
    void SetCursorPos(int x, int y) override {
        if (!m_window)
            return;
        int wx = x, wy = y;
        ToWindow(wx, wy);
        SDL_WarpMouseInWindow(m_window, wx, wy);
        // A warp reads back at once, before its motion event arrives.
        m_pointerSeen = true;
        m_pointerX = x;
        m_pointerY = y;
    }
    void ScreenToClient(int& x, int& y) const override {
        int wx = 0, wy = 0;
        if (m_window)
            SDL_GetWindowPosition(m_window, &wx, &wy);
        x -= wx;
        y -= wy;
    }

    void Destroy() override {
        if (!m_window)
            return;
        Close();
        WindowEvent event;
        event.type = WindowEventType::Destroy;
        Enqueue(event);
    }
    bool IsDestroyed() const override { return m_window == nullptr; }
    void* NativeHandle() const override { return m_window; }

    void Deliver(const SDL_Event& e) { Translate(e); }

    // Makes the global key state match the keyboard as it is now. SDL knows only the keys it
    // has seen go down while it had focus (and, on X, the modifiers), so on X the server is
    // asked for the whole keyboard: a key held while the game starts must read as down.
    void SeedKeyState() {
        auto seed = [this](int scancode) {
            WindowEvent down;
            auto code = static_cast<SDL_Scancode>(scancode);
            if (!m_keys.IsHeld(scancode) && m_keys.Translate(scancode, SDL_GetKeyFromScancode(code), true, false, down))
                GlobalKeyState().OnKeyHeldAtStart(down.key);
        };
        int count = 0;
        const Uint8* state = SDL_GetKeyboardState(&count);
        for (int scancode = 0; state && scancode < count && scancode < KeyTranslator::kScancodes; ++scancode) {
            if (state[scancode])
                seed(scancode);
        }
        char keys[32];
        if (QueryX11Keymap(keys)) {
            // X key codes are the Linux input codes plus 8.
            for (int x = 8; x < 256; ++x) {
                if (keys[x / 8] & (1 << (x % 8))) {
                    if (int scancode = ScancodeFromEvdev(x - 8))
                        seed(scancode);
                }
            }
        }
    }

private:
    // XQueryKeymap through the X library SDL has already loaded, on SDL's own connection.
    bool QueryX11Keymap(char keys[32]) const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(m_window, &info) || info.subsystem != SDL_SYSWM_X11)
            return false;
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return false;
        using QueryKeymap = int (*)(Display*, char*);
        auto query = reinterpret_cast<QueryKeymap>(dlsym(library, "XQueryKeymap"));
        bool ok = query && query(info.info.x11.display, keys) != 0;
        dlclose(library);
        return ok;
    }

    void Close() {
        if (!m_window)
            return;
        Windows().erase(m_id);
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
    }

    void Enqueue(const WindowEvent& event) {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(event);
    }
    bool HasQueued() {
        std::lock_guard lock(m_mutex);
        return !m_queue.empty();
    }

    static void Pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            Route(e);
    }

    static void Route(const SDL_Event& e) {
        if (e.type == g_wakeEvent)
            return;
        Uint32 id = 0;
        switch (e.type) {
            case SDL_WINDOWEVENT:
                id = e.window.windowID;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                id = e.key.windowID;
                break;
            case SDL_TEXTINPUT:
                id = e.text.windowID;
                break;
            case SDL_MOUSEMOTION:
                id = e.motion.windowID;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                id = e.button.windowID;
                break;
            case SDL_MOUSEWHEEL:
                id = e.wheel.windowID;
                break;
            default:
                break;
        }
        // Events without a window (quit, keys while nothing has focus) go to the first one;
        // events of a window already destroyed go nowhere.
        auto& windows = Windows();
        auto it = id ? windows.find(id) : windows.begin();
        if (it != windows.end())
            it->second->Deliver(e);
    }

    void Add(WindowEventType type, auto&& fill) {
        WindowEvent event;
        event.type = type;
        fill(event);
        Enqueue(event);
    }

    void Translate(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: // a signal, or the session ending: the same as the user closing the window
                Add(WindowEventType::Close, [](WindowEvent&) {});
                break;
            case SDL_WINDOWEVENT:
                TranslateWindowEvent(e.window);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                WindowEvent event;
                if (m_keys.Translate(e.key.keysym.scancode, e.key.keysym.sym, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                                     event))
                    Enqueue(event);
                break;
            }
            case SDL_TEXTINPUT:
                SplitTextIntoEvents(e.text.text, [this](const WindowEvent& event) { Enqueue(event); });
                break;
            case SDL_MOUSEMOTION:
                m_pointerSeen = true;
                m_pointerX = e.motion.x;
                m_pointerY = e.motion.y;
                ToClient(m_pointerX, m_pointerY);
                Add(WindowEventType::PointerMove, [&](WindowEvent& ev) {
                    ev.x = m_pointerX;
                    ev.y = m_pointerY;
                });
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                MouseButton button;
                if (e.button.button == SDL_BUTTON_LEFT)
                    button = MouseButton::Left;
                else if (e.button.button == SDL_BUTTON_RIGHT)
                    button = MouseButton::Right;
                else if (e.button.button == SDL_BUTTON_MIDDLE)
                    button = MouseButton::Middle;
                else
                    break;
                auto type = e.type == SDL_MOUSEBUTTONDOWN ? WindowEventType::ButtonDown : WindowEventType::ButtonUp;
                Add(type, [&](WindowEvent& ev) {
                    ev.button = button;
                    ev.x = e.button.x;
                    ev.y = e.button.y;
                    ToClient(ev.x, ev.y);
                });
                break;
            }
            case SDL_MOUSEWHEEL: {
                float notches = e.wheel.preciseY != 0.0f ? e.wheel.preciseY : static_cast<float>(e.wheel.y);
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                    notches = -notches;
                // Smooth-scrolling devices report parts of a notch; the game acts on every wheel
                // event as a whole turn, so keep the parts until they make one.
                if ((notches > 0) != (m_wheelRest > 0))
                    m_wheelRest = 0;
                m_wheelRest += notches;
                auto whole = static_cast<std::int32_t>(m_wheelRest);
                if (whole == 0)
                    break;
                m_wheelRest -= static_cast<float>(whole);
                std::int32_t delta = whole * 120;
                Add(WindowEventType::Wheel, [&](WindowEvent& ev) {
                    ev.wheel = delta;
                    GetCursorPos(ev.x, ev.y);
                });
                break;
            }
            default:
                break;
        }
    }

    void TranslateWindowEvent(const SDL_WindowEvent& w) {
        auto activate = [this](bool active, bool minimised) {
            Add(WindowEventType::Activate, [&](WindowEvent& ev) {
                ev.active = active;
                ev.minimised = minimised;
            });
        };
        switch (w.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                activate(true, IsMinimised());
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                m_keys.Reset();
                activate(false, IsMinimised());
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                m_keys.Reset();
                activate(false, true);
                break;
            case SDL_WINDOWEVENT_RESTORED:
                activate(m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS), false);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                Add(WindowEventType::Close, [](WindowEvent&) {});
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                Add(WindowEventType::Paint, [](WindowEvent&) {});
                break;
            case SDL_WINDOWEVENT_LEAVE:
                // Outside the window the position is asked of the server again.
                m_pointerSeen = false;
                break;
            default:
                break;
        }
    }

    // The client size the program sees: the window's own, or full screen the size of the mode
    // the frames are made in (the graphics device notes it on the window when it presents full
    // screen; until then the size asked for).
    std::pair<int, int> ShownSize() const {
        int w = 0, h = 0;
        if (!m_window)
            return {0, 0};
        if (!IsFullScreen()) {
            SDL_GetWindowSize(m_window, &w, &h);
            return {w, h};
        }
        const auto mode = reinterpret_cast<std::uintptr_t>(SDL_GetWindowData(m_window, kShownModeKey));
        if (mode)
            return {static_cast<int>(mode >> 16), static_cast<int>(mode & 0xFFFF)};
        return {m_askedWidth, m_askedHeight};
    }
    // Window pixels to client pixels and back, for a frame stretched over a larger window.
    void ToClient(int& x, int& y) const { Scale(x, y, false); }
    void ToWindow(int& x, int& y) const { Scale(x, y, true); }
    void Scale(int& x, int& y, bool toWindow) const {
        if (!m_window || !IsFullScreen())
            return;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(m_window, &ww, &wh);
        const auto [cw, ch] = ShownSize();
        if (ww <= 0 || wh <= 0 || cw <= 0 || ch <= 0 || (ww == cw && wh == ch))
            return;
        const auto along = [toWindow](int v, int window, int client) {
            return toWindow ? static_cast<int>(static_cast<long long>(v) * window / client)
                            : static_cast<int>(static_cast<long long>(v) * client / window);
        };
        x = along(x, ww, cw);
        y = along(y, wh, ch);
    }

    SDL_Window* m_window;
    Uint32 m_id;
    int m_askedWidth, m_askedHeight;
    bool m_cursorShown = true;
    bool m_askServer = SDL_strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
    bool m_pointerSeen = false; // a motion over the window or a warp was seen
    int m_pointerX = 0, m_pointerY = 0;
    float m_wheelRest = 0.0f;
    KeyTranslator m_keys;
    std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_mutex; // the queue: pushed into from other threads
    std::deque<WindowEvent> m_queue;
};

Uint32 IdOf(const Window& window) {
    if (window.IsHeadless() || !window.NativeHandle())
        return 0;
    return SDL_GetWindowID(static_cast<SDL_Window*>(window.NativeHandle()));
}

bool Push(SDL_Event& e) {
    return SDL_PushEvent(&e) == 1;
}

} // namespace

std::unique_ptr<Window> CreateSdlWindow(const WindowConfig& config) {
    if (!StartVideo())
        return nullptr;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (config.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    // The size is the client area's; SDL adds the frame around it.
    SDL_Window* sdl =
        SDL_CreateWindow(config.title.c_str(), config.x, config.y, config.clientWidth, config.clientHeight, flags);
    if (!sdl) {
        DebugOutput(std::string("Could not create the window: ") + SDL_GetError() + "\n");
        return nullptr;
    }
    auto window = std::make_unique<SdlWindow>(sdl, config);
    if (config.fullScreen)
        window->SetFullScreen(true);
    SDL_StartTextInput();
    // Let the display report focus and the keys already held, so that a key held while the
    // game starts reads as down before the first event is taken.
    if (config.visible && DisplayAvailable()) {
        Uint32 until = SDL_GetTicks() + 200;
        do {
            SDL_PumpEvents();
        } while (!(SDL_GetWindowFlags(sdl) & SDL_WINDOW_INPUT_FOCUS) && !SDL_TICKS_PASSED(SDL_GetTicks(), until));
    } else {
        SDL_PumpEvents();
    }
    window->SeedKeyState();
    return window;
}

bool InjectSdlKey(const Window& window, int scancode, int keycode, bool down, bool repeat) {
    Uint32 id = IdOf(window);
    if (!id)
        return false;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = keycode;
    return Push(e);
}

bool InjectSdlText(const Window& window, const char* utf8) {
    Uint32 id = IdOf(window);
    if (!id)
        return false;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return Push(e);
}

bool InjectSdlWindowEvent(const Window& window, SdlTestWindowEvent what) {
    Uint32 id = IdOf(window);
    if (!id)
        return false;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    switch (what) {
        case SdlTestWindowEvent::FocusGained:
            e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
            break;
        case SdlTestWindowEvent::FocusLost:
            e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
            break;
        case SdlTestWindowEvent::Minimised:
            e.window.event = SDL_WINDOWEVENT_MINIMIZED;
            break;
        case SdlTestWindowEvent::Restored:
            e.window.event = SDL_WINDOWEVENT_RESTORED;
            break;
        case SdlTestWindowEvent::Close:
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            break;
        case SdlTestWindowEvent::Leave:
            e.window.event = SDL_WINDOWEVENT_LEAVE;
            break;
        case SdlTestWindowEvent::Exposed:
            e.window.event = SDL_WINDOWEVENT_EXPOSED;
            break;
    }
    return Push(e);
}

bool InjectSdlWheel(const Window& window, float notches, bool flipped) {
    Uint32 id = IdOf(window);
    if (!id)
        return false;
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.preciseY = flipped ? -notches : notches;
    e.wheel.y = static_cast<Sint32>(e.wheel.preciseY);
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return Push(e);
}

bool InjectSdlMotion(const Window& window, int x, int y) {
    Uint32 id = IdOf(window);
    if (!id)
        return false;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = x;
    e.motion.y = y;
    return Push(e);
}

bool InjectSdlButton(const Window& window, int sdlButton, bool down, int x, int y) {
    Uint32 id = IdOf(window);
    if (!id)
        return false;
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = static_cast<Uint8>(sdlButton);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return Push(e);
}

} // namespace platform
