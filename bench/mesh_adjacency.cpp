// libs: brevolt_mesh
// Half-edge adjacency plus face groups of a terrain-like grid of 100,352 faces, against the plain
// pairing of the same half-edges through a std::unordered_map keyed by the undirected edge.
#include "engine/mesh/face_groups.h"
#include "engine/mesh/mesh_connectivity.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

// The grid has 225 x 225 = 50,625 vertices, which 16-bit indices can hold. Above 255 cells a side,
// the cast in MakeTerrain's at() would wrap.
constexpr std::uint32_t kCells = 224; // 224 x 224 quads, two faces each

struct Terrain {
    TriangleMeshBase mesh;
    std::vector<MeshFace> records;
};

// Per-vertex texture coordinates, a material per 8 x 8 tile patch, and a seam (another texture
// coordinate) along every 32nd column, as a ground mesh has.
Terrain MakeTerrain() {
    Terrain t;
    const std::uint32_t n = kCells;
    // Row by row with n + 1 vertices a row: at(3, 2) is 2 * 225 + 3 = 453.
    auto at = [n](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>(y * (n + 1) + x); };
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            // One patch further in x adds 7 and in y adds 3, neither a multiple of 5, so patches
            // that share a side differ in material. The cell at x = 8, y = 16 gets (7 + 6) % 5 =
            // 3.
            const std::int32_t material = static_cast<std::int32_t>(((x / 8) * 7 + (y / 8) * 3) % 5);
            // The two faces run along their shared diagonal in opposite directions, as two
            // half-edges of one edge should.
            const std::uint16_t quad[2][3] = {{at(x, y), at(x + 1, y), at(x + 1, y + 1)},
                                              {at(x, y), at(x + 1, y + 1), at(x, y + 1)}};
            for (const auto& tri : quad) {
                MeshFace face;
                face.textureIndex = material;
                for (int c = 0; c < 3; ++c) {
                    t.mesh.faces.push_back(tri[c]);
                    // The coordinate index is the vertex index except at a seam, where the faces
                    // right of the column add 2^20, far above the largest vertex index of 50,624.
                    // Faces left of it keep the plain index, so the two sides disagree. Column 0
                    // is shifted too but has no faces on its left.
                    std::uint32_t uv = tri[c];
                    if (x % 32 == 0 && tri[c] % (n + 1) == x)
                        uv += 1u << 20;
                    face.corner[c] = {0xFFFFFFFFu, uv, tri[c] % 5120u};
                }
                t.records.push_back(face);
            }
        }
    t.mesh.vertexCount = (n + 1) * (n + 1);
    t.mesh.faceCount = 2 * n * n;
    t.mesh.positions.resize(t.mesh.vertexCount);
    // The inverse of at(): vertex 453 lies at x = 3, z = 2, on a flat ground.
    for (std::uint32_t v = 0; v < t.mesh.vertexCount; ++v)
        t.mesh.positions[v] = TVector(float(v % (n + 1)), 0.0f, float(v / (n + 1)));
    return t;
}

void BM_AdjacencyAndFaceGroups(benchmark::State& state) {
    Terrain t = MakeTerrain();
    MeshFaceGroupTable table;
    for (auto _ : state) {
        // Drops the adjacency of the pass before, so that its building is timed again along with
        // the groups.
        t.mesh.FreeAdjacency();
        table.Build(t.mesh, t.records);
        benchmark::DoNotOptimize(table.groupCount);
    }
    state.counters["groups"] = table.groupCount;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * t.mesh.faceCount);
}

void BM_UnorderedMapPairing(benchmark::State& state) {
    Terrain t = MakeTerrain();
    const std::vector<std::uint16_t>& faces = t.mesh.faces;
    const std::uint64_t v = t.mesh.vertexCount;
    std::vector<std::uint32_t> twin(faces.size());
    for (auto _ : state) {
        // Made anew in each pass, so its allocations and their release are part of the time.
        std::unordered_map<std::uint64_t, std::uint32_t> map;
        std::fill(twin.begin(), twin.end(), 0xFFFFFFFFu);
        // Half-edge i runs from corner i to the next corner of the same face, wrapping at the
        // third: i = 5 ends at corner 3.
        for (std::uint32_t i = 0; i < faces.size(); ++i) {
            std::uint64_t a = faces[i], b = faces[i / 3 * 3 + (i % 3 + 1) % 3];
            // Smaller end times v plus larger end gives both directions of an edge the same key,
            // and since both ends are below v no two edges share one.
            auto [it, inserted] = map.emplace(a < b ? v * a + b : v * b + a, i);
            // The first half-edge of an edge is stored; the second finds it and links both ways.
            // Edges on the rim of the grid keep 0xFFFFFFFF.
            if (!inserted) {
                twin[i] = it->second;
                twin[it->second] = i;
            }
        }
        benchmark::DoNotOptimize(twin.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * t.mesh.faceCount);
}

} // namespace

BENCHMARK(BM_AdjacencyAndFaceGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapPairing)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
