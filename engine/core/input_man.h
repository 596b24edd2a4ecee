#pragma once
// The input manager: turns the window's keyboard and mouse events into the step's input
// events for the layers.

#include "engine/core/input_event.h"

#include <cstdint>
#include <vector>

namespace platform {
class Window;
struct WindowEvent;
} // namespace platform

class CInputMan {
public:
    CInputMan() = default;
    virtual ~CInputMan() = default;
    CInputMan(const CInputMan&) = delete;
    CInputMan& operator=(const CInputMan&) = delete;

    // Hooks into the window's keyboard and mouse events.
    bool Start(platform::Window* window);
    // Keyboard and mouse events, as they arrive from the window (before the window's own
    // handling of them).
    void OnWindowEvent(const platform::WindowEvent& event);

    // Takes the events that arrived since the last step as this step's events.
    void PollFrame();
    const std::vector<InputEvent>& GetEvents() const { return m_events; }
    void ClearEvents() { m_events.clear(); }
    // device 1 keyboard characters, 2 keyboard keys, 3 mouse, 4/5 joysticks.
    void PostInput(std::int32_t device, std::int32_t code, std::uint32_t keyData, bool released, float x, float y,
                   float value);

    void GetMousePosition(std::int32_t& x, std::int32_t& y) const {
        x = m_mouseX;
        y = m_mouseY;
    }
    bool IsLeftButtonDown() const { return m_leftDown; }

    // While set, bound actions are off and the pointer is left free.
    bool frontEnd = false;

private:
    std::uint8_t CurrentModifiers() const;

    platform::Window* m_window = nullptr;
    std::vector<InputEvent> m_pending;
    std::vector<InputEvent> m_events;
    std::int32_t m_mouseX = 0, m_mouseY = 0;
    bool m_leftDown = false;
};
