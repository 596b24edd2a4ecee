#include "platform/debug/debug.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

bool g_messageBoxes = true;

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
    // Only a running video subsystem with a real display can show a dialog; the offscreen
    // and dummy drivers, or no video at all, mean nobody could answer it.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")
        return;
    std::string t(title), m(text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, t.c_str(), m.c_str(), nullptr);
}

} // namespace platform
