// libs: brevolt_platform_gfx
// The graphics device against OpenGL written by hand: 1,000 draw calls a frame of a lit,
// textured, fogged 500-triangle mesh, each alone and both in turn; and the cost of one
// lock-write-unlock-present cycle of a 640x480 16-bit frame, with and without 3D drawing
// before it.

#include "platform/gfx/device.h"
#include "platform/gfx/reference_scene.h"

#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace platform::gfx;

namespace {

// 1,000 draws of 500 triangles make 500,000 triangles a frame.
constexpr std::uint32_t kWidth = 640, kHeight = 480, kDraws = 1000, kTriangles = 500;

// No window is passed. Callers test the returned Ref for null before using it.
Ref<Device> MakeDevice(Format format) {
    Ref<System> sys = System::Create();
    PresentParameters pp;
    pp.backBufferWidth = kWidth;
    pp.backBufferHeight = kHeight;
    pp.backBufferFormat = format;
    Ref<Device> dev;
    sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out());
    return dev;
}

// The callers declare the mesh after the device, so these references are released before the
// device's own.
struct Mesh {
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    Ref<Texture> tex;
    std::uint32_t vertices = 0, triangles = 0;
};

// The same grid, texture, light, material and fog as the hand-written scene.
Mesh SetUpScene(Device& dev) {
    Mesh m;
    const ReferenceScene::Mesh grid = ReferenceScene::GridMesh(kTriangles);
    const std::vector<float>& verts = grid.vertices;
    const std::vector<std::uint16_t>& idx = grid.indices;
    // A vertex is 8 floats: position, normal and one texture coordinate pair. That is 32 bytes,
    // which must agree with both fvfCode and the stride given to SetStreamSource.
    m.vertices = std::uint32_t(verts.size() / 8);
    m.triangles = std::uint32_t(idx.size() / 3);
    const std::uint32_t fvfCode = fvf::XYZ | fvf::Normal | fvf::Tex1;
    dev.CreateVertexBuffer(std::uint32_t(verts.size() * 4), usage::WriteOnly, fvfCode, Pool::Default, m.vb.Out());
    dev.CreateIndexBuffer(std::uint32_t(idx.size() * 2), usage::WriteOnly, Format::Index16, Pool::Default, m.ib.Out());
    void* p = nullptr;
    m.vb->Lock(0, 0, &p, 0);
    std::memcpy(p, verts.data(), verts.size() * 4);
    m.vb->Unlock();
    m.ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx.data(), idx.size() * 2);
    m.ib->Unlock();
    // The texels are written into a system-memory texture and copied from there into the
    // default-pool one that is drawn with. The first is needed only until the copy.
    Ref<Texture> sys;
    dev.CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::SystemMem, sys.Out());
    dev.CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::Default, m.tex.Out());
    LockedRect lr;
    sys->LockRect(0, lr, nullptr, 0);
    const std::vector<std::uint32_t> texels = ReferenceScene::CheckerTexels();
    // Copied row by row because the pitch may be wider than the 256 bytes of a row of texels.
    for (std::uint32_t y = 0; y < 64; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(lr.bits) + std::size_t(y) * std::size_t(lr.pitch), &texels[y * 64],
                    64 * 4);
    }
    sys->UnlockRect(0);
    Ref<Surface> from, to;
    sys->GetSurfaceLevel(0, from.Out());
    m.tex->GetSurfaceLevel(0, to.Out());
    dev.CopyRects(from.Get(), nullptr, 0, to.Get(), nullptr);

    dev.SetVertexShader(fvfCode);
    dev.SetStreamSource(0, m.vb.Get(), 32);
    dev.SetIndices(m.ib.Get(), 0);
    dev.SetTexture(0, m.tex.Get());
    dev.SetTextureStageState(0, TextureStageState::MinFilter, tfilter::Linear);
    dev.SetTextureStageState(0, TextureStageState::MagFilter, tfilter::Linear);
    dev.SetTextureStageState(0, TextureStageState::ColorArg2, ta::Diffuse);
    dev.SetRenderState(RenderState::CullMode, cull::CW); // the grid faces the camera counter-clockwise
    dev.SetRenderState(RenderState::Lighting, 1);
    dev.SetRenderState(RenderState::Ambient, ColorArgb(255, 51, 51, 51));
    Light light;
    light.type = LightType::Directional;
    light.diffuse = {1, 1, 1, 1};
    // Very nearly unit length (0.09 + 0.16 + 0.75), so it does not scale the light.
    light.direction = {0.3f, -0.4f, 0.866f};
    dev.SetLight(0, light);
    dev.LightEnable(0, true);
    Material mat;
    mat.diffuse = {0.9f, 0.9f, 0.9f, 1};
    mat.ambient = {1, 1, 1, 1};
    dev.SetMaterial(mat);
    dev.SetRenderState(RenderState::FogEnable, 1);
    dev.SetRenderState(RenderState::FogVertexMode, fogmode::Linear);
    // Render states are integers, so the distances go in as the bits of a float. Linear fog leaves
    // (12 - z) / 10 of the mesh's own colour: 0.6 at z = 6 and nothing from z = 12 on.
    dev.SetRenderState(RenderState::FogStart, FloatBits(2));
    dev.SetRenderState(RenderState::FogEnd, FloatBits(12));
    dev.SetRenderState(RenderState::FogColor, ColorArgb(255, 128, 153, 178));
    // 0.5236 is 30 degrees, half of a 60 degree vertical field of view, so f is about 1.732.
    const float aspect = float(kWidth) / float(kHeight), f = 1.f / std::tan(0.5236f), zn = 1, zf = 100;
    Matrix proj;
    proj.m[0][0] = f / aspect;
    proj.m[1][1] = f;
    // Row-vector projection: depth 1 maps to 0 and depth 100 to 1 after the division by w, which
    // m[2][3] fills with the view depth.
    proj.m[2][2] = zf / (zf - zn);
    proj.m[2][3] = 1;
    proj.m[3][2] = -zn * zf / (zf - zn);
    proj.m[3][3] = 0;
    dev.SetTransform(TransformType::Projection, proj);
    return m;
}

void DeviceFrame(Device& dev, const Mesh& m) {
    // The clear colour equals the fog colour, so fully fogged triangles melt into the background.
    // The coverage counts compare against this colour and must change with it.
    dev.Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, ColorArgb(255, 128, 153, 178), 1, 0);
    dev.BeginScene();
    for (std::uint32_t i = 0; i < kDraws; ++i) {
        // Lays the draws out in 40 columns and 25 rows, with seven depths from 6 to 12. Draw 45 is
        // column 5, row 1: x = -9, y = -6.6, z = 9. The casts to int come before the subtraction
        // because i is unsigned and would wrap below zero.
        const float x = float(int(i % 40) - 20) * 0.6f, y = float(int(i / 40 % 25) - 12) * 0.6f;
        const float z = 6 + float(i % 7);
        const float a = float(i) * 0.01f, c = std::cos(a), s = std::sin(a);
        // A turn about z followed by a move. Only the cells that differ from identity are written,
        // so this relies on a new Matrix being the identity. The transform changes for each draw,
        // which keeps the draws from being one repeated state.
        Matrix w;
        w.m[0][0] = c;
        w.m[0][1] = s;
        w.m[1][0] = -s;
        w.m[1][1] = c;
        w.m[3][0] = x;
        w.m[3][1] = y;
        w.m[3][2] = z;
        dev.SetTransform(TransformType::World, w);
        dev.DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, m.vertices, 0, m.triangles);
    }
    dev.EndScene();
    dev.Finish();
}

void BM_DeviceLitTexturedFoggedMesh(benchmark::State& state) {
    Ref<Device> dev = MakeDevice(Format::X8R8G8B8);
    if (!dev) {
        state.SkipWithError("no device");
        return;
    }
    const Mesh m = SetUpScene(*dev);
    DeviceFrame(*dev, m); // programs built outside the timing
    // Share of the frame the meshes cover, to compare with the hand-written scene's.
    {
        // The inner scope releases the back buffer before the timed loop begins.
        Ref<Surface> bb;
        dev->GetBackBuffer(0, bb.Out());
        LockedRect lr;
        bb->LockRect(lr, nullptr, lock::ReadOnly);
        std::uint32_t covered = 0;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(lr.bits) +
                                                                     y * std::uint32_t(lr.pitch));
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                // The mask drops the unused top byte. 0x8099B2 is the clear colour 128, 153, 178,
                // so a mesh pixel that is fully fogged counts as uncovered.
                covered += (row[x] & 0xFFFFFF) != 0x8099B2u;
            }
        }
        bb->UnlockRect();
        state.counters["covered"] = double(covered) / double(kWidth * kHeight);
    }
    for (auto _ : state) {
        DeviceFrame(*dev, m);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draws"] = kDraws;
}
// Wall-clock time, since work done by the driver or the graphics hardware does not show in this
// thread's CPU time.
BENCHMARK(BM_DeviceLitTexturedFoggedMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_HandWrittenGlLitTexturedFoggedMesh(benchmark::State& state) {
    auto scene = ReferenceScene::Create(kWidth, kHeight, kTriangles);
    if (!scene) {
        state.SkipWithError("no context");
        return;
    }
    // Needed before the pixels are read below, and it keeps first-frame work out of the timing.
    scene->DrawFrame(kDraws);
    std::uint32_t covered = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // The same mask and colour as in the device's count, so the two "covered" values can
            // be compared directly. A clear difference means the scenes do not match and the frame
            // rates should not be compared.
            covered += (scene->PixelAt(int(x), int(y)) & 0xFFFFFF) != 0x8099B2u;
        }
    }
    state.counters["covered"] = double(covered) / double(kWidth * kHeight);
    for (auto _ : state) {
        scene->DrawFrame(kDraws);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draws"] = kDraws;
}
BENCHMARK(BM_HandWrittenGlLitTexturedFoggedMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The two above frame by frame in turn, so that a change in the machine's load between two
// separate runs does not enter their ratio: "rate" is the device's frame rate over the
// hand-written one's.
void BM_DeviceAgainstHandWrittenGl(benchmark::State& state) {
    Ref<Device> dev = MakeDevice(Format::X8R8G8B8);
    auto scene = ReferenceScene::Create(kWidth, kHeight, kTriangles);
    if (!dev || !scene) {
        state.SkipWithError("no device or context");
        return;
    }
    const Mesh m = SetUpScene(*dev);
    // Each side draws one frame first, so neither pays for its first-frame work inside the
    // interleaved measurement.
    DeviceFrame(*dev, m);
    scene->DrawFrame(kDraws);
    bench::Interleave(
        state, "device", [&] { DeviceFrame(*dev, m); }, "gl", [&] { scene->DrawFrame(kDraws); });
}
// With manual time the benchmark uses the durations reported from inside Interleave, not its own
// clock around the loop.
BENCHMARK(BM_DeviceAgainstHandWrittenGl)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(6);

// One frame of the 2D interface: lock the 16-bit colour buffer, write every pixel, unlock,
// present; optionally after a 3D draw, which makes the lock read the frame back.
void LockWritePresent(benchmark::State& state, bool with3D) {
    Ref<Device> dev = MakeDevice(Format::R5G6B5);
    if (!dev) {
        state.SkipWithError("no device");
        return;
    }
    Ref<Surface> bb;
    dev->GetBackBuffer(0, bb.Out());
    // Must match XYZRHW | Diffuse: four floats and a packed colour, 20 bytes. The positions are
    // already in pixels, so the strip is a 200 x 200 square and needs no transforms.
    struct V {
        float x, y, z, rhw;
        std::uint32_t c;
    };
    const V quad[4] = {{100, 100, 0.5f, 1, 0xFFFF0000},
                       {300, 100, 0.5f, 1, 0xFFFF0000},
                       {100, 300, 0.5f, 1, 0xFFFF0000},
                       {300, 300, 0.5f, 1, 0xFFFF0000}};
    dev->SetRenderState(RenderState::Lighting, 0);
    dev->SetRenderState(RenderState::CullMode, cull::None);
    dev->SetTextureStageState(0, TextureStageState::ColorArg1, ta::Diffuse);
    dev->SetVertexShader(fvf::XYZRHW | fvf::Diffuse);
    // Grows by one each frame, so successive frames write different values; wrapping past 65535 is
    // harmless.
    std::uint16_t shade = 0;
    for (auto _ : state) {
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0, 1, 0);
        if (with3D) {
            dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
        }
        LockedRect lr;
        // Locked without ReadOnly, as the loop writes. Half of the pixels are left alone, so what
        // was drawn there before has to survive the lock.
        bb->LockRect(lr, nullptr, 0);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            // The pitch is in bytes, so the row offset is applied before the cast to 16-bit
            // pixels.
            auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.bits) + y * lr.pitch);
            // Writes 320 pixels of each 640-pixel row, 153,600 a frame.
            for (std::uint32_t x = 0; x < kWidth; x += 2) {
                row[x] = std::uint16_t(shade + x); // every other pixel: a UI over the 3D frame
            }
        }
        bb->UnlockRect();
        dev->Present();
        dev->Finish();
        ++shade;
    }
    // A total over the run, not divided by the iterations. Compare it with the iteration count to
    // see how many frames needed a read-back.
    state.counters["readbacks"] = double(dev->Stats().colorReadbacks);
}

void BM_LockWritePresent16(benchmark::State& state) {
    LockWritePresent(state, false);
}
void BM_LockWritePresent16After3D(benchmark::State& state) {
    LockWritePresent(state, true);
}
BENCHMARK(BM_LockWritePresent16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LockWritePresent16After3D)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
