// libs: brevolt_render
// Building device buffers for 100 meshes of 5,001 vertices each (1,667 faces, one section, the
// basic source layout) on the offscreen device, against a memcpy of the same number of bytes
// (vertices and indices). Each build starts from empty buffers: the release before it is timed
// with it.
#include "bench/interleaved.h"
#include "engine/core/settings.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/render_mesh.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr int kMeshes = 100;
// Gives 5,001 corners a mesh. The corner numbers are stored in 16 bits, so more than 21,845 faces
// would wrap them.
constexpr std::uint32_t kFaces = 1667;

// One frame; every face corner has its own position, normal and texture coordinate, and one
// device vertex; one section holds every face.
class BenchMesh : public CRenderMesh {
public:
    // The seed only shifts the y pattern, so the meshes have the same size and layout but not the
    // same positions.
    explicit BenchMesh(int seed) {
        name = "bench";
        MeshSectionTable& t = sections;
        for (std::uint32_t f = 0; f < kFaces; ++f) {
            MeshFace face;
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Corner numbers run on across faces (face 2, corner 1 is 7), and the same number
                // serves as position, normal, coordinate and device vertex. No vertex is shared,
                // which makes the vertex count exactly three times the face count.
                const std::uint32_t corner = f * 3 + c;
                const float x = float(corner % 97), y = float((f + std::uint32_t(seed)) % 89), z = float(c);
                framePositions.emplace_back(x, y, z);
                frameNormals.push_back(std::uint16_t((f * 7 + c) % 5120));
                // x stays below 97 and y below 89, so both coordinates fall in 0 to 1. Two floats
                // are pushed per corner, so uvIndex counts pairs.
                uvs.push_back(x / 97.0f);
                uvs.push_back(y / 89.0f);
                face.corner[c].uvIndex = corner;
                face.corner[c].normalIndex = corner;
                cornerPositions.push_back(std::uint16_t(corner));
                t.sourceCorner.push_back(corner);
                t.faceVertices.push_back(std::uint16_t(corner));
            }
            faces.push_back(face);
        }
        // Start tables with a closing entry: the one section covers faces 0 to 1,667 and vertices
        // 0 to 5,001, the ends excluded.
        t.faceStart = {0, kFaces};
        t.vertexStart = {0, kFaces * 3};
        // Has to follow the loop, because it takes the frame arrays as they stand at the call.
        SetFrame(0);
    }
    // The frame number is ignored, as the mesh has a single frame.
    void SetFrame(std::uint32_t) override {
        positions = framePositions;
        normals = frameNormals;
    }
    std::vector<TVector> framePositions;
    std::vector<std::uint16_t> frameNormals;
};

// Places a mesh at the identity, unmirrored. The mesh pointer is not owned; the benchmark keeps
// the meshes in a vector of their own.
class BenchInstance : public CRenderInstance {
public:
    explicit BenchInstance(CRenderMesh* m) {
        mesh = m;
        world.SetIdentity();
    }
    const COrientation& GetWorldTransform() override { return world; }
    bool IsMirrored() const override { return false; }
    COrientation world;
};

void BM_BuildMeshBuffersAgainstMemcpy(benchmark::State& state) {
    platform::SetMessageBoxesEnabled(false);
    platform::SetDebugSink([](std::string_view) {});
    SetDirect3DConfig({});
    platform::WindowConfig wc;
    wc.clientWidth = 64;
    wc.clientHeight = 64;
    auto window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
    auto r = std::make_unique<CD3DRasterizer>();
    DisplaySettings d;
    d.width = 64;
    d.height = 64;
    d.bitsPerPixel = 32;
    d.fullScreen = 0;
    // The window is tested first, so Init is not reached without one.
    if (!window || !r->Init(window.get(), &d, false)) {
        state.SkipWithError("no offscreen device");
        return;
    }
    std::vector<std::unique_ptr<BenchMesh>> meshes;
    std::vector<std::unique_ptr<BenchInstance>> instances;
    // Plain pointers to the instances, which are allocated one by one and so stay put while the
    // vectors grow.
    std::vector<CRenderInstance*> list;
    for (int i = 0; i < kMeshes; ++i) {
        meshes.push_back(std::make_unique<BenchMesh>(i));
        instances.push_back(std::make_unique<BenchInstance>(meshes.back().get()));
        list.push_back(instances.back().get());
    }
    const std::size_t vertices = std::size_t(kMeshes) * kFaces * 3;
    // 32 bytes a vertex and three 16-bit indices a face: 500,100 * 32 + 166,700 * 6 = 17,003,400
    // bytes, the amount the memcpy side moves.
    const std::size_t bytes = vertices * 32 + std::size_t(kMeshes) * kFaces * 6;
    // Both buffers are written here, so the first copy does not pay for touching fresh pages.
    std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
    CMeshBufferPool* pool = r->BufferPool();
    bench::Interleave(
        state, "build",
        [&] {
            // Without the release, a later round would find the buffers of the round before and
            // not start from empty.
            pool->ReleaseDeviceBuffers();
            pool->BuildMeshBufferData(list);
            benchmark::DoNotOptimize(meshes.front()->deviceData.get());
        },
        "memcpy",
        [&] {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        },
        "build_speed_vs_memcpy");
    // The counter names are the labels given to Interleave with "_ms" added, so a renamed label
    // must be changed here too. A counter that is absent reads as 0, which the tests below turn
    // into a rate of 0 instead of a division by zero.
    const double buildMs = state.counters["build_ms"], copyMs = state.counters["memcpy_ms"];
    // Milliseconds to seconds first: a build of 20 ms gives 500,100 / 0.02 = 25,005,000 vertices
    // per second.
    state.counters["build_vertices_per_s"] = buildMs > 0 ? double(vertices) / (buildMs / 1000.0) : 0;
    state.counters["memcpy_vertices_per_s"] = copyMs > 0 ? double(vertices) / (copyMs / 1000.0) : 0;
    // The order matters: device buffers go while the pool and the meshes still exist, then the
    // meshes with their deviceData, then the rasterizer. The window, declared before it, is
    // destroyed last.
    pool->ReleaseDeviceBuffers();
    meshes.clear();
    r.reset();
}

BENCHMARK(BM_BuildMeshBuffersAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
