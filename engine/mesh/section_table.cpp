/*
 * Checks, measures, writes, reads and installs the table that divides a mesh's faces and vertices
 * into sections. CheckSectionTable holds the rules: the writer runs it before its first byte, the
 * reader on a local table before moving that into the caller's. The stored form is four counts and
 * then four raw arrays, so the place of a bad entry follows from the counts alone. Both start
 * lists carry a closing value, so n starts describe n - 1 sections. SetSectionTable runs no check
 * and keeps the table and its flag bit in step.
 */
#include "engine/mesh/section_table.h"

#include "engine/core/debug.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "the vectors are stored as the host holds them");

constexpr std::size_t kHeadSize = 16;

// The attribute has the compiler check the arguments against the format, parameter 4, with the
// values from 5 on. The text is cut at 159 characters, and nothing is formatted when why is null.
__attribute__((format(printf, 4, 5))) bool Refuse(std::string* why, std::size_t* badOffset, std::size_t offset,
                                                  const char* format, ...) {
    if (why) {
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        *why = text;
    }
    if (badOffset)
        *badOffset = offset;
    return false;
}

} // namespace

// The order of the tests matters: a non-empty list comes before the reads of [0] and back(), equal
// lengths before one index walks both lists, and rising starts before the last ones are taken as
// totals.
bool CheckSectionTable(const MeshSectionTable& t, std::uint32_t faceCount, std::string* why, std::size_t* badOffset) {
    const std::size_t n1 = t.faceStart.size(), n2 = t.vertexStart.size(), n3 = t.sourceCorner.size();
    // Where each vector starts in the stored form.
    const std::size_t at1 = kHeadSize, at2 = at1 + 4 * n1, at3 = at2 + 4 * n2, at4 = at3 + 4 * n3;
    if (n1 == 0)
        return Refuse(why, badOffset, 0, "no face starts");
    if (n2 != n1)
        return Refuse(why, badOffset, 4, "%zu vertex starts for %zu face starts", n2, n1);
    if (t.faceStart[0] != 0)
        return Refuse(why, badOffset, at1, "the first section starts at face %u", t.faceStart[0]);
    if (t.vertexStart[0] != 0)
        return Refuse(why, badOffset, at2, "the first section starts at vertex %u", t.vertexStart[0]);
    // Equal neighbours pass, so a section may be empty. Since the starts never fall, bounding the
    // last one bounds them all.
    for (std::size_t s = 1; s < n1; ++s) {
        if (t.faceStart[s] < t.faceStart[s - 1])
            return Refuse(why, badOffset, at1 + 4 * s, "section %zu starts before the one before it", s);
        if (t.vertexStart[s] < t.vertexStart[s - 1])
            return Refuse(why, badOffset, at2 + 4 * s, "section %zu's vertices start before the ones before", s);
    }
    // Face starts 0, 2, 5 with vertex starts 0, 4, 9 make two sections over 5 faces and 9
    // vertices, which calls for 15 indices and 9 source corners below. The totals are 64-bit so
    // that 3 * faces cannot wrap.
    const std::uint64_t faces = t.faceStart.back(), vertices = t.vertexStart.back();
    if (faces > faceCount)
        return Refuse(why, badOffset, at1 + 4 * (n1 - 1), "%llu faces in sections, the mesh has %u",
                      static_cast<unsigned long long>(faces), faceCount);
    // Offset 12 is the stored index count and, in the two tests that follow, 8 is the vertex
    // list's count.
    if (t.faceVertices.size() != 3 * faces)
        return Refuse(why, badOffset, 12, "%zu indices for %llu faces", t.faceVertices.size(),
                      static_cast<unsigned long long>(faces));
    if (n3 != vertices)
        return Refuse(why, badOffset, 8, "a vertex list of %zu for %llu vertices", n3,
                      static_cast<unsigned long long>(vertices));
    // A list of 65535 is the longest accepted, which makes 65534 the highest vertex number.
    if (n3 >= kSectionVertexLimit)
        return Refuse(why, badOffset, 8, "a vertex list of %zu, beyond 16-bit indices", n3);
    // Extremes first (a loop the compiler vectorises); the first bad entry is looked for only
    // when there is one.
    std::uint32_t highest = 0;
    for (std::uint32_t c : t.sourceCorner)
        highest = std::max(highest, c);
    // Without faces no corner exists, so any vertex at all is refused here: highest is at least 0
    // and the limit is 0.
    if (n3 && highest >= 3 * faces)
        for (std::size_t v = 0; v < n3; ++v)
            if (t.sourceCorner[v] >= 3 * faces)
                return Refuse(why, badOffset, at3 + 4 * v, "vertex %zu comes from corner %u, past the faces", v,
                              t.sourceCorner[v]);
    for (std::size_t s = 0; s + 1 < n1; ++s) {
        // With face starts 0, 2, 5, section 1 covers indices 6 to 14. A table with a single start
        // has no section and skips the loop.
        const std::size_t first = 3 * std::size_t{t.faceStart[s]}, end = 3 * std::size_t{t.faceStart[s + 1]};
        // Taken as signed with the top bit flipped (the order stays the same), for which the
        // vector units have a minimum and a maximum.
        std::int16_t lo = 0x7FFF, hi = -0x8000;
        for (std::size_t i = first; i < end; ++i) {
            // Flipping maps 0 to -32768, 0x8000 to 0 and 0xFFFF to 32767, so comparing as signed
            // gives the unsigned order.
            const std::int16_t v = static_cast<std::int16_t>(t.faceVertices[i] ^ 0x8000u);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        const auto unflip = [](std::int16_t v) {
            // The cast to 16 bits unsigned comes first because a negative value would otherwise be
            // widened with its sign and keep high bits set after the flip.
            return static_cast<std::uint32_t>(static_cast<std::uint16_t>(v) ^ 0x8000u);
        };
        // An empty section leaves lo and hi at their starting values, which say nothing about its
        // indices, so it is passed over. The second walk runs only to name the first bad index.
        if (first < end && (unflip(lo) < t.vertexStart[s] || unflip(hi) >= t.vertexStart[s + 1]))
            for (std::size_t i = first; i < end; ++i) {
                const std::uint32_t v = t.faceVertices[i];
                if (v < t.vertexStart[s] || v >= t.vertexStart[s + 1])
                    return Refuse(why, badOffset, at4 + 2 * i, "section %zu uses vertex %u outside its run", s, v);
            }
    }
    return true;
}

std::uint32_t GetSectionTableSerializedSize(const MeshSectionTable& t) {
    // 3 face starts, 3 vertex starts, 9 corners and 15 indices take 16 + 4 * 15 + 2 * 15 = 106
    // bytes.
    return static_cast<std::uint32_t>(kHeadSize +
                                      4 * (t.faceStart.size() + t.vertexStart.size() + t.sourceCorner.size()) +
                                      2 * t.faceVertices.size());
}

bool WriteSectionTable(const MeshSectionTable& t, ByteWriter& out, std::uint32_t faceCount) {
    std::string why;
    if (!CheckSectionTable(t, faceCount, &why)) {
        DebugPrintf("Section table not written: %s\n", why.c_str());
        return false;
    }
    out.U32(static_cast<std::uint32_t>(t.faceStart.size()));
    out.U32(static_cast<std::uint32_t>(t.vertexStart.size()));
    out.U32(static_cast<std::uint32_t>(t.sourceCorner.size()));
    out.U32(static_cast<std::uint32_t>(t.faceVertices.size()));
    // Stored as the host holds them (little-endian): each vector in one piece.
    for (const auto* list : {&t.faceStart, &t.vertexStart, &t.sourceCorner})
        out.Bytes(list->data(), 4 * list->size());
    out.Bytes(t.faceVertices.data(), 2 * t.faceVertices.size());
    return true;
}

bool ReadSectionTable(MeshSectionTable& table, ByteReader& in, const char* fileName, std::uint32_t faceCount) {
    table = MeshSectionTable{};
    const char* file = fileName && *fileName ? fileName : "(mesh)";
    const std::size_t start = in.Position();
    if (!in.Has(kHeadSize)) {
        DebugPrintf("%s: damaged section-table block at offset %zu\n", file, start);
        return false;
    }
    const std::uint32_t n1 = in.U32(), n2 = in.U32(), n3 = in.U32(), n4 = in.U32();
    // Counts first, in 64 bits, so neither a huge count nor a wrapped sum reaches an allocation.
    if (4 * (std::uint64_t{n1} + n2 + n3) + 2 * std::uint64_t{n4} > in.Remaining()) {
        DebugPrintf("%s: damaged section-table block at offset %zu\n", file, start);
        return false;
    }
    // Filled apart from the caller's table, which was emptied on entry and stays empty if the
    // check below refuses the content.
    MeshSectionTable read;
    in.ArrayInto(read.faceStart, n1);
    in.ArrayInto(read.vertexStart, n2);
    in.ArrayInto(read.sourceCorner, n3);
    in.ArrayInto(read.faceVertices, n4);
    std::string why;
    std::size_t bad = 0;
    if (!CheckSectionTable(read, faceCount, &why, &bad)) {
        DebugPrintf("%s: damaged section-table block at offset %zu (%s)\n", file, start + bad, why.c_str());
        return false;
    }
    table = std::move(read);
    return true;
}

void SetSectionTable(MeshSectionTable& current, std::uint32_t& flags, const MeshSectionTable* table) {
    if (table) {
        // Passing the mesh's own table is allowed: the copy is skipped and just the bit is set.
        if (table != &current)
            current = *table;
        flags |= kMeshFlagSectionTable;
    } else {
        // Clearing the table along with the bit keeps old sections from lingering behind a flag
        // that denies them.
        current = MeshSectionTable{};
        flags &= ~kMeshFlagSectionTable;
    }
}
