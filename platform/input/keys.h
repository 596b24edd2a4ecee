#pragma once
// Windows virtual-key codes (the numbers key bindings are stored in) and the keyboard state
// kept from the window's events: held now, and pressed since the last time anyone asked.

#include <cstdint>

namespace platform {

namespace vk {
constexpr std::uint8_t LButton = 0x01, RButton = 0x02, MButton = 0x04, Back = 0x08, Tab = 0x09, Return = 0x0D,
                       Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14, Escape = 0x1B,
                       Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26,
                       Right = 0x27, Down = 0x28, Snapshot = 0x2C, Insert = 0x2D, Delete = 0x2E, LWin = 0x5B,
                       RWin = 0x5C, Apps = 0x5D, Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Separator = 0x6C,
                       Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70, F12 = 0x7B, F13 = 0x7C, F24 = 0x87,
                       NumLock = 0x90, Scroll = 0x91, OemSemicolon = 0xBA, OemPlus = 0xBB, OemComma = 0xBC,
                       OemMinus = 0xBD, OemPeriod = 0xBE, OemSlash = 0xBF, OemTilde = 0xC0, OemOpenBracket = 0xDB,
                       OemBackslash = 0xDC, OemCloseBracket = 0xDD, OemQuote = 0xDE, Oem102 = 0xE2;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A; F1..F24 and Numpad0..Numpad9 are
// consecutive.
constexpr std::uint8_t Numpad(int digit) {
    return static_cast<std::uint8_t>(Numpad0 + digit);
}
constexpr std::uint8_t F(int n) {
    return static_cast<std::uint8_t>(F1 + n - 1);
}
} // namespace vk

// Keyboard state over virtual-key codes. The window feeds it from its events; readers on
// the main thread ask it.
class KeyState {
public:
    // An auto-repeat keeps the key held but does not mark it pressed again: a held key
    // counts as one press.
    void OnKeyDown(std::uint8_t key, bool repeat = false);
    void OnKeyUp(std::uint8_t key);
    // Held before anyone watched (seeding at start-up): down, but not marked pressed.
    void OnKeyHeldAtStart(std::uint8_t key) { m_down[key] = true; }
    void ReleaseAll(); // focus lost: nothing stays held (press marks stay until taken)

    bool IsDown(std::uint8_t key) const { return m_down[key]; }
    // True when the key went down since the last call for that key; clears the mark.
    bool TakePressed(std::uint8_t key);

private:
    bool m_down[256] = {};
    bool m_pressed[256] = {};
};

// The keyboard state of the main window, kept up to date by every window's PollEvent.
// With the SDL window it starts from the keyboard as it is when the window opens, so a key
// held at start-up reads as down before any event is taken; headless, nothing starts held.
KeyState& GlobalKeyState();

} // namespace platform
