/*
 * Routes debug text to one replaceable sink, or to standard error when none is set, and builds
 * message boxes on top of that. A single mutex covers both swapping and calling the sink, so a
 * sink must not itself call DebugOutput or SetDebugSink.
 */
#include "platform/debug/debug.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex& SinkMutex() {
    // Built on first use, so static initialisers elsewhere can already print.
    static std::mutex m;
    return m;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

std::atomic<bool> g_messageBoxes{true};
std::atomic<MessageBoxPresenter> g_presenter{nullptr};

} // namespace

void DebugOutput(std::string_view text) {
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard lock(SinkMutex());
    DebugSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

struct DebugCapture::State {
    mutable std::mutex mutex;
    std::string text;
};

DebugCapture::DebugCapture() : m_state(new State) {
    State* state = m_state;
    m_previous = SetDebugSink([state](std::string_view text) {
        std::lock_guard lock(state->mutex);
        state->text.append(text);
    });
}

DebugCapture::~DebugCapture() {
    // Swapping the sink waits for a running call to end, so the state can be deleted afterwards.
    // Nested captures must end in reverse order, as each puts back the sink it found.
    SetDebugSink(std::move(m_previous));
    delete m_state;
}

std::string DebugCapture::Text() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->text;
}

void DebugCapture::Clear() {
    std::lock_guard lock(m_state->mutex);
    m_state->text.clear();
}

void SetMessageBoxesEnabled(bool enabled) {
    g_messageBoxes = enabled;
}

void ShowMessageBox(std::string_view text, std::string_view title) {
    std::string line;
    line.reserve(title.size() + text.size() + 3);
    line.append(title).append(": ").append(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    DebugOutput(line);
    if (!g_messageBoxes)
        return;
    // Loaded once, so a presenter cleared by another thread after the test is not called as null.
    if (MessageBoxPresenter presenter = g_presenter.load())
        presenter(title, text);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    g_presenter = presenter;
}

} // namespace platform
