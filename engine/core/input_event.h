#pragma once
// One input record of a step: a bound action (negated on release), a character (code 0,
// virtual key in x, character in y), or a pointer button.

#include <cstdint>

struct InputEvent {
    std::int32_t code;      // 0 a character; > 0 action pressed; < 0 released; see the pointer codes
    float x;                // pointer x, or the virtual key of a character event
    float y;                // pointer y, or the character of a character event
    float value;            // analogue value
    std::uint8_t modifiers; // 1 Shift, 2 Ctrl, 4 Alt
    std::uint8_t pad[3];
};
static_assert(sizeof(InputEvent) == 20);

// Input codes of the mouse device (INPUT_DEVICE_MOUSE): buttons, wheel turns, and movement
// directions that act like buttons whose value follows the speed.
enum : std::int32_t {
    INPUT_MOUSE_LEFT = 1,
    INPUT_MOUSE_RIGHT = 2,
    INPUT_MOUSE_MIDDLE = 3,
    INPUT_MOUSE_WHEEL_UP = 4,   // a turn away from the user
    INPUT_MOUSE_WHEEL_DOWN = 5, // a turn towards the user
    INPUT_MOUSE_MOVE_LEFT = 6,
    INPUT_MOUSE_MOVE_RIGHT = 7,
    INPUT_MOUSE_MOVE_UP = 8,
    INPUT_MOUSE_MOVE_DOWN = 9,
};

// Bound actions that a screen closing on a key swallows for the rest of the step.
constexpr std::int32_t INPUT_ACTION_ESCAPE = 1;
constexpr std::int32_t INPUT_ACTION_CHAT = 67;

// Pointer buttons: negative on press, positive on release.
constexpr std::int32_t INPUT_LEFT_BUTTON = 0x10000001;
constexpr std::int32_t INPUT_RIGHT_BUTTON = 0x10000002;

constexpr std::uint8_t INPUT_MOD_SHIFT = 1, INPUT_MOD_CTRL = 2, INPUT_MOD_ALT = 4;
