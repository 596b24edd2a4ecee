#pragma once
// CPatchInstance: an instance's levels of detail for its mesh's curved patches. Each patch keeps
// how many segments its four edges are cut into; TessellatePatch turns those counts into vertex
// parameters and triangles that meet the neighbours' without cracks.

#include "engine/core/box.h"
#include "engine/core/vector.h"
#include "engine/render/render_mesh.h"

#include <cstdint>
#include <memory>
#include <vector>

class CViewParameters;
class CXFormNode;
class CPatchMesh;

// Edges follow the unit square of (u, v): 0 is v = 0, 1 is u = 1, 2 is v = 1, 3 is u = 0; corner k
// is the start of edge k.
struct PatchLodState {
    std::uint8_t segments[4] = {1, 1, 1, 1};
    std::uint16_t level = 0;
    std::uint16_t vertexCount = 4;
    std::uint16_t triangleCount = 2;
};

// Edge segment counts stay within 1..kMaxPatchSegments: an exponent from a file is clamped, so an
// edge is never cut into zero (or 256) pieces.
constexpr std::uint32_t kMaxPatchExponent = 7;
constexpr std::uint32_t kMaxPatchSegments = 1u << kMaxPatchExponent;
// Levels a camera can ask for.
constexpr std::uint16_t kMaxPatchLevel = 4;

// Sets the state's vertex and triangle counts from its edge segments (counts outside
// 1..kMaxPatchSegments are brought inside first). With outputs, also writes the vertices' (u, v)
// pairs, uvStride floats apart, and the triangles' three vertex indices, triangleStride u16 apart
// (0 takes 2 and 3); the outputs must hold the counts set. Triangles run counter-clockwise in
// (u, v).
void TessellatePatch(PatchLodState* state, std::uint16_t* triangles, std::uint32_t triangleStride, float* uv,
                     std::uint32_t uvStride);

class CPatchInstance {
public:
    CPatchInstance();
    ~CPatchInstance();
    CPatchInstance(const CPatchInstance&) = delete;
    CPatchInstance& operator=(const CPatchInstance&) = delete;

    // Every patch starts at level 3 (the threshold does not change that). keepInitial keeps a copy
    // of the states as they start, for collision triangles.
    void Init(CPatchMesh* mesh, CXFormNode* owner, float threshold, bool keepInitial);
    // Called for each draw: levels follow the camera when it has moved more than 32 units (near
    // the object) or the object's projected size has changed by more than 0.1 (far from it).
    void UpdateLOD(const CViewParameters& view);
    // Segment counts of every edge from the levels of the patch and its neighbours, then the
    // vertex and triangle counts.
    void ComputeEdgeSegments();
    // Whether any texture of the patch has transparent or translucent texels.
    bool GetPatchTexture(std::uint32_t patch);
    // Every control point in world space (the owner's world frame refreshed first); all zeros
    // without control points.
    TBox* GetWorldBounds(TBox* out);
    // The patch's 16 control points in world space; all zeros for a patch that does not exist.
    TBox* GetPatchWorldBounds(TBox* out, std::uint32_t patch);

    // The squared camera move below which a near update is skipped, and the change of the
    // object-level value below which a far update is skipped.
    static constexpr float kNearMoveSquared = 1024.0f;
    static constexpr float kFarChange = 0.1f;

    CXFormNode* owner = nullptr;     // the mesh instance; not owned
    CPatchMesh* patchMesh = nullptr; // not owned
    std::vector<PatchLodState> lodStates;
    // Far away on purpose: the first draw near the object always updates.
    TVector lastCameraPosition{3.0e38f, 3.0e38f, 3.0e38f};
    float lastObjectLevel = -3.0e38f;         // the first draw far away always updates
    std::vector<PatchLodState> initialStates; // with keepInitial
    std::vector<std::uint16_t> initialMarks;  // 0xFFFF per patch, with keepInitial
    std::unique_ptr<CInstanceDeviceData> bufferObject;
};

// Adds the patch instance's world box to box (null or a set without control points adds nothing).
// started says whether box holds anything yet: a first box replaces it.
void ExtendByPatchWorldBounds(CPatchInstance* patches, TBox* box, bool* started);
