/*
 * Checks how a path graph is generated from terrain, first through the free functions that each do
 * one step, then through whole builds. Faces go into a mesh, polygons are built from them into an
 * octree, and C3DPath::Build reads that octree. Samples on edges shared by walkable polygons are
 * raised above the ground and joined in pairs where the way between them is clear. The hand-made
 * meshes are small enough to work out nodes, edges and costs on paper; the demo terrain is checked
 * by region instead.
 */
#include "engine/core/demo_terrain.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/terrain_polygon.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A terrain mesh in an octree; faces are added by their corners.
struct Terrain {
    // Declared first, so it exists when the surface initialisers below call it, and it is
    // destroyed after the octree that its polygons are inserted into.
    CTerrainMesh mesh;
    COctree octree;
    std::uint32_t grass = mesh.AddSurfaceTexture(3);
    std::uint32_t water = mesh.AddSurfaceTexture(kSurfaceWater);

    // Adds three new vertices even where a corner already exists. Neighbouring faces therefore
    // share no vertex numbers, and a common edge can be recognised by position alone.
    std::uint32_t Face(const TVector& a, const TVector& b, const TVector& c, std::uint32_t material) {
        std::uint32_t ia = mesh.AddVertex(a), ib = mesh.AddVertex(b), ic = mesh.AddVertex(c);
        return mesh.AddFace(ia, ib, ic, material);
    }
    std::uint32_t Face(const TVector& a, const TVector& b, const TVector& c) { return Face(a, b, c, grass); }
    // A vertical quad between two ground points, from height lo to hi.
    void Wall(const TVector& a, const TVector& b, float lo, float hi) {
        // The quad is split along the diagonal from a at lo to b at hi. An upright face has a
        // normal with z = 0, so it obstructs without being walkable itself.
        Face(a + TVector(0, 0, lo), b + TVector(0, 0, lo), b + TVector(0, 0, hi));
        Face(a + TVector(0, 0, lo), b + TVector(0, 0, hi), a + TVector(0, 0, hi));
    }
    // Face numbers index the polygons, so Insert has to run first. The mesh keeps ownership; the
    // pointer is dead once its polygons are cleared.
    CTerrainPolygon* Polygon(std::uint32_t face) { return mesh.polygons[face].get(); }
    void Insert() { BuildTerrainPolygons(&octree, &mesh, 0, 7, 0, 0, 0); }
};

// The battle's parameters.
void BattleBuild(C3DPath& graph, COctree& octree) {
    // In order: least normal z 0.4, height step 0.5, two test heights starting at 0.75, edge
    // samples 1, no centroids, no grid points, then the grid's origin (0, 0) and spacing (1, 1),
    // which matter only with grid points on.
    graph.Build(&octree, 0.4f, 0.5f, 2, 0.75f, 1.0f, false, false, 0, 0, 1, 1);
}

void ExpectNear(const TVector& a, const TVector& b, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

bool HasNodeNear(const C3DPath& g, const TVector& p) {
    // A squared distance below 1e-8 means closer than 0.0001: room for rounding, yet far less than
    // the gap between two sample points.
    for (std::uint32_t i = 0; i < g.GetNodeCount(); ++i)
        if ((g.GetNode(i)->position - p).LengthSquared() < 1e-8f)
            return true;
    return false;
}

// Answers every query with a hit and keeps the segments it was asked about.
class Probe : public CBoundedObject {
public:
    explicit Probe(bool onlyTowardsPlusX) : m_onlyPlusX(onlyTowardsPlusX) {
        categoryFlags = 0x100004;
        // Much larger than the segments under test, so a search of the octree around them meets
        // the probe.
        box = TBox(TVector(-100, -100, -100), TVector(100, 100, 100));
    }
    bool Intersect(GenericIntersection& query) override {
        auto* ray = dynamic_cast<RayInfo*>(&query);
        if (!ray)
            return false;
        // Recorded before the answer is decided, so segments that pass are kept as well as blocked
        // ones.
        asked.push_back({ray->start, ray->end});
        // With the switch on, a segment from x = 0 to x = 3 is hit and its reverse is not. A
        // caller that tested one direction would then miss the obstacle half the time.
        if (!hits || (m_onlyPlusX && ray->end.x <= ray->start.x))
            return false;
        ray->result.distance = 0;
        return true;
    }
    struct Segment {
        TVector a, b;
    };
    std::vector<Segment> asked;
    bool hits = true;

private:
    bool m_onlyPlusX;
};

} // namespace

// The limit is inclusive: a normal with z = 0.4 passes and 0.39 fails. Water, a downward face and
// a face without area are refused whatever the limit.
TEST(PathGraphBuild, WalkableFacesAreSteepEnoughAndDry) {
    Terrain t;
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0));          // 0 flat grass
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0), t.water); // 1 flat water
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0), 99);      // 2 no texture
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0));          // 3 nz 0.4
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0));          // 4 nz 0.39
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0));          // 5 normal not a number
    t.Face(TVector(0, 0, 0), TVector(0, 1, 0), TVector(1, 0, 0));          // 6 facing down
    t.Face(TVector(0, 0, 0), TVector(1, 0, 0), TVector(2, 0, 0));          // 7 degenerate
    // The normals are replaced before Insert builds the polygons, so that the limit can be met
    // exactly. The y part keeps the length at 1: 0.84 + 0.4 * 0.4 = 1.
    t.mesh.faces[3].normal = TVector(0, std::sqrt(1 - 0.16f), 0.4f);
    t.mesh.faces[4].normal = TVector(0, std::sqrt(1 - 0.39f * 0.39f), 0.39f);
    // Comparisons with NaN are false, so a check that merely refused z below 0.4 would let this
    // face through.
    t.mesh.faces[5].normal = TVector(0, 0, std::nanf(""));
    t.Insert();
    // Face 2 counts as walkable: a surface number without a texture is not water.
    const bool walkable[] = {true, false, true, true, false, false, false, false};
    for (std::uint32_t f = 0; f < 8; ++f)
        EXPECT_EQ(GetWalkablePolygon(t.Polygon(f), 0.4f) == t.Polygon(f), walkable[f]) << "face " << f;
    // Only terrain polygons count.
    CBoundedObject plain;
    plain.categoryFlags = 0x180004;
    EXPECT_EQ(GetWalkablePolygon(&plain, 0.4f), nullptr);
    EXPECT_EQ(GetWalkablePolygon(nullptr, 0.4f), nullptr);
}

// The point returned lies on A's edge, even when B's edge runs slightly beside it, and is picked
// by t within the stretch that both edges cover.
TEST(PathGraphBuild, SharedEdgesAreFoundOnTheFirstEdgeOfA) {
    const TVector a[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    struct Case {
        const char* what;
        TVector b[3];
        float t;
        bool found;
        TVector point;
    };
    // In these cases t = 0 is the end of the overlap towards which B's edge runs. With B's edge
    // from 0.5 to 1.5 on the x axis, t = 0 gives 1.5; with B's edge from 3 to -1, it gives 0,
    // where A's edge stops.
    const Case cases[] = {
        {"full edge, end", {{2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 0.0f, true, {2, 0, 0}},
        {"full edge, middle", {{2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 0.5f, true, {1, 1, 0}},
        {"full edge, other end", {{2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 1.0f, true, {0, 2, 0}},
        {"part of an edge", {{0.5f, 0, 0}, {1.5f, 0, 0}, {1, -1, 0}}, 0.0f, true, {1.5f, 0, 0}},
        {"overhanging edge clamped", {{3, 0, 0}, {-1, 0, 0}, {1, -1, 0}}, 0.0f, true, {0, 0, 0}},
        {"overlap below 0.1", {{2.05f, -0.05f, 0}, {1.95f, 0.05f, 0}, {3, 1, 0}}, 0.0f, false, {}},
        {"off the line within 0.01", {{2, 0, 0.005f}, {2, 2, 0}, {0, 2, 0.005f}}, 0.5f, true, {1, 1, 0}},
        {"off the line by 0.02", {{2, 0, 0.02f}, {2, 2, 0}, {0, 2, 0.02f}}, 0.5f, false, {}},
        {"only a corner shared", {{2, 0, 0}, {3, 0, 1}, {3, 1, 0}}, 0.0f, false, {}},
        // The edge across the corner lies on both A's first and second edge lines: the first wins.
        {"first pair of edges wins", {{0, 0, 0}, {2, 0, 0}, {1, -1, 0}}, 0.0f, true, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        // A position no case expects, so a point that was never written would show up.
        TVector out(9, 9, 9);
        // 0.1 is the shortest overlap accepted and 0.01 the largest distance from A's line. In the
        // short case the edges share (2, 0) to (1.95, 0.05), a length of about 0.07, so nothing is
        // found.
        EXPECT_EQ(FindSharedTriangleEdge(a, c.b, 0.1f, 0.01f, &out, c.t), c.found) << c.what;
        if (c.found)
            ExpectNear(out, c.point, c.what);
    }
}

TEST(PathGraphBuild, SamplePointsCentroidsAndGridPoints) {
    Terrain t;
    t.Face(TVector(0, 0, 0), TVector(2, 0, 0), TVector(0, 2, 0));                        // flat
    t.Face(TVector(2, 0, 0), TVector(2, 2, 2), TVector(0, 2, 0));                        // nz 1/sqrt(3)
    t.Face(TVector(0.5f, -1.5f, 0), TVector(2.7f, -1.5f, 2.2f), TVector(0.5f, 0.7f, 0)); // slanted
    t.Insert();
    TVector raised;
    GetRaisedSamplePoint(&raised, t.Polygon(0), t.Polygon(1), TVector(1, 1, 0), 0.5f);
    // The lift follows the steeper of the two polygons: 0.1 + 0.5 / nz, here 0.1 + 0.866 = 0.966.
    // Swapping the polygons must not change it, or the two sides of an edge would produce
    // different nodes for one point.
    ExpectNear(raised, TVector(1, 1, 0.1f + 0.5f * std::sqrt(3.0f)));
    GetRaisedSamplePoint(&raised, t.Polygon(1), t.Polygon(0), TVector(1, 1, 0), 0.5f);
    ExpectNear(raised, TVector(1, 1, 0.1f + 0.5f * std::sqrt(3.0f)));

    std::vector<TVector> points;
    std::vector<CTerrainPolygon*> sources;
    AddPolygonCentroid(t.Polygon(1), &points, &sources);
    ASSERT_EQ(points.size(), 1u);
    ExpectNear(points[0], TVector(4.0f / 3, 4.0f / 3, 2.0f / 3));
    EXPECT_EQ(sources[0], t.Polygon(1));

    // Box 0..2: x and y from 0 while below 3, kept where the drop meets the triangle.
    const float origin[2] = {100, 100}, spacing[2] = {1, 1};
    points.clear();
    sources.clear();
    AddPolygonGridPoints(t.Polygon(0), &points, &sources, origin, spacing);
    // Of the nine candidates the three with x + y above 2 miss the triangle; points on its edges
    // count. The order is x in the outer loop and y in the inner one.
    std::vector<TVector> want = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    ASSERT_EQ(points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        ExpectNear(points[i], want[i]);
    EXPECT_EQ(sources, std::vector<CTerrainPolygon*>(want.size(), t.Polygon(0)));

    // Box 0.5..2.7 by -1.5..0.7: x starts at 0, y at -1 (the fraction is taken toward zero).
    points.clear();
    sources.clear();
    AddPolygonGridPoints(t.Polygon(2), &points, &sources, origin, spacing);
    // On this slope z = x - 0.5, which gives the heights. A point is inside while (x - 0.5) + (y +
    // 1.5) stays within 2.2: (1, 0) gives 2.0 and is kept, (2, 0) gives 3.0 and is dropped.
    want = {{1, -1, 0.5f}, {1, 0, 0.5f}, {2, -1, 1.5f}};
    ASSERT_EQ(points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        ExpectNear(points[i], want[i]);

    // A spacing that cannot step places nothing.
    const float zero[2] = {0, 1};
    points.clear();
    AddPolygonGridPoints(t.Polygon(0), &points, &sources, origin, zero);
    EXPECT_TRUE(points.empty());
}

TEST(PathGraphBuild, SegmentsAreTestedBothWaysAtEachHeight) {
    COctree octree;
    Probe probe(true); // blocks only segments that run towards +x
    octree.InsertObject(&probe, 7, 3);
    const TVector a(0, 0, 1), b(3, 0, 1);
    // The probe blocks a to b but not b to a, and both calls must fail. Each call therefore has to
    // cast its segment in both directions.
    EXPECT_FALSE(IsSegmentWalkable(&octree, a, b, 0.5f, 2, 0.75f));
    EXPECT_FALSE(IsSegmentWalkable(&octree, b, a, 0.5f, 2, 0.75f));

    probe.hits = false;
    probe.asked.clear();
    EXPECT_TRUE(IsSegmentWalkable(&octree, a, b, 0.5f, 2, 0.75f));
    ASSERT_EQ(probe.asked.size(), 4u);
    // Heights are z + 0.75 + k * 0.5: from z = 1 that gives 1.75 and 2.25, each asked forward and
    // then back.
    const float heights[4] = {1.75f, 1.75f, 2.25f, 2.25f};
    for (int k = 0; k < 4; ++k) {
        const bool forward = k % 2 == 0;
        ExpectNear(probe.asked[k].a, TVector(forward ? 0.f : 3.f, 0, heights[k]));
        ExpectNear(probe.asked[k].b, TVector(forward ? 3.f : 0.f, 0, heights[k]));
    }
    probe.hits = true;
    EXPECT_TRUE(IsSegmentWalkable(&octree, a, b, 0.5f, 0, 0.75f)); // no heights to test
    // Without an octree nothing can be shown to be clear, so the answer is no, unlike the case
    // with no heights.
    EXPECT_FALSE(IsSegmentWalkable(nullptr, a, b, 0.5f, 2, 0.75f));

    // Candidates come from the box over both heights, grown by the step.
    Terrain t;
    // The search box ends at 2.75, so a wall that starts at 2.8 must not even become a candidate;
    // the empty result list below confirms it.
    t.Wall(TVector(1.5f, -1, 0), TVector(1.5f, 1, 0), 2.8f, 3.0f); // above the reach of 2.25 + 0.5
    t.Insert();
    EXPECT_TRUE(IsSegmentWalkable(&t.octree, a, b, 0.5f, 2, 0.75f));
    EXPECT_TRUE(t.octree.ResultList().empty());
    // Polygons and faces go together so that their numbers keep matching. The old vertices may
    // stay, because Face uses the numbers AddVertex returns.
    t.mesh.polygons.clear();
    t.mesh.faces.clear();
    t.Wall(TVector(1.5f, -1, 0), TVector(1.5f, 1, 0), 2.2f, 3.0f);
    t.Insert();
    EXPECT_FALSE(IsSegmentWalkable(&t.octree, a, b, 0.5f, 2, 0.75f));
}

// With one edge sample each polygon takes the shared edge at t = 0 and t = 0.5. The two see the
// edge in opposite directions, so their ends differ while their middles coincide: three nodes, and
// two pairs of edges.
TEST(PathGraphBuild, TwoTrianglesShareTheirMiddleNode) {
    Terrain t;
    t.Face(TVector(0, 0, 0), TVector(2, 0, 0), TVector(0, 2, 0));
    t.Face(TVector(2, 0, 0), TVector(2, 2, 2), TVector(0, 2, 0)); // nz 1/sqrt(3), the steeper
    t.Insert();
    C3DPath graph;
    platform::DebugCapture capture;
    BattleBuild(graph, t.octree);
    EXPECT_EQ(capture.Text(), "Processing poly 0 out of 2.\nProcessing poly 1 out of 2.\n"
                              "Graph Contains 3 nodes and 4 edges.\n");
    const float lift = 0.1f + 0.5f * std::sqrt(3.0f);
    ASSERT_EQ(graph.GetNodeCount(), 3u);
    EXPECT_TRUE(HasNodeNear(graph, TVector(2, 0, lift))); // the first polygon's end
    EXPECT_TRUE(HasNodeNear(graph, TVector(0, 2, lift))); // the second polygon's end
    EXPECT_TRUE(HasNodeNear(graph, TVector(1, 1, lift))); // both middles
    ASSERT_EQ(graph.GetEdgeCount(), 4u);
    for (std::uint32_t e = 0; e < 4; ++e) {
        const CPathEdge* edge = graph.GetEdge(e);
        // Connections are made both ways, so each edge has a partner running back.
        EXPECT_NE(edge->twin, kPathNone);
        EXPECT_STREQ(graph.GetName(edge->nameIndex), "");
        // Both ends carry the same lift, so the cost is the flat distance from a corner to (1, 1).
        EXPECT_NEAR(edge->cost, std::sqrt(2.0f), 1e-5f);
    }

    // A second build finds the same pairs: only duplicate warnings.
    capture.Clear();
    BattleBuild(graph, t.octree);
    EXPECT_EQ(graph.GetNodeCount(), 3u);
    EXPECT_EQ(graph.GetEdgeCount(), 4u);
    std::string text = capture.Text();
    std::size_t warnings = 0;
    // Resuming one character after the last match moves on to the next warning. Four are expected,
    // one for each directed edge already there.
    for (std::size_t at = text.find("C3DPath: warning adding dup edge!!!\n"); at != std::string::npos;
         at = text.find("C3DPath: warning adding dup edge!!!\n", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 4u);
}

// The wall crosses the line x + y = 2 at (1.5, 0.5), halfway along the first polygon's pair. The
// second polygon's pair, from (0, 2) to (1, 1), stays clear in each case.
TEST(PathGraphBuild, ObstaclesBlockAtEitherBodyHeight) {
    // The first polygon's pair runs from (2, 0) to (1, 1) at 0.6 above the flat ground; the
    // clearance rays then pass at 1.35 and 1.85.
    struct Case {
        const char* what;
        float lo, hi;
        bool blocked;
    };
    // On flat ground the lift is 0.1 + 0.5 = 0.6, so a wall from 1.1 to 1.6 stops the ray at 1.35
    // alone, and one from 1.4 to 1.8 fits between 1.35 and 1.85 without touching either.
    const Case cases[] = {
        {"blocks only 0.75", 1.1f, 1.6f, true}, {"blocks only 1.25", 1.6f, 2.1f, true},
        {"blocks both", 0.0f, 3.0f, true},      {"below both", 0.0f, 1.3f, false},
        {"between them", 1.4f, 1.8f, false},    {"above both", 1.9f, 3.0f, false},
        {"no obstacle", 0, 0, false},
    };
    for (const Case& c : cases) {
        Terrain t;
        t.Face(TVector(0, 0, 0), TVector(2, 0, 0), TVector(0, 2, 0));
        t.Face(TVector(2, 0, 0), TVector(2, 2, 0), TVector(0, 2, 0));
        if (c.hi > c.lo)
            t.Wall(TVector(1.3f, 0.3f, 0), TVector(1.7f, 0.7f, 0), c.lo, c.hi);
        t.Insert();
        C3DPath graph;
        BattleBuild(graph, t.octree);
        // Points come into the graph only with an edge: a blocked pair leaves its end out.
        EXPECT_EQ(graph.GetEdgeCount(), c.blocked ? 2u : 4u) << c.what;
        // When blocked, the middle and (0, 2) remain, held by the second polygon's edges.
        EXPECT_EQ(graph.GetNodeCount(), c.blocked ? 2u : 3u) << c.what;
        EXPECT_EQ(HasNodeNear(graph, TVector(2, 0, 0.6f)), !c.blocked) << c.what;
    }
}

TEST(PathGraphBuild, WhatGivesNoEdges) {
    struct Case {
        const char* what;
        float edgeSamples;
        bool water;
        bool steep;
        std::uint32_t nodes;
    };
    // Two samples give t = 0, 1/3 and 2/3 for each polygon: two separate ends plus two shared
    // points make 4 nodes. A polygon with a single point has nothing to pair it with and adds no
    // node.
    const Case cases[] = {
        {"battle samples", 1.0f, false, false, 3},
        {"edge samples between 0 and 1 give none", 0.5f, false, false, 0},
        {"no edge samples count as one: the middles only", 0.0f, false, false, 0},
        {"two samples: the ends and the thirds, which both share", 2.0f, false, false, 4},
        {"the neighbour is water", 1.0f, true, false, 0},
        {"the neighbour is too steep", 1.0f, false, true, 0},
    };
    for (const Case& c : cases) {
        Terrain t;
        t.Face(TVector(0, 0, 0), TVector(2, 0, 0), TVector(0, 2, 0));
        // Raising the corner to z = 6 gives a normal with z of about 0.23, under the 0.4 limit.
        t.Face(TVector(2, 0, 0), TVector(2, 2, c.steep ? 6.0f : 0.0f), TVector(0, 2, 0), c.water ? t.water : t.grass);
        t.Insert();
        C3DPath graph;
        graph.Build(&t.octree, 0.4f, 0.5f, 2, 0.75f, c.edgeSamples, false, false, 0, 0, 1, 1);
        EXPECT_EQ(graph.GetNodeCount(), c.nodes) << c.what;
    }

    // A lone triangle has no sample point; with its centroid it has one.
    Terrain lone;
    lone.Face(TVector(0, 0, 0), TVector(2, 0, 0), TVector(0, 2, 0));
    lone.Insert();
    C3DPath graph;
    // The centroid is a single point without a partner, so the graph still stays empty.
    graph.Build(&lone.octree, 0.4f, 0.5f, 2, 0.75f, 1.0f, true, false, 0, 0, 1, 1);
    EXPECT_EQ(graph.GetNodeCount(), 0u);
    graph.Build(nullptr, 0.4f, 0.5f, 2, 0.75f, 1.0f, true, false, 0, 0, 1, 1);
    EXPECT_EQ(graph.GetNodeCount(), 0u);
}

TEST(PathGraphBuild, GridPointsJoinTheirNeighboursOnly) {
    Terrain t;
    t.Face(TVector(0, 0, 0), TVector(2, 0, 0), TVector(0, 2, 0));
    t.Insert();
    C3DPath graph;
    graph.Build(&t.octree, 0.4f, 0.5f, 2, 0.75f, 1.0f, false, true, 0, 0, 1, 1);
    // Six grid points; pairs closer than sqrt(2.6): six at 1 and four at sqrt(2).
    EXPECT_EQ(graph.GetNodeCount(), 6u);
    // Ten pairs, each stored in both directions. The five remaining pairs are 2 or more apart and
    // stay unjoined.
    EXPECT_EQ(graph.GetEdgeCount(), 20u);
    for (std::uint32_t e = 0; e < graph.GetEdgeCount(); ++e)
        EXPECT_LT(graph.GetEdge(e)->cost, 1.5f);
}

namespace {

// The results go out through references because ASSERT_TRUE returns from the function on failure
// and so needs a void one.
void BuildDemo(CTerrainMesh& mesh, COctree& octree) {
    ASSERT_TRUE(AddTerrainDescription(&mesh, demo_terrain::BattleTerrain()));
    BuildTerrainPolygons(&octree, &mesh, 0, 7, 0, 0, 0);
}

std::uint32_t NodesIn(const C3DPath& g, const demo_terrain::Rect& r) {
    std::uint32_t n = 0;
    // Contains gives 0 or 1 and looks at x and y alone, so nodes on top of a wall and nodes on the
    // ground below it are counted together.
    for (std::uint32_t i = 0; i < g.GetNodeCount(); ++i)
        n += r.Contains(g.GetNode(i)->position.x, g.GetNode(i)->position.y);
    return n;
}

std::uint32_t EdgesTouching(const C3DPath& g, const demo_terrain::Box& b) {
    const TBox box(TVector(b.min[0], b.min[1], b.min[2]), TVector(b.max[0], b.max[1], b.max[2]));
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < g.GetEdgeCount(); ++k) {
        const CPathEdge* e = g.GetEdge(k);
        // A removed edge has no valid end nodes, so it must be skipped before they are looked up.
        if (e->IsRemoved())
            continue;
        RayInfo ray(g.GetNode(e->from)->position, g.GetNode(e->to)->position);
        // Tests the straight line between the two nodes. A connection stored both ways counts
        // twice, which does not matter where zero is expected.
        n += ray.IntersectBox(box);
    }
    return n;
}

} // namespace

TEST(PathGraphBuild, DemoTerrainKeepsTheMainland) {
    using namespace demo_terrain;
    CTerrainMesh mesh;
    COctree octree;
    BuildDemo(mesh, octree);
    C3DPath graph;
    platform::DebugCapture quiet; // a line per polygon, and warnings for pairs polygons share
    BattleBuild(graph, octree);

    // The margins keep nodes on the border out of the count: 0.5 on two sides of the lake, 0.01 at
    // the foot and the top edge of the cliff.
    const Rect lakeInside = {kLake.minX + 0.5f, kLake.minY, kLake.maxX, kLake.maxY - 0.5f};
    const Rect cliffFace = {0.0f, kCliffFoot + 0.01f, 19.9f, kPlateauEdge - 0.01f};
    const Rect plateau = {0.0f, kPlateauEdge + 0.5f, 60.0f, 44.0f};
    const Rect wallFoot = {kWall.min[0], kWall.min[1], kWall.max[0], kWall.max[1]};
    const Rect westOfWall = {0.0f, 6.0f, 9.0f, 28.0f}, eastOfWall = {11.0f, 6.0f, 20.0f, 28.0f};
    const Rect southOfHurdle = {15.0f, 14.0f, 25.0f, 18.0f}, northOfHurdle = {15.0f, 20.0f, 25.0f, 24.0f};
    // The islands are walkable on their own before the clusters go.
    EXPECT_GT(NodesIn(graph, kIslands[0]), 0u);
    EXPECT_GT(NodesIn(graph, kIslands[1]), 0u);
    // So are the tops of the wall and the hurdle, and the ground closed in under them.
    EXPECT_GT(NodesIn(graph, wallFoot), 0u);

    // The zero counts below hold only after this call: the islands and the wall top have nodes
    // until their separate clusters are removed.
    graph.RemoveIsolatedClusters();
    EXPECT_EQ(NodesIn(graph, lakeInside), 0u) << "water and islands";
    EXPECT_EQ(NodesIn(graph, cliffFace), 0u);
    EXPECT_EQ(NodesIn(graph, wallFoot), 0u);
    EXPECT_EQ(EdgesTouching(graph, kWall), 0u);
    EXPECT_EQ(EdgesTouching(graph, kHurdle), 0u);
    // Ground on both sides of the wall and of the hurdle has to survive, so an obstacle must not
    // cost the land around it.
    for (const Rect& r : {plateau, westOfWall, eastOfWall, southOfHurdle, northOfHurdle})
        EXPECT_GT(NodesIn(graph, r), 0u) << r.minX << " " << r.minY;
    // -1 marks a node without edges; none may be left behind by the removal.
    for (std::uint32_t i = 0; i < graph.GetNodeCount(); ++i)
        EXPECT_NE(graph.GetNode(i)->firstEdge, -1);

    // What the generator stores reads back whole.
    std::vector<std::uint8_t> image;
    graph.SaveToBuffer(image);
    C3DPath loaded;
    ASSERT_TRUE(loaded.LoadFromBuffer(image.data(), image.size()));
    EXPECT_EQ(loaded.GetNodeCount(), graph.GetNodeCount());
    EXPECT_EQ(loaded.GetEdgeCount(), graph.GetEdgeCount());
}
