/*
 * Forks a child and later kills and reaps it; m_pid stays set until Kill, even if the child ends
 * sooner.
 */
#include "platform/system/child_process.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

ChildProcess::~ChildProcess() {
    if (Running())
        Kill();
}

bool ChildProcess::Start(const std::function<void()>& body) {
    if (Running())
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        body();
        // Stdio buffers copied from the parent stay unflushed, so their text is not written twice.
        _exit(0);
    }
    m_pid = pid;
    return true;
}

bool ChildProcess::Kill() {
    if (!Running())
        return false;
    kill(m_pid, SIGKILL);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(m_pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    m_pid = -1;
    // False if body had already returned: the child then exited with 0.
    return waited > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace platform
