// libs: brevolt_core
// The path graph's k-d tree against the plain graph's linear scans (nearest node, nodes and
// edges in a radius, nearest edge) on terrain-like graphs of 1k, 10k and 100k nodes, and its
// nearest-node query against nanoflann's KDTreeSingleIndexAdaptor over the same points. The
// tree's shape is fixed (box-centre splits, depth 12, 4 nodes to split) where nanoflann picks
// its own, so the comparison shows what that shape costs. "tree-changed" asks a tree changed
// since its last rebuild (one node added), which walks the cells instead of the compact copy.
#include "engine/core/spatial_path.h"
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/path_graph.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nanoflann.hpp>
#include <random>
#include <vector>

namespace {

constexpr float kSpacing = 2.0f;
constexpr int kQueryCount = 4096;

// Gently rolling ground.
float Ground(float x, float y) {
    return 3.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
}

// A jittered square grid of about n nodes on the ground, each joined to its right
// and upper neighbours by twin edges, written as a graph image so both graphs load the same
// records without the quadratic merge search of node-by-node building.
std::vector<std::uint8_t> MakeGraphImage(int n, std::vector<TVector>* positions) {
    int side = static_cast<int>(std::lround(std::sqrt(double(n))));
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> jitter(-0.4f, 0.4f);
    positions->clear();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            float px = x * kSpacing + jitter(rng), py = y * kSpacing + jitter(rng);
            positions->push_back(TVector(px, py, Ground(px, py)));
        }
    struct Edge {
        std::uint32_t from, to, twin, next = 0, previous = 0;
    };
    std::vector<Edge> edges;
    std::vector<std::vector<std::uint32_t>> rings(positions->size());
    auto join = [&](std::uint32_t a, std::uint32_t b) {
        std::uint32_t k = static_cast<std::uint32_t>(edges.size());
        edges.push_back({a, b, k + 1});
        edges.push_back({b, a, k});
        rings[a].push_back(k);
        rings[b].push_back(k + 1);
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint32_t i = static_cast<std::uint32_t>(y * side + x);
            if (x + 1 < side)
                join(i, i + 1);
            if (y + 1 < side)
                join(i, i + static_cast<std::uint32_t>(side));
        }
    for (const auto& ring : rings)
        for (std::size_t j = 0; j < ring.size(); ++j) {
            edges[ring[j]].next = ring[(j + 1) % ring.size()];
            edges[ring[j]].previous = ring[(j + ring.size() - 1) % ring.size()];
        }

    ByteWriter w;
    w.U32(C3DPath::kFileVersion);
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(positions->size()));
    w.U32(static_cast<std::uint32_t>(edges.size()));
    w.U32(1);
    for (int i = 0; i < 16; ++i)
        w.U8(0);
    for (std::size_t i = 0; i < positions->size(); ++i) {
        w.I32(rings[i].empty() ? -1 : static_cast<std::int32_t>(rings[i][0]));
        w.F32((*positions)[i].x);
        w.F32((*positions)[i].y);
        w.F32((*positions)[i].z);
    }
    for (const Edge& e : edges) {
        w.U32(0);
        w.U32(e.from);
        w.U32(e.to);
        w.U32(e.twin);
        w.U32(e.next);
        w.U32(e.previous);
        w.U32(0);
        w.F32(std::sqrt((*positions)[e.from].DistanceSquared((*positions)[e.to])));
    }
    w.U8(0);
    return w.Buffer();
}

// Where units stand: on the ground up to two units above it, over the graph and a little
// beyond its edges.
std::vector<TVector> MakeQueries(const std::vector<TVector>& positions) {
    TBox b(positions[0], positions[0]);
    for (const TVector& p : positions)
        b.ExtendByPoint(p);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-0.05f, 1.05f), h(0.0f, 2.0f);
    std::vector<TVector> queries;
    for (int i = 0; i < kQueryCount; ++i) {
        float x = b.min.x + (b.max.x - b.min.x) * u(rng), y = b.min.y + (b.max.y - b.min.y) * u(rng);
        queries.push_back(TVector(x, y, Ground(x, y) + h(rng)));
    }
    return queries;
}

struct PointCloud {
    const std::vector<TVector>* points;
    std::size_t kdtree_get_point_count() const { return points->size(); }
    float kdtree_get_pt(std::size_t i, std::size_t dim) const { return (*points)[i][static_cast<int>(dim)]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>, PointCloud, 3>;

// One set of graphs per size, built on first use and kept for the run.
struct Fixture {
    std::vector<TVector> positions;
    std::vector<TVector> queries;
    C3DPath plain;
    C3DSpatialPath spatial;
    C3DSpatialPath changed;
    PointCloud cloud{&positions};
    std::unique_ptr<NanoTree> nano;

    explicit Fixture(int n) {
        std::vector<std::uint8_t> image = MakeGraphImage(n, &positions);
        if (!plain.LoadFromBuffer(image.data(), image.size()) || !spatial.LoadFromBuffer(image.data(), image.size()))
            std::fprintf(stderr, "spatial_path bench: the graph image did not load\n");
        if (!changed.LoadFromBuffer(image.data(), image.size()))
            std::fprintf(stderr, "spatial_path bench: the graph image did not load\n");
        changed.AddNode(positions[0] + TVector(0.5f, 0.5f, 0.0f), 0.0f);
        queries = MakeQueries(positions);
        nano = std::make_unique<NanoTree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    }
};

Fixture& Get(int n) {
    static std::unique_ptr<Fixture> fixtures[3];
    int slot = n <= 1000 ? 0 : n <= 10000 ? 1 : 2;
    if (!fixtures[slot])
        fixtures[slot] = std::make_unique<Fixture>(n);
    return *fixtures[slot];
}

void Counters(benchmark::State& state, const Fixture& f) {
    state.SetItemsProcessed(state.iterations());
    state.counters["nodes"] = static_cast<double>(f.plain.GetNodeCount());
    state.counters["edges"] = static_cast<double>(f.plain.GetEdgeCount());
}

void BM_NearestNodeChanged(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    std::size_t q = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.changed.FindClosestNode(f.queries[q++ % kQueryCount], nullptr));
    Counters(state, f);
}

template <bool kTree>
void BM_NearestNode(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    std::size_t q = 0;
    for (auto _ : state) {
        const TVector& p = f.queries[q++ % kQueryCount];
        benchmark::DoNotOptimize(kTree ? f.spatial.FindClosestNode(p, nullptr) : f.plain.FindClosestNode(p, nullptr));
    }
    Counters(state, f);
}

void BM_NearestNodeNanoflann(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    std::size_t q = 0;
    for (auto _ : state) {
        const TVector& p = f.queries[q++ % kQueryCount];
        float query[3] = {p.x, p.y, p.z};
        std::size_t index = 0;
        float d2 = 0.0f;
        nanoflann::KNNResultSet<float> result(1);
        result.init(&index, &d2);
        f.nano->findNeighbors(result, query, nanoflann::SearchParams());
        benchmark::DoNotOptimize(index);
    }
    Counters(state, f);
}

template <bool kTree>
void BM_NearestEdge(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    std::size_t q = 0;
    for (auto _ : state) {
        const TVector& p = f.queries[q++ % kQueryCount];
        benchmark::DoNotOptimize(kTree ? f.spatial.FindClosestEdge(p, nullptr) : f.plain.FindClosestEdge(p, nullptr));
    }
    Counters(state, f);
}

// A radius of three grid steps: some tens of nodes and edges per query.
template <bool kEdges, typename Graph>
void RadiusQuery(Graph& graph, const TVector& p, PathIndexList* out) {
    if constexpr (kEdges)
        graph.FindEdgesInRadius(p, 3 * kSpacing, out, nullptr);
    else
        graph.FindNodesInRadius(p, 3 * kSpacing, out, nullptr);
}

template <bool kTree, bool kEdges>
void BM_InRadius(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    PathIndexList out;
    std::size_t q = 0, found = 0;
    for (auto _ : state) {
        const TVector& p = f.queries[q++ % kQueryCount];
        if constexpr (kTree)
            RadiusQuery<kEdges>(f.spatial, p, &out);
        else
            RadiusQuery<kEdges>(f.plain, p, &out);
        found += out.size();
    }
    Counters(state, f);
    state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_RebuildSpatialIndex(benchmark::State& state) {
    Fixture& f = Get(static_cast<int>(state.range(0)));
    for (auto _ : state)
        f.spatial.RebuildSpatialIndex();
    Counters(state, f);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_NearestNode<true>)->Name("NearestNode/tree")->Apply(Sizes);
BENCHMARK(BM_NearestNodeChanged)->Name("NearestNode/tree-changed")->Apply(Sizes);
BENCHMARK(BM_NearestNode<false>)->Name("NearestNode/scan")->Apply(Sizes);
BENCHMARK(BM_NearestNodeNanoflann)->Name("NearestNode/nanoflann")->Apply(Sizes);
BENCHMARK(BM_InRadius<true, false>)->Name("NodesInRadius/tree")->Apply(Sizes);
BENCHMARK(BM_InRadius<false, false>)->Name("NodesInRadius/scan")->Apply(Sizes);
BENCHMARK(BM_InRadius<true, true>)->Name("EdgesInRadius/tree")->Apply(Sizes);
BENCHMARK(BM_InRadius<false, true>)->Name("EdgesInRadius/scan")->Apply(Sizes);
BENCHMARK(BM_NearestEdge<true>)->Name("NearestEdge/tree")->Apply(Sizes);
BENCHMARK(BM_NearestEdge<false>)->Name("NearestEdge/scan")->Apply(Sizes);
BENCHMARK(BM_RebuildSpatialIndex)->Name("RebuildSpatialIndex")->Apply(Sizes);

BENCHMARK_MAIN();
