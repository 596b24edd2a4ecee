#include "engine/core/input_man.h"

#include "platform/input/keys.h"
#include "platform/window/window.h"

namespace {
constexpr std::size_t kMaxPending = 256;
}

bool CInputMan::Start(platform::Window* window) {
    m_window = window;
    return window != nullptr;
}

std::uint8_t CInputMan::CurrentModifiers() const {
    const platform::KeyState& keys = platform::GlobalKeyState();
    std::uint8_t m = 0;
    if (keys.IsDown(platform::vk::Shift))
        m |= INPUT_MOD_SHIFT;
    if (keys.IsDown(platform::vk::Control))
        m |= INPUT_MOD_CTRL;
    if (keys.IsDown(platform::vk::Menu))
        m |= INPUT_MOD_ALT;
    return m;
}

void CInputMan::OnWindowEvent(const platform::WindowEvent& event) {
    using platform::WindowEventType;
    InputEvent e{};
    e.modifiers = CurrentModifiers();
    switch (event.type) {
        case WindowEventType::KeyDown:
            if (event.repeat)
                return;
            e.code = 0;
            e.x = event.key;
            break;
        case WindowEventType::Text:
            e.code = 0;
            e.y = static_cast<float>(static_cast<signed char>(event.text[0]));
            break;
        case WindowEventType::PointerMove:
            m_mouseX = event.x;
            m_mouseY = event.y;
            return;
        case WindowEventType::ButtonDown:
        case WindowEventType::ButtonUp: {
            bool down = event.type == WindowEventType::ButtonDown;
            m_mouseX = event.x;
            m_mouseY = event.y;
            if (event.button == platform::MouseButton::Middle)
                return;
            if (event.button == platform::MouseButton::Left)
                m_leftDown = down;
            std::int32_t code = event.button == platform::MouseButton::Left ? INPUT_LEFT_BUTTON : INPUT_RIGHT_BUTTON;
            e.code = down ? -code : code;
            e.x = static_cast<float>(event.x);
            e.y = static_cast<float>(event.y);
            break;
        }
        default:
            return;
    }
    if (m_pending.size() < kMaxPending)
        m_pending.push_back(e);
}

void CInputMan::PostInput(std::int32_t, std::int32_t code, std::uint32_t, bool released, float x, float y,
                          float value) {
    InputEvent e{};
    e.code = released ? -code : code;
    e.x = x;
    e.y = y;
    e.value = value;
    e.modifiers = CurrentModifiers();
    if (m_pending.size() < kMaxPending)
        m_pending.push_back(e);
}

void CInputMan::PollFrame() {
    m_events.insert(m_events.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
}
