/*
 * Maps game paths, written with either slash and in differing letter case, onto the disk and does
 * the file work there: bounded reads, a stepwise reader, private mappings, writes through a
 * temporary file, and wildcard listings. Failures come back as return values, in several functions
 * with a FileFailure that names the step and its errno. Atomic switches shared by the whole
 * process let a test make chosen steps fail, and the operation that meets such a request uses it
 * up.
 */
#include "platform/files/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // The casts to unsigned char matter: tolower is undefined for negative values other than EOF,
    // which bytes above 127 become where char is signed.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Runs of slashes and an outer slash give no empty parts: "/a//b\c/" yields a, b and c. Callers
// that care about a leading or trailing slash must look at the path themselves.
std::vector<std::string> SplitComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

std::string Normalise(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Finds the entry of `folder` whose name equals `name` ignoring case.
std::optional<std::string> MatchInFolder(const std::string& folder, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    if (ec)
        return std::nullopt;
    std::optional<std::string> best;
    for (const auto& entry : it) {
        std::string candidate = entry.path().filename().string();
        // Directory order is arbitrary, so among several matches the smallest name in byte order
        // wins: "Map" is chosen over "map".
        if (EqualNoCase(candidate, name) && (!best || candidate < *best))
            best = candidate;
    }
    return best;
}

// A file descriptor closed when it goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() { Reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

std::atomic<FileStep> g_failNext{FileStep::None};

// True once when a test asked for this step to fail.
bool Injected(FileStep step) {
    // The exchange overwrites its first argument when it fails, hence the copy. It also clears the
    // request, so one caller alone takes it even when several threads ask.
    FileStep expected = step;
    return step != FileStep::None && g_failNext.compare_exchange_strong(expected, FileStep::None);
}

// Eight letters and digits nobody can guess, so no two writers (nor a planted file) pick
// the same temporary name.
std::string UniqueSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    // GRND_NONBLOCK makes the call fail rather than wait for the kernel's random pool early after
    // boot; the clock and the process id then stand in.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        bits = static_cast<std::uint64_t>(now) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(getpid()) << 32;
    }
    bits ^= counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        // Each round takes one base-62 digit: a value of 130 gives digit 6, the letter g, and
        // leaves 2, which gives c.
        suffix.push_back(kAlphabet[bits % 62]);
        bits /= 62;
    }
    return suffix;
}

bool Fail(FileFailure* failure, FileStep step, int error) {
    if (failure)
        *failure = {step, error};
    return false;
}

// Closes the half-made file and takes its name away again.
bool FailAndRemove(FileFailure* failure, FileHandle& fd, const std::string& path, FileStep step, int error) {
    // The error arrives by value, so the caller's errno was read before close and unlink could
    // change it.
    fd.Reset();
    unlink(path.c_str());
    return Fail(failure, step, error);
}

// 0 once every byte is written, else the errno that stopped it.
int WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop resumes behind those already done. A
        // return of zero sets no errno and could repeat forever, so it is reported as EIO.
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Puts the file on disk and closes it: 0, or the errno of the step that failed. The handle
// is released either way once the close was tried.
int SyncAndClose(FileHandle& fd) {
    if (Injected(FileStep::Sync))
        return EIO;
    // On this return the handle still holds the descriptor, and the caller's FailAndRemove closes
    // it.
    if (fsync(fd.Get()) != 0)
        return errno;
    // Released before the result is known: Linux frees the descriptor even when close reports an
    // error, and a second close could hit a file that another thread has just opened.
    if (close(fd.Release()) != 0)
        return errno;
    return 0;
}

} // namespace

// Tries the path as written, then rebuilds it one part at a time, matching each part that does not
// exist without regard to case. With data/maps on disk, "DATA\Maps" becomes "data/" and then
// "data/maps". A part without a match, and those after it, stay as given, so the path of a file
// yet to be created still lands in the matched folder.
std::string ResolvePath(std::string_view gamePath) {
    std::string direct = Normalise(gamePath);
    std::error_code ec;
    if (direct.empty() || fs::exists(direct, ec))
        return direct;

    bool absolute = direct.front() == '/';
    std::vector<std::string> parts = SplitComponents(direct);
    std::string result = absolute ? "/" : "";
    bool matching = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string next = part;
        if (matching && part != "." && part != "..") {
            std::string candidate = result + part;
            if (!fs::exists(candidate, ec)) {
                if (auto found = MatchInFolder(result, part))
                    next = *found;
                else
                    matching = false;
            }
        }
        result += next;
        if (i + 1 < parts.size() || (!direct.empty() && direct.back() == '/'))
            result += '/';
    }
    return result;
}

bool FileExists(std::string_view gamePath) {
    std::error_code ec;
    return fs::is_regular_file(ResolvePath(gamePath), ec);
}

bool DirectoryExists(std::string_view gamePath) {
    std::error_code ec;
    return fs::is_directory(ResolvePath(gamePath), ec);
}

std::optional<std::uint64_t> FileSize(std::string_view gamePath) {
    std::error_code ec;
    auto size = fs::file_size(ResolvePath(gamePath), ec);
    if (ec)
        return std::nullopt;
    return size;
}

const char* FileStepName(FileStep step) {
    switch (step) {
        case FileStep::None:
            return "none";
        case FileStep::Open:
            return "open";
        case FileStep::Write:
            return "write";
        case FileStep::Sync:
            return "sync";
        case FileStep::Rename:
            return "rename";
        case FileStep::Read:
            return "read";
        case FileStep::Map:
            return "map";
    }
    return "?";
}

void FailNextFileStep(FileStep step) {
    g_failNext.store(step);
}

// Type and size are taken from the open descriptor, not the path, so they belong to the very file
// that is read. The size is compared with maxBytes before the buffer is allocated, and no more
// than that size is read even if the file grows meanwhile. The bytes move into the result only
// after the last one has arrived.
LimitedRead ReadFileLimited(std::string_view gamePath, std::uint64_t maxBytes) {
    LimitedRead result;
    std::string path = ResolvePath(gamePath);
    // Non-blocking so that a pipe in the file's place does not hang the open.
    FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        int error = errno;
        // ENOTDIR means that a plain file stands where the path needs a folder, so the wanted file
        // cannot exist and counts as missing too.
        result.status = error == ENOENT || error == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
        result.failure = {FileStep::Open, error};
        return result;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        result.failure = {FileStep::Open, errno};
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = ReadStatus::NotRegularFile;
        return result;
    }
    result.size = static_cast<std::uint64_t>(st.st_size);
    if (result.size > maxBytes) {
        result.status = ReadStatus::TooLarge;
        return result;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(result.size));
    if (Injected(FileStep::Read)) {
        result.failure = {FileStep::Read, EIO};
        return result;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = read(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Shorter than its size said: somebody cut it while we read.
            result.failure = {FileStep::Read, n < 0 ? errno : EIO};
            return result;
        }
        done += static_cast<std::size_t>(n);
    }
    result.status = ReadStatus::Ok;
    result.data = std::move(data);
    return result;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(std::string_view gamePath) {
    LimitedRead read = ReadFileLimited(gamePath, kMaxWholeFileBytes);
    if (read.status != ReadStatus::Ok)
        return std::nullopt;
    return std::move(read.data);
}

namespace {
std::atomic<int> g_failReaderReads{0};
std::atomic<bool> g_failMapping{false};

bool TakeReaderFailure() {
    // A failed exchange reloads n, so the loop goes on with the fresh count and stops at zero;
    // concurrent readers cannot take more failures than were asked for.
    int n = g_failReaderReads.load();
    while (n > 0)
        if (g_failReaderReads.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}
} // namespace

void FailFileReaderReads(int count) {
    g_failReaderReads.store(count > 0 ? count : 0);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    // Without this test, assigning a reader to itself would close its own file.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool FileReader::Open(std::string_view gamePath) {
    Close();
    std::string path = ResolvePath(gamePath);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = fd;
    return true;
}

std::optional<std::uint64_t> FileReader::Size() const {
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// All or nothing: returns n, or -1 when the file ends first. With ten bytes left, asking for 16
// gives -1, though out is by then partly filled and the position has moved. A caller that wants
// the tail must work out its length from Size.
long long FileReader::Read(void* out, std::size_t n) {
    if (m_fd < 0 || TakeReaderFailure())
        return -1;
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = read(m_fd, p + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

// off_t is signed, so a larger position would not survive the cast and is refused. A position past
// the end is accepted, as lseek allows it, and the next Read of one or more bytes fails instead.
bool FileReader::Seek(std::uint64_t position) {
    if (m_fd < 0 || position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return lseek(m_fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

void FileReader::Close() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void FailNextFileMapping() {
    g_failMapping.store(true);
}

FileMapping::FileMapping(FileMapping&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        Unmap();
        // After Unmap this object holds null and 0, so the swaps leave the source empty.
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
    }
    return *this;
}

bool FileMapping::Map(std::string_view gamePath, FileFailure* failure) {
    Unmap();
    auto fail = [failure](FileStep step, int error) {
        if (failure)
            *failure = {step, error};
        return false;
    };
    std::string path = ResolvePath(gamePath);
    FileHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return fail(FileStep::Open, errno);
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return fail(FileStep::Open, errno);
    if (!S_ISREG(st.st_mode))
        return fail(FileStep::Open, EINVAL);
    // mmap rejects a length of zero, so an empty file is reported as a failed Map step with
    // EINVAL.
    if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max() / 2)
        return fail(FileStep::Map, EINVAL);
    if (g_failMapping.exchange(false))
        return fail(FileStep::Map, ENOMEM);
    std::size_t length = static_cast<std::size_t>(st.st_size);
    // Private and writable: writes copy the page for this process only. The mapping outlives
    // the descriptor.
    void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.Get(), 0);
    if (view == MAP_FAILED)
        return fail(FileStep::Map, errno);
    m_data = static_cast<std::uint8_t*>(view);
    m_size = length;
    return true;
}

void FileMapping::Unmap() {
    if (m_data)
        munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

// Writes a new file beside the target, syncs it and renames it over the target, so a reader
// opening the path gets the whole old content or the whole new. The temporary name lies in the
// target's folder because rename cannot cross file systems. A failure on the way removes the
// temporary file and leaves the target as it was.
bool WriteFileAtomic(std::string_view gamePath, const void* data, std::size_t size, FileFailure* failure) {
    std::string path = ResolvePath(gamePath);
    if (path.empty())
        return Fail(failure, FileStep::Open, ENOENT);

    // The file being replaced lends the new one its mode, owner and group. A link in the
    // file's place is replaced, not followed, as the rename below does.
    struct stat old {};
    bool replacing = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    if (Injected(FileStep::Open))
        return Fail(failure, FileStep::Open, EIO);
    std::string temp;
    FileHandle fd;
    // Only a name already taken (EEXIST) is worth another try. Other errors end the loop with
    // errno still telling why, since Reset closes nothing while the handle is empty.
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        temp = path + "." + UniqueSuffix() + ".tmp~";
        // O_EXCL creates the name new and, like O_NOFOLLOW, never goes through a planted link.
        fd.Reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.Valid() && errno != EEXIST)
            break;
    }
    if (!fd.Valid())
        return Fail(failure, FileStep::Open, errno);

    if (replacing) {
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            // Not ours to give away: the new file stays with us, the mode still follows.
            [[maybe_unused]] int given = fchown(fd.Get(), old.st_uid, old.st_gid);
        }
        // fchmod is not narrowed by the umask, as the mode given to open was. The mask drops the
        // set-id and sticky bits, and the owner gains read access: 0200 becomes 0600.
        if (fchmod(fd.Get(), (old.st_mode & 0777) | S_IRUSR) != 0)
            return FailAndRemove(failure, fd, temp, FileStep::Open, errno);
    }

    if (Injected(FileStep::Write))
        return FailAndRemove(failure, fd, temp, FileStep::Write, EIO);
    if (int error = WriteAll(fd.Get(), static_cast<const std::uint8_t*>(data), size))
        return FailAndRemove(failure, fd, temp, FileStep::Write, error);

    // On disk before the rename, so a crash leaves either the old file or the new one.
    if (int error = SyncAndClose(fd))
        return FailAndRemove(failure, fd, temp, FileStep::Sync, error);

    if (Injected(FileStep::Rename))
        return FailAndRemove(failure, fd, temp, FileStep::Rename, EIO);
    if (rename(temp.c_str(), path.c_str()) != 0)
        return FailAndRemove(failure, fd, temp, FileStep::Rename, errno);

    // The rename itself reaches the disk with the folder. The new file is in place either
    // way, so a folder that cannot be synced does not make the write a failure.
    std::string folder = fs::path(path).parent_path().string();
    FileHandle dir(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        fsync(dir.Get());
    return true;
}

// Gives the file a second name through a hard link, which copies no data. Both names then share
// one file; since WriteFileAtomic replaces a name instead of writing into the file, the copy keeps
// the old bytes when the original is saved again. An existing target is not overwritten, as link
// and O_EXCL both refuse it.
bool KeepFileCopy(std::string_view from, std::string_view to, FileFailure* failure) {
    std::string source = ResolvePath(from);
    std::string target = ResolvePath(to);
    if (link(source.c_str(), target.c_str()) == 0)
        return true;
    int linkError = errno;
    if (linkError == EEXIST || linkError == ENOENT || linkError == ENOTDIR)
        return Fail(failure, FileStep::Open, linkError);

    // No links here (or not for this file): copy the bytes into a file made new.
    FileHandle in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0)
        return Fail(failure, FileStep::Open, errno);
    if (!S_ISREG(st.st_mode))
        return Fail(failure, FileStep::Open, linkError);
    FileHandle out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (!out.Valid())
        return Fail(failure, FileStep::Open, errno);
    // The mode given to open was cut by the umask, so it is set again on the descriptor.
    if (fchmod(out.Get(), st.st_mode & 0777) != 0)
        return FailAndRemove(failure, out, target, FileStep::Open, errno);

    if (Injected(FileStep::Read))
        return FailAndRemove(failure, out, target, FileStep::Read, EIO);
    if (Injected(FileStep::Write))
        return FailAndRemove(failure, out, target, FileStep::Write, EIO);
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t n = read(in.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FailAndRemove(failure, out, target, FileStep::Read, errno);
        if (n == 0)
            break;
        if (int error = WriteAll(out.Get(), buffer, static_cast<std::size_t>(n)))
            return FailAndRemove(failure, out, target, FileStep::Write, error);
    }
    if (int error = SyncAndClose(out))
        return FailAndRemove(failure, out, target, FileStep::Sync, error);
    return true;
}

bool CreateDirectories(std::string_view gamePath) {
    std::error_code ec;
    std::string path = ResolvePath(gamePath);
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

// Makes the folders from the top down: "/a/b" tries "/a" and then "/a/b". The search starts at
// index 1 so that a leading slash does not yield an empty part. New folders are open to their
// owner alone, while those already there keep their mode. The path is used as given, without
// ResolvePath.
bool CreatePrivateDirectories(const std::string& path) {
    if (path.empty())
        return false;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // mkdir also answers EEXIST for a plain file of that name, so the end result is checked.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The first variable that is set and not empty wins. With none usable the result is empty, which
// CreatePrivateDirectories refuses.
std::string UserConfigFolder() {
    if (const char* dir = std::getenv("BREVOLT_CONFIG_DIR"); dir && *dir)
        return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/brevolt";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/brevolt";
    return {};
}

// fs::remove also deletes an empty folder, and it returns false both on an error and when nothing
// was there.
bool RemoveFile(std::string_view gamePath) {
    std::error_code ec;
    return fs::remove(ResolvePath(gamePath), ec);
}

namespace {

bool MatchPlain(std::string_view pattern, std::string_view name) {
    // Iterative match with one backtrack point for the last '*'.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last '*' takes in one more character and matching resumes behind
            // it. For "a*c" and "abcc" the star first takes nothing, then "b", then "bc", after
            // which the final c matches. Earlier stars need no second try, because the last one
            // can absorb whatever they would have taken.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (MatchPlain(pattern, name))
        return true;
    // A final ".*" also stands for no extension at all, so "map*.*" finds "map0" as well.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos && MatchPlain(pattern.substr(0, pattern.size() - 2), name);
}

// Only the part after the last slash may hold wildcards; the folder before it is resolved as a
// plain path. The names returned carry no folder, and a missing folder gives an empty list.
std::vector<FoundFile> FindFiles(std::string_view pattern) {
    std::string normal = Normalise(pattern);
    std::size_t slash = normal.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : normal.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? normal : normal.substr(slash + 1);
    std::vector<FoundFile> found;
    std::string diskFolder = folder.empty() ? std::string(".") : ResolvePath(folder);
    std::error_code ec;
    if (!fs::is_directory(diskFolder, ec))
        return found;
    // The directory iterator leaves these two entries out, so they are added by hand when the
    // pattern matches them, as "*" does.
    for (const char* dot : {".", ".."})
        if (WildcardMatch(namePattern, dot))
            found.push_back({dot, true});
    for (fs::directory_iterator it(diskFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (WildcardMatch(namePattern, name))
            found.push_back({name, it->is_directory(ec)});
    }
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
        if (EqualNoCase(a.name, b.name))
            return a.name < b.name;
        return LessNoCase(a.name, b.name);
    });
    return found;
}

// Judges the text alone, without looking at the disk. It refuses an empty path, a leading slash of
// either kind, a colon as second character as in "c:x", and a ".." part even where the path would
// stay inside, as in "a/../b". A name such as "a..b" passes, since whole parts are compared.
bool IsContainedPath(std::string_view gamePath) {
    if (gamePath.empty())
        return false;
    if (gamePath.front() == '/' || gamePath.front() == '\\')
        return false;
    if (gamePath.size() >= 2 && gamePath[1] == ':')
        return false;
    for (const std::string& part : SplitComponents(gamePath))
        if (part == "..")
            return false;
    return true;
}

// Rebuilds the name from its parts, so backslashes, doubled slashes and "." parts disappear:
// "data" and "x\.\y" give "data/x/y". A name of just "." gives the folder itself. Letter case is
// not matched against the disk here.
std::optional<std::string> SafeJoin(std::string_view folder, std::string_view outsideName) {
    if (!IsContainedPath(outsideName))
        return std::nullopt;
    std::vector<std::string> parts = SplitComponents(outsideName);
    if (parts.empty())
        return std::nullopt;
    std::string result = Normalise(folder);
    for (const std::string& part : parts) {
        if (part == ".")
            continue;
        if (!result.empty() && result.back() != '/')
            result += '/';
        result += part;
    }
    return result;
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return WorkingDirectory();
    return exe.parent_path().string();
}

bool SetWorkingDirectory(std::string_view path) {
    std::error_code ec;
    fs::current_path(fs::path(std::string(path)), ec);
    return !ec;
}

std::string WorkingDirectory() {
    std::error_code ec;
    // On an error current_path returns an empty path, so the caller gets an empty string and no
    // exception.
    return fs::current_path(ec).string();
}

} // namespace platform
