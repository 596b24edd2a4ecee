// libs: brevolt_core
// Navigation graph images into the graph with the k-d tree: whatever loads must answer its
// queries through the tree as the plain scans answer them, search, split into components,
// lose its isolated clusters, compact with the tree rebuilt, and save an image that loads
// again. Nothing may hang.
#include "engine/core/spatial_path.h"

#include "engine/core/geometry.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/path_graph_fuzz.h"

#include <algorithm>
#include <cmath>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    {
        C3DPath g;
        pathfuzz::Save(seeds, g);
    }
    {
        // Three nodes: never split.
        C3DPath g;
        g.ConnectPoints({0, 0, 0}, {3, 4, 0}, "", 0.01f);
        g.ConnectPoints({3, 4, 0}, {3, 9, 2}, "", 0.01f);
        pathfuzz::Save(seeds, g);
    }
    {
        // The cube's corners along its edges, a one-way spur, a removed pair and an island.
        C3DPath g;
        for (int axis = 0; axis < 3; ++axis)
            for (int m = 0; m < 4; ++m) {
                TVector a, b;
                a[(axis + 1) % 3] = b[(axis + 1) % 3] = float(m & 1);
                a[(axis + 2) % 3] = b[(axis + 2) % 3] = float(m >> 1);
                b[axis] = 1.0f;
                g.ConnectPoints(a, b, axis == 0 ? "x" : "yz", 0.01f);
            }
        std::uint32_t spur = g.AddNode({-5, -5, 0}, 0.01f);
        CPathEdge* e = g.NewEdge();
        e->cost = 7.0f;
        g.AddEdge(spur, 0, e);
        std::uint32_t removed = g.ConnectPoints({0, 0, 0}, {1, 1, 1}, "", 0.01f);
        g.RemoveEdge(removed);
        g.RemoveEdge(removed + 1);
        g.ConnectPoints({50, 50, 0}, {51, 50, 0}, "", 0.01f);
        pathfuzz::Save(seeds, g);
    }
    {
        // A grid deep enough to split several times, with nodes stacked on one spot.
        C3DPath g;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                TVector p(float(x) * 3, float(y) * 3, float((x * y) % 3));
                if (x < 5)
                    g.ConnectPoints(p, TVector(p.x + 3, p.y, float(((x + 1) * y) % 3)), "", 0.01f);
                if (y < 5)
                    g.ConnectPoints(p, TVector(p.x, p.y + 3, float((x * (y + 1)) % 3)), "", 0.01f);
            }
        for (int i = 0; i < 5; ++i)
            g.ConnectPoints({7, 7, 0}, {7, 7, 0}, "", 0.0f);
        pathfuzz::Save(seeds, g);
    }
    {
        // The grid's first rows in the old layout.
        C3DPath g;
        for (int x = 0; x < 5; ++x)
            g.ConnectPoints({float(x), 0, 0}, {float(x + 1), 0, 0}, "", 0.01f);
        seeds.push_back(pathfuzz::OldLayoutImage(g));
    }
    return seeds;
}

// Coordinates this large leave too few bits for a distance to be compared in both ways.
bool Ordinary(const C3DPath& g) {
    for (int a = 0; a < 3; ++a)
        if (!(std::fabs(g.box.min[a]) < 1e6f && std::fabs(g.box.max[a]) < 1e6f))
            return false;
    for (const CPathNode* n : g.nodes)
        if (!(std::fabs(n->position.x) < 1e6f && std::fabs(n->position.y) < 1e6f && std::fabs(n->position.z) < 1e6f))
            return false;
    return true;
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

bool Near(float a, float b) {
    return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

void Sort(PathIndexList& v) {
    std::sort(v.begin(), v.end());
}

// The tree against the plain scans over the same records.
void Query(C3DSpatialPath& g) {
    const std::uint32_t n = g.GetNodeCount();
    const bool compare = Ordinary(g);
    PathIndexList excludedNodes{0, n / 2, 0xFFFFFFFFu, 12345678u};
    PathIndexList excludedEdges{1, g.GetEdgeCount() / 3, 0xFFFFFFFFu};
    PathIndexList tree, scan;
    TVector points[4] = {{0, 0, 0}, g.box.Center(), g.box.max, g.box.min - TVector(3, 1, 2)};
    for (const TVector& p : points) {
        for (const PathIndexList* excluded :
             {static_cast<const PathIndexList*>(nullptr), static_cast<const PathIndexList*>(&excludedNodes)}) {
            std::uint32_t t = g.FindClosestNode(p, excluded);
            std::uint32_t s = g.C3DPath::FindClosestNode(p, excluded);
            if (compare && s != kPathNone && (t == kPathNone || !Near(NodeDistance(g, t, p), NodeDistance(g, s, p))))
                __builtin_trap();
        }
        std::uint32_t t = g.FindClosestEdge(p, &excludedEdges);
        std::uint32_t s = g.C3DPath::FindClosestEdge(p, &excludedEdges);
        if (compare && (t == kPathNone) != (s == kPathNone))
            __builtin_trap();
        if (compare && s != kPathNone && !Near(EdgeDistance(g, t, p), EdgeDistance(g, s, p)))
            __builtin_trap();
        for (float r : {0.0f, 1.0f, 5.0f}) {
            g.FindNodesInRadius(p, r, &tree, &excludedNodes);
            g.C3DPath::FindNodesInRadius(p, r, &scan, &excludedNodes);
            Sort(tree);
            if (compare && tree != scan)
                __builtin_trap();
            g.FindEdgesInRadius(p, r, &tree, nullptr);
            g.C3DPath::FindEdgesInRadius(p, r, &scan, nullptr);
            Sort(tree);
            if (compare && tree != scan)
                __builtin_trap();
        }
    }
    pathfuzz::SearchPaths(g);
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    C3DSpatialPath g;
    if (!g.LoadFromBuffer(data, size))
        return 0;
    Query(g);
    pathfuzz::SplitIntoComponents(g);
    g.RemoveIsolatedClusters();
    // Removals between rebuilds: the tree must keep answering as the scans do.
    if (g.GetNodeCount() > 0)
        g.RemoveNode(g.GetNode(0));
    if (g.GetEdgeCount() > 2)
        g.RemoveEdge(g.GetEdgeCount() / 2);
    Query(g);
    // A point outside the tree's box between rebuilds. (Far-flung coordinates would give the
    // new edges a cost no image may hold.)
    if (Ordinary(g)) {
        g.ConnectPoints(g.box.max + TVector(5, 5, 5), g.box.Center(), "", 0.01f);
        Query(g);
    }
    g.Cleanup();
    Query(g);
    pathfuzz::CheckReload(g);
    return 0;
}
