/*
 * Chooses the window the program runs in, and supplies one that works without a display. In the
 * headless window, restoring and destroying queue an event just as a push from another thread
 * does, and the program takes events out with PollEvent. Taking an Activate event is what updates
 * the active and minimised flags, and each event taken also goes through NoteTakenEvent into the
 * global key state. Flags and keys therefore follow the events the program has taken, not those
 * still waiting.
 */
#include "platform/window/window.h"

#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "platform/window/window_backends.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace platform {
namespace {

// A variable set to an empty string counts as unset, so DISPLAY="" gives false.
bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// A window with no display behind it: it keeps what it is told, and its events are the ones
// pushed into it (from any thread) and the close signals.
class HeadlessWindow final : public Window {
public:
    explicit HeadlessWindow(const WindowConfig& config)
        : m_title(config.title), m_x(config.x), m_y(config.y), m_width(config.clientWidth),
          m_height(config.clientHeight), m_fullScreen(config.fullScreen), m_visible(config.visible) {
        // Registered in the constructor body, once the mutex and queue exist; the destructor
        // unregisters before they are destroyed.
        WatchCloseSignals(this);
    }
    ~HeadlessWindow() override { UnwatchCloseSignals(this); }

    bool IsHeadless() const override { return true; }
    void SetTitle(std::string_view title) override { m_title = title; }
    std::string Title() const override { return m_title; }
    void SetClientSize(int width, int height) override {
        // Both sides must be positive or neither changes: 800 by 0 keeps the old width as well as
        // the old height.
        if (width > 0 && height > 0) {
            m_width = width;
            m_height = height;
        }
    }
    int ClientWidth() const override { return m_width; }
    int ClientHeight() const override { return m_height; }
    void SetFullScreen(bool fullScreen) override { m_fullScreen = fullScreen; }
    bool IsFullScreen() const override { return m_fullScreen; }
    void Show() override { m_visible = true; }
    void Restore() override {
        m_visible = true;
        // What a real window manager reports when a minimised or background window comes back.
        if (!m_destroyed && (m_minimised || !m_active)) {
            // The flags are left alone here and change when PollEvent takes this event, so two
            // calls before a poll queue two events.
            WindowEvent event;
            event.type = WindowEventType::Activate;
            event.active = true;
            event.minimised = false;
            PushEvent(event);
        }
    }
    bool IsActive() const override { return m_active; }
    bool IsMinimised() const override { return m_minimised; }

    // Returns false at once when the queue is empty. The lock covers the queue alone; the flags
    // and key state are updated after it is released, so polling and reading the flags belong on
    // one thread.
    bool PollEvent(WindowEvent& event) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return false;
            event = m_queue.front();
            m_queue.pop_front();
        }
        if (event.type == WindowEventType::Activate) {
            m_active = event.active;
            m_minimised = event.minimised;
        }
        NoteTakenEvent(event);
        return true;
    }
    // Leaves the event in the queue for PollEvent. A negative timeout waits without limit, and 0
    // just checks. The predicate catches events pushed before the wait began and ignores spurious
    // wake-ups.
    bool WaitEvent(int timeoutMs) override {
        std::unique_lock lock(m_mutex);
        auto waiting = [this] { return !m_queue.empty(); };
        if (timeoutMs < 0) {
            m_wake.wait(lock, waiting);
            return true;
        }
        return m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), waiting);
    }
    void PushEvent(const WindowEvent& event) override {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(event);
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        m_wake.notify_all();
    }

    void ShowCursor(bool show) override { m_cursorShown = show; }
    bool IsCursorShown() const override { return m_cursorShown; }
    void GetCursorPos(int& x, int& y) const override {
        x = m_cursorX;
        y = m_cursorY;
    }
    void SetCursorPos(int x, int y) override {
        m_cursorX = x;
        m_cursorY = y;
    }
    // With the corner at (100, 50), screen point (130, 70) becomes (30, 20).
    void ScreenToClient(int& x, int& y) const override {
        x -= m_x;
        y -= m_y;
    }

    void Destroy() override {
        if (m_destroyed)
            return;
        // Set before the event is queued, so IsDestroyed is already true while Destroy waits to be
        // taken, and a second call queues nothing.
        m_destroyed = true;
        WindowEvent event;
        event.type = WindowEventType::Destroy;
        PushEvent(event);
    }
    bool IsDestroyed() const override { return m_destroyed; }
    void* NativeHandle() const override { return nullptr; }

private:
    std::string m_title;
    int m_x, m_y; // the client area's corner on the screen: a headless window has no frame
    int m_width, m_height;
    bool m_fullScreen;
    bool m_visible;
    bool m_active = true; // the program starts active
    bool m_minimised = false;
    bool m_cursorShown = true;
    bool m_destroyed = false;
    int m_cursorX = 0, m_cursorY = 0;
    std::mutex m_mutex; // the queue: pushed into from other threads
    std::condition_variable m_wake;
    std::deque<WindowEvent> m_queue;
};

// Any button other than left or right maps to the middle one.
std::uint8_t MouseButtonKey(MouseButton button) {
    return button == MouseButton::Left ? vk::LButton : button == MouseButton::Right ? vk::RButton : vk::MButton;
}
} // namespace

void NoteTakenEvent(const WindowEvent& event) {
    KeyState& keys = GlobalKeyState();
    switch (event.type) {
        case WindowEventType::KeyDown:
            keys.OnKeyDown(event.key, event.repeat);
            break;
        case WindowEventType::KeyUp:
            keys.OnKeyUp(event.key);
            break;
        // Mouse buttons are keys too, under their virtual-key codes, as the key layer is asked.
        case WindowEventType::ButtonDown:
            keys.OnKeyDown(MouseButtonKey(event.button));
            break;
        case WindowEventType::ButtonUp:
            keys.OnKeyUp(MouseButtonKey(event.button));
            break;
        case WindowEventType::Activate:
            // Key releases go to another window once this one loses focus, so keys still held
            // would otherwise stay down.
            if (!event.active || event.minimised)
                keys.ReleaseAll();
            break;
        default:
            break;
    }
}

// An SDL_VIDEODRIVER of exactly "offscreen" or "dummy" wins even if DISPLAY is set. This reads the
// environment without trying a connection, so opening a window can still fail after it returns
// true.
bool DisplayAvailable() {
    if (const char* driver = std::getenv("SDL_VIDEODRIVER")) {
        if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)
            return false;
    }
    return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

std::unique_ptr<Window> CreateHeadlessWindow(const WindowConfig& config) {
    return std::make_unique<HeadlessWindow>(config);
}

std::unique_ptr<Window> CreateMainWindow(const WindowConfig& config, WindowBackend backend) {
    switch (backend) {
        case WindowBackend::Headless:
            return CreateHeadlessWindow(config);
        case WindowBackend::Sdl:
            // An explicit choice of SDL has no headless fallback: a null result goes straight to
            // the caller, unlike with Auto.
            return CreateSdlWindow(config);
        case WindowBackend::Auto:
            break;
    }
    if (!DisplayAvailable()) {
        DebugOutput("No display: running with a headless window.\n");
        return CreateHeadlessWindow(config);
    }
    if (auto window = CreateSdlWindow(config))
        return window;
    DebugOutput("Could not open a window on the display: running headless.\n");
    return CreateHeadlessWindow(config);
}

} // namespace platform
