/*
 * Loads a whole file, or one entry of a bundle, into memory, and builds such bundles. A read opens
 * the path, looks up the entry's offset and size in the directory, and checks the resulting range
 * against the file length before it allocates a buffer. The builder writes the directory first and
 * the data behind it in the same order, so the position arithmetic of the reader finds each entry
 * again. Read failures come back as an empty buffer or a 0 offset.
 */
#include "engine/core/packed_file.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"

namespace {
constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kEntrySize = 76;
constexpr std::uint64_t kNameSize = 64;

// Offset and size of entry i, found by its position in the directory.
struct EntryPlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// False when the file is too short to hold the directory through this entry, or when the read
// fails. Entry 2 needs 76 * 2 + 84 = 236 bytes.
bool ReadEntryPlace(ReadableFile& file, std::uint32_t entry, EntryPlace& place) {
    if (file.Length() < PackedDirectorySize(entry))
        return false;
    std::uint8_t raw[8];
    // Skips the 64-byte name and the 4-byte index: for entry 2 the read starts at 8 + 152 + 68 =
    // 228 and ends at 236, the length checked above.
    if (!file.ReadAt(kHeaderSize + kEntrySize * entry + kNameSize + 4, raw, sizeof raw))
        return false;
    ByteReader reader(raw, sizeof raw);
    place.offset = reader.U32();
    place.size = reader.U32();
    return reader.Ok();
}
} // namespace

void PackedFileSource::Set(const char* newPath, std::uint32_t newEntryIndex) {
    path = newPath ? newPath : "";
    entryIndex = newEntryIndex;
    set = true;
}

FileBuffer PackedFileSource::ReadPackedEntry() const {
    if (path.empty())
        return {};
    ReadableFile file;
    if (!file.Open(path.c_str())) {
        PrintFileLoadError(path.c_str());
        return {};
    }
    if (IsWholeFile()) {
        FileBuffer buffer = FileBuffer::Allocate(static_cast<std::size_t>(file.Length()));
        if (!buffer || !file.ReadAt(0, buffer.data(), buffer.size()))
            return {};
        return buffer;
    }

    std::uint64_t directorySize = PackedDirectorySize(entryIndex);
    EntryPlace place;
    if (!ReadEntryPlace(file, entryIndex, place)) {
        DebugPrintf("Bad File Get Size! %s, %d\n", path.c_str(), static_cast<int>(directorySize));
        return {};
    }
    // The end check below would reject this too; testing it first gives a bad offset its own
    // message.
    if (place.offset > file.Length()) {
        DebugPrintf("Bad Seek Position! %s, %d\n", path.c_str(), static_cast<int>(place.offset));
        return {};
    }
    // An offset of 0 means the data follows the directory part up to this entry.
    std::uint64_t start = place.offset != 0 ? place.offset : directorySize;
    // Added in 64 bits, so a large offset plus a large size cannot wrap round and pass the length
    // check.
    std::uint64_t end = start + place.size;
    if (end > file.Length()) {
        DebugPrintf("Bad File Get Size! %s, %d\n", path.c_str(), static_cast<int>(end));
        return {};
    }
    FileBuffer buffer = FileBuffer::Allocate(place.size);
    if (!buffer || !file.ReadAt(start, buffer.data(), buffer.size()))
        return {};
    return buffer;
}

std::uint32_t PackedFileSource::ReadPackedEntryOffset() const {
    if (IsWholeFile())
        return 0;
    ReadableFile file;
    if (!file.Open(path.c_str())) {
        PrintFileLoadError(path.c_str());
        return 0;
    }
    EntryPlace place;
    return ReadEntryPlace(file, entryIndex, place) ? place.offset : 0;
}

std::vector<std::uint8_t> BuildPackedBundle(const std::vector<PackedBundleEntry>& entries) {
    std::uint64_t total = kHeaderSize + kEntrySize * entries.size();
    for (const PackedBundleEntry& e : entries)
        total += e.data.size();
    // A total within 32 bits bounds each offset and size, so the narrowing casts below lose
    // nothing.
    if (total > 0xFFFFFFFFull) {
        DebugPrintf("BuildPackedBundle: %u entries do not fit one bundle\n", static_cast<unsigned>(entries.size()));
        return {};
    }
    ByteWriter out;
    out.Buffer().reserve(static_cast<std::size_t>(total));
    out.U32(1);
    out.U32(static_cast<std::uint32_t>(entries.size()));
    // Two entries of 10 and 20 bytes get the offsets 160 and 170, in a bundle of 190 bytes.
    std::uint64_t offset = kHeaderSize + kEntrySize * entries.size();
    for (const PackedBundleEntry& e : entries) {
        out.FixedString(e.name, kNameSize);
        out.U32(e.index);
        out.U32(static_cast<std::uint32_t>(offset));
        out.U32(static_cast<std::uint32_t>(e.data.size()));
        offset += e.data.size();
    }
    // Must keep the order of the directory loop, which has already fixed the offsets.
    for (const PackedBundleEntry& e : entries)
        out.Bytes(e.data.data(), e.data.size());
    return std::move(out.Buffer());
}
