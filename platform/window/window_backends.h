#pragma once
// What the two window implementations share (inside platform/window only).

#include "platform/window/window.h"

#include <memory>

namespace platform {

// Every PollEvent hands the event it returns to this before returning it: keeps the global
// key state in step with what the program has taken from the queue.
void NoteTakenEvent(const WindowEvent& event);

std::unique_ptr<Window> CreateHeadlessWindow(const WindowConfig& config);
// Null (with a debug line) when SDL's video cannot start or the window cannot be made.
std::unique_ptr<Window> CreateSdlWindow(const WindowConfig& config);

// Whether this environment has a display an SDL window could open on.
bool DisplayAvailable();

} // namespace platform
