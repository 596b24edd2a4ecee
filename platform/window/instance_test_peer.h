#pragma once
// A caller of a single-instance holder that connects and never says anything, so that tests
// can check that such callers are dropped and do not block real restore requests.

#include <string>

namespace platform {

class SilentInstanceCaller {
public:
    // socketPath: the holder's socket, <folder>/<name>.sock.
    explicit SilentInstanceCaller(const std::string& socketPath);
    ~SilentInstanceCaller();
    SilentInstanceCaller(const SilentInstanceCaller&) = delete;
    SilentInstanceCaller& operator=(const SilentInstanceCaller&) = delete;

    bool Connected() const { return m_connected; }
    // Whether the holder hangs up within timeoutMs.
    bool DroppedWithin(int timeoutMs) const;

private:
    int m_fd = -1;
    bool m_connected = false;
};

} // namespace platform
