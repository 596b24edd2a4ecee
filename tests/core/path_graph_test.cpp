#include "engine/core/path_graph.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/rand15.h"
#include "engine/core/view_parameters.h"
#include "platform/debug/debug.h"
#include "platform/input/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Every link of the graph names a record that exists, rings close on their own node and
// twins pair back.
void ExpectConsistent(const C3DPath& g) {
    for (std::uint32_t k = 0; k < g.GetEdgeCount(); ++k) {
        const CPathEdge* e = g.GetEdge(k);
        if (e->IsRemoved())
            continue;
        ASSERT_LT(e->from, g.GetNodeCount());
        ASSERT_LT(e->to, g.GetNodeCount());
        ASSERT_LT(e->next, g.GetEdgeCount());
        ASSERT_LT(e->previous, g.GetEdgeCount());
        EXPECT_EQ(g.GetEdge(e->next)->previous, k);
        EXPECT_EQ(g.GetEdge(e->next)->from, e->from);
        if (e->twin != kPathNone) {
            ASSERT_LT(e->twin, g.GetEdgeCount());
            EXPECT_EQ(g.GetEdge(e->twin)->twin, k);
        }
    }
    for (std::uint32_t i = 0; i < g.GetNodeCount(); ++i) {
        const CPathNode* n = g.GetNode(i);
        if (n->firstEdge >= 0) {
            ASSERT_LT(static_cast<std::uint32_t>(n->firstEdge), g.GetEdgeCount());
            EXPECT_EQ(g.GetEdge(n->firstEdge)->from, i);
        }
    }
}

// The edges of a node's ring in ring order from its first edge.
std::vector<std::uint32_t> Ring(const C3DPath& g, std::uint32_t node) {
    std::vector<std::uint32_t> ring;
    std::int32_t first = g.GetNode(node)->firstEdge;
    if (first < 0)
        return ring;
    std::uint32_t k = static_cast<std::uint32_t>(first);
    do {
        ring.push_back(k);
        k = g.GetEdge(k)->next;
    } while (k != static_cast<std::uint32_t>(first) && ring.size() <= g.GetEdgeCount());
    return ring;
}

CPathEdge* EdgeOfCost(C3DPath& g, float cost) {
    CPathEdge* e = g.NewEdge();
    e->cost = cost;
    return e;
}

TEST(PathGraph, NewGraphState) {
    C3DPath g;
    EXPECT_EQ(g.fileVersion, 101u);
    EXPECT_EQ(g.headerWord, 0u);
    EXPECT_FALSE(g.ownsRecords);
    EXPECT_EQ(g.highlightedNode, -1);
    EXPECT_EQ(g.categoryFlags, 0x800200u);
    EXPECT_EQ(g.GetNode(0), nullptr);
    EXPECT_EQ(g.GetEdge(0), nullptr);
    C3DPath other;
    EXPECT_NE(g.guid, other.guid);
    const CPathEdge* e = g.NewEdge();
    EXPECT_EQ(e->stamp, 0u);
    EXPECT_EQ(e->from, kPathNone);
    EXPECT_EQ(e->nameIndex, kPathNone);
    EXPECT_EQ(e->cost, 0.0f);
    delete e;
}

TEST(PathGraph, AddNodeMergesStrictlyWithinTheRadiusAndGrowsTheBox) {
    C3DPath g;
    struct Case {
        TVector p;
        float r;
        std::uint32_t expected;
    } cases[] = {
        {{1, 2, 3}, 0.01f, 0},       // the first node
        {{1, 2, 3}, 0.01f, 0},       // the same point merges
        {{1, 2, 3}, 0.0f, 1},        // radius 0 never merges
        {{1.005f, 2, 3}, 0.01f, 0},  // within the radius: the first node in index order
        {{1.5f, 2, 3}, 0.5f, 2},     // exactly at the radius: a new node
        {{1, 2, 3.3f}, 0.31f, 0},    // dz counts only in the distance
        {{1, 2.2f, 3.3f}, 0.31f, 3}, // dx, dy within but the distance not
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.AddNode(c.p, c.r), c.expected) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_EQ(g.GetNodeCount(), 4u);
    // A merged point still extends the box.
    g.AddNode({1.2f, 2, 3}, 1.0f);
    EXPECT_EQ(g.GetNodeCount(), 4u);
    EXPECT_EQ(g.box.min, TVector(1, 2, 3));
    EXPECT_EQ(g.box.max, TVector(1.5f, 2.2f, 3.3f));
}

TEST(PathGraph, ConnectPointsMakesTwinsRingsNamesAndWarnsOnDuplicates) {
    C3DPath g;
    const TVector a(0, 0, 0), b(3, 4, 0), c(3, 0, 0);
    EXPECT_EQ(g.ConnectPoints(a, b, "road", 0.01f), 0u);
    EXPECT_TRUE(g.ownsRecords);
    ASSERT_EQ(g.GetEdgeCount(), 2u);
    const CPathEdge* ab = g.GetEdge(0);
    const CPathEdge* ba = g.GetEdge(1);
    EXPECT_EQ(ab->from, 0u);
    EXPECT_EQ(ab->to, 1u);
    EXPECT_EQ(ab->twin, 1u);
    EXPECT_EQ(ba->twin, 0u);
    EXPECT_FLOAT_EQ(ab->cost, 5.0f);
    EXPECT_FLOAT_EQ(ba->cost, 5.0f);
    EXPECT_EQ(Ring(g, 0), std::vector<std::uint32_t>{0});
    EXPECT_EQ(Ring(g, 1), std::vector<std::uint32_t>{1});
    EXPECT_EQ(ab->next, 0u);
    EXPECT_EQ(ab->previous, 0u);

    {
        platform::DebugCapture capture;
        EXPECT_EQ(g.ConnectPoints(b, a, "road", 0.01f), 1u);
        EXPECT_EQ(g.GetEdgeCount(), 2u);
        std::string text = capture.Text();
        std::size_t first = text.find("C3DPath: warning adding dup edge!!!\n");
        ASSERT_NE(first, std::string::npos);
        EXPECT_NE(text.find("C3DPath: warning adding dup edge!!!\n", first + 1), std::string::npos);
    }

    // Names are shared by value; a new one is appended.
    g.ConnectPoints(a, c, "road", 0.01f);
    g.ConnectPoints(b, c, "", 0.01f);
    ASSERT_EQ(g.GetNameCount(), 2u);
    EXPECT_STREQ(g.GetName(0), "road");
    EXPECT_STREQ(g.GetName(1), "");
    EXPECT_EQ(g.GetEdge(2)->nameIndex, 0u);
    EXPECT_EQ(g.GetEdge(4)->nameIndex, 1u);
    EXPECT_EQ(g.GetEdge(5)->nameIndex, 1u);
    EXPECT_EQ(g.GetName(2), nullptr);
    ExpectConsistent(g);
}

TEST(PathGraph, AddEdgeInsertsAfterTheFirstEdgeAndFindsItsTwin) {
    C3DPath g;
    for (int i = 0; i < 4; ++i)
        g.AddNode({float(i), 0, 0}, 0.0f);
    EXPECT_EQ(g.AddEdge(0, 1, EdgeOfCost(g, 1)), 0u);
    EXPECT_EQ(g.AddEdge(0, 2, EdgeOfCost(g, 1)), 1u);
    EXPECT_EQ(g.AddEdge(0, 3, EdgeOfCost(g, 1)), 2u);
    EXPECT_EQ(Ring(g, 0), (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_EQ(g.GetEdge(0)->twin, kPathNone);
    EXPECT_EQ(g.AddEdge(2, 0, EdgeOfCost(g, 1)), 3u);
    EXPECT_EQ(g.GetEdge(3)->twin, 1u);
    EXPECT_EQ(g.GetEdge(1)->twin, 3u);
    // A self loop is its own twin.
    EXPECT_EQ(g.AddEdge(3, 3, EdgeOfCost(g, 1)), 4u);
    EXPECT_EQ(g.GetEdge(4)->twin, 4u);
    // Edges to nodes that do not exist are refused.
    EXPECT_EQ(g.AddEdge(0, 9, EdgeOfCost(g, 1)), kPathNone);
    EXPECT_EQ(g.GetEdgeCount(), 5u);
    ExpectConsistent(g);
}

TEST(PathGraph, RemoveNodeThenCleanupErasesAndLowersIndices) {
    // a - b - c, each link a pair of twins; then a is removed.
    C3DPath g;
    const TVector a(0, 0, 0), b(1, 0, 0), c(2, 0, 0);
    g.ConnectPoints(a, b, "", 0.01f); // edges 0 (a->b), 1 (b->a)
    g.ConnectPoints(b, c, "", 0.01f); // edges 2 (b->c), 3 (c->b)
    g.RemoveNode(g.GetNode(0));
    EXPECT_TRUE(g.GetEdge(0)->IsRemoved());
    EXPECT_TRUE(g.GetEdge(1)->IsRemoved());
    EXPECT_EQ(g.GetEdge(0)->to, kPathNone);
    EXPECT_EQ(g.GetEdge(0)->next, kPathNone);
    EXPECT_FLOAT_EQ(g.GetEdge(0)->cost, 1.0f); // name and cost stay
    EXPECT_EQ(g.GetNode(0)->firstEdge, -1);
    EXPECT_EQ(Ring(g, 1), std::vector<std::uint32_t>{2});
    EXPECT_EQ(g.GetEdgeCount(), 4u); // slots are kept until Cleanup

    g.Cleanup();
    ASSERT_EQ(g.GetNodeCount(), 2u);
    ASSERT_EQ(g.GetEdgeCount(), 2u);
    EXPECT_EQ(g.GetNode(0)->position, b);
    EXPECT_EQ(g.GetNode(1)->position, c);
    const CPathEdge* bc = g.GetEdge(0);
    EXPECT_EQ(bc->from, 0u);
    EXPECT_EQ(bc->to, 1u);
    EXPECT_EQ(bc->twin, 1u);
    EXPECT_EQ(bc->next, 0u);
    EXPECT_EQ(g.GetNode(0)->firstEdge, 0);
    EXPECT_EQ(g.GetNode(1)->firstEdge, 1);
    ExpectConsistent(g);

    // Two nodes joined only to each other: both go.
    g.RemoveNode(g.GetNode(1));
    EXPECT_EQ(g.GetNode(0)->firstEdge, -1);
    EXPECT_EQ(g.GetNode(1)->firstEdge, -1);
    g.Cleanup();
    EXPECT_EQ(g.GetNodeCount(), 0u);
    EXPECT_EQ(g.GetEdgeCount(), 0u);

    // Nodes that are not path nodes are ignored; removing an edge twice does nothing more.
    CGraphNode plain;
    g.RemoveNode(&plain);
    g.RemoveNode(nullptr);
    g.RemoveEdge(0);
}

TEST(PathGraph, CleanupTakesOutEdgesThatLeadToErasedNodes) {
    struct Case {
        const char* name;
        // Pairs of twins, then one-way edges (node indices).
        std::vector<std::pair<int, int>> twins, oneWay;
        std::size_t nodes, expectNodes, expectEdges;
    } cases[] = {
        // 0 <-> 1, 1 -> 2 (2 has no way out): 2 and the edge to it go.
        {"one-way into a dead end", {{0, 1}}, {{1, 2}}, 3, 2, 2},
        // 0 -> 1 -> 2: each node loses its last way out in turn.
        {"one-way chain", {}, {{0, 1}, {1, 2}}, 3, 0, 0},
        // 0 <-> 1, 2 -> 0: 2 keeps its edge into the graph.
        {"one-way into the graph", {{0, 1}}, {{2, 0}}, 3, 3, 3},
        // 0 <-> 1, 3 -> 2, 0 -> 2 (2 a sink shared by two): both edges into it go, then 3.
        {"shared sink", {{0, 1}}, {{3, 2}, {0, 2}}, 4, 2, 2},
    };
    for (const Case& c : cases) {
        C3DPath g;
        for (std::size_t i = 0; i < c.nodes; ++i)
            g.AddNode({float(i), float(i * i), 0}, 0.0f);
        for (auto [a, b] : c.twins) {
            g.AddEdge(a, b, EdgeOfCost(g, 1));
            g.AddEdge(b, a, EdgeOfCost(g, 1));
        }
        for (auto [a, b] : c.oneWay)
            g.AddEdge(a, b, EdgeOfCost(g, 1));
        g.Cleanup();
        EXPECT_EQ(g.GetNodeCount(), c.expectNodes) << c.name;
        EXPECT_EQ(g.GetEdgeCount(), c.expectEdges) << c.name;
        ExpectConsistent(g);
        // Every surviving edge joins the nodes it joined before (positions tell them apart).
        for (std::uint32_t k = 0; k < g.GetEdgeCount(); ++k) {
            const CPathEdge* e = g.GetEdge(k);
            float from = g.GetNode(e->from)->position.x, to = g.GetNode(e->to)->position.x;
            bool known = false;
            for (auto [a, b] : c.twins)
                known |= (from == a && to == b) || (from == b && to == a);
            for (auto [a, b] : c.oneWay)
                known |= from == a && to == b;
            EXPECT_TRUE(known) << c.name << ": " << from << " -> " << to;
        }
    }
}

// Nodes at the corners of a triangle around a centre, all joined by twins.
void AddTriangle(C3DPath& g, const TVector& centre) {
    TVector p[3] = {centre + TVector(1, 0, 0), centre + TVector(0, 1, 0), centre + TVector(-1, -1, 0)};
    for (int i = 0; i < 3; ++i)
        g.ConnectPoints(p[i], p[(i + 1) % 3], "", 0.01f);
}

TEST(PathGraph, RemoveIsolatedClustersKeepsTheFirstLargest) {
    {
        C3DPath g;
        AddTriangle(g, {0, 0, 0});
        AddTriangle(g, {10, 0, 0});
        g.RemoveIsolatedClusters();
        ASSERT_EQ(g.GetNodeCount(), 3u);
        EXPECT_EQ(g.GetEdgeCount(), 6u);
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_LT(g.GetNode(i)->position.x, 5.0f);
        ExpectConsistent(g);
    }
    {
        // A larger cluster later in the list wins; a lone node goes too.
        C3DPath g;
        g.ConnectPoints({-5, 0, 0}, {-6, 0, 0}, "", 0.01f);
        AddTriangle(g, {10, 0, 0});
        g.AddNode({50, 0, 0}, 0.0f);
        g.RemoveIsolatedClusters();
        ASSERT_EQ(g.GetNodeCount(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_GT(g.GetNode(i)->position.x, 5.0f);
        ExpectConsistent(g);
    }
    C3DPath empty;
    empty.RemoveIsolatedClusters();
    EXPECT_EQ(empty.GetNodeCount(), 0u);

    // No node left, only removed edges: they are cleaned up all the same.
    C3DPath bare;
    bare.ConnectPoints({0, 0, 0}, {1, 0, 0}, "", 0.0f);
    bare.RemoveNode(bare.GetNode(0));
    std::vector<std::uint8_t> image;
    bare.SaveToBuffer(image);
    std::fill(image.begin() + 8, image.begin() + 12, 0); // no node records
    image.erase(image.begin() + 36, image.begin() + 36 + 2 * 16);
    C3DPath loaded;
    ASSERT_TRUE(loaded.LoadFromBuffer(image.data(), image.size()));
    ASSERT_EQ(loaded.GetEdgeCount(), 2u);
    loaded.RemoveIsolatedClusters();
    EXPECT_EQ(loaded.GetEdgeCount(), 0u);
}

TEST(PathGraph, NodeQueries) {
    C3DPath g;
    g.ConnectPoints({3, 4, 0}, {10, 0, 0}, "", 0.0f);    // nodes 0, 1
    g.ConnectPoints({-3, -4, 0}, {-10, 0, 0}, "", 0.0f); // nodes 2, 3
    g.AddNode({0.5f, 0, 0}, 0.0f);                       // node 4: no outgoing edge, never found
    const TVector o(0, 0, 0);
    // Equal distances: the first in index order.
    EXPECT_EQ(g.FindClosestNode(o, nullptr), 0u);
    PathIndexList excluded{0, 77};
    EXPECT_EQ(g.FindClosestNode(o, &excluded), 2u);
    EXPECT_EQ(g.FindClosestNode(o, nullptr), 0u); // the exclusion held for one query

    PathIndexList out{99};
    g.FindNodesInRadius(o, 5.0f, &out, nullptr); // inclusive at exactly r
    EXPECT_EQ(out, (PathIndexList{0, 2}));
    g.FindNodesInRadius(o, 4.99f, &out, nullptr);
    EXPECT_TRUE(out.empty());
    g.FindNodesInRadius(o, 100.0f, &out, &excluded);
    EXPECT_EQ(out, (PathIndexList{1, 2, 3}));

    // Nothing beyond 100000.
    C3DPath far;
    far.ConnectPoints({200000, 0, 0}, {200001, 0, 0}, "", 0.0f);
    EXPECT_EQ(far.FindClosestNode(o, nullptr), kPathNone);
    EXPECT_EQ(far.FindClosestEdge(o, nullptr), 0u);
    EXPECT_EQ(far.FindClosestNode({150000, 0, 0}, nullptr), 0u);
}

TEST(PathGraph, EdgeQueries) {
    C3DPath g;
    g.ConnectPoints({5, -1, 0}, {5, 1, 0}, "", 0.0f);  // edges 0, 1 at distance 5
    g.ConnectPoints({0, 7, 0}, {1, 7, 0}, "", 0.0f);   // edges 2, 3 at distance 7
    g.ConnectPoints({20, 0, 0}, {30, 0, 0}, "", 0.0f); // edges 4, 5 at distance 20
    const TVector o(0, 0, 0);
    EXPECT_EQ(g.FindClosestEdge(o, nullptr), 0u);
    PathIndexList excluded{0, 1};
    EXPECT_EQ(g.FindClosestEdge(o, &excluded), 2u);
    EXPECT_EQ(g.FindClosestEdge(o, nullptr), 0u);

    PathIndexList out;
    g.FindEdgesInRadius(o, 5.0f, &out, nullptr); // exclusive at exactly r
    EXPECT_TRUE(out.empty());
    g.FindEdgesInRadius(o, 5.01f, &out, nullptr);
    EXPECT_EQ(out, (PathIndexList{0, 1}));
    g.FindEdgesInRadius(o, 8.0f, &out, &excluded);
    EXPECT_EQ(out, (PathIndexList{2, 3}));

    // Removed edges are skipped.
    g.RemoveEdge(0);
    g.RemoveEdge(1);
    EXPECT_EQ(g.FindClosestEdge(o, nullptr), 2u);
    g.FindEdgesInRadius(o, 6.0f, &out, nullptr);
    EXPECT_TRUE(out.empty());
}

TEST(PathGraph, EmptyGraphsAnswerNothing) {
    C3DPath g;
    PathIndexList out{1};
    EXPECT_EQ(g.FindClosestNode({}, nullptr), kPathNone);
    EXPECT_EQ(g.FindClosestEdge({}, nullptr), kPathNone);
    g.FindNodesInRadius({}, 10, &out, nullptr);
    EXPECT_TRUE(out.empty());
    out.push_back(1);
    g.FindEdgesInRadius({}, 10, &out, nullptr);
    EXPECT_TRUE(out.empty());
    // All removed.
    g.ConnectPoints({0, 0, 0}, {1, 0, 0}, "", 0.0f);
    g.RemoveNode(g.GetNode(0));
    EXPECT_EQ(g.FindClosestNode({}, nullptr), kPathNone);
    EXPECT_EQ(g.FindClosestEdge({}, nullptr), kPathNone);
    GraphNeighbourList path;
    EXPECT_FALSE(g.FindPath(g.GetNode(0), g.GetNode(1), &path, 1e30f));
}

TEST(PathGraph, FindPathReportsEdgeIndices) {
    // A square 0 (0,0) - 1 (10,0) - 2 (10,10) - 3 (0,10) with a diagonal 0 - 2.
    C3DPath g;
    const TVector p[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    for (int i = 0; i < 4; ++i)
        g.ConnectPoints(p[i], p[(i + 1) % 4], "", 0.01f);
    std::uint32_t diagonal = g.ConnectPoints(p[0], p[2], "", 0.01f);
    GraphNeighbourList path;
    ASSERT_TRUE(g.FindPath(g.GetNode(0), g.GetNode(2), &path, 1e30f));
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0].first, g.GetNode(2));
    EXPECT_EQ(path[0].second, diagonal);
    EXPECT_FLOAT_EQ(g.EdgeCost(nullptr, nullptr, diagonal), std::sqrt(200.0f));
    EXPECT_FLOAT_EQ(g.Heuristic(g.GetNode(0), g.GetNode(2)), 12.5f);

    // Without the diagonal (and its twin) the way round takes a budget of its own length.
    path.clear();
    g.RemoveEdge(diagonal);
    g.RemoveEdge(diagonal + 1);
    EXPECT_FALSE(g.FindPath(g.GetNode(0), g.GetNode(2), &path, 19.9f));
    ASSERT_TRUE(g.FindPath(g.GetNode(0), g.GetNode(2), &path, 20.0f));
    EXPECT_EQ(path.size(), 3u);
    // Every step's edge leads into the node it is listed with.
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        EXPECT_EQ(g.GetNode(g.GetEdge(path[i].second)->to), path[i].first);
}

TEST(PathGraph, TranslateMovesNodesAndBox) {
    C3DPath g;
    g.ConnectPoints({0, 0, 0}, {1, 2, 3}, "", 0.0f);
    g.Translate({10, 20, 30});
    EXPECT_EQ(g.GetNode(1)->position, TVector(11, 22, 33));
    EXPECT_EQ(g.box.min, TVector(10, 20, 30));
    EXPECT_EQ(g.box.max, TVector(11, 22, 33));
}

class RecordingRenderer : public CSceneRendererInterface {
public:
    struct Line {
        TVector a, b;
        TColor colour;
    };
    void DrawLine(const TVector& a, const TVector& b, TColor colour) override { lines.push_back({a, b, colour}); }
    const CViewParameters* GetCamera() const override { return camera; }
    std::set<std::uint32_t> Colours() const {
        std::set<std::uint32_t> s;
        for (const Line& l : lines)
            s.insert(l.colour.Packed());
        return s;
    }
    std::vector<Line> lines;
    const CViewParameters* camera = nullptr;
};

TEST(PathGraph, ComponentColoursLeaveTheSharedSequenceAlone) {
    for (std::uint32_t id : {0u, 1u, 2u, 77u, 123456u}) {
        SRand15(id);
        TColor expected;
        expected.SetRandom();
        EXPECT_EQ(C3DPath::ComponentColor(id), expected) << id;
    }
    SRand15(5);
    int firstOfFive = Rand15();
    SRand15(5);
    C3DPath::ComponentColor(9);
    EXPECT_EQ(Rand15(), firstOfFive);
}

TEST(PathGraph, DebugRenderFollowsTheFlagTheLatchAndTheColours) {
    struct FlagGuard {
        bool old = EngineDiagnosticsFlag;
        ~FlagGuard() {
            EngineDiagnosticsFlag = old;
            C3DPath::DebugShowFlag() = false;
        }
    } guard;
    C3DPath g;
    g.ConnectPoints({0, 0, 0}, {1, 0, 0}, "", 0.01f);   // nodes 0, 1
    g.ConnectPoints({1, 0, 0}, {2, 0, 0}, "", 0.01f);   // node 2
    g.ConnectPoints({50, 0, 0}, {51, 0, 0}, "", 0.01f); // nodes 3, 4, far from the camera
    ASSERT_EQ(g.GetNodeCount(), 5u);
    std::vector<CGraphNode*> all(g.nodes.begin(), g.nodes.end());
    g.CalculateStronglyConnectedComponents(all, nullptr);
    GraphNeighbourList path;
    ASSERT_TRUE(g.FindPath(g.GetNode(0), g.GetNode(1), &path, 1e30f));
    g.highlightedNode = 2;
    CViewParameters camera;
    camera.orientation.position = TVector(0, 0, 0);
    RecordingRenderer r;
    r.camera = &camera;

    const std::uint32_t yellow = 0xFFFFFF00u, green = 0xFF00FF00u, red = 0xFFFF0000u;
    const std::uint32_t near = C3DPath::ComponentColor(g.GetNode(0)->componentId).Packed();
    const std::uint32_t far = C3DPath::ComponentColor(g.GetNode(3)->componentId).Packed();

    EngineDiagnosticsFlag = false;
    platform::GlobalKeyState().OnKeyDown('P');
    platform::GlobalKeyState().OnKeyUp('P');
    g.DebugRender(&r);
    EXPECT_TRUE(r.lines.empty());

    EngineDiagnosticsFlag = true;
    g.DebugRender(&r); // the 'P' press flips the show flag on
    ASSERT_FALSE(r.lines.empty());
    std::set<std::uint32_t> colours = r.Colours();
    EXPECT_TRUE(colours.count(yellow)); // from node 0, closed by the search
    EXPECT_TRUE(colours.count(green));
    EXPECT_TRUE(colours.count(red));
    EXPECT_TRUE(colours.count(near));
    if (far != near) {
        EXPECT_FALSE(colours.count(far));
    }
    std::size_t edgeLines = 0;
    for (const auto& l : r.lines)
        edgeLines += l.colour.Packed() == yellow || l.colour.Packed() == green;
    EXPECT_GE(edgeLines, g.GetEdgeCount());

    r.lines.clear();
    g.DebugRender(&r); // stays on without a new press
    EXPECT_FALSE(r.lines.empty());
    platform::GlobalKeyState().OnKeyDown('P');
    platform::GlobalKeyState().OnKeyUp('P');
    r.lines.clear();
    g.DebugRender(&r);
    EXPECT_TRUE(r.lines.empty());
}

} // namespace

namespace {

// A node record of another size than the pool's slots.
class WideNode : public CPathNode {
public:
    double extra[8] = {};
};

TEST(PathGraph, RecordsComeAlignedAndOtherSizesUseTheHeap) {
    std::vector<CPathNode*> nodes;
    std::vector<CPathEdge*> edges;
    for (int i = 0; i < 3000; ++i) {
        nodes.push_back(new CPathNode);
        edges.push_back(new CPathEdge);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(nodes.back()) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(edges.back()) % 32, 0u);
        nodes.back()->position.x = float(i);
        edges.back()->cost = float(i);
    }
    std::set<void*> distinct(nodes.begin(), nodes.end());
    distinct.insert(edges.begin(), edges.end());
    EXPECT_EQ(distinct.size(), 6000u);
    for (int i = 0; i < 3000; i += 2) {
        delete nodes[i];
        delete edges[i];
    }
    for (int i = 1; i < 3000; i += 2) {
        EXPECT_EQ(nodes[i]->position.x, float(i));
        EXPECT_EQ(edges[i]->cost, float(i));
        delete nodes[i];
        delete edges[i];
    }
    CPathNode* wide = new WideNode;
    static_cast<WideNode*>(wide)->extra[7] = 1.0;
    delete wide;
}

} // namespace
