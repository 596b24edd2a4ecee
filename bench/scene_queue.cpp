// libs: brevolt_scene
// The scene renderer's queue flush: 10,000 billboards and 2,000 translucent triangles sorted
// farthest first and handed to the device one record at a time, beside std::sort on precomputed
// (depth, index) keys followed by the same bare DrawImage2D calls. Also the queue's memory: the
// pool sizes after 1,000 frames beside those after 10, and heap allocations per frame once warm.
#include "engine/core/rasterizer_interface.h"
#include "engine/render/tl_vertex.h"
#include "engine/scene/scene_renderer.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

// Counts calls to operator new in the whole program, the benchmark library's included. It is never
// lowered on release, so a reader takes the difference of two loads.
std::atomic<std::uint64_t> g_allocations{0};

void* Allocate(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the check below would take for lack of memory, so an empty
    // request asks for one byte.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        std::abort();
    return p;
}
void Release(void* p) {
    std::free(p);
}

} // namespace

// The replacements reach the whole program, so the renderer's containers are counted too. New and
// delete must stay a set: each block comes from malloc and has to go back through free.
void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

constexpr int kBillboards = 10000;
constexpr int kTriangles = 2000;

// A device that takes the triangles and does nothing with them.
class SinkRasterizer : public CRasterizerInterface {
public:
    PixelBufferDesc* GetColorBufferDesc() override { return &desc; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    // Costs next to nothing, so the timings show the work before the call. The pointers go through
    // DoNotOptimize and the counts into sum, which keeps the compiler from dropping the calls.
    void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                     std::uint32_t triangles, CTexture*, CTexture*, std::uint32_t) override {
        benchmark::DoNotOptimize(vertices);
        benchmark::DoNotOptimize(indices);
        sum += vertexCount + triangles;
    }
    PixelBufferDesc desc;
    std::uint64_t sum = 0;
    SinkRasterizer() {
        desc.width = 640;
        desc.height = 480;
    }
};

struct Scene {
    std::vector<TVector> points;
    std::vector<TLVertex> triangleVertices; // three per triangle, already projected
    Scene() {
        // The fixed seed gives both timed benchmarks and every run of one build the same scene.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> depth(2.0f, 500.0f), side(-1.0f, 1.0f);
        for (int i = 0; i < kBillboards; ++i) {
            const float d = depth(random);
            // The sides grow with the depth: at d = 100, y stays within 100 and z within 75 of
            // zero.
            points.emplace_back(d, side(random) * d, side(random) * d * 0.75f);
        }
        for (int i = 0; i < kTriangles * 3; ++i) {
            TLVertex v;
            // Each corner draws its own depth. Its x falls in 20 to 620 and its y in 40 to 440,
            // inside the 640 x 480 buffer the device describes.
            const float d = depth(random);
            v.rhw = 1.0f / d;
            v.x = 320.0f + side(random) * 300.0f;
            v.y = 240.0f + side(random) * 200.0f;
            v.z = 0.5f;
            triangleVertices.push_back(v);
        }
    }
};

const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

// Call it after BeginRender. Billboards go through the renderer's own projection, while triangles
// are written straight into its pools.
void Fill(CSceneRenderer& renderer, const Scene& scene) {
    for (const TVector& p : scene.points)
        renderer.AddBillboard(p, 0.5f, nullptr, 0xFFFFFFFF);
    for (int t = 0; t < kTriangles; ++t) {
        float rhwSum = 0.0f;
        std::uint32_t first = 0;
        for (int c = 0; c < 3; ++c) {
            // NewVertex may grow the pool, so the vertex is reached by index afterwards. The
            // record below counts on three calls in a row giving consecutive indices.
            const std::uint32_t v = renderer.NewVertex();
            if (c == 0)
                first = v;
            renderer.queueVertices[v] = scene.triangleVertices[3 * t + c];
            rhwSum += scene.triangleVertices[3 * t + c].rhw;
        }
        QueueRecord& record = renderer.queueRecords[renderer.NewQueueEntry()];
        record = QueueRecord{};
        record.kind = QueueRecord::kTriangle;
        // The harmonic mean of the corner depths: depths 2, 4 and 4 have rhw 0.5, 0.25 and 0.25,
        // which add up to 1, so the depth is 3.
        record.depth = 3.0f / rhwSum;
        record.index[0] = first;
        record.index[1] = first + 1;
        record.index[2] = first + 2;
    }
}

// The renderer is handed the device's address, so callers declare the device first and it is
// destroyed last.
void Prepare(CSceneRenderer& renderer, SinkRasterizer& device) {
    renderer.AttachRasterizer(&device, 0, 0);
    CViewParameters camera;
    renderer.SetCamera(camera, nullptr);
}

void BM_FlushQueue(benchmark::State& state) {
    SinkRasterizer device;
    CSceneRenderer renderer;
    Prepare(renderer, device);
    const Scene& scene = TheScene();
    for (auto _ : state) {
        // Filling and ending the frame stay off the clock; only FlushQueue is timed.
        state.PauseTiming();
        renderer.BeginRender(nullptr, nullptr, true);
        Fill(renderer, scene);
        state.ResumeTiming();
        renderer.FlushQueue(0u);
        state.PauseTiming();
        renderer.EndRender();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kBillboards + kTriangles));
    benchmark::DoNotOptimize(device.sum);
}
BENCHMARK(BM_FlushQueue)->Unit(benchmark::kMillisecond);

// The same records as plain keys: sort, then one bare device call per record.
void BM_SortKeysAndDraw(benchmark::State& state) {
    SinkRasterizer device;
    CSceneRenderer renderer;
    Prepare(renderer, device);
    // The queue is filled once and not flushed, so its records and vertices stay in place for
    // every iteration to read.
    renderer.BeginRender(nullptr, nullptr, true);
    Fill(renderer, TheScene());
    struct Key {
        float depth;
        std::uint32_t record;
    };
    std::vector<Key> keys, work;
    for (std::uint32_t i : renderer.sortList)
        keys.push_back({renderer.queueRecords[i].depth, i});
    // A quad's four vertices lie in a row from index[0]; its two triangles share the edge between
    // vertices 1 and 2.
    static std::uint16_t quad[6] = {0, 2, 1, 1, 2, 3}, triangle[3] = {0, 1, 2};
    TLVertex three[3];
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration must sort the unsorted order again; sorting work in place twice would
        // time sorted input.
        work = keys;
        state.ResumeTiming();
        std::sort(work.begin(), work.end(), [](const Key& a, const Key& b) { return a.depth > b.depth; });
        for (const Key& k : work) {
            const QueueRecord& r = renderer.queueRecords[k.record];
            if (r.kind == QueueRecord::kQuad) {
                device.DrawImage2D(&renderer.queueVertices[r.index[0]], 4, quad, 2, r.texture, nullptr, 0);
            } else {
                // Corners are found through three separate indices, so they are copied together to
                // suit the fixed index list.
                for (int c = 0; c < 3; ++c)
                    three[c] = renderer.queueVertices[r.index[c]];
                device.DrawImage2D(three, 3, triangle, 1, r.texture, r.texture2, 0);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * (kBillboards + kTriangles));
    benchmark::DoNotOptimize(device.sum);
}
BENCHMARK(BM_SortKeysAndDraw)->Unit(benchmark::kMillisecond);

// Frames of the full queue: the pools after 10 frames and after 1,000, and the allocations of
// frames 11 to 1,000.
void BM_QueueMemory(benchmark::State& state) {
    // Registered with a single iteration, since one pass already draws 1,000 frames.
    for (auto _ : state) {
        SinkRasterizer device;
        CSceneRenderer renderer;
        Prepare(renderer, device);
        const Scene& scene = TheScene();
        auto frame = [&] {
            renderer.BeginRender(nullptr, nullptr, true);
            Fill(renderer, scene);
            renderer.FlushQueue(0u);
            renderer.EndRender();
        };
        for (int i = 0; i < 10; ++i)
            frame();
        const double records10 = double(renderer.queueRecords.size());
        const double store10 = double(renderer.queueVertices.size());
        const double batch10 = double(renderer.batchVertices.size());
        const std::uint64_t before = g_allocations.load();
        for (int i = 10; i < 1000; ++i)
            frame();
        // Taken before the counters are set, because adding a counter allocates too.
        const std::uint64_t allocations = g_allocations.load() - before;
        state.counters["records_10"] = records10;
        state.counters["records_1000"] = double(renderer.queueRecords.size());
        state.counters["store_10"] = store10;
        state.counters["store_1000"] = double(renderer.queueVertices.size());
        state.counters["batch_10"] = batch10;
        state.counters["batch_1000"] = double(renderer.batchVertices.size());
        // Frames 11 to 1,000 are 990 frames, so 1,980 allocations would show as 2.
        state.counters["allocations_per_frame"] = double(allocations) / 990.0;
    }
}
BENCHMARK(BM_QueueMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
