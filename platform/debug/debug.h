#pragma once
// Debug output and message boxes. Output goes to standard error; tests can capture it.
// Message boxes print to standard error as well and show a dialog only when a display
// exists (through the presenter the window service installs); without one they return at
// once, so nothing ever blocks in tests or CI.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Sends one piece of debug text. Thread-safe.
void DebugOutput(std::string_view text);

// Replaces the sink (null restores standard error). Returns the previous sink.
using DebugSink = std::function<void(std::string_view)>;
DebugSink SetDebugSink(DebugSink sink);

// Collects everything sent to the debug output while it lives (tests).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::string Text() const;
    bool Contains(std::string_view needle) const { return Text().find(needle) != std::string::npos; }
    void Clear();

private:
    struct State;
    State* m_state;
    DebugSink m_previous;
};

// Shows a message (text, title). Blocks for the user only when a display exists and
// message boxes are allowed; always writes "title: text" to the debug output.
void ShowMessageBox(std::string_view text, std::string_view title);

// Tests and headless runs switch dialogs off.
void SetMessageBoxesEnabled(bool enabled);

// Shows a dialog (title, text) and waits for the user; returns false when it could not.
// The window service installs one when a real display is up; without one, message boxes
// only print.
using MessageBoxPresenter = bool (*)(std::string_view title, std::string_view text);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

} // namespace platform
