// libs: brevolt_core
// Building the demo battle terrain's navigation graph as the data generator does: the walkable
// polygons sampled and joined, then the isolated clusters removed. Reports the graph's size.
#include "engine/core/demo_terrain.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/terrain_polygon.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times graph construction alone: the mesh and the octree built from it are ready before the
// timing loop, and each iteration starts with a new C3DPath. Both benchmarks go through
// BuildBattleGraph, so they build with the same arguments, and the second adds the removal step to
// the measured work. The reported counts are those of the last iteration.
struct DemoLevel {
    DemoLevel() {
        AddTerrainDescription(&mesh, demo_terrain::BattleTerrain());
        BuildTerrainPolygons(&octree, &mesh, 0, 7, 0, 0, 0);
    }
    CTerrainMesh mesh;
    COctree octree;
};

// SetDebugSink hands back the sink it replaces, which the destructor reinstalls. The benchmarks
// declare it after DemoLevel, so only output during the level's own construction still reaches the
// old sink.
struct Quiet {
    Quiet() : previous(platform::SetDebugSink([](std::string_view) {})) {}
    ~Quiet() { platform::SetDebugSink(std::move(previous)); }
    platform::DebugSink previous;
};

void BuildBattleGraph(C3DPath& graph, COctree& octree) {
    graph.Build(&octree, 0.4f, 0.5f, 2, 0.75f, 1.0f, false, false, 0, 0, 1, 1);
}

void BM_DemoNavBuild(benchmark::State& state) {
    DemoLevel level;
    Quiet quiet;
    std::uint32_t nodes = 0, edges = 0;
    for (auto _ : state) {
        C3DPath graph;
        BuildBattleGraph(graph, level.octree);
        nodes = graph.GetNodeCount();
        edges = graph.GetEdgeCount();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["polygons"] = static_cast<double>(level.mesh.polygons.size());
    state.counters["nodes"] = nodes;
    state.counters["edges"] = edges;
}
BENCHMARK(BM_DemoNavBuild)->Unit(benchmark::kMillisecond);

void BM_DemoNavBuildAndClean(benchmark::State& state) {
    DemoLevel level;
    Quiet quiet;
    std::uint32_t nodes = 0, edges = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        C3DPath graph;
        BuildBattleGraph(graph, level.octree);
        graph.RemoveIsolatedClusters();
        // Saving only serves the file_bytes counter, so it runs with the clock stopped.
        state.PauseTiming();
        std::vector<std::uint8_t> image;
        graph.SaveToBuffer(image);
        nodes = graph.GetNodeCount();
        edges = graph.GetEdgeCount();
        bytes = image.size();
        state.ResumeTiming();
    }
    state.counters["nodes"] = nodes;
    state.counters["edges"] = edges;
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DemoNavBuildAndClean)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
