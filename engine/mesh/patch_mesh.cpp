/*
 * Turns a patch set into its stored block and back, and checks that its records agree with each
 * other. Write and Read follow the same field order: a head, then points, patches, texture records
 * and groups, with a group's entries right behind it. Both rely on Check, Write before its first
 * byte goes out and Read once a local set is filled, so a refused set is neither stored nor
 * installed. A change to the layout has to be made in both, and in the sizes and offsets that
 * GetSerializedSize and Check work out.
 */
#include "engine/mesh/patch_mesh.h"

#include "engine/core/debug.h"
#include "engine/core/vector_io.h"

namespace {

// These in-memory sizes double as stored sizes, which holds because the header's asserts pin a
// point at 20 bytes, a patch at 28 and a texture record at 8.
constexpr std::size_t kPointSize = sizeof(PatchControlPoint), kPatchSize = sizeof(PatchRecord),
                      kTextureSize = sizeof(PatchTextureRecord), kEntrySize = sizeof(PatchGroup::Entry);

// Returns false so that Read can report and fail in one statement.
bool Damaged(const char* fileName, std::size_t offset) {
    DebugPrintf("%s: damaged patch-set block at offset %zu\n", fileName && *fileName ? fileName : "(mesh)", offset);
    return false;
}

} // namespace

std::uint32_t CPatchMesh::GetSerializedSize() const {
    // For 16 points, one patch with its texture record and one group of two entries: 44 + 320 + 28
    // + 8 + 52 + 72 = 524 bytes.
    std::size_t size = kHeadSize + kPointSize * controlPoints.size() + kPatchSize * patches.size() +
                       kTextureSize * textures.size() + PatchGroup::kStoredSize * groups.size();
    for (const PatchGroup& g : groups)
        size += kEntrySize * g.entries.size();
    return static_cast<std::uint32_t>(size);
}

bool CPatchMesh::Check(std::uint32_t faceCount, std::string* why, std::size_t* badOffset) const {
    // The outputs are touched only on a refusal, so after a true result they still hold what the
    // caller put there.
    auto refuse = [&](std::size_t offset, const char* what) {
        if (why)
            *why = what;
        if (badOffset)
            *badOffset = offset;
        return false;
    };
    const std::size_t a = controlPoints.size(), b = patches.size();
    // The head is seven words and then the counts of points, patches, textures and groups at 28,
    // 32, 36 and 40, so 36 points at the texture count.
    if (textures.size() != b)
        return refuse(36, "not one texture record per patch");
    const std::size_t patchesAt = kHeadSize + kPointSize * a;
    for (std::size_t p = 0; p < b; ++p) {
        // With firstPoint 0 and rowStride 4 the last index is 15, so 16 points pass and 15 do not.
        // The sum is taken in 64 bits because a firstPoint near the 32-bit limit would otherwise
        // wrap round to a small index.
        const PatchRecord& r = patches[p];
        // The grid's last point, (3, 3), must exist; a patch without a surface is never evaluated.
        if (!(r.flags & PatchRecord::kNoSurface) &&
            std::uint64_t{r.firstPoint} + 3 * std::uint64_t{r.rowStride} + 3 >= a)
            return refuse(patchesAt + kPatchSize * p, "a control grid past the points");
        // kFixedLevel and kNoNeighbour are the two highest values and pass unchecked; anything
        // below them must be a patch index. The neighbour array sits 8 bytes into the record.
        for (std::uint16_t n : r.neighbour)
            if (n < PatchRecord::kFixedLevel && n >= b)
                return refuse(patchesAt + kPatchSize * p + 8, "a neighbour past the patches");
    }
    // One count serves both arrays here, since textures.size() was found equal to b above.
    std::size_t at = patchesAt + (kPatchSize + kTextureSize) * b;
    for (const PatchGroup& g : groups) {
        // An empty run (firstFace equal to endFace) passes. The offset 24 skips the box and lands
        // on firstFace. With the default faceCount no 32-bit endFace is too large, so only the
        // order is tested.
        if (g.firstFace > g.endFace || g.endFace > faceCount)
            return refuse(at + 24, "a face run out of order or past the faces");
        at += PatchGroup::kStoredSize + kEntrySize * g.entries.size();
    }
    return true;
}

bool CPatchMesh::Write(ByteWriter& out, std::uint32_t faceCount) const {
    std::string why;
    if (!Check(faceCount, &why)) {
        DebugPrintf("Patch set not written: %s\n", why.c_str());
        return false;
    }
    for (std::uint32_t w : header)
        out.U32(w);
    out.U32(static_cast<std::uint32_t>(controlPoints.size()));
    out.U32(static_cast<std::uint32_t>(patches.size()));
    out.U32(static_cast<std::uint32_t>(textures.size()));
    out.U32(static_cast<std::uint32_t>(groups.size()));
    for (const PatchControlPoint& p : controlPoints) {
        WriteVector(out, p.position);
        out.F32(p.extra[0]);
        out.F32(p.extra[1]);
    }
    for (const PatchRecord& r : patches) {
        out.U32(r.firstPoint);
        out.U16(r.rowStride);
        out.U8(r.flags);
        out.U8(r.neighbourEdges);
        for (std::uint16_t n : r.neighbour)
            out.U16(n);
        out.Bytes(r.edgeLevel, 4);
        out.I16(r.reserved);
        out.Bytes(r.size, 4);
        out.U16(r.padding);
    }
    for (const PatchTextureRecord& t : textures) {
        out.U16(t.word);
        for (std::uint16_t s : t.slot)
            out.U16(s);
    }
    for (const PatchGroup& g : groups) {
        WriteVector(out, g.box.min);
        WriteVector(out, g.box.max);
        out.U32(g.firstFace);
        out.U32(g.endFace);
        out.U32(g.words[0]);
        out.U32(g.words[1]);
        const std::uint32_t span = static_cast<std::uint32_t>(kEntrySize * g.entries.size());
        // Words 1000, 1072, 1100 with two entries span 72 bytes and go out unchanged. After a
        // third entry is added the span is 108, the old words no longer match, and 0, 108, 108 are
        // written so that Read finds the right entry count.
        if (g.listWords[1] - g.listWords[0] == span) {
            for (std::uint32_t w : g.listWords)
                out.U32(w);
        } else {
            out.U32(0);
            out.U32(span);
            out.U32(span);
        }
        for (const PatchGroup::Entry& e : g.entries)
            out.Bytes(e.data(), e.size());
    }
    return true;
}

bool CPatchMesh::Read(ByteReader& in, const char* fileName, std::uint32_t faceCount) {
    *this = CPatchMesh{};
    // Offsets in the messages are counted from here. The reader is not rewound on failure, so it
    // stays wherever parsing stopped.
    const std::size_t start = in.Position();
    if (!in.Has(kHeadSize))
        return Damaged(fileName, start);
    CPatchMesh read;
    for (std::uint32_t& w : read.header)
        w = in.U32();
    // Separate declarators are evaluated left to right, so the counts come out in stored order; as
    // arguments of a single call their order would not be fixed.
    const std::uint32_t a = in.U32(), b = in.U32(), c = in.U32(), d = in.U32();
    // The fixed-size part in 64 bits before any vector is sized; each group's entries follow.
    if (kPointSize * std::uint64_t{a} + kPatchSize * std::uint64_t{b} + kTextureSize * std::uint64_t{c} +
            PatchGroup::kStoredSize * std::uint64_t{d} >
        in.Remaining())
        return Damaged(fileName, start);
    // Checked before the records so that a wrong count is named rather than the misread after it.
    if (c != b)
        return Damaged(fileName, start + 36);

    read.controlPoints.resize(a);
    for (PatchControlPoint& p : read.controlPoints) {
        p.position = ReadVector(in);
        p.extra[0] = in.F32();
        p.extra[1] = in.F32();
    }
    read.patches.resize(b);
    for (PatchRecord& r : read.patches) {
        r.firstPoint = in.U32();
        r.rowStride = in.U16();
        r.flags = in.U8();
        r.neighbourEdges = in.U8();
        for (std::uint16_t& n : r.neighbour)
            n = in.U16();
        in.Bytes(r.edgeLevel, 4);
        r.reserved = in.I16();
        in.Bytes(r.size, 4);
        r.padding = in.U16();
    }
    read.textures.resize(c);
    for (PatchTextureRecord& t : read.textures) {
        t.word = in.U16();
        for (std::uint16_t& s : t.slot)
            s = in.U16();
    }
    read.groups.resize(d);
    for (PatchGroup& g : read.groups) {
        const std::size_t at = in.Position();
        // Needed again for each group: the check on the counts left out the entries, and those of
        // earlier groups have used up bytes since.
        if (!in.Has(PatchGroup::kStoredSize))
            return Damaged(fileName, at);
        g.box.min = ReadVector(in);
        g.box.max = ReadVector(in);
        g.firstFace = in.U32();
        g.endFace = in.U32();
        g.words[0] = in.U32();
        g.words[1] = in.U32();
        for (std::uint32_t& w : g.listWords)
            w = in.U32();
        const std::uint32_t span = g.listWords[1] - g.listWords[0];
        // Words 1000 and 1072 give 72 bytes, two entries. The order test is needed because a
        // reversed pair wraps to a large span that could still divide by 36. The third word is
        // kept but not tested. The list words start 40 bytes into the group.
        if (g.listWords[1] < g.listWords[0] || span % kEntrySize != 0 || span > in.Remaining())
            return Damaged(fileName, at + 40);
        g.entries.resize(span / kEntrySize);
        for (PatchGroup::Entry& e : g.entries)
            in.Bytes(e.data(), e.size());
    }
    if (!in.Ok())
        return Damaged(fileName, start);
    std::string why;
    std::size_t bad = 0;
    // Check counts its offset from the start of the block, so start is added to give a position in
    // the reader.
    if (!read.Check(faceCount, &why, &bad)) {
        DebugPrintf("%s: damaged patch-set block at offset %zu (%s)\n", fileName && *fileName ? fileName : "(mesh)",
                    start + bad, why.c_str());
        return false;
    }
    *this = std::move(read);
    return true;
}

const PatchControlPoint* CPatchMesh::GetControlPoint(std::uint32_t patch, std::uint32_t i, std::uint32_t j) const {
    if (patch >= patches.size() || i > 3 || j > 3)
        return nullptr;
    const PatchRecord& r = patches[patch];
    // With firstPoint 10 and rowStride 7, point (2, 1) is 10 + 7 + 2 = 19. The index is still
    // tested below because Check lets a patch without a surface point anywhere, and the vectors
    // are public and may have changed since.
    const std::uint64_t index = std::uint64_t{r.firstPoint} + std::uint64_t{j} * r.rowStride + i;
    return index < controlPoints.size() ? &controlPoints[static_cast<std::size_t>(index)] : nullptr;
}
