#pragma once
// Puts made-up system events into SDL's queue for an SDL window, so that tests can drive the
// SDL window's own translation without a person at the keyboard. No-ops (false) on a
// headless window.

#include "platform/window/window.h"

namespace platform {

enum class SdlTestWindowEvent { FocusGained, FocusLost, Minimised, Restored, Close, Exposed, Leave };

bool InjectSdlKey(const Window& window, int scancode, int keycode, bool down, bool repeat = false);
bool InjectSdlText(const Window& window, const char* utf8);
bool InjectSdlWindowEvent(const Window& window, SdlTestWindowEvent what);
// notches > 0 away from the user; flipped: the system reports the direction reversed.
bool InjectSdlWheel(const Window& window, float notches, bool flipped = false);
bool InjectSdlButton(const Window& window, int sdlButton, bool down, int x, int y);
// The pointer moved over the window to (x, y).
bool InjectSdlMotion(const Window& window, int x, int y);

} // namespace platform
