#pragma once
// Face groups: connected patches of a mesh's faces that share their corner data across every
// shared vertex (same material across each inner edge; at each vertex the same texture
// coordinate, light normal and colour for all the group's faces meeting there). Instances keep
// per-group face lists and the renderer draws by group. The table is stored in the mesh file.
//
// The builder reads the mesh's triangle base (adjacency) and its face records.

#include "engine/core/byte_io.h"
#include "engine/mesh/mesh_connectivity.h"
#include "engine/render/render_mesh.h"

#include <cstdint>
#include <span>
#include <vector>

// True when the two faces on either side of h's edge have the same material and, at both ends of
// the edge, corners with the same texture coordinate, light normal and colour; false for a null
// half-edge, a border edge or a face past the records.
bool EdgeCornersMatch(const TriangleMeshBase& mesh, std::span<const MeshFace> records, const HalfEdge* h);

class MeshFaceGroupTable {
public:
    void Free();

    // Fills the table from the mesh, building its adjacency first. False (table empty) when the
    // adjacency cannot be built or there are fewer face records than faces.
    bool Build(TriangleMeshBase& mesh, std::span<const MeshFace> records);
    // Whether a face of the group meeting (face, corner)'s vertex has different corner data there.
    bool CornerConflicts(const TriangleMeshBase& mesh, std::span<const MeshFace> records, std::uint32_t face,
                         std::uint32_t corner, std::uint32_t group) const;

    std::uint32_t GetSerializedSize() const { return (groupCount + 2 * elementCount + 2) * 4; }
    void Write(ByteWriter& out) const;
    // Replaces the table by the stored one. Every count is checked against the bytes left and the
    // lists against each other; on failure the table is empty and a debug line names the file,
    // the block and the offset. Reads exactly GetSerializedSize() bytes on success.
    bool Read(ByteReader& in, const char* fileName);

    std::uint32_t elementCount = 0; // faces of the mesh
    std::uint32_t groupCount = 0;
    std::vector<std::uint32_t> faceGroup;            // group of each face
    std::vector<std::uint32_t> groupSizes;           // faces in each group
    std::vector<std::vector<std::uint32_t>> members; // faces of each group, in joining order

private:
    // Read after the two counts (checked against the bytes left): names the first damaged word.
    bool ReadNamingDamage(ByteReader& in, const char* fileName, std::uint32_t e, std::uint32_t g);
    // CornerConflicts of any of the face's three corners, walking the rings in place.
    bool JoinConflicts(const TriangleMeshBase& mesh, std::span<const MeshFace> records, std::uint32_t face,
                       std::uint32_t group) const;

    mutable std::vector<const HalfEdge*> m_ring; // scratch of CornerConflicts
};

// The permutation the table's material ordering makes of groups founded with these materials: an
// exchange sort (for each position, every later position whose material is smaller is swapped in),
// worked out in O(G log G) per exchange chain so meshes of many groups stay quick. Exposed so the
// ordering can be checked against the plain quadratic sort.
std::vector<std::uint32_t> OrderGroupsByMaterial(std::span<const std::int32_t> materials);
