// libs: brevolt_scene
// Mesh images bound and drawn by the scene renderer: the first 32 bytes pick the camera (a pose
// and lens from the bytes, the eye inside the mesh, orthographic, far equal to near), the rest is
// a mesh image. Whatever parses binds and is drawn once without a device and once into a memory
// rasterizer behind a checker, with the queue flushed; a patch set also goes through the level
// of detail and its tessellation. Every index handed on must name one of the vertices handed on
// with it.
#include "engine/core/byte_io.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/core/view_parameters.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/section_table.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/scene/scene_renderer.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/mesh_tree_build.h"
#include "platform/files/files.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCameraBytes = 32;

[[noreturn]] void Fault(const char* what, std::uint32_t index, std::uint32_t count) {
    std::fprintf(stderr, "scene_draw: %s: index %u of %u vertices\n", what, index, count);
    __builtin_trap();
}

void CheckIndices(const char* what, const std::uint16_t* indices, std::uint32_t indexCount, std::uint32_t vertexCount) {
    if (indexCount && !indices)
        Fault(what, 0, vertexCount);
    for (std::uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount)
            Fault(what, indices[i], vertexCount);
}

// The memory rasterizer with every indexed draw checked on its way in. It has no device
// buffers, so instances take the software path.
class CheckingRasterizer : public CMemoryRasterizer {
public:
    void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                     std::uint32_t triangleCount, CTexture* texture, CTexture* lightMap,
                     std::uint32_t ignored) override {
        if (triangleCount && !vertices)
            Fault("DrawImage2D without vertices", 0, vertexCount);
        CheckIndices("DrawImage2D", indices, triangleCount * 3, vertexCount);
        CMemoryRasterizer::DrawImage2D(vertices, vertexCount, indices, triangleCount, texture, lightMap, ignored);
    }
    void DrawLines(void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                   std::uint32_t lineCount) override {
        CheckIndices("DrawLines", indices, lineCount * 2, vertexCount);
        CMemoryRasterizer::DrawLines(vertices, vertexCount, indices, lineCount);
    }
};

void FillTetrahedron(ShadedMesh& m) {
    m.name = m.fileName = "fuzz.mesh";
    std::strncpy(m.meshName, "fuzz", sizeof m.meshName - 1);
    const TVector points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::uint16_t tris[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    m.vertexCount = 4;
    m.allPositions.Assign({points[0], points[1], points[2], points[3]});
    for (int f = 0; f < 4; ++f) {
        MeshFace face;
        face.textureIndex = -1;
        for (int c = 0; c < 3; ++c) {
            m.cornerPositions.push_back(tris[f][c]);
            face.corner[c] = {0x80FFFFFFu, static_cast<std::uint32_t>(c), 0xFFFFFFFFu};
        }
        m.faces.push_back(face);
    }
    m.uvs = {0, 0, 1, 0, 0, 1};
}

// A translucent tetrahedron; with patches, a patch set of two neighbouring patches.
std::vector<std::uint8_t> SmallMesh(bool patches) {
    ShadedMesh m;
    FillTetrahedron(m);
    if (patches) {
        auto set = std::make_unique<CPatchMesh>();
        // Two 4 x 4 grids side by side, sharing the column x = 3: edge 1 of patch 0 meets edge 3
        // of patch 1.
        set->controlPoints.resize(32);
        for (std::size_t i = 0; i < set->controlPoints.size(); ++i) {
            const std::size_t patch = i / 16, k = i % 16;
            set->controlPoints[i].position =
                TVector(static_cast<float>(3 * patch + k % 4), static_cast<float>(k / 4), 0.25f * (k % 2));
        }
        set->patches.resize(2);
        set->patches[1].firstPoint = 16;
        set->patches[0].neighbour[1] = 1;
        set->patches[0].neighbourEdges = 3 << 2;
        set->patches[1].neighbour[3] = 0;
        set->patches[1].neighbourEdges = 1 << 6;
        set->textures.resize(2);
        set->groups.resize(1);
        set->groups[0].endFace = 4;
        m.SetPatchSet(std::move(set));
    }
    fuzzmesh::FinishMesh(m, true);
    return m.Serialize();
}

std::vector<std::uint8_t> WithCamera(std::uint8_t mode, const std::vector<std::uint8_t>& image) {
    ByteWriter w;
    w.U8(mode);
    w.Zeros(3);
    for (float f : {-4.0f, 0.5f, 0.5f, 0.0f, 0.0f, 1.5f, 0.0f})
        w.F32(f);
    std::vector<std::uint8_t> seed = w.Buffer();
    seed.resize(kCameraBytes);
    seed.insert(seed.end(), image.begin(), image.end());
    return seed;
}

fuzzseeds::Seeds MakeSeeds() {
    std::vector<std::vector<std::uint8_t>> images = {SmallMesh(false), SmallMesh(true)};
    // The generated meshes, from a data set beside the program or else from the sanitizer
    // build's (the smaller ones: the fuzzer's input size follows its largest seed).
    std::string data = platform::ExecutableFolder();
    if (!data.empty() && data.back() != '/')
        data += '/';
    data += "data/";
    if (!platform::ReadWholeFile(data + "levels/testlevel/hut.mesh"))
        data = "build/asan/bin/data/";
    for (const char* file : {"levels/testlevel/hut.mesh", "levels/testlevel/hut-a.mesh", "levels/testlevel/door.mesh",
                             "models/units/union_cannon.mesh", "models/units/union_cavalry.mesh"})
        if (auto bytes = platform::ReadWholeFile(data + file); bytes && bytes->size() <= 131072)
            images.push_back(std::move(*bytes));
    // Each image under each camera kind, the pose turned towards the mesh.
    fuzzseeds::Seeds seeds;
    for (const auto& image : images)
        for (std::uint8_t mode = 0; mode < 4; ++mode)
            seeds.push_back(WithCamera(mode | 4, image));
    return seeds;
}

float Finite(float v, float fallback) {
    return std::isfinite(v) && std::fabs(v) < 1.0e6f ? v : fallback;
}

// The camera the first bytes ask for, around the mesh's bounds.
void MakeCamera(CViewParameters& view, const std::uint8_t* bytes, const ShadedMesh& mesh) {
    ByteReader r(bytes, kCameraBytes);
    const std::uint8_t mode = r.U8();
    r.Skip(3);
    float f[7];
    for (float& v : f)
        v = r.F32();
    InitViewParameters(view);
    const TBox& box = mesh.boundingBox;
    const TVector centre((box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                         (box.min.z + box.max.z) * 0.5f);
    TVector eye(Finite(f[0], -4.0f), Finite(f[1], 0.0f), Finite(f[2], 0.0f));
    switch (mode % 4) {
        case 1: // the eye inside the mesh: the near plane cuts it
            eye = centre;
            break;
        case 2:
            view.SetOrthographic();
            view.SetOrthoSize(std::fabs(Finite(f[6], 0.0f)) > 0.01f ? std::fabs(Finite(f[6], 0.0f)) : 10.0f);
            break;
        case 3:
            view.farDistance = view.nearDistance;
            break;
        default:
            view.nearDistance = Finite(f[5], 0.3f);
            view.farDistance = Finite(f[6], 1000.0f);
            break;
    }
    view.orientation.position = eye;
    view.orientation.LookAt(
        eye + TVector(std::cos(Finite(f[3], 0.0f)), std::sin(Finite(f[3], 0.0f)), std::sin(Finite(f[4], 0.0f))), true);
    if (mode & 4)
        view.orientation.LookAt(centre, true);
    view.SetFieldOfView(Finite(f[5], 1.5f));
    view.RebuildFrustum(true);
}

void DrawPass(CSceneRenderer& renderer, const CViewParameters& view, CShadedMeshInstance& instance) {
    renderer.SetCamera(view, nullptr);
    renderer.SetMainPass(true);
    if (!renderer.BeginRender(nullptr, nullptr, true)) {
        renderer.SetMainPass(false);
        return;
    }
    renderer.Clear(true, true, 0);
    renderer.DrawMesh(&instance);
    renderer.SetMainPass(false);
    renderer.FlushQueue(std::uint32_t{0});
    renderer.EndRender();
}

// The patch set's levels for this camera, then every patch tessellated into buffers of exactly
// the counts its state reports.
void TessellatePatches(CPatchInstance* patches, const CViewParameters& view) {
    if (!patches)
        return;
    patches->UpdateLOD(view);
    std::vector<std::uint16_t> triangles;
    std::vector<float> uv;
    for (PatchLodState state : patches->lodStates) {
        TessellatePatch(&state, nullptr, 3, nullptr, 2);
        triangles.assign(std::size_t{state.triangleCount} * 3, 0xFFFF);
        uv.assign(std::size_t{state.vertexCount} * 2, 0.0f);
        TessellatePatch(&state, triangles.data(), 3, uv.data(), 2);
        CheckIndices("TessellatePatch", triangles.data(), static_cast<std::uint32_t>(triangles.size()),
                     state.vertexCount);
    }
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    if (size < kCameraBytes)
        return 0;
    ShadedMesh mesh;
    mesh.fileName = "fuzz.mesh";
    if (!mesh.Parse(data + kCameraBytes, size - kCameraBytes))
        return 0;
    mesh.SetFrame(0);
    CShadedMeshInstance instance;
    if (!instance.BindShaded(&mesh, false, false, true, 0.05f, 0.05f, nullptr, true, nullptr))
        return 0;
    (void)instance.GetWorldTransform();

    CViewParameters view;
    MakeCamera(view, data, mesh);

    static CSceneLightManager lights(nullptr);
    static const bool lightsReady = (lights.AddLevelLights(), true);
    (void)lightsReady;
    static CheckingRasterizer* device = [] {
        auto* r = new CheckingRasterizer;
        DisplaySettings display;
        display.width = 64;
        display.height = 48;
        r->Init(nullptr, &display, false);
        return r;
    }();

    // Without a device: everything is transformed and queued, nothing reaches a rasterizer.
    CSceneRenderer bare;
    bare.SetLightManager(&lights);
    DrawPass(bare, view, instance);

    CSceneRenderer drawn;
    drawn.SetLightManager(&lights);
    drawn.AttachRasterizer(device, 0, 0);
    DrawPass(drawn, view, instance);

    TessellatePatches(instance.patchInstance.get(), view);
    return 0;
}
