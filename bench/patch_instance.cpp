// libs: brevolt_mesh
// TessellatePatch of one patch at levels 2, 3 and 4 (4, 8 and 16 segments per edge) and with
// mixed edges (a level-4 patch beside level-2 and level-3 neighbours), triangles per second,
// beside a plain regular grid of the same size written by a hand loop. Also the edge segments of
// a 32 x 32 patch terrain after its levels change.
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/patch_mesh.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

// Measures two separate steps of patch level of detail: tessellating one patch into index and uv
// arrays, with a hand-written grid as the yardstick, and working out edge segments across a whole
// terrain. StateOf turns a benchmark argument into edge counts. A positive argument applies to
// every edge, so 8 gives 8 segments all round; a negative one starts from 16 and lowers edge 1 to
// 4 and edge 2 to 8. Terrain supplies the linked patches that the second measurement needs.
PatchLodState StateOf(std::int64_t pattern) {
    PatchLodState s;
    const std::uint8_t uniform = static_cast<std::uint8_t>(pattern > 0 ? pattern : 16);
    for (std::uint8_t& e : s.segments)
        e = uniform;
    if (pattern < 0) {
        s.segments[1] = 4;
        s.segments[2] = 8;
    }
    return s;
}

void BM_TessellatePatch(benchmark::State& state) {
    PatchLodState lod = StateOf(state.range(0));
    // With null buffers the call only leaves the triangle and vertex counts in lod. They size the
    // arrays below, so this has to come before the allocations.
    TessellatePatch(&lod, nullptr, 0, nullptr, 0);
    std::vector<std::uint16_t> triangles(lod.triangleCount * 3u);
    std::vector<float> uv(lod.vertexCount * 2u);
    for (auto _ : state) {
        TessellatePatch(&lod, triangles.data(), 3, uv.data(), 2);
        benchmark::DoNotOptimize(triangles.data());
        benchmark::DoNotOptimize(uv.data());
    }
    state.counters["triangles"] = lod.triangleCount;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * lod.triangleCount);
}
BENCHMARK(BM_TessellatePatch)->Arg(4)->Arg(8)->Arg(16)->Arg(-1);

// The same counts of cells, every vertex on the grid and two triangles a cell, nothing zipped.
void BM_RegularGridByHand(benchmark::State& state) {
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint16_t> triangles(n * n * 6u);
    std::vector<float> uv((n + 1) * (n + 1) * 2u);
    const float step = 1.0f / static_cast<float>(n);
    for (auto _ : state) {
        float* p = uv.data();
        for (std::uint32_t j = 0; j <= n; ++j)
            for (std::uint32_t i = 0; i <= n; ++i) {
                *p++ = static_cast<float>(i) * step;
                *p++ = static_cast<float>(j) * step;
            }
        std::uint16_t* t = triangles.data();
        for (std::uint32_t j = 0; j < n; ++j)
            for (std::uint32_t i = 0; i < n; ++i) {
                // Corners of one cell, with rows n + 1 vertices apart. For n = 4, j = 1, i = 2
                // they are a = 7, b = 8, c = 12, d = 13, giving triangles 7, 13, 12 and 13, 7, 8,
                // which share the diagonal from a to d. The largest n, 16, has 289 vertices, well
                // within 16 bits.
                const auto a = static_cast<std::uint16_t>(j * (n + 1) + i), b = static_cast<std::uint16_t>(a + 1);
                const auto c = static_cast<std::uint16_t>(a + n + 1), d = static_cast<std::uint16_t>(c + 1);
                t[0] = a, t[1] = d, t[2] = c, t[3] = d, t[4] = a, t[5] = b;
                t += 6;
            }
        benchmark::DoNotOptimize(triangles.data());
        benchmark::DoNotOptimize(uv.data());
    }
    state.counters["triangles"] = n * n * 2.0;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n * n * 2);
}
BENCHMARK(BM_RegularGridByHand)->Arg(4)->Arg(8)->Arg(16);

// 32 x 32 patches over a shared grid of points, each edge joined to its neighbour.
CPatchMesh Terrain() {
    // Each patch spans 4 x 4 control points and shares its border row or column with the next,
    // hence 3 * 32 + 1 = 97 points a side.
    constexpr std::uint32_t n = 32, points = 3 * n + 1;
    CPatchMesh set;
    set.controlPoints.resize(points * points);
    for (std::uint32_t j = 0; j < points; ++j)
        for (std::uint32_t i = 0; i < points; ++i)
            set.controlPoints[j * points + i].position =
                TVector(float(i) * 10.0f, float(j) * 10.0f, float((i * 7 + j * 3) % 11));
    set.patches.resize(n * n);
    set.textures.resize(n * n);
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            PatchRecord& r = set.patches[y * n + x];
            // Patch x = 1, y = 2 starts at 3 * 2 * 97 + 3 = 585.
            r.firstPoint = 3 * y * points + 3 * x;
            r.rowStride = points;
            r.size[0] = 64;
            const std::uint32_t self = y * n + x;
            // neighbourEdges holds two bits for each edge, naming the edge of the neighbour that
            // meets it: 0 with 2, and 1 with 3. An inner patch gets 2 + 12 + 0 + 64 = 78. Patches
            // on the border skip the missing side and keep that field's default.
            if (y > 0)
                r.neighbour[0] = static_cast<std::uint16_t>(self - n), r.neighbourEdges |= 2u << 0;
            if (x + 1 < n)
                r.neighbour[1] = static_cast<std::uint16_t>(self + 1), r.neighbourEdges |= 3u << 2;
            if (y + 1 < n)
                r.neighbour[2] = static_cast<std::uint16_t>(self + n), r.neighbourEdges |= 0u << 4;
            if (x > 0)
                r.neighbour[3] = static_cast<std::uint16_t>(self - 1), r.neighbourEdges |= 1u << 6;
        }
    return set;
}

void BM_ComputeEdgeSegments(benchmark::State& state) {
    CPatchMesh set = Terrain();
    CPatchInstance patches;
    patches.Init(&set, nullptr, 0.0f, false);
    std::uint16_t shift = 0;
    for (auto _ : state) {
        // Shifting the levels gives every pass new input. They run from 0 to 4, and since
        // neighbours' indices differ by 1 or 32, neither a multiple of 5, adjacent patches always
        // have different levels.
        ++shift;
        for (std::size_t p = 0; p < patches.lodStates.size(); ++p)
            patches.lodStates[p].level = static_cast<std::uint16_t>((p + shift) % 5);
        patches.ComputeEdgeSegments();
        benchmark::DoNotOptimize(patches.lodStates.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(set.patches.size()));
}
BENCHMARK(BM_ComputeEdgeSegments);

} // namespace

BENCHMARK_MAIN();
