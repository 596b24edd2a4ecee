#pragma once
// What a mesh derives from its geometry, one frame at a time over plain arrays: angle-weighted
// vertex normals, crease-split light normals (a normal shared only by the corners that meet
// across smooth edges), texture coverage, bounds and the quantisation ranges of packed
// vertices, and the matrices that bake a frame into the mesh. The mesh resource runs these over
// its frames and sub-meshes.

#include "engine/core/box.h"
#include "engine/core/matrix4.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"
#include "engine/mesh/mesh_connectivity.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/render_mesh.h"

#include <cstdint>
#include <span>
#include <vector>

// The light-normal sentinel of a face corner that has none.
constexpr std::uint32_t kNoLightNormal = 0xFFFFFFFFu;

// Whether the edge of h is smooth: false for a null half-edge or a border. With a negative crease
// angle, when the two faces' smoothing masks share a bit (no masks: never); otherwise when the
// angle between their normals is below the crease angle.
bool IsSmoothEdge(const TriangleMeshBase& mesh, std::span<const TVector> faceNormals,
                  std::span<const std::uint32_t> smoothingMasks, const HalfEdge* h, float creaseAngle);

// Packed angle-weighted normal of each vertex of one frame: every face corner adds its face's
// normal times the angle between its two edges. A vertex no face uses packs the zero vector.
void ComputePackedVertexNormals(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                                std::span<const TVector> faceNormals, std::span<std::uint16_t> out);

// Builds the light normals over the mesh's adjacency: walks the fan of every corner not yet
// given one across smooth edges, both ways from the start when the first way meets a crease.
// faces are the mesh's own corner vertices (the adjacency's may name detached copies); the
// corner table names corners as face x 4 + corner. Writes each corner's light-normal index into
// records (normalIndex) and replaces lightNormals and cornerTable.
void BuildLightNormals(const TriangleMeshBase& mesh, std::span<const std::uint16_t> faces,
                       std::span<const TVector> faceNormals, std::span<const std::uint32_t> smoothingMasks,
                       float creaseAngle, std::span<MeshFace> records, std::vector<LightNormalRecord>& lightNormals,
                       std::vector<std::uint32_t>& cornerTable);

// Packed direction of each light normal of one frame: the angle-weighted face normals of its
// corners. Entries naming a missing face or vertex add nothing.
void ComputePackedLightNormals(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                               std::span<const TVector> faceNormals, std::span<const LightNormalRecord> lightNormals,
                               std::span<const std::uint32_t> cornerTable, std::span<std::uint16_t> out);

// Raises coverage[slot] to the largest world-to-UV length ratio (world length times scale) of the
// edges of one frame's faces that use the slot. Faces without a material, slots past the array,
// corners naming a missing texture coordinate and edges of UV length 0 add nothing.
void AccumulateTextureCoverage(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                               std::span<const MeshFace> records, std::span<const float> uvs, float scale,
                               std::span<float> coverage);
// The same for one edge given by its two ends: what a patch boundary contributes.
void AccumulateEdgeCoverage(const TVector& a, const TVector& b, const float uvA[2], const float uvB[2], float scale,
                            float& coverage);
// Prints a warning for every slot whose coverage is not above 0 or is above 1000.
void WarnSuspiciousCoverage(std::span<const float> coverage);

// The box of the points, grown from the first; false (out untouched) when there are none.
bool BoxOfPoints(std::span<const TVector> points, TBox& out);

struct MeshQuantization {
    float uvRange = 0.0f; // largest absolute texture coordinate
    float inverseUvRange = 0.0f;
    float positionStep = 0.0f; // 2 x radius / 257
    float positionRange = 0.0f;
    float uvStep = 0.0f; // 2 x uvRange / 257
    float uvRangeAgain = 0.0f;
};
// uvs holds two floats per texture coordinate; radius is the radius about the origin.
MeshQuantization ComputeQuantization(std::span<const float> uvs, float radius);

// The matrices that re-express a mesh in frame m: points go through a (the inverse of m), normals
// through normalMatrix (a without its translation row). A frame too near singular to invert is
// kept as it is, with a warning, and the result is false.
struct MeshBakeMatrices {
    TMatrix4 points;
    TMatrix4 normals;
    bool rotates = false; // m's rotation is not exactly the identity
};
bool ComputeBakeMatrices(const COrientation& m, MeshBakeMatrices& out);

// (p, 1) x m, the first three components.
TVector TransformByMatrix4(const TMatrix4& m, const TVector& p);
// frame's own 4x4 matrix times m.
void TransformFrameByMatrix4(const TMatrix4& m, COrientation& frame);
// Unpacks the unit-vector index, transforms it as (n, 1) x m and packs it again.
std::uint16_t TransformPackedNormal(const TMatrix4& m, std::uint16_t packed);
