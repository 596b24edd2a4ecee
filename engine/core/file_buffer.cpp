/*
 * Reads files whole through C stdio, lending one program-wide block to a single holder at a time.
 * ReadFileToScratch opens a ReadableFile, which measures the length by seeking to the end, sizes a
 * FileBuffer by it and fills that with one ReadAt. Ownership moves with the FileBuffer, and
 * Release uses m_scratch to tell whether to clear g_scratchInUse or delete the array.
 */
#include "engine/core/file_buffer.h"

#include "engine/core/debug.h"
#include "platform/files/files.h"

#include <climits>
#include <cstdio>
#include <new>
#include <utility>

namespace {
// One scratch buffer for the program, with the mark of whoever holds it.
std::uint8_t* g_scratch = nullptr;
bool g_scratchInUse = false;

std::FILE* AsFile(void* file) {
    return static_cast<std::FILE*>(file);
}
} // namespace

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_scratch(std::exchange(other.m_scratch, false)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
    // Without this test a self-move would release the very bytes it is about to keep.
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_scratch = std::exchange(other.m_scratch, false);
    }
    return *this;
}

FileBuffer FileBuffer::Allocate(std::size_t size) {
    FileBuffer buffer;
    // For the largest size_t, size + 1 would wrap to 0 and the NUL would land outside the array.
    if (size == static_cast<std::size_t>(-1))
        return buffer;
    buffer.m_data = new (std::nothrow) std::uint8_t[size + 1];
    if (!buffer.m_data)
        return buffer;
    buffer.m_size = size;
    buffer.m_data[size] = 0;
    return buffer;
}

FileBuffer FileBuffer::AllocateScratchOrOwn(std::size_t size) {
    // The limit is 999999: 999998 bytes still use the scratch buffer, with the NUL at index
    // 999998, while 999999 bytes get their own array.
    if (g_scratchInUse || size >= kScratchSize - 1)
        return Allocate(size);
    if (!g_scratch)
        g_scratch = new (std::nothrow) std::uint8_t[kScratchSize];
    if (!g_scratch)
        return Allocate(size);
    g_scratchInUse = true;
    FileBuffer buffer;
    buffer.m_data = g_scratch;
    buffer.m_size = size;
    buffer.m_scratch = true;
    buffer.m_data[size] = 0;
    return buffer;
}

void FileBuffer::Truncate(std::size_t size) {
    if (!m_data || size > m_size)
        return;
    m_size = size;
    m_data[size] = 0;
}

void FileBuffer::Release() {
    // The scratch memory stays allocated for the next holder. An empty buffer deletes null, so a
    // second release does nothing.
    if (m_scratch)
        g_scratchInUse = false;
    else
        delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_scratch = false;
}

bool ReadableFile::Open(const char* path) {
    Close();
    if (!path || !*path || !platform::FileExists(path))
        return false;
    std::FILE* file = std::fopen(platform::ResolvePath(path).c_str(), "rb");
    if (!file)
        return false;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        length = std::ftell(file);
    if (length < 0) {
        std::fclose(file);
        return false;
    }
    m_file = file;
    m_length = static_cast<std::uint64_t>(length);
    return true;
}

void ReadableFile::Close() {
    if (m_file)
        std::fclose(AsFile(m_file));
    m_file = nullptr;
    m_length = 0;
}

bool ReadableFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
    // Testing offset first keeps the subtraction from wrapping. With length 100 and offset 90, a
    // size of 20 fails because 20 > 10.
    if (!m_file || offset > m_length || size > m_length - offset)
        return false;
    if (size == 0)
        return true;
    if (offset > static_cast<std::uint64_t>(LONG_MAX) ||
        std::fseek(AsFile(m_file), static_cast<long>(offset), SEEK_SET))
        return false;
    return std::fread(out, 1, size, AsFile(m_file)) == size;
}

FileBuffer ReadFileToScratch(const char* path) {
    if (!path)
        return {};
    ReadableFile file;
    if (!file.Open(path)) {
        PrintFileLoadError(path);
        return {};
    }
    // An empty file yields a non-null buffer of size 0, which callers can tell from a failed read.
    FileBuffer buffer = FileBuffer::AllocateScratchOrOwn(static_cast<std::size_t>(file.Length()));
    // A short read would leave stale bytes of an earlier file behind; the caller gets nothing.
    if (!buffer || !file.ReadAt(0, buffer.data(), buffer.size()))
        return {};
    return buffer;
}

void FreeFileScratch() {
    // Deleting the block now would leave its holder with a dangling pointer.
    if (g_scratchInUse)
        return;
    delete[] g_scratch;
    g_scratch = nullptr;
}

void PrintFileLoadError(const char* path) {
    ReportFileOpenError(path ? path : "");
}
