#pragma once
// A copy of this process running one function: tests of what a program killed at any moment
// leaves behind.

#include <functional>

namespace platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed.
    ~ChildProcess();

    // Runs body in a forked copy of this process, which ends as soon as body returns without
    // running any exit handlers. False when no child could be made.
    bool Start(const std::function<void()>& body);
    // Kills the child at once (SIGKILL) and waits for it: true when it died of that signal.
    bool Kill();
    bool Running() const { return m_pid > 0; }

private:
    int m_pid = -1;
};

} // namespace platform
