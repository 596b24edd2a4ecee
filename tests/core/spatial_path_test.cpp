#include "engine/core/spatial_path.h"

#include "engine/core/geometry.h"

#include "platform/debug/debug.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

const char* const kWarning = "MUST CALL CLEANUP FOR THE SPATIAL PATH!\n";

struct TreeContents {
    std::vector<std::uint32_t> leafNodes; // every entry of every leaf
    std::set<std::uint32_t> leafEdges;
    std::size_t innerEntries = 0; // entries held by inner cells other than the root
};

void Collect(const CSpatialPathCell* cell, TreeContents& out) {
    if (cell->IsLeaf()) {
        out.leafNodes.insert(out.leafNodes.end(), cell->nodeIndices.begin(), cell->nodeIndices.end());
        out.leafEdges.insert(cell->edgeIndices.begin(), cell->edgeIndices.end());
        return;
    }
    if (!cell->IsRoot())
        out.innerEntries += cell->nodeIndices.size() + cell->edgeIndices.size();
    Collect(cell->lowChild, out);
    Collect(cell->highChild, out);
}

TreeContents Contents(const CSpatialPathCell* cell) {
    TreeContents c;
    Collect(cell, c);
    std::sort(c.leafNodes.begin(), c.leafNodes.end());
    return c;
}

bool LeafHoldsEdge(const CSpatialPathCell* cell, std::uint32_t edge) {
    if (cell->IsLeaf())
        return std::find(cell->edgeIndices.begin(), cell->edgeIndices.end(), edge) != cell->edgeIndices.end();
    return LeafHoldsEdge(cell->lowChild, edge) || LeafHoldsEdge(cell->highChild, edge);
}

std::vector<std::uint32_t> Iota(std::uint32_t n) {
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

float NodeDistance(C3DPath& g, std::uint32_t i, const TVector& p) {
    return std::sqrt(g.GetNode(i)->position.DistanceSquared(p));
}

float EdgeDistance(C3DPath& g, std::uint32_t k, const TVector& p) {
    const CPathEdge* e = g.GetEdge(k);
    TVector q;
    ClosestPointOnSegment(q, g.GetNode(e->from)->position, g.GetNode(e->to)->position, p);
    return std::sqrt(q.DistanceSquared(p));
}

// The unit cube's corners joined along its twelve edges: x-edges first (they cross x = 0.5).
void ConnectCube(C3DSpatialPath& g) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int m = 0; m < 4; ++m) {
            TVector a, b;
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            a[u] = b[u] = float(m & 1);
            a[v] = b[v] = float(m >> 1);
            b[axis] = 1.0f;
            g.ConnectPoints(a, b, "", 0.01f);
        }
    }
}

// Every query through the tree against the plain graph's scans of the same records. Nearest
// results may differ only between equally distant candidates.
void ExpectMatchesScans(C3DSpatialPath& g, std::mt19937& rng, float lo, float hi, int queries) {
    std::uniform_real_distribution<float> coord(lo, hi), radius(0.0f, (hi - lo) * 0.2f);
    for (int q = 0; q < queries; ++q) {
        TVector p(coord(rng), coord(rng), coord(rng));
        PathIndexList excludedNodes, excludedEdges;
        if (q % 3 == 0 && g.GetNodeCount() > 0) {
            excludedNodes.push_back(g.C3DPath::FindClosestNode(p, nullptr));
            excludedEdges.push_back(g.C3DPath::FindClosestEdge(p, nullptr));
        }
        SCOPED_TRACE(testing::Message() << "query " << q << " at " << p.x << "," << p.y << "," << p.z);

        std::uint32_t tree = g.FindClosestNode(p, &excludedNodes);
        std::uint32_t scan = g.C3DPath::FindClosestNode(p, &excludedNodes);
        ASSERT_EQ(tree == kPathNone, scan == kPathNone);
        if (tree != scan) {
            EXPECT_FLOAT_EQ(NodeDistance(g, tree, p), NodeDistance(g, scan, p));
        }

        tree = g.FindClosestEdge(p, &excludedEdges);
        scan = g.C3DPath::FindClosestEdge(p, &excludedEdges);
        ASSERT_EQ(tree == kPathNone, scan == kPathNone);
        if (tree != scan) {
            EXPECT_FLOAT_EQ(EdgeDistance(g, tree, p), EdgeDistance(g, scan, p));
        }

        float r = radius(rng);
        PathIndexList treeList, scanList;
        g.FindNodesInRadius(p, r, &treeList, &excludedNodes);
        g.C3DPath::FindNodesInRadius(p, r, &scanList, &excludedNodes);
        EXPECT_EQ(Sorted(treeList), scanList);
        g.FindEdgesInRadius(p, r, &treeList, &excludedEdges);
        g.C3DPath::FindEdgesInRadius(p, r, &scanList, &excludedEdges);
        EXPECT_EQ(Sorted(treeList), scanList);
    }
}

} // namespace

TEST(SpatialPath, EmptyGraphAnswersNone) {
    C3DSpatialPath g;
    TVector p(1, 2, 3);
    PathIndexList out{7};
    EXPECT_EQ(g.FindClosestNode(p, nullptr), kPathNone);
    EXPECT_EQ(g.FindClosestEdge(p, nullptr), kPathNone);
    g.FindNodesInRadius(p, 100, &out, nullptr);
    EXPECT_TRUE(out.empty());
    out.push_back(7);
    g.FindEdgesInRadius(p, 100, &out, nullptr);
    EXPECT_TRUE(out.empty());
    g.RebuildSpatialIndex();
    g.Cleanup();
    EXPECT_TRUE(g.GetRoot()->IsLeaf());
    EXPECT_EQ(g.FindClosestNode(p, nullptr), kPathNone);
}

TEST(SpatialPath, ThreeNodesAreNeverSplit) {
    C3DSpatialPath g;
    g.ConnectPoints(TVector(0, 0, 0), TVector(10, 0, 0), "a", 0.01f);
    g.ConnectPoints(TVector(10, 0, 0), TVector(10, 10, 0), "b", 0.01f);
    g.RebuildSpatialIndex();
    const CSpatialPathCell* root = g.GetRoot();
    EXPECT_TRUE(root->IsLeaf());
    EXPECT_EQ(root->nodeIndices, Iota(3));
    EXPECT_EQ(root->edgeIndices, Iota(4));
    EXPECT_EQ(root->box.max, TVector(10, 10, 0));

    // The tree starts from FLT_MAX: a node 300000 away is found, where the scan stops at 100000.
    TVector far(300000, 0, 0);
    EXPECT_EQ(g.FindClosestNode(far, nullptr), 1u);
    EXPECT_EQ(g.C3DPath::FindClosestNode(far, nullptr), kPathNone);
    PathIndexList excluded{1};
    EXPECT_EQ(g.FindClosestNode(far, &excluded), 2u);
    // An excluded edge is skipped by that query only.
    std::uint32_t nearest = g.FindClosestEdge(TVector(5, 1, 0), nullptr);
    EXPECT_TRUE(nearest == 0u || nearest == 1u);
    excluded = {0, 1};
    EXPECT_EQ(g.FindClosestEdge(TVector(5, 1, 0), &excluded), 2u);
    EXPECT_EQ(g.FindClosestEdge(TVector(5, 1, 0), nullptr), nearest);
}

TEST(SpatialPath, CubeCornersSplitOnXFirst) {
    C3DSpatialPath g;
    ConnectCube(g);
    ASSERT_EQ(g.GetNodeCount(), 8u);
    ASSERT_EQ(g.GetEdgeCount(), 24u);
    g.RebuildSpatialIndex();

    const CSpatialPathCell* root = g.GetRoot();
    ASSERT_FALSE(root->IsLeaf());
    EXPECT_EQ(root->splitAxis, 0u); // all three axes halve the corners; x wins the tie
    EXPECT_EQ(root->splitValue, 0.5f);
    EXPECT_EQ(root->lowChild->box.max.x, 0.5f);
    EXPECT_EQ(root->highChild->box.min.x, 0.5f);
    EXPECT_EQ(root->highChild->box.max, TVector(1, 1, 1));
    TreeContents low = Contents(root->lowChild), high = Contents(root->highChild);
    ASSERT_EQ(low.leafNodes.size(), 4u);
    ASSERT_EQ(high.leafNodes.size(), 4u);
    for (std::uint32_t i : low.leafNodes)
        EXPECT_EQ(g.GetNode(i)->position.x, 0.0f);
    for (std::uint32_t i : high.leafNodes)
        EXPECT_EQ(g.GetNode(i)->position.x, 1.0f);
    // Four corners split again: x no longer halves them, y does; two are too few to split.
    EXPECT_EQ(root->lowChild->splitAxis, 1u);
    EXPECT_EQ(root->lowChild->lowChild->depth, 2u);
    EXPECT_TRUE(root->lowChild->lowChild->IsLeaf());
    EXPECT_EQ(root->lowChild->lowChild->nodeIndices.size(), 2u);

    // The root keeps every index; inner cells below it keep none.
    TreeContents all = Contents(root);
    EXPECT_EQ(root->nodeIndices, Iota(8));
    EXPECT_EQ(root->edgeIndices, Iota(24));
    EXPECT_EQ(all.leafNodes, Iota(8));
    EXPECT_EQ(all.innerEntries, 0u);
    EXPECT_EQ(all.leafEdges.size(), 24u);
}

TEST(SpatialPath, EdgeAcrossTheSplitIsReportedOnce) {
    C3DSpatialPath g;
    ConnectCube(g);
    g.RebuildSpatialIndex();
    const CSpatialPathCell* root = g.GetRoot();
    // Edges 0 and 1 are the twins (0,0,0) <-> (1,0,0), stored on both sides of x = 0.5.
    for (std::uint32_t k : {0u, 1u}) {
        EXPECT_TRUE(LeafHoldsEdge(root->lowChild, k));
        EXPECT_TRUE(LeafHoldsEdge(root->highChild, k));
    }
    PathIndexList out;
    g.FindEdgesInRadius(TVector(0.5f, -0.1f, -0.1f), 0.2f, &out, nullptr);
    EXPECT_EQ(Sorted(out), (PathIndexList{0, 1}));
    g.FindEdgesInRadius(TVector(0.5f, 0.5f, 0.5f), 2.0f, &out, nullptr);
    EXPECT_EQ(Sorted(out), Iota(24));
    // Near the split on either side the same edge is nearest.
    EXPECT_LE(g.FindClosestEdge(TVector(0.49f, -0.1f, -0.05f), nullptr), 1u);
    EXPECT_LE(g.FindClosestEdge(TVector(0.51f, -0.1f, -0.05f), nullptr), 1u);
}

TEST(SpatialPath, RadiusBoundariesAtTheSplitPlane) {
    C3DSpatialPath g;
    for (int x = 0; x < 4; ++x)
        g.ConnectPoints(TVector(float(x), 0, 0), TVector(float(x + 1), 0, 0), "", 0.01f);
    g.RebuildSpatialIndex();
    const CSpatialPathCell* root = g.GetRoot();
    ASSERT_FALSE(root->IsLeaf());
    ASSERT_EQ(root->splitAxis, 0u);
    ASSERT_EQ(root->splitValue, 2.0f);
    // The node on the plane lies on the high side; a sphere from the low side that just
    // reaches the plane finds it, since nodes count at exactly r.
    PathIndexList out;
    g.FindNodesInRadius(TVector(1.25f, 0, 0), 0.75f, &out, nullptr);
    EXPECT_EQ(Sorted(out), (PathIndexList{1, 2}));
    // Edges count only strictly inside r; the edge 1-2 lies in both halves and comes once.
    g.FindEdgesInRadius(TVector(1.25f, 0.75f, 0), 0.75f, &out, nullptr);
    EXPECT_TRUE(out.empty());
    g.FindEdgesInRadius(TVector(1.25f, 0.75f, 0), 0.76f, &out, nullptr);
    EXPECT_EQ(Sorted(out), (PathIndexList{2, 3}));
}

TEST(SpatialPath, EdgesAreStoredWhereTheyLieEvenWithTinyExtents) {
    // The first node sits a denormal above the others, so the box and the first edge are
    // that thin in z.
    C3DSpatialPath g;
    const float tiny = 2.4e-41f;
    for (int x = 0; x < 5; ++x)
        g.ConnectPoints(TVector(float(x), 0, x == 0 ? tiny : 0.0f), TVector(float(x + 1), 0, 0), "", 0.0f);
    g.RebuildSpatialIndex();
    ASSERT_FALSE(g.GetRoot()->IsLeaf());
    EXPECT_TRUE(LeafHoldsEdge(g.GetRoot()->lowChild, 0));
    EXPECT_LE(g.FindClosestEdge(TVector(0, 0, 0), nullptr), 1u);
    EXPECT_LE(g.FindClosestEdge(TVector(-3, -1, -2), nullptr), 1u);
}

TEST(SpatialPath, RemovedClustersLeaveOnlySurvivingIndices) {
    C3DPath source;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            if (x < 5)
                source.ConnectPoints(TVector(float(x), float(y), 0), TVector(float(x + 1), float(y), 0), "g", 0.01f);
            if (y < 5)
                source.ConnectPoints(TVector(float(x), float(y), 0), TVector(float(x), float(y + 1), 0), "g", 0.01f);
        }
    // Two islands whose nodes come between the grid's in index order.
    source.ConnectPoints(TVector(20, 20, 0), TVector(21, 20, 0), "i", 0.01f);
    source.ConnectPoints(TVector(21, 20, 0), TVector(21, 21, 0), "i", 0.01f);
    source.ConnectPoints(TVector(2.5f, 2.5f, 5), TVector(3.5f, 2.5f, 5), "j", 0.01f);
    source.ConnectPoints(TVector(5, 5, 0), TVector(6, 5, 0), "g", 0.01f);
    std::vector<std::uint8_t> image;
    source.SaveToBuffer(image);

    C3DSpatialPath g;
    ASSERT_TRUE(g.LoadFromBuffer(image.data(), image.size()));
    ASSERT_FALSE(g.GetRoot()->IsLeaf());
    EXPECT_EQ(Contents(g.GetRoot()).leafNodes, Iota(g.GetNodeCount()));

    {
        // Island nodes whose last edge went with a neighbour are no longer found by place.
        platform::DebugCapture capture;
        g.RemoveIsolatedClusters();
        EXPECT_TRUE(capture.Contains(kWarning));
    }
    EXPECT_EQ(g.GetNodeCount(), 37u);
    EXPECT_EQ(g.GetEdgeCount(), 2u * 61u);
    const CSpatialPathCell* root = g.GetRoot();
    TreeContents c = Contents(root);
    EXPECT_EQ(root->nodeIndices, Iota(g.GetNodeCount()));
    EXPECT_EQ(root->edgeIndices, Iota(g.GetEdgeCount()));
    EXPECT_EQ(c.leafNodes, Iota(g.GetNodeCount()));
    EXPECT_EQ(c.leafEdges, std::set<std::uint32_t>(root->edgeIndices.begin(), root->edgeIndices.end()));
    EXPECT_EQ(root->box.max, g.box.max);

    // Where the islands were, the queries answer with grid records.
    std::uint32_t n = g.FindClosestNode(TVector(20, 20, 0), nullptr);
    ASSERT_NE(n, kPathNone);
    EXPECT_EQ(g.GetNode(n)->position, TVector(6, 5, 0));
    PathIndexList out;
    g.FindNodesInRadius(TVector(3, 2.5f, 5), 5.2f, &out, nullptr);
    EXPECT_FALSE(out.empty());
    for (std::uint32_t i : out)
        EXPECT_EQ(g.GetNode(i)->position.z, 0.0f);
    std::mt19937 rng(14);
    ExpectMatchesScans(g, rng, -2, 22, 100);
}

TEST(SpatialPath, RemoveNodeFindsTheNodeByPosition) {
    struct Case {
        const char* what;
        std::uint32_t removed; // node index
        bool warns;
    } cases[] = {
        {"a node with edges", 2, false},
        {"the first of two nodes on one spot", 0, false},
        {"the second of two nodes on one spot", 4, true},
        {"a node with only an incoming edge", 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C3DSpatialPath g;
        g.ConnectPoints(TVector(0, 0, 0), TVector(1, 0, 0), "", 0.0f); // nodes 0, 1
        g.ConnectPoints(TVector(5, 5, 0), TVector(6, 5, 0), "", 0.0f); // nodes 2, 3
        g.ConnectPoints(TVector(0, 0, 0), TVector(0, 1, 0), "", 0.0f); // nodes 4 (on 0), 5
        std::uint32_t lone = g.AddNode(TVector(9, 9, 9), 0.0f);        // node 6
        g.AddEdge(3, lone, g.NewEdge());
        g.ConnectPoints(TVector(9, 0, 0), TVector(9, 1, 0), "", 0.0f); // nodes 7, 8
        g.RebuildSpatialIndex();
        ASSERT_FALSE(g.GetRoot()->IsLeaf());

        platform::DebugCapture capture;
        g.RemoveNode(g.GetNode(c.removed));
        EXPECT_EQ(capture.Text() == kWarning, c.warns) << capture.Text();
        EXPECT_EQ(g.GetNode(c.removed)->firstEdge, -1);
        TreeContents t = Contents(g.GetRoot());
        bool inTree = std::count(t.leafNodes.begin(), t.leafNodes.end(), c.removed) > 0;
        EXPECT_EQ(inTree, c.warns); // only a found node leaves the tree
        // Its edges left the tree either way.
        for (std::uint32_t k = 0; k < g.GetEdgeCount(); ++k) {
            if (g.GetEdge(k)->IsRemoved()) {
                EXPECT_FALSE(LeafHoldsEdge(g.GetRoot(), k)) << k;
            }
        }

        g.Cleanup();
        EXPECT_EQ(Contents(g.GetRoot()).leafNodes, Iota(g.GetNodeCount()));
        EXPECT_EQ(g.GetRoot()->edgeIndices, Iota(g.GetEdgeCount()));
    }
}

TEST(SpatialPath, InsertsAndRemovesBetweenRebuildsKeepQueriesRight) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    C3DSpatialPath g;
    {
        platform::DebugCapture quiet; // merged ends repeat edges
        for (int i = 0; i < 200; ++i) {
            TVector a(coord(rng), coord(rng), coord(rng) * 0.1f);
            g.ConnectPoints(a, a + TVector(coord(rng) * 0.05f, coord(rng) * 0.05f, 0), "", 0.5f);
        }
    }
    g.RebuildSpatialIndex();
    const std::size_t leavesBefore = Contents(g.GetRoot()).leafNodes.size();

    // New records inside and far outside the rebuilt box, and some merged into old nodes.
    {
        platform::DebugCapture quiet;
        for (int i = 0; i < 60; ++i) {
            TVector a(coord(rng), coord(rng), 0);
            if (i % 3 == 1)
                a = a * 3.0f - TVector(100, 100, -50);
            TVector b = i % 4 == 0 ? g.GetNode(std::uint32_t(i))->position : a + TVector(20, -7, 3);
            g.ConnectPoints(a, b, "", 0.5f);
        }
    }
    EXPECT_FALSE(g.GetRoot()->IsLeaf());
    TreeContents t = Contents(g.GetRoot());
    EXPECT_GT(t.leafNodes.size(), leavesBefore);
    EXPECT_EQ(t.leafNodes, Iota(g.GetNodeCount())); // merged points add no second entry
    ExpectMatchesScans(g, rng, -120, 230, 300);

    {
        platform::DebugCapture quiet; // some lost their last edge with a neighbour
        for (std::uint32_t i = 0; i < g.GetNodeCount(); i += 5)
            g.RemoveNode(g.GetNode(i));
        for (std::uint32_t k = 1; k < g.GetEdgeCount(); k += 17)
            g.RemoveEdge(k);
    }
    ExpectMatchesScans(g, rng, -120, 230, 300);

    g.Cleanup();
    EXPECT_EQ(Contents(g.GetRoot()).leafNodes, Iota(g.GetNodeCount()));
    ExpectMatchesScans(g, rng, -120, 230, 300);
}

TEST(SpatialPath, TreesDeeperThanUsualAreSearchedWhole) {
    // Piles of nodes on a few spots split as deep as the cells allow.
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> spot(0, 3);
    C3DPath source;
    for (int i = 0; i < 200; ++i)
        source.ConnectPoints(TVector(float(spot(rng)), float(spot(rng)), 0.0f),
                             TVector(float(spot(rng)) + 0.5f, float(spot(rng)), 1.0f), "", 0.0f);
    std::vector<std::uint8_t> image;
    source.SaveToBuffer(image);
    C3DSpatialPath g;
    g.GetRoot()->SetMaxDepth(48);
    ASSERT_TRUE(g.LoadFromBuffer(image.data(), image.size()));
    const CSpatialPathCell* cell = g.GetRoot();
    std::uint32_t deepest = 0;
    std::vector<const CSpatialPathCell*> stack{cell};
    while (!stack.empty()) {
        cell = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, cell->depth);
        if (!cell->IsLeaf()) {
            stack.push_back(cell->lowChild);
            stack.push_back(cell->highChild);
        }
    }
    EXPECT_EQ(deepest, 48u);
    ExpectMatchesScans(g, rng, -1, 5, 300);
}

TEST(SpatialPath, RandomGraphsMatchTheLinearScans) {
    enum Shape { kCube, kFlat, kHeaps };
    struct Case {
        unsigned seed;
        int points;
        Shape shape;
    } cases[] = {
        {1, 10, kCube},   {2, 300, kCube},
        {3, 2000, kCube}, {4, 1500, kFlat}, // one z for every node: that axis never halves them
        {5, 800, kHeaps},                   // piles of nodes on the same few spots
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<float> coord(-500.0f, 500.0f), step(-30.0f, 30.0f);
        std::uniform_int_distribution<int> heap(0, 4);
        auto point = [&]() {
            switch (c.shape) {
                case kFlat:
                    return TVector(coord(rng), coord(rng), 12.0f);
                case kHeaps:
                    return TVector(float(heap(rng) * 100), float(heap(rng) * 50), 0.0f);
                default:
                    return TVector(coord(rng), coord(rng), coord(rng));
            }
        };
        C3DPath source;
        {
            platform::DebugCapture quiet; // heaps repeat edges
            for (int i = 0; i < c.points; ++i) {
                TVector a = point();
                TVector b = c.shape == kHeaps ? point() : a + TVector(step(rng), step(rng), step(rng) * 0.2f);
                source.ConnectPoints(a, b, "", c.shape == kHeaps ? 0.0f : 0.001f);
            }
        }
        std::vector<std::uint8_t> image;
        source.SaveToBuffer(image);
        C3DSpatialPath g;
        ASSERT_TRUE(g.LoadFromBuffer(image.data(), image.size()));
        EXPECT_EQ(Contents(g.GetRoot()).leafNodes, Iota(g.GetNodeCount()));
        ExpectMatchesScans(g, rng, -600, 600, 400);
    }
}

// Piles of nodes on the same spots (equal distances) and points in a cube, asked from inside
// and outside the box: the compact copy must give the very node the cell walk gives.
TEST(SpatialPath, CompactCopyAnswersAsTheCellWalk) {
    for (bool heaps : {false, true}) {
        SCOPED_TRACE(heaps ? "heaps" : "cube");
        std::mt19937 rng(heaps ? 31 : 32);
        std::uniform_real_distribution<float> coord(-50.0f, 50.0f), query(-80.0f, 80.0f);
        std::uniform_int_distribution<int> spot(0, 5);
        auto point = [&]() {
            return heaps ? TVector(float(spot(rng) * 10), float(spot(rng) * 5), float(spot(rng) % 2))
                         : TVector(coord(rng), coord(rng), coord(rng));
        };
        C3DSpatialPath g;
        {
            platform::DebugCapture quiet; // heaps repeat edges
            for (int i = 0; i < 1500; ++i)
                g.ConnectPoints(point(), point(), "", 0.0f);
        }
        g.RebuildSpatialIndex();
        const std::uint32_t kExcluded = 0xE0E0u;
        for (std::uint32_t j = 0; j < g.GetNodeCount(); j += 7)
            g.GetNode(j)->stamp = kExcluded;
        CSpatialPathCell* root = g.GetRoot();
        ASSERT_FALSE(root->IsLeaf());
        ASSERT_TRUE(root->nodeSearch && root->nodeSearch->valid);
        for (int q = 0; q < 400; ++q) {
            TVector p = q % 4 == 0 ? point() : TVector(query(rng), query(rng), query(rng));
            // Some nodes stamped as excluded; from a finite start some queries find nothing.
            std::uint32_t stamp = q % 2 ? kExcluded : kPathNone;
            float start = q % 5 == 0 ? 3.0f : FLT_MAX;
            float copyBest = start, walkBest = start;
            std::uint32_t copy = root->FindClosestNode(p, stamp, &copyBest);
            root->nodeSearch->valid = false;
            std::uint32_t walk = root->FindClosestNode(p, stamp, &walkBest);
            root->nodeSearch->valid = true;
            ASSERT_EQ(copy, walk) << "query " << q;
            ASSERT_EQ(copyBest, walkBest) << "query " << q;
        }
    }
}

// Changing the tree through its cells drops the copy, so a query never answers from the
// tree as it was.
TEST(SpatialPath, CellChangesDropTheCompactCopy) {
    std::mt19937 rng(33);
    C3DSpatialPath g;
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    for (int i = 0; i < 300; ++i) {
        TVector a(coord(rng), coord(rng), coord(rng));
        g.ConnectPoints(a, a + TVector(1, 2, 0), "", 0.0f);
    }
    g.RebuildSpatialIndex();
    CSpatialPathCell* root = g.GetRoot();
    const std::uint32_t i = 40;
    const TVector at = g.GetNode(i)->position;
    ASSERT_EQ(root->FindClosestNodeFrom(at, kPathNone), i);

    root->RemoveNode(i, false);
    std::uint32_t other = root->FindClosestNodeFrom(at, kPathNone);
    EXPECT_NE(other, i);
    EXPECT_EQ(g.FindClosestNode(at, nullptr), other);
    root->InsertNode(i, false);
    EXPECT_EQ(root->FindClosestNodeFrom(at, kPathNone), i);
    root->Subdivide(); // the whole tree again: the copy is back
    EXPECT_TRUE(root->nodeSearch->valid);
    EXPECT_EQ(root->FindClosestNodeFrom(at, kPathNone), i);

    // Growing the box between rebuilds, and a node beyond it.
    std::uint32_t far = g.GetEdge(g.ConnectPoints(TVector(500, 500, 500), TVector(501, 500, 500), "", 0.0f))->from;
    EXPECT_EQ(g.FindClosestNode(TVector(400, 450, 480), nullptr), far);
    g.RebuildSpatialIndex();
    EXPECT_EQ(g.FindClosestNode(TVector(400, 450, 480), nullptr), far);
}
