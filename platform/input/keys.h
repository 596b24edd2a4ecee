#pragma once
// Windows virtual-key codes (the numbers key bindings are stored in) and the keyboard state
// kept from the window's events: held now, and pressed since the last time anyone asked.

#include <cstdint>

namespace platform {

namespace vk {
constexpr std::uint8_t Back = 0x08, Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13,
                       Capital = 0x14, Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24,
                       Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E, Numpad0 = 0x60,
                       Multiply = 0x6A, Add = 0x6B, Separator = 0x6C, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F,
                       F1 = 0x70, F12 = 0x7B, NumLock = 0x90, Scroll = 0x91, OemSemicolon = 0xBA, OemPlus = 0xBB,
                       OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE, OemSlash = 0xBF, OemTilde = 0xC0,
                       OemOpenBracket = 0xDB, OemBackslash = 0xDC, OemCloseBracket = 0xDD, OemQuote = 0xDE;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A; F1..F12 are 0x70..0x7B.
} // namespace vk

// Keyboard state over virtual-key codes. The window feeds it from its events; readers on
// the main thread ask it.
class KeyState {
public:
    void OnKeyDown(std::uint8_t key);
    void OnKeyUp(std::uint8_t key);
    void ReleaseAll(); // focus lost: nothing stays held

    bool IsDown(std::uint8_t key) const { return m_down[key]; }
    // True when the key went down since the last call for that key; clears the mark.
    bool TakePressed(std::uint8_t key);

private:
    bool m_down[256] = {};
    bool m_pressed[256] = {};
};

// The keyboard state of the main window, kept up to date by every window's PollEvent.
KeyState& GlobalKeyState();

} // namespace platform
