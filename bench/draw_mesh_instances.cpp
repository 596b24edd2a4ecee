// libs: brevolt_render
// 1,000 instances a frame of a lit, textured, range-fogged 500-triangle mesh (the reference
// scene's grid and checker texture, one directional light) drawn through the rasterizer's
// DrawMeshInstance (visibility, section walk, the pool's draw data, the shader's per-instance
// lights, material, transform and fog range), beside the same scene in hand-written device calls
// with the states set once and a world transform and a draw per instance, on the same device,
// frame by frame in turn. "rate" is the DrawMeshInstance frame rate over the hand-written one.
// Both wait for the GPU at the end of each frame.

#include "engine/core/fog_settings.h"
#include "engine/core/settings.h"
#include "engine/core/unit_vector_table.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/render_mesh.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "platform/gfx/device.h"
#include "platform/gfx/reference_scene.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "rasterizer_rig.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform::gfx;

namespace {

// Finish numbers the face corners in 16 bits. 500 triangles need 1,500 numbers, and the limit is
// 21,845 triangles.
constexpr std::uint32_t kInstances = 1000, kTriangles = 500;

// Builds a single-level 64 x 64 texture with 4 bytes a pixel. The texels are copied whole, so the
// layout has to match the size of the checker data.
std::unique_ptr<CTexture> CheckerTexture() {
    const std::vector<std::uint32_t> texels = ReferenceScene::CheckerTexels();
    auto t = std::make_unique<CTexture>();
    auto* b = new CTextureBitmap;
    b->refCount = 1;
    b->SetLayout(64, 64, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 1);
    b->AllocateData();
    b->SetRunningOffsets();
    std::memcpy(b->Level(0), texels.data(), texels.size() * 4);
    b->propertyFlags = bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kColourMasks;
    t->bitmap = b;
    // Two-sided drawing here pairs with the culling that HandFrame switches off. Change both
    // together or the two pictures differ.
    t->flags = (b->propertyFlags & texflag::kPropertyBits) | texflag::kTwoSided;
    return t;
}

// One frame of positions and normals, one device vertex per face corner, one section.
class Mesh : public CRenderMesh {
public:
    // There is only one frame and Finish has already copied it into place, so there is nothing to
    // select.
    void SetFrame(std::uint32_t) override {}
    // Call this once the faces and the frame's arrays are filled, with at least one position. The
    // single section spans everything: 500 faces give face bounds 0 and 500 and vertex bounds 0
    // and 1,500, with corner c simply becoming vertex c.
    void Finish() {
        positions = framePositions;
        normals = frameNormals;
        sections.faceStart = {0, static_cast<std::uint32_t>(faces.size())};
        sections.vertexStart = {0, static_cast<std::uint32_t>(faces.size() * 3)};
        for (std::uint32_t c = 0; c < faces.size() * 3; ++c) {
            sections.sourceCorner.push_back(c);
            sections.faceVertices.push_back(static_cast<std::uint16_t>(c));
        }
        // The box starts from a real point, because starting at the origin would stretch it to
        // include a place the mesh may not reach.
        boundingBox.min = boundingBox.max = framePositions[0];
        for (const TVector& p : framePositions)
            boundingBox.ExtendByPoint(p);
    }
    std::vector<TVector> framePositions;
    std::vector<std::uint16_t> frameNormals;
};

class SceneLight : public CRenderLight {
public:
    const COrientation& GetWorldTransform() override { return world; }
    COrientation world;
};

class Instance : public CRenderInstance {
public:
    const COrientation& GetWorldTransform() override { return world; }
    bool IsMirrored() const override { return false; }
    // The pointer is handed on unchecked, so BuildInstances has to set the light before an
    // instance is drawn.
    void CollectLights(std::vector<CRenderLight*>& out) override { out.push_back(light); }
    COrientation world;
    CRenderLight* light = nullptr;
};

// Grid (a, b, c) to the camera's frame: c ahead, a to the left, b up (a rotation).
TVector FromGrid(float a, float b, float c) {
    // Cycling the axes, so that (1, 2, 3) becomes (3, 1, 2), keeps lengths and handedness. The
    // same function therefore serves positions, normals and the light's direction, and the
    // triangles keep their winding.
    return TVector(c, a, b);
}

// The instances point at the mesh and the light without owning them. Members are destroyed in
// reverse order, so the instances go before both, and the buffers and the texture go before the
// rig that supplied the rasterizer.
struct Bench {
    bench::RasterizerRig rig;
    CD3DRasterizer* r = nullptr;
    CViewParameters camera;
    FogSettings fog;
    std::unique_ptr<CTexture> texture = CheckerTexture();
    Mesh mesh;
    SceneLight sun;
    std::vector<std::unique_ptr<Instance>> instances;
    // The hand-written scene: the same corners as the pool holds them, one vertex per corner.
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    std::uint32_t vertexCount = 0, triangleCount = 0;
    bool ok = false;

    // An early return leaves ok false, and the benchmark then draws nothing.
    Bench() {
        const bool opened = rig.Open();
        r = rig.r.get();
        if (!opened)
            return;
        camera.orientation.SetIdentity();
        FogParameters params;
        // HandFrame repeats this distance as its fog end, so the two values must stay equal.
        params.zeroVisibilityDistance = 16.0f;
        fog.Set(params);
        fog.UpdateForCamera(camera.orientation);
        r->SetFogSettings(&fog);
        BuildMesh();
        BuildInstances();
        // A non-zero result from PrepareMeshBuffers counts as failure. All the instances share one
        // mesh, so the first one stands for the rest.
        ok = !r->PrepareMeshBuffers(instances[0].get()) && BuildHandScene();
    }
    // The rasterizer was given the address of a member that is destroyed before the rig, so it has
    // to forget it here. The pointer can be null if the rig did not open.
    ~Bench() {
        if (r)
            r->SetFogSettings(nullptr);
    }
    Device* Dev() const { return r->GetContext()->device; }

    void BuildMesh() {
        const ReferenceScene::Mesh grid = ReferenceScene::GridMesh(kTriangles);
        const std::vector<float>& v = grid.vertices;
        // A grid vertex is eight floats: position, normal, then texture coordinates. Normals are
        // stored as the index of the nearest table entry, and BuildHandScene reads them back from
        // that table, so both scenes are lit with the same rounding.
        for (std::size_t i = 0; i + 7 < v.size(); i += 8) {
            const TVector n = FromGrid(v[i + 3], v[i + 4], v[i + 5]);
            mesh.framePositions.push_back(FromGrid(v[i], v[i + 1], v[i + 2]));
            mesh.frameNormals.push_back(NearestUnitVectorIndex(&n));
            mesh.uvs.insert(mesh.uvs.end(), {v[i + 6], v[i + 7]});
        }
        // Corner i of a face uses the grid vertex's position, normal and coordinates alike.
        for (std::size_t i = 0; i + 2 < grid.indices.size(); i += 3) {
            MeshFace face;
            face.textureIndex = 0;
            for (int k = 0; k < 3; ++k) {
                face.corner[k].uvIndex = face.corner[k].normalIndex = grid.indices[i + k];
                // Positions are listed three to a face, so corner k of face f is entry 3 * f + k,
                // which is how BuildHandScene looks them up.
                mesh.cornerPositions.push_back(grid.indices[i + k]);
            }
            mesh.faces.push_back(face);
        }
        mesh.textures = {texture.get()};
        // This has to come last because the section's bounds are taken from the number of faces.
        mesh.Finish();
    }

    void BuildInstances() {
        sun.kind = CRenderLight::kDirectional;
        sun.directionalRange = 1000.0f;
        // In the camera's frame this is (0.866, 0.3, -0.4): mostly ahead, a little left and
        // downwards. HandFrame reads the direction back from row 0.
        TVector dir = FromGrid(0.3f, -0.4f, 0.866f);
        dir.Normalize();
        sun.world.SetIdentity();
        sun.world.row[0] = dir;
        for (std::uint32_t i = 0; i < kInstances; ++i) {
            auto inst = std::make_unique<Instance>();
            inst->mesh = &mesh;
            // Each instance turns 0.01 radians further about the axis pointing ahead, so no two
            // share a transform.
            const float a = float(i) * 0.01f, c = std::cos(a), s = std::sin(a);
            COrientation& w = inst->world;
            w.row[0].Set(1, 0, 0);
            w.row[1].Set(0, c, s);
            w.row[2].Set(0, -s, c);
            // The 40 x 25 cells hold exactly 1,000 instances. Number 123 is in column 3, row 3, so
            // it lies 10.2 to the right, 5.4 down and 10 ahead. The casts to int matter, since
            // subtracting 20 from a smaller unsigned value would wrap around.
            w.position =
                FromGrid(float(int(i % 40) - 20) * 0.6f, float(int(i / 40 % 25) - 12) * 0.6f, 6.0f + float(i % 7));
            inst->receivesLights = 1;
            inst->light = &sun;
            instances.push_back(std::move(inst));
        }
    }

    bool BuildHandScene() {
        Device* dev = Dev();
        const MeshSectionTable& t = mesh.sections;
        vertexCount = t.vertexStart.back();
        triangleCount = t.faceStart.back();
        // A vertex is eight floats, or 32 bytes, and a triangle is three 16-bit indices, or 6
        // bytes. HandFrame passes the same 32 as its stride.
        if (Failed(dev->CreateVertexBuffer(vertexCount * 32, usage::WriteOnly, fvf::XYZ | fvf::Normal | fvf::Tex1,
                                           Pool::Default, vb.Out())) ||
            Failed(
                dev->CreateIndexBuffer(triangleCount * 6, usage::WriteOnly, Format::Index16, Pool::Default, ib.Out())))
            return false;
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        auto* out = static_cast<float*>(p);
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            // The source corner packs face and corner together: 7 means corner 1 of face 2.
            const std::uint32_t face = t.sourceCorner[v] / 3, corner = t.sourceCorner[v] % 3;
            const TVector& pos = mesh.positions[mesh.cornerPositions[3 * face + corner]];
            const TVector& n = UnitVectorTable[mesh.normals[mesh.faces[face].corner[corner].normalIndex]];
            const std::uint32_t uv = mesh.faces[face].corner[corner].uvIndex;
            const float vertex[8] = {pos.x, pos.y, pos.z, n.x, n.y, n.z, mesh.uvs[2 * uv], mesh.uvs[2 * uv + 1]};
            std::memcpy(out + 8 * v, vertex, sizeof vertex);
        }
        vb->Unlock();
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, t.faceVertices.data(), t.faceVertices.size() * 2);
        ib->Unlock();
        return true;
    }

    // Share of the back buffer's pixels that are not the clear colour.
    double Coverage() {
        Ref<Surface> back;
        // A back buffer that cannot be fetched or locked counts as 0 coverage.
        if (Failed(Dev()->GetBackBuffer(0, back.Out())))
            return 0.0;
        LockedRect lr;
        if (Failed(back->LockRect(lr, nullptr, lock::ReadOnly)))
            return 0.0;
        std::uint32_t covered = 0;
        for (std::uint32_t y = 0; y < 480; ++y)
            for (std::uint32_t x = 0; x < 640; ++x) {
                std::uint32_t p = 0;
                // Rows are stepped by the pitch, which may be wider than 640 pixels.
                std::memcpy(
                    &p, static_cast<const std::uint8_t*>(lr.bits) + std::size_t(y) * std::size_t(lr.pitch) + 4 * x, 4);
                // The alpha byte is masked off before comparing. This colour has to match the one
                // that both frames clear to.
                covered += (p & 0xFFFFFF) != 0x8099B2u;
            }
        back->UnlockRect();
        return covered / (640.0 * 480.0);
    }

    void RasterizerFrame() {
        r->BeginFrame();
        r->SetCamera(&camera, nullptr);
        r->Clear(true, true, 0xFF8099B2u);
        for (const auto& instance : instances)
            r->DrawMeshInstance(instance.get(), 3);
        r->EndFrame();
        Dev()->Finish();
    }

    // The states the shader sends for these instances, once; then a transform and a draw each.
    void HandFrame() {
        // No view or projection is set in this frame. It uses what the last RasterizerFrame left
        // on the device, so one of those must run first.
        Device* dev = Dev();
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF8099B2u, 1.0f, 0);
        dev->BeginScene();
        dev->SetVertexShader(fvf::XYZ | fvf::Normal | fvf::Tex1);
        dev->SetStreamSource(0, vb.Get(), 32);
        dev->SetIndices(ib.Get(), 0);
        dev->SetTexture(0, r->TextureCache()->BindTexture(texture.get()));
        dev->SetRenderState(RenderState::CullMode, cull::None);
        dev->SetRenderState(RenderState::Lighting, 1);
        dev->SetRenderState(RenderState::Ambient, 0xFF000000u);
        Light light;
        light.type = LightType::Directional;
        light.diffuse = {1, 1, 1, 1};
        light.direction = {sun.world.row[0].x, sun.world.row[0].y, sun.world.row[0].z};
        light.range = sun.directionalRange;
        dev->SetLight(0, light);
        dev->LightEnable(0, true);
        Material material;
        material.diffuse = material.ambient = {1, 1, 1, 1};
        dev->SetMaterial(material);
        dev->SetRenderState(RenderState::FogEnable, 1);
        dev->SetRenderState(RenderState::FogVertexMode, fogmode::Linear);
        dev->SetRenderState(RenderState::RangeFogEnable, 1);
        // Render states carry 32-bit integers, so the distances travel as the raw bits of the
        // floats.
        dev->SetRenderState(RenderState::FogStart, FloatBits(0.0f));
        dev->SetRenderState(RenderState::FogEnd, FloatBits(16.0f));
        for (const auto& instance : instances) {
            // The engine's matrix and the device's are separate types, so the elements are copied
            // one by one, row for row.
            TMatrix4 world;
            instance->world.GetMatrix4(world);
            Matrix m;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    m.m[i][j] = world.m[i][j];
            dev->SetTransform(TransformType::World, m);
            dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, vertexCount, 0, triangleCount);
        }
        dev->EndScene();
        dev->Finish();
        // Hand the stream and indices back unbound, as the rasterizer's caches expect them.
        dev->SetStreamSource(0, nullptr, 0);
        dev->SetIndices(nullptr, 0);
        // RasterizerFrame runs next, and a pointer kept from its last frame would name a buffer
        // the device no longer has bound.
        r->currentVertexBuffer = nullptr;
        r->currentIndexBuffer = nullptr;
    }
};

void BM_DrawMeshInstanceAgainstHandWrittenCalls(benchmark::State& state) {
    Bench b;
    if (!b.ok) {
        state.SkipWithError("no rasterizer or no mesh buffers");
        return;
    }
    b.RasterizerFrame(); // the camera's matrices reach the device
    b.HandFrame();
    const double handCovered = b.Coverage();
    // Each picture is measured straight after it is drawn, as both frames use the same back
    // buffer.
    b.RasterizerFrame();
    const double covered = b.Coverage();
    // The tolerance of 0.02 is 6,144 of the 307,200 pixels.
    if (std::abs(covered - handCovered) > 0.02) {
        state.SkipWithError("the hand-written scene does not draw the same picture");
        return;
    }
    // The count is taken as a difference around one frame. It must rise by exactly 1,000: fewer
    // would mean instances were skipped, and the rate would then compare unequal work.
    const auto draws = b.Dev()->Stats().drawCalls;
    b.RasterizerFrame();
    if (b.Dev()->Stats().drawCalls - draws != kInstances) {
        state.SkipWithError("the rasterizer did not draw every instance once");
        return;
    }
    bench::Interleave(
        state, "draw_mesh_instance", [&] { b.RasterizerFrame(); }, "hand_written", [&] { b.HandFrame(); });
    // Both frames cover the same part of the screen.
    state.counters["covered"] = covered;
    state.counters["hand_covered"] = handCovered;
}
BENCHMARK(BM_DrawMeshInstanceAgainstHandWrittenCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
