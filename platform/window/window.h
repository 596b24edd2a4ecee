#pragma once
// The main window and its event queue. Two implementations: an SDL2 window, and a headless
// one (no display) whose events come only from whoever pushes them (tests, scripted runs).
// Key codes are Windows virtual-key numbers (platform/input/keys.h), because key bindings
// are stored in those numbers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class WindowEventType : std::uint8_t {
    None,
    Activate,    // active: gained (true) or lost focus; minimised: the window is iconified
    Close,       // the user asked to close the window (also SIGTERM and SIGINT, while a window exists)
    Destroy,     // the window is gone
    PointerMove, // x, y in client pixels
    ButtonDown,  // button, x, y
    ButtonUp,    // button, x, y
    Wheel,       // wheel: +120 per notch away from the user, -120 towards; x, y: the pointer
    KeyDown,     // key (virtual-key code), repeat (auto-repeat of a held key)
    KeyUp,       // key
    Text,        // text: one character the user typed, UTF-8 (kept apart from key presses)
    Restore,     // another start of the program asked this one to come to the front (pushed by
                 // the program when SingleInstance reports it; windows never make it themselves)
    Paint,       // the client area needs redrawing
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct WindowEvent {
    WindowEventType type = WindowEventType::None;
    bool active = false;
    bool minimised = false;
    bool repeat = false;
    MouseButton button = MouseButton::Left;
    std::uint8_t key = 0; // virtual-key code
    std::int32_t x = 0, y = 0;
    std::int32_t wheel = 0;
    char text[8] = {};
};

struct WindowConfig {
    std::string title = "Brevolt";
    int x = 0, y = 0; // where the window is placed on the screen
    int clientWidth = 640;
    int clientHeight = 480;
    bool fullScreen = false;
    bool visible = true;
};

class Window {
public:
    virtual ~Window() = default;

    virtual bool IsHeadless() const = 0;
    virtual void SetTitle(std::string_view title) = 0;
    virtual std::string Title() const = 0;
    // The drawable area, exactly as asked for (the frame is not part of it).
    virtual void SetClientSize(int width, int height) = 0;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // Full screen switches the display to the mode closest to the client size (covering the
    // desktop when the display refuses); leaving it restores the asked client size.
    virtual void SetFullScreen(bool fullScreen) = 0;
    virtual bool IsFullScreen() const = 0;
    virtual void Show() = 0;
    // Brings a minimised or hidden window back and to the front.
    virtual void Restore() = 0;
    virtual bool IsActive() const = 0;
    virtual bool IsMinimised() const = 0;

    // Takes the next event; false when the queue is empty. Pumps the system's events first.
    // Every key event and focus loss taken here also updates GlobalKeyState().
    virtual bool PollEvent(WindowEvent& event) = 0;
    // Sleeps until an event is waiting or timeoutMs have passed (negative: no limit); true
    // when an event is waiting. An event pushed from another thread, a system event and a
    // close signal all wake it. Takes no event itself.
    virtual bool WaitEvent(int timeoutMs) = 0;
    // Appends an event to the queue; any thread may (tests; the single-instance listener's
    // restore request).
    virtual void PushEvent(const WindowEvent& event) = 0;

    // The system pointer over the window.
    virtual void ShowCursor(bool show) = 0;
    virtual bool IsCursorShown() const = 0;
    // Pointer position in client pixels; setting it warps the pointer.
    virtual void GetCursorPos(int& x, int& y) const = 0;
    virtual void SetCursorPos(int x, int y) = 0;
    // Turns a screen position into client pixels (relative to the client area's top left).
    virtual void ScreenToClient(int& x, int& y) const = 0;

    // Closes the system window and queues a Destroy event; the object stays usable.
    virtual void Destroy() = 0;
    virtual bool IsDestroyed() const = 0;

    // The SDL_Window behind this one (made with SDL_WINDOW_OPENGL, no context of its own), for
    // the graphics device; null when headless or destroyed.
    virtual void* NativeHandle() const = 0;
};

enum class WindowBackend { Auto, Sdl, Headless };

// Auto picks headless when there is no display (no DISPLAY or WAYLAND_DISPLAY, or
// SDL_VIDEODRIVER is "offscreen" or "dummy") or when SDL's video cannot start.
std::unique_ptr<Window> CreateMainWindow(const WindowConfig& config, WindowBackend backend = WindowBackend::Auto);

// A lock per user and program name. The first start holds it and listens; a later start
// finds it held, asks the holder to restore its window, and is told so.
class SingleInstance {
public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    // How long a connection to the holder may stay silent before the holder drops it.
    static constexpr int kRequestTimeoutMs = 1500;

    // name: letters, digits, '-', '_', '.'. folder: where the lock lives; empty for the
    // per-user default: $XDG_RUNTIME_DIR, else the user's configuration folder (the
    // registry's: $BREVOLT_CONFIG_DIR, $XDG_CONFIG_HOME/brevolt or ~/.config/brevolt, made
    // 0700). A folder that is not the user's own or that others may write into switches the
    // guard off.
    explicit SingleInstance(std::string name, std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or asks the running copy to restore itself.
    Result Acquire();
    // Called by the holder each pass of its loop: true once for every restore request that
    // arrived since the last call. Counts nothing new once listening in the background.
    bool TakeRestoreRequest();
    // From now on a thread of the holder's own hears the requests and calls onRequest (on
    // that thread) once for each, so that a sleeping main loop can be woken. The thread ends
    // with this object. False when the lock is not held or nobody can connect.
    bool ListenInBackground(std::function<void()> onRequest);
    // Replaces kRequestTimeoutMs for connections accepted from now on.
    void SetRequestTimeout(int ms);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
