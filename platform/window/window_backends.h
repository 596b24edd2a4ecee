#pragma once
// What the two window implementations share (inside platform/window only).

#include "platform/window/window.h"

#include <memory>

namespace platform {

// Every PollEvent hands the event it returns to this before returning it: keeps the global
// key state in step with what the program has taken from the queue.
void NoteTakenEvent(const WindowEvent& event);

// While at least one window is watched, SIGTERM and SIGINT are caught and become a Close
// event in every watched window, as if the user had closed it; the handlers in force before
// come back when the last window goes. Each window watches itself for its whole life.
void WatchCloseSignals(Window* window);
void UnwatchCloseSignals(Window* window);

std::unique_ptr<Window> CreateHeadlessWindow(const WindowConfig& config);
// Null (with a debug line) when SDL's video cannot start or the window cannot be made.
std::unique_ptr<Window> CreateSdlWindow(const WindowConfig& config);

// Whether this environment has a display an SDL window could open on.
bool DisplayAvailable();

} // namespace platform
