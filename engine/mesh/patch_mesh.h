#pragma once
// A mesh's set of bicubic patches as the mesh file carries it: control points, patch records
// with their neighbours, a texture record per patch and groups of mesh faces drawn and culled as
// one patch section. Level-of-detail state and tessellation belong to the instances.

#include "engine/core/box.h"
#include "engine/core/byte_io.h"
#include "engine/core/vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Mesh flag: the mesh file carries a patch set.
constexpr std::uint32_t kMeshFlagPatchSet = 0x4000;

struct PatchControlPoint {
    TVector position;
    float extra[2] = {}; // carried with the point
};
static_assert(sizeof(PatchControlPoint) == 20);

struct PatchRecord {
    static constexpr std::uint16_t kNoNeighbour = 0xFFFF;
    static constexpr std::uint16_t kFixedLevel = 0xFFFE;
    static constexpr std::uint8_t kNoSurface = 0x1; // the patch evaluates to the origin

    std::uint32_t firstPoint = 0; // its control grid's point (0, 0)
    std::uint16_t rowStride = 4;  // of the 4 x 4 grid in the point array
    std::uint8_t flags = 0;
    std::uint8_t neighbourEdges = 0; // bits 2k..2k+1: the neighbour's edge that meets edge k
    std::uint16_t neighbour[4] = {kNoNeighbour, kNoNeighbour, kNoNeighbour, kNoNeighbour};
    std::uint8_t edgeLevel[4] = {};
    std::int16_t reserved = -1;
    std::uint8_t size[4] = {}; // in units of pi/256
    std::uint16_t padding = 0; // kept so a record writes back as it was read

    // The neighbour's edge that meets edge k.
    std::uint32_t NeighbourEdge(std::uint32_t k) const { return (neighbourEdges >> (2 * (k & 3))) & 3u; }
};
static_assert(sizeof(PatchRecord) == 28);

struct PatchTextureRecord {
    static constexpr std::uint16_t kNone = 0xFFFF;
    std::uint16_t word = 0;
    std::uint16_t slot[3] = {kNone, kNone, kNone}; // texture slots of the owner mesh
};
static_assert(sizeof(PatchTextureRecord) == 8);

// A run of the mesh's faces with its box (in the mesh's local space). The two words and the
// 36-byte entries are carried through files, not read.
struct PatchGroup {
    using Entry = std::array<std::uint8_t, 36>;
    static constexpr std::uint32_t kStoredSize = 52;

    TBox box;
    std::uint32_t firstFace = 0;
    std::uint32_t endFace = 0; // one past the last
    std::uint32_t words[2] = {};
    std::vector<Entry> entries;
    // The list's three stored words (the writer's memory bounds). Written back as read while
    // they still span the entries; otherwise 0, 36n, 36n.
    std::uint32_t listWords[3] = {};
};

class CPatchMesh {
public:
    static constexpr std::uint32_t kHeadSize = 44;

    CPatchMesh() = default;

    // Whether the records agree with each other and with a mesh of faceCount faces: one texture
    // record per patch, each patch's grid inside the points unless it has no surface, neighbours
    // naming patches (or none, or a fixed level), face runs in order and within the faces.
    // Otherwise false, with what is wrong in why and, in badOffset, where in the stored form.
    bool Check(std::uint32_t faceCount, std::string* why = nullptr, std::size_t* badOffset = nullptr) const;

    std::uint32_t GetSerializedSize() const;
    // Writes the stored form; false (nothing written) when Check refuses the set.
    bool Write(ByteWriter& out, std::uint32_t faceCount = 0xFFFFFFFFu) const;
    // Replaces the set by the stored one at the reader's position. Every count is checked against
    // the bytes left before use (an entry list must span whole entries), then the records with
    // Check; on failure the set is empty and a debug line names the file, the block and the offset
    // in the reader.
    bool Read(ByteReader& in, const char* fileName, std::uint32_t faceCount = 0xFFFFFFFFu);

    // Control point (i, j) of the patch (i along a row, j across rows; 0 to 3); null when the
    // patch or the point does not exist.
    const PatchControlPoint* GetControlPoint(std::uint32_t patch, std::uint32_t i, std::uint32_t j) const;
    // The surface point at (u, v) (patch_instance.cpp, with the tessellation); the origin for a
    // patch without a surface or one whose grid lies outside the points.
    void EvaluatePoint(TVector* out, std::uint32_t patch, float u, float v) const;

    std::uint32_t header[7] = {}; // stored and written back
    std::vector<PatchControlPoint> controlPoints;
    std::vector<PatchRecord> patches;
    std::vector<PatchTextureRecord> textures; // one per patch
    std::vector<PatchGroup> groups;
};
