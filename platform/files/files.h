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

// Reads a whole regular file. Fails (nullopt) when the file is missing, not a regular file,
// larger than kMaxWholeFileBytes, unreadable or shorter than its size said.
constexpr std::uint64_t kMaxWholeFileBytes = 1ull << 30;
std::optional<std::vector<std::uint8_t>> ReadWholeFile(std::string_view gamePath);

// Writes a whole file through a temporary file in the same folder and a rename, so the
// old contents stay intact unless the new ones are completely on disk.
bool WriteFileAtomic(std::string_view gamePath, const void* data, std::size_t size);

bool CreateDirectories(std::string_view gamePath);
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
