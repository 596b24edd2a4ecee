#pragma once
// Game paths and whole-file access. Game paths use '\' or '/' as separators and match
// names on disk without regard to case, as the data files and their references expect.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Turns a game path into the path on disk: separators become '/', and every component
// that exists is matched case-insensitively against its folder (when two names differ
// only by case, the one that sorts first wins). Components that do not exist are kept
// as spelled, so the result also names files about to be created.
std::string ResolvePath(std::string_view gamePath);

bool FileExists(std::string_view gamePath);      // a regular file
bool DirectoryExists(std::string_view gamePath); // a folder
std::optional<std::uint64_t> FileSize(std::string_view gamePath);

// The steps of the file operations below, named when one of them fails.
enum class FileStep { None, Open, Write, Sync, Rename, Read, Map };
const char* FileStepName(FileStep step); // "open", "write", ...

struct FileFailure {
    FileStep step = FileStep::None;
    int error = 0; // the system's error number
};

// Tests: the next operation that reaches `step` fails there with EIO, once, as if the
// system had refused it (Open, Write, Sync and Rename are the atomic write's steps, Read
// the read of ReadFileLimited and ReadWholeFile). FileStep::None disarms it.
void FailNextFileStep(FileStep step);

enum class ReadStatus { Ok, Missing, NotRegularFile, TooLarge, Failed };

struct LimitedRead {
    ReadStatus status = ReadStatus::Failed;
    std::vector<std::uint8_t> data; // the contents when Ok
    std::uint64_t size = 0;         // the file's size, once known
    FileFailure failure;            // when Failed (Open or Read)
};

// Reads a whole regular file of at most maxBytes. The size is checked before anything is
// read: a larger file is refused (TooLarge) without reading it.
LimitedRead ReadFileLimited(std::string_view gamePath, std::uint64_t maxBytes);

// Reads a whole regular file. Fails (nullopt) when the file is missing, not a regular file,
// larger than kMaxWholeFileBytes, unreadable or shorter than its size said.
constexpr std::uint64_t kMaxWholeFileBytes = 1ull << 30;
std::optional<std::vector<std::uint8_t>> ReadWholeFile(std::string_view gamePath);

// Writes a whole file through a temporary file in the same folder and a rename, so the
// old contents stay intact unless the new ones are completely on disk. The temporary file
// has a name of its own, is created new (never through a link that is in the way) and is
// removed again when any step fails. A replaced file keeps its mode (the owner can always
// read it back) and, where the system allows, its owner and group; a new file gets 0644
// less the umask. When it fails, `failure` (if given) says at which step.
bool WriteFileAtomic(std::string_view gamePath, const void* data, std::size_t size, FileFailure* failure = nullptr);

// Gives a file a second name beside it (a copy with the same mode where the file system
// has no links). Never replaces anything: false with EEXIST in `failure` when `to` exists.
bool KeepFileCopy(std::string_view from, std::string_view to, FileFailure* failure = nullptr);

// A regular file open for reading in pieces, with the system told it will be read front to
// back. Move-only; closes itself.
class FileReader {
public:
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    FileReader(FileReader&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileReader& operator=(FileReader&& other) noexcept;
    ~FileReader() { Close(); }

    // False (the reader stays closed) when the file is missing or not a regular file.
    bool Open(std::string_view gamePath);
    bool IsOpen() const { return m_fd >= 0; }
    // The file's size now; nullopt when it can't be read.
    std::optional<std::uint64_t> Size() const;
    // Reads n bytes from the current position: n, or -1 when the read failed or the file
    // ended first (the position is then unknown; Seek before reading again).
    long long Read(void* out, std::size_t n);
    bool Seek(std::uint64_t position);
    void Close();

private:
    int m_fd = -1;
};

// Tests: the next `count` reads of any FileReader fail, as if the system had refused them.
void FailFileReaderReads(int count);

// A private copy-on-write view of a whole file: it reads as the file, and what is written into
// it stays in this process and never reaches the file. Move-only; unmaps itself.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    ~FileMapping() { Unmap(); }

    // Maps the file. False (nothing mapped) when it is missing, not a regular file, empty, larger
    // than the address space allows or the system refuses the mapping; `failure` says at which
    // step (Open for the file, Map for the mapping).
    bool Map(std::string_view gamePath, FileFailure* failure = nullptr);
    bool IsMapped() const { return m_data != nullptr; }
    std::uint8_t* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    void Unmap();

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Tests: the next mapping fails at its Map step, once.
void FailNextFileMapping();

bool CreateDirectories(std::string_view gamePath);
// Creates a folder and any missing parent closed to everyone but the user (0700); what
// exists already is left as it is. True when the folder exists afterwards.
bool CreatePrivateDirectories(const std::string& path);

// The user's own configuration folder: BREVOLT_CONFIG_DIR, else $XDG_CONFIG_HOME/brevolt,
// else ~/.config/brevolt; empty when none of them is set.
std::string UserConfigFolder();
bool RemoveFile(std::string_view gamePath);

// Case-insensitive wildcard match: '*' any run of characters, '?' any one character.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct FoundFile {
    std::string name; // file name only
    bool isDirectory = false;
};

// Lists the entries of a folder whose names match the last component of the pattern
// (e.g. "data\\sounds\\shot*.wav"), "." and ".." included when the pattern matches them,
// sorted by name without regard to case.
std::vector<FoundFile> FindFiles(std::string_view pattern);

// Joins a name that came from outside (a packet, a data file, an update list) under a
// folder. Refuses absolute paths, drive letters, empty names and ".." components, so the
// result never leaves the folder.
std::optional<std::string> SafeJoin(std::string_view folder, std::string_view outsideName);

// True when a relative game path stays inside the folder it is read from: no absolute
// path, no drive letter, no ".." component.
bool IsContainedPath(std::string_view gamePath);

// The folder of the running executable (from the system, not from the command line).
std::string ExecutableFolder();

bool SetWorkingDirectory(std::string_view path);
std::string WorkingDirectory();

} // namespace platform
