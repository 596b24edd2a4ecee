// libs: brevolt_core
// Navigation graph images: whatever loads must answer queries, search, split into components,
// lose its isolated clusters, compact, and save an image that loads again. Nothing may hang.
#include "engine/core/path_graph.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/path_graph_fuzz.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    {
        C3DPath g;
        pathfuzz::Save(seeds, g);
    }
    {
        C3DPath g;
        g.ConnectPoints({0, 0, 0}, {3, 4, 0}, "", 0.01f);
        pathfuzz::Save(seeds, g);
    }
    {
        // A square with a diagonal, a one-way spur and a removed pair, plus an island.
        C3DPath g;
        const TVector p[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 1}, {0, 10, 1}};
        for (int i = 0; i < 4; ++i)
            g.ConnectPoints(p[i], p[(i + 1) % 4], "road", 0.01f);
        std::uint32_t diagonal = g.ConnectPoints(p[0], p[2], "bridge", 0.01f);
        std::uint32_t spur = g.AddNode({-5, -5, 0}, 0.01f);
        CPathEdge* e = g.NewEdge();
        e->cost = 7.0f;
        g.AddEdge(spur, 0, e);
        g.ConnectPoints({50, 50, 0}, {51, 50, 0}, "", 0.01f);
        g.RemoveEdge(diagonal);
        g.RemoveEdge(diagonal + 1);
        g.headerWord = 3;
        pathfuzz::Save(seeds, g);
    }
    {
        // The triangle again in the old layout.
        C3DPath g;
        g.ConnectPoints({0, 0, 0}, {4, 0, 0}, "", 0.01f);
        g.ConnectPoints({4, 0, 0}, {0, 3, 0}, "", 0.01f);
        g.ConnectPoints({0, 3, 0}, {0, 0, 0}, "", 0.01f);
        seeds.push_back(pathfuzz::OldLayoutImage(g));
    }
    return seeds;
}

void Query(C3DPath& g) {
    const std::uint32_t n = g.GetNodeCount();
    PathIndexList excluded{0, n / 2, 0xFFFFFFFFu, 12345678u};
    PathIndexList out;
    TVector points[3] = {{0, 0, 0}, g.box.Center(), g.box.max};
    for (const TVector& p : points) {
        g.FindClosestNode(p, nullptr);
        g.FindClosestNode(p, &excluded);
        g.FindClosestEdge(p, &excluded);
        g.FindNodesInRadius(p, 5.0f, &out, &excluded);
        g.FindEdgesInRadius(p, 5.0f, &out, nullptr);
    }
    pathfuzz::SearchPaths(g);
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    C3DPath g;
    if (!g.LoadFromBuffer(data, size))
        return 0;
    Query(g);
    pathfuzz::SplitIntoComponents(g);
    {
        // An image saved before any compaction keeps its removed edges and still loads.
        std::vector<std::uint8_t> image;
        g.SaveToBuffer(image);
        C3DPath copy;
        if (!copy.LoadFromBuffer(image.data(), image.size()))
            __builtin_trap();
    }
    g.RemoveIsolatedClusters();
    if (g.GetNodeCount() > 0)
        g.RemoveNode(g.GetNode(0));
    g.Cleanup();
    Query(g);
    pathfuzz::CheckReload(g);
    return 0;
}
