// One running copy per user: a lock file held with flock() for the life of the process, and
// beside it a Unix-domain socket on which the holder hears later starts asking it to restore
// its window. Both live in a folder only this user can enter ($XDG_RUNTIME_DIR, or
// /tmp/brevolt-<uid>), and the holder checks each caller's user id before it obeys.

#include "platform/debug/debug.h"
#include "platform/window/window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

std::string DefaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (PrivateFolder(runtime, true))
            return runtime;
    }
    std::string folder = "/tmp/brevolt-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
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
    std::string name;
    std::string folder;
    int lockFd = -1;
    int listenFd = -1;
    std::string socketPath;
    struct Peer {
        int fd;
        std::string received;
    };
    std::vector<Peer> peers;
    int pending = 0;

    ~Impl() {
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

    void AcceptPeers() {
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
            if (peers.size() >= kMaxPending) {
                close(fd);
                continue;
            }
            peers.push_back({fd, {}});
        }
    }

    void ReadPeers() {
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
                ++pending;
            else
                Debug("Single instance: ignored a malformed restore request");
            close(peer.fd);
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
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
    im.AcceptPeers();
    im.ReadPeers();
    if (im.pending == 0)
        return false;
    --im.pending;
    return true;
}

} // namespace platform
