#pragma once
// Turning the system's key reports into virtual-key codes. Pure code over plain numbers (USB
// HID scancodes as SDL numbers them, SDL keycodes), so it can be checked without a display.

#include "platform/window/window.h"

#include <bitset>
#include <cstdint>
#include <string_view>

namespace platform {

// The virtual key for a key: letters follow the layout (the keycode) so that bindings name
// the letter printed on the key; everything else, digits and punctuation included, follows
// the key's position on a US keyboard (the scancode). Left and right modifiers both give the
// generic Shift, Control or Menu code. 0 when the key has no code.
std::uint8_t VirtualKeyFromSdl(int scancode, int keycode);

// The SDL scancode of a Linux input key code (what X servers report, less 8); 0 if none.
int ScancodeFromEvdev(int code);

// Keeps which physical keys are held, so that the generic modifier codes behave like one
// key: the second Shift going down reads as a repeat, and the first one coming up while the
// other is still held produces nothing.
class KeyTranslator {
public:
    // Fills a KeyDown or KeyUp event; false when nothing should be reported.
    bool Translate(int scancode, int keycode, bool down, bool repeat, WindowEvent& out);
    void Reset() { m_held.reset(); }
    bool IsHeld(int scancode) const { return scancode >= 0 && scancode < kScancodes && m_held[scancode]; }

    static constexpr int kScancodes = 512;

private:
    bool AnyHeldWithCode(std::uint8_t key) const;
    std::bitset<kScancodes> m_held;
    std::uint8_t m_code[kScancodes] = {};
};

// Splits typed text into Text events, one per UTF-8 character; malformed bytes are dropped.
// Calls sink(event) for each.
template <typename Sink>
void SplitTextIntoEvents(std::string_view text, Sink&& sink);

// The byte length of the UTF-8 character starting at text[0], 0 when it is malformed.
std::size_t Utf8CharLength(std::string_view text);

template <typename Sink>
void SplitTextIntoEvents(std::string_view text, Sink&& sink) {
    while (!text.empty()) {
        std::size_t n = Utf8CharLength(text);
        if (n == 0) {
            text.remove_prefix(1);
            continue;
        }
        WindowEvent event;
        event.type = WindowEventType::Text;
        for (std::size_t i = 0; i < n; ++i)
            event.text[i] = text[i];
        sink(event);
        text.remove_prefix(n);
    }
}

} // namespace platform
