#pragma once
// The main window and its event queue. Two implementations: an SDL2 window, and a headless
// one (no display) whose events come only from whoever pushes them (tests, scripted runs).
// Key codes are Windows virtual-key numbers (platform/input/keys.h), because key bindings
// are stored in those numbers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class WindowEventType : std::uint8_t {
    None,
    Activate,    // active: gained (true) or lost focus; minimised: the window is iconified
    Close,       // the user asked to close the window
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
    // Appends an event to the queue (tests; the single-instance listener's restore request).
    virtual void PushEvent(const WindowEvent& event) = 0;

    // The system pointer over the window.
    virtual void ShowCursor(bool show) = 0;
    virtual bool IsCursorShown() const = 0;
    // Pointer position in client pixels; setting it warps the pointer.
    virtual void GetCursorPos(int& x, int& y) const = 0;
    virtual void SetCursorPos(int x, int y) = 0;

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

    // name: letters, digits, '-', '_', '.'. folder: where the lock lives; empty for the
    // per-user default ($XDG_RUNTIME_DIR, else /tmp/brevolt-<uid>), which tests replace.
    explicit SingleInstance(std::string name, std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or asks the running copy to restore itself.
    Result Acquire();
    // Called by the holder each pass of its loop: true once for every restore request that
    // arrived since the last call.
    bool TakeRestoreRequest();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
