// SIGTERM and SIGINT turned into the windows' Close event, so that a terminal's Ctrl+C or a
// session manager's kill ends the program as closing its window does. The handler only
// writes a byte into a pipe, which is all a handler may safely do; a thread of its own reads
// the pipe and pushes the events, which wakes a main loop asleep in WaitEvent on whichever
// thread the signal landed.

#include "platform/debug/debug.h"
#include "platform/window/window_backends.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Written by the handler, read by the watcher.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kSignalCount];
bool g_caught = false;

std::mutex& WatchMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Window*>& Watched() {
    static std::vector<Window*> windows;
    return windows;
}

void OnCloseSignal(int) {
    int saved = errno;
    char byte = 1;
    // With the pipe full a byte is already waiting, which is all the watcher needs.
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void WatchPipe() {
    char buffer[32];
    for (;;) {
        ssize_t n = read(g_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        WindowEvent close;
        close.type = WindowEventType::Close;
        // Held while pushing, so a window cannot go away under the push.
        std::lock_guard lock(WatchMutex());
        for (Window* window : Watched())
            window->PushEvent(close);
    }
}

// The pipe and its watcher are made once and kept for the life of the process.
bool StartWatcher() {
    static bool started = false;
    if (started)
        return true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) {
        DebugOutput(std::string("Could not catch the close signals: ") + std::strerror(errno) + "\n");
        return false;
    }
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(WatchPipe).detach();
    started = true;
    return true;
}

void Catch() {
    if (!StartWatcher())
        return;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    g_caught = true;
}

void Release() {
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_caught = false;
}

} // namespace

void WatchCloseSignals(Window* window) {
    std::lock_guard lock(WatchMutex());
    if (!g_caught)
        Catch();
    Watched().push_back(window);
}

void UnwatchCloseSignals(Window* window) {
    std::lock_guard lock(WatchMutex());
    auto& windows = Watched();
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    if (windows.empty() && g_caught)
        Release();
}

} // namespace platform
