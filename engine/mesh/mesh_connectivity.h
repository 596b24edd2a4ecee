#pragma once
// The triangle-mesh base every mesh starts with: counts, current positions, face normals, faces,
// bounds and the half-edge adjacency that face grouping, warps and processing walk. Faces whose
// edges would make the surface non-manifold are detached onto copied vertices first.
//
// The adjacency steps are also free functions over plain arrays, so that a mesh keeping its
// faces and positions elsewhere can build the same tables without copying them.
//
// A second structure, MeshEdgeConnectivity, is a linked half-edge model with per-element user
// slots for the terrain-patch collision code.

#include "engine/core/box.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

constexpr std::uint32_t kNoHalfEdge = 0xFFFFFFFFu;
constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;

// One per face corner: half-edge i = 3 x face + corner.
struct HalfEdge {
    std::uint32_t from = kNoHalfEdge; // the corner's vertex
    std::uint32_t to = kNoHalfEdge;   // the next corner's vertex
    std::uint32_t face = kNoFace;
    std::uint32_t next = kNoHalfEdge;
    std::uint32_t previous = kNoHalfEdge;
    std::uint32_t twin = kNoHalfEdge; // the neighbour's half-edge the other way; none at a border
    std::uint8_t primary = 0xFF;      // 1 for the half-edge that stands for its edge
};

// Detaches every face whose edge is used a second time in the same direction, or a third time,
// onto two new vertices V + n and V + n + 1 (n = sources so far); sources receives the old vertex
// of each new one. Positions only name the edge in the warning line (may be shorter than V). A
// detach that would bring the mesh to 65536 vertices keeps the face joined, with a warning.
// Returns the number of sources.
std::uint32_t FindConflictingEdges(std::span<std::uint16_t> faces, std::uint32_t vertexCount,
                                   std::span<const TVector> positions, std::vector<std::uint32_t>& sources);

// Half-edges (3 per face) and the first half-edge of each vertex (kNoHalfEdge for unused ones)
// of faces already free of conflicts. False, with a debug line and both tables empty, when a face
// names a vertex at or past vertexCount.
bool BuildHalfEdges(std::span<const std::uint16_t> faces, std::uint32_t vertexCount, std::vector<HalfEdge>& halfEdges,
                    std::vector<std::uint32_t>& firstHalfEdges);

// Unit normal of each face, (p2 - p0) x (p1 - p0); a degenerate face keeps its zero normal.
// Faces naming a vertex past the positions get a zero normal.
void ComputeFaceNormals(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                        std::span<TVector> out);

// The half-edge leaving the same vertex across h's previous edge, null at a border.
const HalfEdge* NextAroundVertex(std::span<const HalfEdge> halfEdges, const HalfEdge* h);
// The half-edge leaving the same vertex across h's own edge, null at a border.
const HalfEdge* PrevAroundVertex(std::span<const HalfEdge> halfEdges, const HalfEdge* h);
// Every half-edge leaving start's vertex, start first, then those reached by NextAroundVertex,
// then (for an open fan) those reached by PrevAroundVertex from start.
void CollectVertexRing(std::span<const HalfEdge> halfEdges, std::vector<const HalfEdge*>& out, const HalfEdge* start);

class TriangleMeshBase {
public:
    TriangleMeshBase() { Reset(); }

    void Reset();
    void FreeArrays();
    void FreeAdjacency();

    // Into out (F entries), or with null into the mesh's own face-normal array.
    void ComputeFaceNormals(TVector* out);
    // Once: splits conflicting edges, then pairs the half-edges. False when the faces are not
    // usable (a face names a missing vertex); the mesh is then left without adjacency.
    bool BuildAdjacency();
    void SplitConflictingEdges();
    std::uint32_t FindConflictingEdges(std::vector<std::uint32_t>& sources);

    bool HasAdjacency() const { return m_hasAdjacency; }
    // The adjacency needed no detaching: every edge has at most two faces, running opposite ways,
    // so twins are mutual and each vertex's fans are the same from any of their half-edges.
    bool HasCleanAdjacency() const { return m_cleanAdjacency; }
    const HalfEdge* GetHalfEdge(std::uint32_t index) const {
        return index < halfEdges.size() ? &halfEdges[index] : nullptr;
    }
    const HalfEdge* GetCornerHalfEdge(std::uint32_t face, std::uint32_t corner) const {
        return corner < 3 && face < halfEdges.size() / 3 ? &halfEdges[3 * face + corner] : nullptr;
    }
    // The twin's face, kNoFace at a border.
    std::uint32_t GetNeighbourFace(std::uint32_t face, std::uint32_t corner) const;
    const HalfEdge* GetVertexHalfEdge(std::uint32_t vertex) const;
    std::uint32_t GetHalfEdgeCorner(const HalfEdge* h) const {
        return static_cast<std::uint32_t>(h - halfEdges.data()) % 3;
    }
    const HalfEdge* NextAroundVertex(const HalfEdge* h) const { return ::NextAroundVertex(halfEdges, h); }
    const HalfEdge* PrevAroundVertex(const HalfEdge* h) const { return ::PrevAroundVertex(halfEdges, h); }
    void CollectVertexRing(std::vector<const HalfEdge*>& out, const HalfEdge* start) const {
        ::CollectVertexRing(halfEdges, out, start);
    }

    std::uint32_t version = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t vertexCount = 0;
    std::vector<TVector> positions;   // current frame, V entries
    std::vector<TVector> faceNormals; // current frame, F entries, or empty
    std::vector<std::uint16_t> faces; // three vertex indices per face
    std::vector<HalfEdge> halfEdges;
    std::vector<std::uint32_t> firstHalfEdges;
    TVector sphereCentre{0, 0, 0};
    TBox box{TVector(0, 0, 0), TVector(0, 0, 0)};
    float radius = 0.0f;         // about the origin
    float boundingRadius = 0.0f; // about the sphere centre

private:
    bool m_hasAdjacency = false;
    bool m_cleanAdjacency = false;
};

// Filled by the collision code; released with the record that holds it.
class ConnectivityUserData {
public:
    virtual ~ConnectivityUserData() = default;
};

struct MeshEdgeRecord;

struct MeshVertexRecord {
    TVector position{0, 0, 0};
    std::uint32_t word = 0;
    std::unique_ptr<ConnectivityUserData> user;
};

struct MeshFaceRecord {
    MeshEdgeRecord* firstEdge = nullptr; // the face's edge of corner 0
    std::unique_ptr<ConnectivityUserData> user;
};

struct MeshEdgeRecord {
    MeshVertexRecord* from = nullptr;
    MeshVertexRecord* to = nullptr;
    MeshFaceRecord* face = nullptr;
    MeshEdgeRecord* next = nullptr;
    MeshEdgeRecord* previous = nullptr;
    MeshEdgeRecord* twin = nullptr; // null at a border
    std::unique_ptr<ConnectivityUserData> user;
};

class MeshEdgeConnectivity {
public:
    MeshEdgeConnectivity() = default;
    MeshEdgeConnectivity(const MeshEdgeConnectivity&) = delete;
    MeshEdgeConnectivity& operator=(const MeshEdgeConnectivity&) = delete;
    ~MeshEdgeConnectivity() { Free(); }

    void Free();

    std::uint32_t vertexCount = 0;
    std::uint32_t halfEdgeCount = 0;
    std::uint32_t faceCount = 0;
    std::vector<MeshVertexRecord> vertices;
    std::vector<MeshFaceRecord> faceRecords;
    std::vector<MeshEdgeRecord> edges;
};

// Replaces conn's tables by those of the faces (three u32 vertex indices each). Faces naming a
// vertex at or past vertexCount leave conn empty, with a debug line. Returns conn.
MeshEdgeConnectivity* BuildMeshEdgeConnectivity(MeshEdgeConnectivity* conn, const TVector* positions,
                                                std::uint32_t vertexCount, const std::uint32_t* faces,
                                                std::uint32_t faceCount);
