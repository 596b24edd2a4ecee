#pragma once
// C3DSpatialPath: a path graph whose nearest and radius queries run through a k-d tree of
// CSpatialPathCells. Each cell halves its box at the centre along the axis that best halves
// its nodes, down to a fixed depth and while it holds enough nodes to be worth splitting. A
// node lives in exactly one leaf; an edge lives in every leaf whose box its segment touches,
// and a per-query stamp on the edge keeps it from being measured twice.

#include "engine/core/box.h"
#include "engine/core/path_graph.h"
#include "engine/core/vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A compact copy of a whole tree for the nearest-node query: the cells in one array in
// depth-first order (a low child follows its parent), the leaves' node positions in another,
// leaf by leaf. The root builds it after each subdivision of the whole tree; any change to
// the tree drops it until the next one, and queries walk the cells meanwhile.
struct SpatialNodeSearch {
    static constexpr std::uint32_t kLeaf = 3;
    static constexpr std::uint32_t kMaxCells = 1u << 30;
    // An inner cell: axis 0-2, the index of the high child, the split value, and on that axis
    // the highest node coordinate of the low side and the lowest of the high side (a side
    // without nodes is out of any reach). A leaf: axis kLeaf and its range of points.
    struct Cell {
        struct Inner {
            float split;
            float lowMax;
            float highMin;
        };
        struct Leaf {
            std::uint32_t begin;
            std::uint32_t end;
        };
        union {
            Inner inner;
            Leaf leaf;
        };
        std::uint32_t link; // axis in the top two bits, then the high child's index

        std::uint32_t Axis() const { return link >> 30; }
        std::uint32_t High() const { return link & (kMaxCells - 1); }
    };
    static_assert(sizeof(Cell) == 16);
    struct Point {
        float x, y, z;
        std::uint32_t index;
    };
    std::vector<Cell> cells;
    std::vector<Point> points;
    // The bounds of all the nodes.
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
    bool valid = false;
};

class alignas(64) CSpatialPathCell {
public:
    explicit CSpatialPathCell(C3DPath* owner);
    ~CSpatialPathCell();
    CSpatialPathCell(const CSpatialPathCell&) = delete;
    CSpatialPathCell& operator=(const CSpatialPathCell&) = delete;

    // The box of this cell only; the next subdivision passes it down.
    void SetBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
    // These two set the cell and every cell below it.
    void SetMaxDepth(std::uint32_t depth);
    void SetMinSplitCount(std::uint32_t count);
    // Grows the box to hold b and keeps every cell below equal to this box cut at the split
    // planes, so that points added outside the box between rebuilds stay covered.
    void ExtendBox(const TBox& b);

    void Clear();
    void DeleteChildren();
    void CreateChildren();

    std::uint32_t ChooseSplitAxis() const;
    void Subdivide();
    void ClassifyEdge(std::uint32_t edge, bool* inLow, bool* inHigh) const;

    // An index of -1 is ignored.
    void InsertNode(std::uint32_t index, bool subdivide);
    void InsertEdge(std::uint32_t index, bool subdivide);
    void RemoveNode(std::uint32_t index, bool resubdivide);
    void RemoveEdge(std::uint32_t index, bool resubdivide);

    // -1 when none is found. best is in and out: the search only takes what is nearer.
    std::uint32_t FindClosestNode(const TVector& p, std::uint32_t stamp, float* best) const;
    std::uint32_t FindClosestEdge(const TVector& p, std::uint32_t stamp, float* best) const;
    std::uint32_t FindClosestNodeFrom(const TVector& p, std::uint32_t stamp) const;
    std::uint32_t FindClosestEdgeFrom(const TVector& p, std::uint32_t stamp) const;
    // Append to out (which is not emptied).
    void FindNodesInRadius(const TVector& p, float r, PathIndexList* out, std::uint32_t stamp) const;
    void FindEdgesInRadius(const TVector& p, float r, PathIndexList* out, std::uint32_t stamp) const;

    bool IsLeaf() const { return lowChild == nullptr; }
    bool IsRoot() const { return parent == nullptr; }

    // What a query reads of a cell comes first: an inner cell is read from one cache line.
    CSpatialPathCell* lowChild = nullptr;  // owned
    CSpatialPathCell* highChild = nullptr; // owned
    std::uint32_t splitAxis = 0;
    float splitValue = 0.0f;
    TBox box{};
    // The positions of the nodes in nodeIndices, in the same order: a leaf measures its nodes
    // without reaching into their records. Nodes do not move between rebuilds.
    std::vector<TVector> nodePositions;
    // The root keeps every index of the graph; leaves keep theirs; other cells none.
    PathIndexList nodeIndices;
    C3DPath* owner = nullptr;
    PathIndexList edgeIndices;
    CSpatialPathCell* parent = nullptr;
    std::uint32_t depth = 0;
    std::uint32_t maxDepth = 7;
    std::uint32_t minSplitCount = 4;
    // The root's compact copy for nearest-node queries (null elsewhere). The lists above are
    // changed through the methods, which drop the copy; it comes back with the next
    // subdivision of the root.
    std::unique_ptr<SpatialNodeSearch> nodeSearch;

private:
    bool IsNear(const TVector& p) const { return p[static_cast<int>(splitAxis)] < splitValue; }
    // How far p lies from the split plane, taken as the leaves take a coordinate difference,
    // so that a record beyond the plane never measures nearer than this.
    float PlaneGap(const TVector& p, bool nearLow) const {
        float c = p[static_cast<int>(splitAxis)];
        return nearLow ? splitValue - c : c - splitValue;
    }
    const TVector* NodePosition(std::uint32_t index) const;
    // Stamps a live edge not yet seen by this query and gives the offset of its closest point
    // from p, each component made positive; false for an edge to skip.
    bool EdgeOffset(std::uint32_t index, const TVector& p, std::uint32_t stamp, TVector* offset) const;
    void AppendNode(std::uint32_t index, const TVector& p);
    float FarBoxDistanceSquared(const TVector& p, bool nearLow) const;
    std::uint32_t ScanLeafNodes(const TVector& p, std::uint32_t stamp, float* best) const;
    void ResetChildBoxes();
    void SubdivideCells();
    // The tree below the root changed: its compact copy no longer matches.
    void Touch();
    void BuildNodeSearch();
    // Appends this subtree and gives the bounds of its nodes (inverted when it holds none).
    void FlattenInto(SpatialNodeSearch& search, float* min, float* max) const;
};

class C3DSpatialPath : public C3DPath {
public:
    static constexpr std::uint32_t kMaxTreeDepth = 12;
    static constexpr std::uint32_t kMinSplitCount = 4;

    C3DSpatialPath();
    ~C3DSpatialPath() override;

    std::uint32_t AddNode(const TVector& p, float mergeRadius) override;
    void Build(COctree* octree, float minNormalZ, float rayHeightStep, std::uint32_t rayCount, float rayHeightOffset,
               float edgeSamples, bool addCentroids, bool addGridPoints, float gridOriginX, float gridOriginY,
               float gridSpacingX, float gridSpacingY) override;
    bool LoadFromBuffer(const std::uint8_t* data, std::size_t length) override;
    std::uint32_t FindClosestEdge(const TVector& p, const PathIndexList* excluded) override;
    void FindEdgesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded) override;
    // Unlike the plain graph's scan, this finds nodes at any distance.
    std::uint32_t FindClosestNode(const TVector& p, const PathIndexList* excluded) override;
    void FindNodesInRadius(const TVector& p, float r, PathIndexList* out, const PathIndexList* excluded) override;
    std::uint32_t AddEdge(std::uint32_t from, std::uint32_t to, CPathEdge* e) override;
    void RemoveNode(CGraphNode* node) override;
    void RemoveEdge(std::uint32_t index) override;
    void Cleanup() override;

    // Moving the nodes moves them across split planes, so the tree is built again.
    void Translate(const TVector& delta);

    void RebuildSpatialIndex();

    CSpatialPathCell* GetRoot() const { return root; }

private:
    CSpatialPathCell* root = nullptr; // owned
};
