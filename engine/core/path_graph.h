#pragma once
// C3DPath: the navigation graph of a level. Points in space joined by directed, named,
// costed edges; the outgoing edges of a node form a ring, and an edge knows its reverse
// (its twin). A* runs over it as a CDirectedGraph; as a CBoundedObject it has a box, lives
// in the octree and draws its debug view. Removals only mark records; Cleanup compacts.

#include "engine/core/bounded_object.h"
#include "engine/core/color.h"
#include "engine/core/directed_graph.h"
#include "engine/core/vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class COctree;
class CSceneRendererInterface;
class CTerrainPolygon;
class RayInfo;

// Indices of nodes or edges, in insertion order.
using PathIndexList = std::vector<std::uint32_t>;

constexpr std::uint32_t kPathNone = 0xFFFFFFFFu;

// Nodes and edges come from pools of fixed-size slots, so that the records of one area lie
// together in memory (a search reads a node's ring and its neighbours' states).
class CPathNode : public CGraphNode {
public:
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    // One outgoing edge of the node's ring, -1 when the node has none.
    std::int32_t firstEdge = -1;
    TVector position;
};

// Eight 32-bit words. A removed edge has from, to, twin, next and previous all -1 until
// Cleanup erases it.
struct CPathEdge {
    std::uint32_t stamp = 0; // graph epoch at which a query last excluded or visited it
    std::uint32_t from = kPathNone;
    std::uint32_t to = kPathNone;
    std::uint32_t twin = kPathNone;
    std::uint32_t next = kPathNone;     // ring of the from node
    std::uint32_t previous = kPathNone; // ring of the from node
    std::uint32_t nameIndex = kPathNone;
    float cost = 0.0f;

    bool IsRemoved() const { return from == kPathNone; }

    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);
};
static_assert(sizeof(CPathEdge) == 32);

class C3DPath : public CDirectedGraph, public CBoundedObject {
public:
    static constexpr std::uint32_t kFileVersion = 101;
    static constexpr std::uint32_t kOldFileVersion = 100;
    static constexpr std::size_t kHeaderSize = 36;
    static constexpr std::size_t kNodeRecordSize = 16;
    static constexpr std::size_t kOldNodeRecordSize = 44;
    static constexpr std::size_t kEdgeRecordSize = 32;
    static constexpr std::uint32_t kBoundedFlags = CBoundedObject::kPathGraph;
    // FindClosestNode never looks farther than this.
    static constexpr float kClosestNodeLimit = 100000.0f;

    C3DPath();
    ~C3DPath() override;

    // CDirectedGraph. The edge data word of a neighbour is the edge's index.
    void GetNeighbours(CGraphNode* node, GraphNeighbourList* out) override;
    float EdgeCost(CGraphNode* from, CGraphNode* to, std::uint32_t edgeData) override;
    float Heuristic(CGraphNode* a, CGraphNode* b) override;

    virtual CPathEdge* NewEdge();
    // The first node closer than mergeRadius to p, else a new node at p.
    virtual std::uint32_t AddNode(const TVector& p, float mergeRadius);
    // Builds from the walkable terrain of the octree; adds to what the graph holds.
    virtual void Build(COctree* octree, float minNormalZ, float rayHeightStep, std::uint32_t rayCount,
                       float rayHeightOffset, float edgeSamples, bool addCentroids, bool addGridPoints,
                       float gridOriginX, float gridOriginY, float gridSpacingX, float gridSpacingY);
    // Reads a graph image of version 100 or 101. False, with a debug line and the graph left
    // as it was, when the image is short, of another version or inconsistent.
    virtual bool LoadFromBuffer(const std::uint8_t* data, std::size_t length);
    virtual std::uint32_t FindClosestEdge(const TVector& p, const PathIndexList* excluded);
    virtual void FindEdgesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded);
    virtual std::uint32_t FindClosestNode(const TVector& p, const PathIndexList* excluded);
    virtual void FindNodesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded);
    // Links e (which the graph owns afterwards) from -> to; an existing from -> to edge is
    // kept with a warning and its index returned.
    virtual std::uint32_t AddEdge(std::uint32_t from, std::uint32_t to, CPathEdge* e);
    // Removes the node's outgoing edges and their twins; the node stays until Cleanup.
    virtual void RemoveNode(CGraphNode* node);
    virtual void RemoveEdge(std::uint32_t index);
    // Erases removed edges and nodes without outgoing edges (and first the edges that still
    // lead to such nodes), lowering every index above them.
    virtual void Cleanup();

    // CBoundedObject: the debug view.
    void Render(CSceneRendererInterface* renderer) override;

    // A pair of twin edges a <-> b; returns the index of a -> b. name must not be null.
    std::uint32_t ConnectPoints(const TVector& a, const TVector& b, const char* name, float mergeRadius);
    // Keeps the largest strongly connected part (the first of equal size).
    void RemoveIsolatedClusters();
    void Translate(const TVector& delta);

    // Appends the graph image (version 101, a new GUID).
    void SaveToBuffer(std::vector<std::uint8_t>& out);
    // Saves the image to a file through a temporary file and a rename.
    bool SaveToFile(std::string_view gamePath);
    bool LoadFromFile(std::string_view gamePath);

    void DebugRender(CSceneRendererInterface* renderer);

    // Null past the end.
    CPathNode* GetNode(std::uint32_t index) const { return index < nodes.size() ? nodes[index] : nullptr; }
    CPathEdge* GetEdge(std::uint32_t index) const { return index < edges.size() ? edges[index] : nullptr; }
    const char* GetName(std::uint32_t index) const { return index < names.size() ? names[index] : nullptr; }
    std::uint32_t GetNodeCount() const { return static_cast<std::uint32_t>(nodes.size()); }
    std::uint32_t GetEdgeCount() const { return static_cast<std::uint32_t>(edges.size()); }
    std::uint32_t GetNameCount() const { return static_cast<std::uint32_t>(names.size()); }
    // Index of node, or -1 when it is not one of this graph's nodes.
    std::uint32_t IndexOfNode(const CGraphNode* node) const;

    // A fresh version-4 GUID from the system's random source.
    static std::array<std::uint8_t, 16> NewGuid();
    // The colour the debug view gives a component: the 15-bit generator seeded with the id.
    static TColor ComponentColor(std::uint32_t componentId);
    // Tests: the debug view's show flag, which 'P' flips, shared by all graphs.
    static bool& DebugShowFlag();

    std::uint32_t fileVersion = kFileVersion;
    std::uint32_t headerWord = 0;
    std::array<std::uint8_t, 16> guid{};
    bool ownsRecords = false;
    std::vector<CPathEdge*> edges;
    std::vector<CPathNode*> nodes;
    std::vector<char*> names;
    std::int32_t highlightedNode = -1;

protected:
    // Raise the epoch and stamp the excluded nodes (edges) with it, so that a query's scan
    // skips them; the new epoch is the query's stamp.
    std::uint32_t BeginNodeQuery(const PathIndexList* excluded);
    std::uint32_t BeginEdgeQuery(const PathIndexList* excluded);
};

// Terrain building (path_graph_build.cpp).
CTerrainPolygon* GetWalkablePolygon(CBoundedObject* obj, float minNormalZ);
// The two triangles' vertices, three each.
bool FindSharedTriangleEdge(const TVector* triangleA, const TVector* triangleB, float minOverlap, float lineTolerance,
                            TVector* out, float t);
void GetRaisedSamplePoint(TVector* out, CTerrainPolygon* a, CTerrainPolygon* b, TVector p, float clearance);
void AddPolygonCentroid(CTerrainPolygon* p, std::vector<TVector>* points, std::vector<CTerrainPolygon*>* sources);
void AddPolygonGridPoints(CTerrainPolygon* p, std::vector<TVector>* points, std::vector<CTerrainPolygon*>* sources,
                          const float origin[2], const float spacing[2]);
bool IsSegmentWalkable(COctree* octree, const TVector& a, const TVector& b, float heightStep, std::uint32_t rayCount,
                       float heightOffset);
void CopyRayInfoQuery(RayInfo* to, const RayInfo* from);
