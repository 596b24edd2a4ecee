// libs: brevolt_scene
// The software vertex path on a 128 x 128 grid of vertices (32,258 faces) facing the camera,
// untextured and unlit, beside a hand-written loop that transforms and projects the same
// vertices and writes the same screen vertices and 16-bit triangle lists: one transform and
// projection per vertex, guarded by the near plane, and per face the indices only when all three
// corners lie in front, as any loop feeding a rasterizer must. Both are checked to produce the
// same screen positions first. Items are vertices: the report's ratio of the two rates is the
// software path's share of the bare loop. A per-corner loop without a vertex cache (three
// transforms per face), a skinned and a clipped variant are reported as well.
#include "engine/core/rasterizer_interface.h"
#include "engine/core/view_parameters.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/tl_vertex.h"
#include "engine/scene/scene_renderer.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// With 128 vertices a side the highest index is 128 * 128 - 1 = 16,383, which fits the 16-bit
// index lists. A side above 256 would need indices past 65,535.
constexpr int kSide = 128;
constexpr std::uint32_t kVertices = kSide * kSide;

// Counts what it is given and keeps nothing, so only the renderer's own work is timed.
class CountingRasterizer : public CRasterizerInterface {
public:
    // The one buffer question answered with data: Rig sets the width and height in desc before
    // attaching the device. The two lock calls return null, so there is never pixel memory to
    // write to.
    PixelBufferDesc* GetColorBufferDesc() override { return &desc; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    void DrawImage2D(const void* v, std::uint32_t vertexCount, const std::uint16_t* indices, std::uint32_t triangles,
                     CTexture*, CTexture*, std::uint32_t) override {
        vertices += vertexCount;
        // The parameter hides the member of the same name, so this-> is needed to reach the
        // running total.
        this->triangles += triangles;
        if (keep && v) {
            const auto* t = static_cast<const TLVertex*>(v);
            kept.insert(kept.end(), t, t + vertexCount);
            // Indices are stored as given, without adding the number of vertices already in kept.
            // They address kept directly only while a single draw call has filled it.
            keptIndices.insert(keptIndices.end(), indices, indices + std::size_t{triangles} * 3);
        }
    }
    PixelBufferDesc desc;
    std::uint64_t vertices = 0, triangles = 0;
    bool keep = false;
    std::vector<TLVertex> kept;
    std::vector<std::uint16_t> keptIndices;
};

// The grid lies across the view at depth 20 (or straddling the near plane when clipped).
std::unique_ptr<ShadedMesh> Grid(bool clipped) {
    auto mesh = std::make_unique<ShadedMesh>();
    std::strncpy(mesh->meshName, "grid", ShadedMesh::kNameSize - 1);
    std::vector<TVector> p;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            // Column i runs y from 10 down to -10 and row j runs z from 7 down to -7. Dividing by
            // kSide - 1 makes the last column and row land exactly on the far ends.
            const float y = 10.0f - 20.0f * i / (kSide - 1), z = 7.0f - 14.0f * j / (kSide - 1);
            // Depth is x. Clipped columns repeat 0.5, 0.8, 1.1, 1.4, 1.7, 2.0, 2.3, so with Rig's
            // near distance of 1 two columns in seven lie behind the plane. Faces between 0.8 and
            // 1.1, or between 2.3 and 0.5, cross it. Unclipped depths stay within 20.00 to 20.04.
            p.emplace_back(clipped ? 0.5f + 0.3f * (i % 7) : 20.0f + 0.01f * (i % 5), y, z);
        }
    mesh->vertexCount = kVertices;
    mesh->allPositions.Assign(std::move(p));
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            // For the first cell a, b, c, d are 0, 1, 128, 129, giving the triangles 0 1 128 and 1
            // 129 128. Both turn the same way and share the edge 1-128.
            const auto a = static_cast<std::uint16_t>(j * kSide + i), b = static_cast<std::uint16_t>(a + 1);
            const auto c = static_cast<std::uint16_t>(a + kSide), d = static_cast<std::uint16_t>(c + 1);
            for (std::uint16_t v : {a, b, c, b, d, c})
                mesh->cornerPositions.push_back(v);
        }
    mesh->faces.resize(mesh->cornerPositions.size() / 3);
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        mesh->faces[f].textureIndex = -1;
        for (int k = 0; k < 3; ++k) {
            mesh->faces[f].corner[k].word = 0xFFFFFFFFu;
            // The uv index equals the position index, so all corners on one vertex agree and can
            // share one screen vertex. CheckSame relies on this when it expects exactly kVertices
            // drawn vertices.
            mesh->faces[f].corner[k].uvIndex = mesh->cornerPositions[f * 3 + k];
        }
    }
    mesh->uvs.assign(2 * kVertices, 0.5f);
    // Comes after allPositions is filled. HandLoop reads mesh.positions, which nothing else in
    // this function sets.
    mesh->PointCurrentFrame();
    return mesh;
}

// Gives every vertex two half weights, one on each bone of a two-bone chain, so the skinned run
// blends two influences per vertex.
void Skin(ShadedMesh& mesh) {
    mesh.skin = std::make_unique<SkinData>();
    for (int b = 0; b < 2; ++b) {
        SkinBone bone;
        // Bone 0 gets parent -1 and is the root; bone 1 hangs from bone 0.
        bone.parent = b - 1;
        std::snprintf(bone.name, sizeof bone.name, "bone%d", b);
        mesh.skin->bones.push_back(bone);
    }
    ComputeBindMatrices(*mesh.skin);
    // Runs to kVertices inclusive to write one closing entry. The starts are 0, 2, 4 up to 32,768,
    // and the weights of vertex v end where those of v + 1 begin.
    for (std::uint32_t v = 0; v <= kVertices; ++v)
        mesh.skin->weightStart.push_back(2 * v);
    for (std::uint32_t v = 0; v < kVertices; ++v)
        for (int b = 0; b < 2; ++b) {
            SkinWeight w;
            w.bone = static_cast<std::uint16_t>(b);
            w.weight = 0.5f;
            mesh.skin->weights.push_back(w);
        }
}

// One complete scene: mesh, counting device, renderer, camera and instance, plus the face list the
// renderer is asked to draw. It holds pointers into itself (the device given to the renderer, the
// faces named by lists), so it must stay where it was built. HandLoop also refers to it and must
// not outlive it.
struct Rig {
    explicit Rig(bool clipped, bool skinned) : mesh(Grid(clipped)) {
        if (skinned)
            Skin(*mesh);
        // The size is set before AttachRasterizer, so the renderer finds 640 x 480 when it is
        // handed the device.
        device.desc.width = 640;
        device.desc.height = 480;
        renderer.AttachRasterizer(&device, 0, 0);
        InitViewParameters(camera);
        camera.nearDistance = 1.0f;
        camera.farDistance = 1000.0f;
        camera.SetFieldOfView(1.5707964f);
        renderer.SetCamera(camera, nullptr);
        instance.BindShaded(mesh.get(), false, false, false, 1e7f, 1e7f, nullptr, false, nullptr);
        for (std::uint32_t f = 0; f < mesh->FaceCount(); ++f)
            faces.push_back(f);
        // Taken only after faces is complete: the entry keeps a raw pointer, and a later push_back
        // could move the storage.
        lists.push_back({static_cast<std::uint32_t>(faces.size()), faces.data()});
    }
    void Frame() {
        renderer.BeginRender(nullptr, nullptr, true);
        TMatrix4 world;
        instance.GetWorldTransform().GetMatrix4(world);
        renderer.SetObjectMatrix(world);
        renderer.DrawFaceBatch(&instance, lists, true);
        renderer.EndRender();
    }

    std::unique_ptr<ShadedMesh> mesh;
    CountingRasterizer device;
    CSceneRenderer renderer;
    CViewParameters camera;
    CShadedMeshInstance instance;
    std::vector<std::uint32_t> faces;
    std::vector<FaceList> lists;
};

// The bare loop: object to camera by one matrix, perspective projection, one screen vertex per
// mesh vertex and three indices per face in front of the near plane.
struct HandLoop {
    // Keeps references to the rig's mesh and screen mapping but computes the matrix once, here. If
    // the camera turned later, the matrix would be stale while the mapping followed.
    explicit HandLoop(const Rig& rig) : mesh(*rig.mesh), mapping(rig.renderer.mapping) {
        // The rig never moves its instance, so a default orientation stands in for the instance's
        // world transform. CheckSame would fail if the two differed.
        COrientation identity;
        TMatrix4 world;
        identity.GetMatrix4(world);
        world.Multiply(rig.renderer.viewMatrix, matrix);
        out.resize(kVertices);
        inFront.resize(kVertices);
        // Sized for every corner, the case where no face is dropped, so neither loop has to grow
        // it while timed.
        indices.resize(mesh.cornerPositions.size());
    }
    void Run() {
        const auto& m = matrix.m;
        const float n = mapping.nearDistance, f = mapping.farDistance, d = mapping.depthScale;
        const float s = mapping.perspectiveScale;
        const float cx = mapping.halfWidth, cy = mapping.halfHeight, left = mapping.left, top = mapping.top;
        const TVector* positions = mesh.positions.data();
        const float* uvs = mesh.uvs.data();
        TLVertex* v = out.data();
        std::uint8_t* front = inFront.data();
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            const TVector& p = positions[i];
            // Row vector times matrix, with the translation in row 3. After it x is the depth, and
            // y and z are the two screen directions.
            const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
            const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
            const float z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
            front[i] = x > n;
            if (!front[i]) {
                // Clears what an earlier run may have left. No written index refers to such a
                // vertex, and skipping the rest avoids dividing by a zero depth.
                v[i] = TLVertex{};
                continue;
            }
            const float rhw = 1.0f / x;
            v[i].rhw = rhw;
            // Screen x falls as camera y grows. For example, with cx and s both 320 and left 0, y
            // = 10 at depth 20 lands at 320 - 0.5 * 320 = 160.
            v[i].x = cx - y * rhw * s + left;
            v[i].y = cy - z * rhw * s + top;
            // Gives 0 at the near plane and (f - n) * d at the far plane. With n = 1 and f = 1000,
            // depth 20 gives (1000 - 50) * d = 950 * d, so much of the range is spent close to the
            // camera.
            v[i].z = (f - rhw * n * f) * d;
            v[i].diffuse = 0xFFFFFFFFu;
            v[i].specular = 0xFF000000u;
            v[i].u0 = uvs[2 * i];
            v[i].v0 = uvs[2 * i + 1];
            v[i].u1 = v[i].v1 = 0.0f;
        }
        const std::uint16_t* corners = mesh.cornerPositions.data();
        const std::size_t cornerCount = mesh.cornerPositions.size();
        std::uint16_t* to = indices.data();
        std::size_t written = 0;
        for (std::size_t c = 0; c + 2 < cornerCount; c += 3) {
            const std::uint16_t a = corners[c], b = corners[c + 1], e = corners[c + 2];
            // The flags are 0 or 1, so the bitwise form equals a logical and, without a branch per
            // corner. A face with any corner behind the plane is dropped whole, not cut.
            if (front[a] & front[b] & front[e]) {
                to[written] = a;
                to[written + 1] = b;
                to[written + 2] = e;
                written += 3;
            }
        }
        // Only the first indexCount entries belong to this run; anything after them is left from
        // before.
        indexCount = written;
    }
    // The same per face corner, without a vertex cache: three transforms per face.
    void RunPerCorner() {
        const auto& m = matrix.m;
        // There is no near-plane test here, so the mesh must lie wholly in front of the camera, as
        // the unclipped grid does. A depth of zero would divide by zero.
        const float n = mapping.nearDistance, f = mapping.farDistance, d = mapping.depthScale;
        const float s = mapping.perspectiveScale;
        // Only the first call allocates; later iterations reuse the buffer.
        if (cornerOut.size() < mesh.cornerPositions.size())
            cornerOut.resize(mesh.cornerPositions.size());
        for (std::size_t i = 0; i < mesh.cornerPositions.size(); ++i) {
            const std::uint16_t c = mesh.cornerPositions[i];
            const TVector& p = mesh.positions[c];
            const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
            const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
            const float z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
            TLVertex& v = cornerOut[i];
            const float rhw = 1.0f / x;
            v.rhw = rhw;
            v.x = mapping.halfWidth - y * rhw * s + mapping.left;
            v.y = mapping.halfHeight - z * rhw * s + mapping.top;
            v.z = (f - rhw * n * f) * d;
            v.diffuse = 0xFFFFFFFFu;
            v.specular = 0xFF000000u;
            v.u0 = mesh.uvs[2 * c];
            v.v0 = mesh.uvs[2 * c + 1];
            // The grid has 96,774 corners, more than 16 bits can number, so the mask wraps and
            // corner 65,536 writes 0. Nothing here reads these values back.
            indices[i] = static_cast<std::uint16_t>(i & 0xFFFF);
        }
    }
    const ShadedMesh& mesh;
    const CSceneRenderer::ScreenMapping& mapping;
    TMatrix4 matrix;
    std::vector<TLVertex> out;
    std::vector<std::uint8_t> inFront;
    std::vector<TLVertex> cornerOut;
    std::vector<std::uint16_t> indices;
    std::size_t indexCount = 0;
};

// Every face corner the renderer drew sits where the hand loop puts its mesh vertex.
void CheckSame() {
    Rig rig(false, false);
    // Must be set before the frame. kept grows with each draw and is not cleared, so exactly one
    // frame may run before the counts are compared.
    rig.device.keep = true;
    rig.Frame();
    HandLoop hand(rig);
    hand.Run();
    const std::vector<std::uint16_t>& corners = rig.mesh->cornerPositions;
    // The vertex count shows that vertices were shared between faces, and the index counts show
    // that neither side dropped a face. Only then is the corner-by-corner comparison in range.
    if (rig.device.kept.size() != kVertices || rig.device.keptIndices.size() != corners.size() ||
        hand.indexCount != corners.size()) {
        std::fprintf(stderr, "scene_software: %zu vertices and %zu corners drawn, %u and %zu expected\n",
                     rig.device.kept.size(), rig.device.keptIndices.size(), kVertices, corners.size());
        std::abort();
    }
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // Goes through the renderer's own indices, so it may number its vertices differently from
        // the mesh. The faces, however, must come out in mesh order.
        const TLVertex& a = rig.device.kept[rig.device.keptIndices[i]];
        const TLVertex& b = hand.out[corners[i]];
        // Written as a negated "less than" so that a NaN on either side also fails.
        if (!(std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f && std::fabs(a.z - b.z) < 1e-6f)) {
            std::fprintf(stderr, "scene_software: corner %zu at %f %f %f, hand loop %f %f %f\n", i, a.x, a.y, a.z, b.x,
                         b.y, b.z);
            std::abort();
        }
    }
}

void BM_SoftwarePath(benchmark::State& state) {
    Rig rig(false, false);
    for (auto _ : state)
        rig.Frame();
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_HandTransformAndProject(benchmark::State& state) {
    Rig rig(false, false);
    HandLoop hand(rig);
    for (auto _ : state) {
        hand.Run();
        // Nothing reads the results, so these calls keep the compiler from discarding the work
        // that fills the buffers.
        benchmark::DoNotOptimize(hand.out.data());
        benchmark::DoNotOptimize(hand.indices.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_HandTransformAndProjectPerCorner(benchmark::State& state) {
    Rig rig(false, false);
    HandLoop hand(rig);
    for (auto _ : state) {
        hand.RunPerCorner();
        benchmark::DoNotOptimize(hand.cornerOut.data());
        benchmark::DoNotOptimize(hand.indices.data());
    }
    // Counts mesh vertices, not the 96,774 corners transformed, so the rate compares directly with
    // the other runs.
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_SoftwarePathSkinned(benchmark::State& state) {
    Rig rig(false, true);
    for (auto _ : state)
        rig.Frame();
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_SoftwarePathClipped(benchmark::State& state) {
    Rig rig(true, false);
    for (auto _ : state)
        rig.Frame();
    // Vertices behind the near plane count as items too, which keeps the item total equal to the
    // unclipped run's.
    state.SetItemsProcessed(state.iterations() * kVertices);
}

BENCHMARK(BM_SoftwarePath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandTransformAndProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandTransformAndProjectPerCorner)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoftwarePathSkinned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoftwarePathClipped)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    platform::SetDebugSink([](std::string_view) {});
    // Runs before the benchmark flags are read, so no filter can skip it, and a mismatch aborts
    // before any timing is printed.
    CheckSame();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
