#pragma once
// A file, or one entry of a packed bundle (a mesh's "_materials.mob", light-map pages, campaign
// art), named by its path and entry index, and read into memory.
//
// Bundle layout, little-endian: u32 1, u32 entry count, then 76-byte directory entries (64-byte
// NUL-padded name, u32 index, u32 data offset from the file start, u32 data size), then the data.
// An entry is found by its position alone.

#include "engine/core/file_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

struct PackedFileSource {
    static constexpr std::uint32_t kWholeFile = 0xFFFFFFFF;

    std::string path;
    std::uint32_t entryIndex = kWholeFile;
    bool set = false;

    void Set(const char* path, std::uint32_t entryIndex);
    bool IsWholeFile() const { return entryIndex == kWholeFile; }

    // The source's bytes (and a NUL behind them); empty after a debug line when the file cannot
    // be opened, the directory or the data is short, or the entry lies outside the file.
    FileBuffer ReadPackedEntry() const;
    // The entry's data offset in its bundle; 0 for a whole file or an unreadable directory.
    std::uint32_t ReadPackedEntryOffset() const;
};

// Bytes of the directory up to and including entry i.
constexpr std::uint64_t PackedDirectorySize(std::uint32_t entry) {
    return 76ull * entry + 84ull;
}

struct PackedBundleEntry {
    std::string name; // cut to 63 characters in the directory
    std::uint32_t index = 0;
    std::vector<std::uint8_t> data;
};

// A bundle holding the entries in order, their data packed behind the directory; empty when
// the whole would not fit the 32-bit offsets.
std::vector<std::uint8_t> BuildPackedBundle(const std::vector<PackedBundleEntry>& entries);
