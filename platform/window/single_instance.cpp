// One running copy per user: a lock file held with flock() for the life of the process, and
// beside it a Unix-domain socket on which the holder hears later starts asking it to restore
// its window. Both live in a folder only this user can own and write ($XDG_RUNTIME_DIR, or
// the user's configuration folder: a folder in the shared /tmp could be made first by someone
// else), and the holder checks each caller's user id before it obeys.

#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/window/instance_test_peer.h"
#include "platform/window/window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr char kRequest[] = "restore\n";
constexpr std::size_t kRequestSize = sizeof kRequest - 1;
constexpr std::size_t kMaxPending = 8;

void Debug(const std::string& text) {
    DebugOutput(text + "\n");
}

std::string Errno() {
    return std::strerror(errno);
}

// A folder we may trust: ours, a real folder (not a link), and closed to everyone else.
bool PrivateFolder(const std::string& path, bool quiet = false) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (!quiet)
            Debug("Single instance: cannot use " + path + ": " + Errno());
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        if (!quiet)
            Debug("Single instance: " + path + " is not a private folder of this user; not using it");
        return false;
    }
    return true;
}

// The folder the registry keeps its file in (same rule), or empty with no home at all.
std::string DefaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (PrivateFolder(runtime, true))
            return runtime;
    }
    std::string folder = UserConfigFolder();
    if (folder.empty()) {
        Debug("Single instance: no runtime folder and no home folder; running without the guard");
        return {};
    }
    if (!CreatePrivateDirectories(folder)) {
        Debug("Single instance: cannot create " + folder + ": " + Errno());
        return {};
    }
    return PrivateFolder(folder) ? folder : std::string();
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

struct SingleInstance::Impl {
    using Clock = std::chrono::steady_clock;

    std::string name;
    std::string folder;
    int lockFd = -1;
    int listenFd = -1;
    std::string socketPath;
    struct Peer {
        int fd;
        std::string received;
        Clock::time_point deadline; // dropped when it has not said its request by then
    };
    // Touched by one thread only: the caller of TakeRestoreRequest, or the listener once started.
    std::vector<Peer> peers;
    int pending = 0;
    std::atomic<int> timeoutMs{kRequestTimeoutMs};

    std::thread listener;
    int stopPipe[2] = {-1, -1};
    std::function<void()> onRequest;

    ~Impl() {
        StopListener();
        for (Peer& peer : peers)
            close(peer.fd);
        if (listenFd >= 0) {
            close(listenFd);
            // Still under the lock, so the socket is surely ours to remove.
            unlink(socketPath.c_str());
        }
        if (lockFd >= 0)
            close(lockFd); // releases the lock; the lock file stays for the next start
    }

    void Listen() {
        sockaddr_un addr;
        if (!SocketAddress(socketPath, addr)) {
            Debug("Single instance: socket path too long; later starts cannot restore this window");
            return;
        }
        // Whatever is at the path was left by a copy that ended without cleaning up: we hold
        // the lock, so nobody else is listening there.
        unlink(socketPath.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Debug("Single instance: socket: " + Errno());
            return;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
            Debug("Single instance: cannot listen on " + socketPath + ": " + Errno());
            close(fd);
            return;
        }
        listenFd = fd;
    }

    void AskHolderToRestore() {
        sockaddr_un addr;
        if (!SocketAddress(socketPath, addr))
            return;
        // The holder takes the lock a moment before it listens, and a holder that hangs must
        // not hang us: try a few times without blocking, then give up.
        for (int attempt = 0; attempt < 5; ++attempt) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                ssize_t sent = send(fd, kRequest, kRequestSize, MSG_NOSIGNAL);
                close(fd);
                if (sent != static_cast<ssize_t>(kRequestSize))
                    Debug("Single instance: could not send the restore request: " + Errno());
                return;
            }
            close(fd);
            usleep(20 * 1000);
        }
        Debug("Single instance: the running copy does not answer at " + socketPath);
    }

    void AcceptPeers(Clock::time_point now) {
        while (listenFd >= 0) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
                Debug("Single instance: ignored a restore request from another user");
                close(fd);
                continue;
            }
            // The newest caller is the likeliest to speak: make room by dropping the oldest.
            if (peers.size() >= kMaxPending) {
                close(peers.front().fd);
                peers.erase(peers.begin());
            }
            peers.push_back({fd, {}, now + std::chrono::milliseconds(timeoutMs.load())});
        }
    }

    // A connection that says nothing must not hold a place that a real request needs.
    void DropSilentPeers(Clock::time_point now) {
        auto silent = [now](const Peer& peer) { return peer.deadline <= now; };
        for (Peer& peer : peers) {
            if (silent(peer)) {
                Debug("Single instance: dropped a connection that sent no request in time");
                close(peer.fd);
            }
        }
        peers.erase(std::remove_if(peers.begin(), peers.end(), silent), peers.end());
    }

    // Takes what has arrived; the number of whole requests among it.
    int Service() {
        Clock::time_point now = Clock::now();
        AcceptPeers(now);
        int requests = ReadPeers();
        DropSilentPeers(now);
        return requests;
    }

    int ReadPeers() {
        int requests = 0;
        for (std::size_t i = 0; i < peers.size();) {
            Peer& peer = peers[i];
            char buffer[16];
            bool done = false;
            for (;;) {
                ssize_t n = recv(peer.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    peer.received.append(buffer, static_cast<std::size_t>(n));
                    if (peer.received.size() >= kRequestSize) {
                        done = true;
                        break;
                    }
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    done = true;
                break;
            }
            if (!done) {
                ++i;
                continue;
            }
            if (peer.received.compare(0, kRequestSize, kRequest) == 0 && peer.received.size() == kRequestSize)
                ++requests;
            else
                Debug("Single instance: ignored a malformed restore request");
            close(peer.fd);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return requests;
    }

    bool StartListener(std::function<void()> callback) {
        if (listener.joinable())
            return true;
        if (listenFd < 0)
            return false;
        if (pipe2(stopPipe, O_CLOEXEC) != 0) {
            Debug("Single instance: cannot listen in the background: " + Errno());
            return false;
        }
        onRequest = std::move(callback);
        listener = std::thread([this] { ListenerLoop(); });
        return true;
    }

    void StopListener() {
        if (!listener.joinable())
            return;
        char byte = 1;
        ssize_t ignored = write(stopPipe[1], &byte, 1);
        (void)ignored;
        listener.join();
        close(stopPipe[0]);
        close(stopPipe[1]);
    }

    // The listener thread: sleeps until a caller connects or speaks, or the first silent
    // caller's time is up.
    void ListenerLoop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign({{stopPipe[0], POLLIN, 0}, {listenFd, POLLIN, 0}});
            int timeout = -1;
            Clock::time_point now = Clock::now();
            for (const Peer& peer : peers) {
                fds.push_back({peer.fd, POLLIN, 0});
                auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
                int ms = static_cast<int>(std::max<decltype(left)>(left, 0));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                Debug("Single instance: the listener stopped: " + Errno());
                return;
            }
            if (fds[0].revents)
                return;
            for (int requests = Service(); requests > 0; --requests) {
                if (onRequest)
                    onRequest();
            }
        }
    }
};

SingleInstance::SingleInstance(std::string name, std::string folder) : m_impl(std::make_unique<Impl>()) {
    m_impl->name = std::move(name);
    m_impl->folder = std::move(folder);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Result SingleInstance::Acquire() {
    Impl& im = *m_impl;
    if (im.lockFd >= 0)
        return Result::Acquired;
    if (!ValidName(im.name)) {
        Debug("Single instance: unusable name \"" + im.name + "\"");
        return Result::Failed;
    }
    std::string folder = im.folder.empty() ? DefaultFolder() : im.folder;
    if (folder.empty() || !PrivateFolder(folder))
        return Result::Failed;
    std::string lockPath = folder + "/" + im.name + ".lock";
    im.socketPath = folder + "/" + im.name + ".sock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Debug("Single instance: cannot open " + lockPath + ": " + Errno());
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) {
            errno = error;
            Debug("Single instance: cannot lock " + lockPath + ": " + Errno());
            return Result::Failed;
        }
        im.AskHolderToRestore();
        return Result::AlreadyRunning;
    }
    im.lockFd = fd;
    im.Listen();
    return Result::Acquired;
}

bool SingleInstance::TakeRestoreRequest() {
    Impl& im = *m_impl;
    if (!im.listener.joinable())
        im.pending += im.Service();
    if (im.pending == 0)
        return false;
    --im.pending;
    return true;
}

bool SingleInstance::ListenInBackground(std::function<void()> onRequest) {
    return m_impl->StartListener(std::move(onRequest));
}

void SingleInstance::SetRequestTimeout(int ms) {
    m_impl->timeoutMs = std::max(ms, 0);
}

SilentInstanceCaller::SilentInstanceCaller(const std::string& socketPath) {
    sockaddr_un addr;
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_connected = m_fd >= 0 && SocketAddress(socketPath, addr) &&
                  connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

SilentInstanceCaller::~SilentInstanceCaller() {
    if (m_fd >= 0)
        close(m_fd);
}

bool SilentInstanceCaller::DroppedWithin(int timeoutMs) const {
    pollfd p{m_fd, POLLIN, 0};
    if (!m_connected || poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte;
    return recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace platform
