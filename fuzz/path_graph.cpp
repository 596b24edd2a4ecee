// libs: brevolt_core
// Navigation graph images: whatever loads must answer queries, search, split into components,
// lose its isolated clusters, compact, and save an image that loads again. Nothing may hang.
#include "engine/core/path_graph.h"

#include "fuzz/fuzz_seeds.h"

#include <cfloat>
#include <cstring>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    auto save = [&seeds](C3DPath& g) {
        std::vector<std::uint8_t> image;
        g.SaveToBuffer(image);
        seeds.push_back(image);
    };
    {
        C3DPath g;
        save(g);
    }
    {
        C3DPath g;
        g.ConnectPoints({0, 0, 0}, {3, 4, 0}, "", 0.01f);
        save(g);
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
        save(g);
    }
    {
        // The triangle again in the old layout: 44-byte nodes, first edge at 8, position at 32.
        C3DPath g;
        g.ConnectPoints({0, 0, 0}, {4, 0, 0}, "", 0.01f);
        g.ConnectPoints({4, 0, 0}, {0, 3, 0}, "", 0.01f);
        g.ConnectPoints({0, 3, 0}, {0, 0, 0}, "", 0.01f);
        std::vector<std::uint8_t> v101;
        g.SaveToBuffer(v101);
        std::vector<std::uint8_t> v100(v101.begin(), v101.begin() + 36);
        const std::uint32_t version = 100;
        std::memcpy(v100.data(), &version, 4);
        for (std::uint32_t i = 0; i < g.GetNodeCount(); ++i) {
            std::vector<std::uint8_t> rec(44, 0);
            std::memcpy(rec.data() + 8, v101.data() + 36 + 16 * i, 4);
            std::memcpy(rec.data() + 32, v101.data() + 36 + 16 * i + 4, 12);
            v100.insert(v100.end(), rec.begin(), rec.end());
        }
        v100.insert(v100.end(), v101.begin() + 36 + 16 * g.GetNodeCount(), v101.end());
        seeds.push_back(v100);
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
    if (n == 0)
        return;
    GraphNeighbourList path;
    g.FindPath(g.GetNode(0), g.GetNode(n - 1), &path, FLT_MAX);
    path.clear();
    g.FindPath(g.GetNode(n - 1), g.GetNode(n / 2), &path, 10.0f);
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    C3DPath g;
    if (!g.LoadFromBuffer(data, size))
        return 0;
    Query(g);
    std::vector<CGraphNode*> all(g.nodes.begin(), g.nodes.end());
    std::vector<std::vector<CGraphNode*>> components;
    g.CalculateStronglyConnectedComponents(all, &components);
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
    std::vector<std::uint8_t> image;
    g.SaveToBuffer(image);
    C3DPath reloaded;
    if (!reloaded.LoadFromBuffer(image.data(), image.size()))
        __builtin_trap();
    if (reloaded.GetNodeCount() != g.GetNodeCount() || reloaded.GetEdgeCount() != g.GetEdgeCount())
        __builtin_trap();
    return 0;
}
