#pragma once
// The input manager: turns the window's keyboard and mouse events, the pointer's movement
// and the joysticks into the step's input events (characters, pointer buttons and bound
// actions) for the layers, the world and the camera.

#include "engine/core/input_event.h"
#include "platform/clock/clock.h"
#include "platform/input/joystick.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {
class Window;
struct WindowEvent;
} // namespace platform

// One input code of one device driving one action (built from the settings' table).
struct InputBinding {
    std::int32_t device;
    std::int32_t code;
    std::int32_t action;
    std::uint32_t reserved[3] = {};
};

class CControlInterface {
public:
    virtual ~CControlInterface() = default;
    // Appends copies of the step's events, in order.
    virtual void GetEvents(std::vector<InputEvent>* out) = 0;
    virtual void ClearEvents() = 0;
    // The strongest of the action's bound controls right now; 0 when nothing bound is held.
    virtual float GetActionValue(std::int32_t action) = 0;
};

class CInputMan : public CControlInterface {
public:
    // The most joystick events kept between two polls.
    static constexpr std::size_t kPendingLimit = 100;
    // The most keyboard and mouse events kept between two steps.
    static constexpr std::size_t kEventLimit = 4096;

    CInputMan();
    ~CInputMan() override;
    CInputMan(const CInputMan&) = delete;
    CInputMan& operator=(const CInputMan&) = delete;

    // Takes the window's keyboard and mouse events from now on and starts the joystick timer
    // when a joystick answers (joysticks: the current joystick source).
    bool Start(platform::Window* window);
    // Keyboard and mouse events as they arrive from the window, before the window's own
    // handling of them.
    void OnWindowEvent(const platform::WindowEvent& event);

    void GetEvents(std::vector<InputEvent>* out) override;
    const std::vector<InputEvent>& GetEvents() const { return m_events; }
    void ClearEvents() override;
    float GetActionValue(std::int32_t action) override;

    // Called by the world at the start of each logic step: pointer movement, then the
    // joystick events that came in since the last poll.
    void PollFrame();
    // One key, button or axis change of a device (1 keyboard characters, 2 keyboard keys,
    // 3 mouse, 4 and 5 joysticks). keyData: bit 30 auto-repeat, bit 31 key released.
    void PostInput(std::int32_t device, std::int32_t code, std::uint32_t keyData, bool released, float x, float y,
                   float value);
    float GetControlValue(std::int32_t device, std::int32_t code);

    // The pointer in client pixels (read fresh).
    void GetMousePosition(std::int32_t& x, std::int32_t& y);
    // The pointer relative to the client centre, the larger side spanning -1 .. 1.
    void GetMousePositionNormalized(float out[2]);
    // The last poll's movement, each -1 .. 1.
    void GetMouseDelta(float out[2]) const;
    // Holds the pointer in place at the next poll while still counting its movement.
    void CaptureCursor() { m_cursorCaptured = true; }
    void GetClientCenter(std::int32_t& x, std::int32_t& y) const;
    void SetCursorClientPos(std::int32_t x, std::int32_t y, bool force);
    void CenterCursor();
    bool IsLeftButtonDown() const { return m_buttonDown[0] != 0; }
    bool IsButtonDown(int button) const { return button >= 0 && button < 3 && m_buttonDown[button] != 0; }

    // Replaces the binding records and the mouse sensitivities (the settings' job).
    void SetBindings(std::vector<InputBinding> bindings, float horizontalSensitivity, float verticalSensitivity);
    std::vector<InputBinding> Bindings() const;
    float HorizontalSensitivity() const { return m_horizontalSensitivity; }
    float VerticalSensitivity() const { return m_verticalSensitivity; }
    bool JoystickPresent(int id) const { return id >= 0 && id < 2 && m_joystickPresent[id]; }
    bool JoystickTimerRunning() const { return m_joystickTimer.Running(); }

    // While set, no bound actions are made and the program never moves the pointer.
    std::atomic<bool> frontEnd{false};

private:
    static void JoystickTimerProc(void* context);
    void PollJoysticks();
    void PostPendingInput(std::int32_t device, std::int32_t code, bool released, float value);
    void OnKey(const platform::WindowEvent& event, bool released);
    void OnText(const platform::WindowEvent& event);
    void OnButton(const platform::WindowEvent& event, bool released);
    bool Append(const InputEvent& event);
    void UpdateMousePosition();
    std::uint8_t CurrentModifiers() const;
    static float AxisMagnitude(std::int32_t code, const platform::JoystickCaps& caps,
                               const platform::JoystickPosition& position);
    static float MovementRange(float sensitivity);

    platform::Window* m_window = nullptr;
    platform::JoystickSource* m_joysticks = nullptr;
    platform::PeriodicTimer m_joystickTimer;

    std::int32_t m_cursorX = 0, m_cursorY = 0;
    std::int32_t m_deltaX = 0, m_deltaY = 0;
    float m_axisX = 0.0f, m_axisY = 0.0f;
    std::vector<InputEvent> m_events;
    // The character event of the last key press, waiting for the text the key typed.
    std::size_t m_charSlot = SIZE_MAX;
    std::uint8_t m_buttonDown[3] = {};
    bool m_cursorCaptured = false;
    float m_horizontalSensitivity = 1.0f, m_verticalSensitivity = 1.0f;
    bool m_joystickPresent[2] = {};
    platform::JoystickCaps m_joystickCaps[2];
    bool m_eventsOverflowed = false;

    // Shared with the joystick timer's thread.
    mutable std::mutex m_mutex;
    std::vector<InputBinding> m_bindings;
    platform::JoystickPosition m_joystickState[2];
    std::vector<InputEvent> m_pending;
};
