#pragma once
// The abstract directed graph the navigation graphs search: A* over nodes that carry their
// own search state, and strongly connected components by an iterative Tarjan walk. A
// subclass supplies the neighbours of a node, the cost of an edge and the heuristic.

#include "engine/core/priority_queue.h"

#include <cstdint>
#include <utility>
#include <vector>

class CGraphNode;

// A successor and the subclass's word for the edge that leads to it.
using GraphNeighbour = std::pair<CGraphNode*, std::uint32_t>;
using GraphNeighbourList = std::vector<GraphNeighbour>;

class CGraphNode : public CQueueableObject {
public:
    // Final: the path search orders its open list by f directly.
    bool IsLess(const CQueueableObject* other) const final { return f < static_cast<const CGraphNode*>(other)->f; }

    // Cost from the start; during a components run the node's low link.
    float g = 0.0f;
    // Heuristic to the goal.
    float h = 0.0f;
    // g + h; during a components run the node's visiting index.
    float f = 0.0f;
    // The graph epoch at which the node was last closed or visited.
    std::uint32_t stamp = 0;
    std::uint32_t componentId = 0xFFFFFFFFu;
    CGraphNode* parent = nullptr;
    // The subclass's word for the edge by which the node was reached.
    std::uint32_t edgeData = 0;
};

class CDirectedGraph {
public:
    // One step of the depth-first walk of a components run.
    struct DfsFrame {
        CGraphNode* node = nullptr;
        std::uint32_t cursor = 0xFFFFFFFFu; // -1 before the node is first visited
        GraphNeighbourList neighbours;
    };

    CDirectedGraph() = default;
    CDirectedGraph(const CDirectedGraph&) = delete;
    CDirectedGraph& operator=(const CDirectedGraph&) = delete;

    virtual ~CDirectedGraph();
    // Appends the node's successors; the base has none.
    virtual void GetNeighbours(CGraphNode* node, GraphNeighbourList* out);
    virtual float EdgeCost(CGraphNode* from, CGraphNode* to, std::uint32_t edgeData);
    virtual float Heuristic(CGraphNode* node, CGraphNode* goal);
    // A* from start to goal. On success appends (node, edge data) from the goal back to the
    // start. A successor whose running cost would exceed maxCost is passed over (equal is
    // allowed), so the search stays within that budget. Searches must not nest: the open
    // list is shared by all graphs.
    virtual bool FindPath(CGraphNode* start, CGraphNode* goal, GraphNeighbourList* outPath, float maxCost);

    // Tarjan over the given nodes; ids are fresh every run. outComponents may be null.
    void CalculateStronglyConnectedComponents(std::vector<CGraphNode*>& nodes,
                                              std::vector<std::vector<CGraphNode*>>* outComponents);

    std::uint32_t epoch = 0;
    std::uint32_t lastSearchEpoch = 0;
    std::uint32_t firstComponentId = 0;
    std::uint32_t nextComponentId = 0;
    std::uint32_t expandedCount = 0;
    std::uint32_t componentsFound = 0;
    std::uint8_t runFlag = 0;
    float indexCounter = 0.0f;
    std::vector<CGraphNode*> tarjanStack;
    std::vector<DfsFrame> frames;
    // Node lists a subclass may keep; the base neither fills nor reads them.
    std::vector<std::vector<CGraphNode*>> nodeLists;
};
