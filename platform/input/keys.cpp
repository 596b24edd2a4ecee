/*
 * Keeps two independent flags per key code, held and pressed, so a key that goes down and up
 * between two reads is still reported once by TakePressed.
 */
#include "platform/input/keys.h"

namespace platform {

void KeyState::OnKeyDown(std::uint8_t key, bool repeat) {
    if (!repeat || !m_down[key])
        m_pressed[key] = true;
    m_down[key] = true;
}

void KeyState::OnKeyUp(std::uint8_t key) {
    m_down[key] = false;
}

void KeyState::ReleaseAll() {
    for (bool& down : m_down)
        down = false;
}

bool KeyState::TakePressed(std::uint8_t key) {
    bool pressed = m_pressed[key];
    m_pressed[key] = false;
    return pressed;
}

KeyState& GlobalKeyState() {
    static KeyState state;
    return state;
}

} // namespace platform
