#pragma once
// Whole files in memory. Small files share one preallocated scratch buffer, so the common read
// of a texture, sound or text file allocates nothing; the scratch buffer holds one file at a
// time, and a read while it is in use goes to a buffer of its own. Every buffer holds the file's
// bytes followed by one NUL and hands itself back when it goes out of scope.

#include <cstddef>
#include <cstdint>

class FileBuffer {
public:
    FileBuffer() = default;
    FileBuffer(FileBuffer&& other) noexcept;
    FileBuffer& operator=(FileBuffer&& other) noexcept;
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    ~FileBuffer() { Release(); }

    // A buffer of its own for size bytes (contents unset) and the NUL behind them; empty when
    // the memory cannot be had.
    static FileBuffer Allocate(std::size_t size);
    // The scratch buffer when it is free and size bytes fit in it, else Allocate(size).
    static FileBuffer AllocateScratchOrOwn(std::size_t size);

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    const char* text() const { return reinterpret_cast<const char*>(m_data); }
    std::size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }
    bool IsScratch() const { return m_scratch; }
    // Shortens the contents to size bytes (no more than they are) and moves the NUL.
    void Truncate(std::size_t size);
    // Hands the scratch buffer back, or frees a buffer of its own; the object is empty after.
    void Release();

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_scratch = false;
};

// The scratch buffer's size; files of fewer than kScratchSize - 1 bytes are read into it.
constexpr std::size_t kScratchSize = 1000000;

// Reads a whole file: null (with the load error on the debug output) when it cannot be opened,
// and null when it cannot be read whole.
FileBuffer ReadFileToScratch(const char* path);
inline void ReleaseFileBuffer(FileBuffer& buffer) {
    buffer.Release();
}
// Frees the scratch buffer when nothing holds it; the next read allocates it again.
void FreeFileScratch();

// A file opened for reading parts of it (shared read, existing regular files only); closed
// when it goes out of scope.
class ReadableFile {
public:
    ReadableFile() = default;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile() { Close(); }

    // False (and nothing printed) when the path names no regular file or it cannot be opened.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    std::uint64_t Length() const { return m_length; }
    // Reads exactly size bytes from offset; false when fewer are there or the read fails.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size);

private:
    void* m_file = nullptr;
    std::uint64_t m_length = 0;
};

// Prints "Error Loading File: '<path>' - Check Path and File Exists!" and the current folder.
void PrintFileLoadError(const char* path);
