#include "engine/core/directed_graph.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Nodes 0..n-1 joined by weighted arcs; the edge data word is the arc's number.
class ListGraph : public CDirectedGraph {
public:
    struct Arc {
        std::uint32_t from, to;
        float cost;
    };
    explicit ListGraph(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            nodes.push_back(std::make_unique<CGraphNode>());
    }
    void Link(std::uint32_t from, std::uint32_t to, float cost = 1.0f) { arcs.push_back({from, to, cost}); }
    void GetNeighbours(CGraphNode* node, GraphNeighbourList* out) override {
        std::uint32_t i = Index(node);
        for (std::size_t k = 0; k < arcs.size(); ++k)
            if (arcs[k].from == i)
                out->emplace_back(nodes[arcs[k].to].get(), static_cast<std::uint32_t>(k));
        if (onNeighbours)
            onNeighbours();
    }
    float EdgeCost(CGraphNode*, CGraphNode*, std::uint32_t e) override { return arcs[e].cost; }
    float Heuristic(CGraphNode* a, CGraphNode* b) override { return heuristic ? heuristic(Index(a), Index(b)) : 0; }

    std::uint32_t Index(const CGraphNode* n) const {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].get() == n)
                return static_cast<std::uint32_t>(i);
        return 0xFFFFFFFFu;
    }
    CGraphNode* N(std::uint32_t i) { return nodes[i].get(); }
    // The nodes of a path, goal first.
    std::vector<std::uint32_t> Indices(const GraphNeighbourList& path) const {
        std::vector<std::uint32_t> v;
        for (const auto& p : path)
            v.push_back(Index(p.first));
        return v;
    }

    std::vector<std::unique_ptr<CGraphNode>> nodes;
    std::vector<Arc> arcs;
    std::function<float(std::uint32_t, std::uint32_t)> heuristic;
    std::function<void()> onNeighbours;
};

TEST(DirectedGraph, StartEqualToGoalGivesTheSinglePair) {
    ListGraph g(2);
    GraphNeighbourList path{{nullptr, 7}};
    ASSERT_TRUE(g.FindPath(g.N(0), g.N(0), &path, 0.0f));
    ASSERT_EQ(path.size(), 2u); // not emptied first
    EXPECT_EQ(path[1].first, g.N(0));
    EXPECT_EQ(path[1].second, 0u);
    EXPECT_EQ(g.expandedCount, 1u);
}

TEST(DirectedGraph, RefusesNullsAndFindsNothingWithoutSuccessors) {
    CDirectedGraph base;
    CGraphNode a, b;
    GraphNeighbourList path;
    EXPECT_FALSE(base.FindPath(nullptr, &b, &path, 10));
    EXPECT_FALSE(base.FindPath(&a, nullptr, &path, 10));
    EXPECT_FALSE(base.FindPath(&a, &b, nullptr, 10));
    EXPECT_FALSE(base.FindPath(&a, &b, &path, 10));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(base.EdgeCost(&a, &b, 0), 1.0f);
    EXPECT_EQ(base.Heuristic(&a, &b), 0.0f);
}

TEST(DirectedGraph, FindsTheCheapestPathWithItsEdgesGoalFirst) {
    // 0 -> 1 -> 3 costs 2 + 2; 0 -> 2 -> 3 costs 1 + 1; 0 -> 3 costs 5.
    ListGraph g(4);
    g.Link(0, 1, 2);
    g.Link(1, 3, 2);
    g.Link(0, 2, 1);
    g.Link(2, 3, 1);
    g.Link(0, 3, 5);
    GraphNeighbourList path;
    ASSERT_TRUE(g.FindPath(g.N(0), g.N(3), &path, 1e9f));
    EXPECT_EQ(g.Indices(path), (std::vector<std::uint32_t>{3, 2, 0}));
    EXPECT_EQ(path[0].second, 3u); // the 2 -> 3 arc
    EXPECT_EQ(path[1].second, 2u); // the 0 -> 2 arc
    EXPECT_EQ(path[2].second, 0u);
    EXPECT_FLOAT_EQ(g.N(3)->g, 2.0f);
    // The queued 3 (reached first at 5) was lowered to 2 through the open list.
}

TEST(DirectedGraph, MaxCostIsABudget) {
    // The first successor tried from 0 (to 1) overruns the budget; the route through 2 stays
    // within it and ends exactly on it.
    ListGraph g(4);
    g.Link(0, 1, 100);
    g.Link(1, 3, 1);
    g.Link(0, 2, 3);
    g.Link(2, 3, 2);
    struct Case {
        float maxCost;
        bool found;
    } cases[] = {{5.0f, true}, {4.99f, false}, {1e30f, true}, {0.0f, false}};
    for (const Case& c : cases) {
        GraphNeighbourList path;
        EXPECT_EQ(g.FindPath(g.N(0), g.N(3), &path, c.maxCost), c.found) << c.maxCost;
        if (c.found) {
            EXPECT_EQ(g.Indices(path), (std::vector<std::uint32_t>{3, 2, 0})) << c.maxCost;
        } else {
            EXPECT_TRUE(path.empty());
        }
    }
}

TEST(DirectedGraph, HeuristicGuidesTheExpansions) {
    // A line 0 - 1 - ... - 9 with a dead-end fan off node 0; an exact heuristic keeps the search
    // off the fan.
    ListGraph g(20);
    for (std::uint32_t i = 0; i < 9; ++i)
        g.Link(i, i + 1, 1);
    for (std::uint32_t i = 10; i < 20; ++i)
        g.Link(0, i, 1);
    GraphNeighbourList path;
    ASSERT_TRUE(g.FindPath(g.N(0), g.N(9), &path, 1e9f));
    EXPECT_GT(g.expandedCount, 10u);
    g.heuristic = [](std::uint32_t a, std::uint32_t b) { return a < 10 ? float(b - a) : 100.0f; };
    path.clear();
    ASSERT_TRUE(g.FindPath(g.N(0), g.N(9), &path, 1e9f));
    EXPECT_EQ(g.expandedCount, 10u);
    EXPECT_EQ(path.size(), 10u);
    EXPECT_EQ(g.lastSearchEpoch, g.epoch);
}

TEST(DirectedGraph, ANestedSearchIsRefused) {
    ListGraph g(3);
    g.Link(0, 1);
    g.Link(1, 2);
    bool innerResult = true;
    bool nest = true;
    g.onNeighbours = [&] {
        if (!nest)
            return;
        nest = false;
        GraphNeighbourList inner;
        innerResult = g.FindPath(g.N(1), g.N(2), &inner, 1e9f);
    };
    platform::DebugCapture capture;
    GraphNeighbourList path;
    EXPECT_TRUE(g.FindPath(g.N(0), g.N(2), &path, 1e9f));
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(capture.Contains("already running"));
    // The outer search left the shared state ready for the next one.
    path.clear();
    EXPECT_TRUE(g.FindPath(g.N(0), g.N(2), &path, 1e9f));
}

TEST(DirectedGraph, ComponentsInRootOrderWithFreshIds) {
    // A -> B -> C -> A, D -> A; A is listed twice.
    ListGraph g(4);
    g.Link(0, 1);
    g.Link(1, 2);
    g.Link(2, 0);
    g.Link(3, 0);
    std::vector<CGraphNode*> order{g.N(0), g.N(1), g.N(0), g.N(2), g.N(3)};
    std::vector<std::vector<CGraphNode*>> comps;
    platform::DebugCapture capture;
    g.CalculateStronglyConnectedComponents(order, &comps);
    EXPECT_TRUE(capture.Contains("Time to CalculateStronglyConnectedComponents: "));
    ASSERT_EQ(comps.size(), 2u);
    // Last visited first.
    EXPECT_EQ(comps[0], (std::vector<CGraphNode*>{g.N(2), g.N(1), g.N(0)}));
    EXPECT_EQ(comps[1], (std::vector<CGraphNode*>{g.N(3)}));
    EXPECT_EQ(g.componentsFound, 2u);
    const std::uint32_t first = g.firstComponentId;
    EXPECT_EQ(g.N(0)->componentId, first);
    EXPECT_EQ(g.N(2)->componentId, first);
    EXPECT_EQ(g.N(3)->componentId, first + 1);

    // A second run gives ids above the first run's, also without an output list.
    g.CalculateStronglyConnectedComponents(order, nullptr);
    EXPECT_GT(g.firstComponentId, first + 1);
    EXPECT_EQ(g.N(1)->componentId, g.firstComponentId);
    EXPECT_EQ(g.N(3)->componentId, g.firstComponentId + 1);
    EXPECT_EQ(g.componentsFound, 2u);

    // Path search still works on nodes the components run stamped.
    GraphNeighbourList path;
    EXPECT_TRUE(g.FindPath(g.N(3), g.N(2), &path, 1e9f));
}

// A chain of a million nodes 0 -> 1 -> ... : a recursive walk would overflow the stack.
class ChainGraph : public CDirectedGraph {
public:
    explicit ChainGraph(std::size_t n) : nodes(n) {}
    void GetNeighbours(CGraphNode* node, GraphNeighbourList* out) override {
        std::size_t i = static_cast<std::size_t>(node - nodes.data());
        if (i + 1 < nodes.size())
            out->emplace_back(&nodes[i + 1], 0);
        if (loop && i + 1 == nodes.size())
            out->emplace_back(&nodes[0], 0);
    }
    std::vector<CGraphNode> nodes;
    bool loop = false;
};

TEST(DirectedGraph, ComponentsOfAMillionNodeChainRunWithoutRecursion) {
    ChainGraph g(1000000);
    std::vector<CGraphNode*> order;
    for (CGraphNode& n : g.nodes)
        order.push_back(&n);
    g.CalculateStronglyConnectedComponents(order, nullptr);
    EXPECT_EQ(g.componentsFound, 1000000u);
    // The deepest node finishes first.
    EXPECT_EQ(g.nodes.back().componentId, g.firstComponentId);
    EXPECT_EQ(g.nodes.front().componentId, g.firstComponentId + 999999u);

    g.loop = true;
    std::vector<std::vector<CGraphNode*>> comps;
    g.CalculateStronglyConnectedComponents(order, &comps);
    ASSERT_EQ(comps.size(), 1u);
    EXPECT_EQ(comps[0].size(), 1000000u);
}

} // namespace
