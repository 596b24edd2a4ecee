// libs: brevolt_scene
// A frame of the generated level (terrain and objects, no sky) drawn by the scene renderer on the
// offscreen device through a camera over the terrain, beside the device's reference scene drawing
// the same triangles (every level instance's own faces, carried into the camera's space) with
// hand-written OpenGL calls, frame by frame in turn. Both wait for the GPU at the end of a frame.
// The reference samples its texture as the level's device samples stage 0 after a frame (mipmaps,
// anisotropy): on a software GL the filtering is most of the work per pixel.
// "rate" is the level's frame rate over the reference's; the full profile draws the terrain's
// sections on the device, the basic one transforms everything in software.
#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_services.h"
#include "engine/core/octree.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/scene/scene_renderer.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "platform/gfx/reference_scene.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

using platform::gfx::CapsProfile;
using platform::gfx::ReferenceScene;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr std::uint32_t kFlags = LEVEL_RENDER_TERRAIN | LEVEL_RENDER_OBJECTS;

struct LevelFrame {
    explicit LevelFrame(CapsProfile profile) : previous(platform::SetDebugSink([](std::string_view) {})) {
        oldFolder = platform::WorkingDirectory();
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        if (!platform::FileExists(demo_level::kDescriptionPath)) {
            std::fprintf(stderr, "scene_frame: no demo data beside the program\n");
            return;
        }
        settings.SetFolder(platform::ExecutableFolder());
        settings.Load();
        EngineServices services;
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        SetEngineServices(services);
        InstallSceneRenderer();
        InstallMeshResourceCreator();
        InstallLightManagerCreator();
        platform::gfx::SystemConfig config;
        config.profile = profile;
        SetDirect3DConfig(config);
        platform::WindowConfig wc;
        wc.clientWidth = kWidth;
        wc.clientHeight = kHeight;
        window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
        world = std::make_unique<CGameWorld>(nullptr, &settings);
        DisplaySettings display;
        display.width = kWidth;
        display.height = kHeight;
        display.bitsPerPixel = 32;
        display.fullScreen = 0;
        device = new CD3DRasterizer; // the world owns it
        renderer = dynamic_cast<CSceneRenderer*>(world->GetSceneRenderer());
        if (!window || !renderer || !device->Init(window.get(), &display, false)) {
            delete device;
            device = nullptr;
            return;
        }
        renderer->AttachRasterizer(device, 0, 0);
        world->ResetSession(NET_SINGLE_PLAYER);
        world->GetSessionManager()->StartSession(3, 2, true, true, false, "Bench", nullptr, false, false);
        if (!world->LoadLevelFile(demo_level::kDescriptionPath, 0) || !world->GetLevel() ||
            world->GetLevel()->GetTerrainInstances().empty())
            return;
        level = world->GetLevel();
        TBox box;
        if (auto* terrain = dynamic_cast<CShadedMeshInstance*>(level->GetTerrainInstances()[0]))
            terrain->ComputeWorldBounds(&box, true);
        InitViewParameters(camera);
        const TVector centre = box.Center();
        camera.orientation.position = TVector(box.min.x - 4.0f, centre.y, box.max.z + 12.0f);
        camera.orientation.LookAt(TVector(centre.x, centre.y, box.min.z), true);
        camera.nearDistance = 0.5f;
        camera.farDistance = 500.0f;
        camera.SetFieldOfView(1.0472f);
        camera.SetAspectRatio(float(kWidth) / float(kHeight));
        ok = true;
    }
    ~LevelFrame() {
        world.reset();
        window.reset();
        SetDirect3DConfig({});
        InstallLightManagerCreator(false);
        InstallMeshResourceCreator(false);
        SetEngineServices({});
        SetLevelServiceCreators({});
        platform::SetWorkingDirectory(oldFolder);
        platform::SetDebugSink(std::move(previous));
    }

    void Frame() {
        // The world's time moves as in a game, so the instances keep their links to the scene's lights.
        world->totalSeconds += 1.0;
        renderer->SetCamera(camera, nullptr);
        level->Render(renderer, kFlags);
        device->GetContext()->device->Finish();
    }

    // How the device samples stage 0 now, as the reference takes it.
    ReferenceScene::Sampling StageSampling() const {
        using platform::gfx::TextureStageState;
        namespace tfilter = platform::gfx::tfilter;
        platform::gfx::Device* gpu = device->GetContext()->device;
        std::uint32_t minFilter = 0, magFilter = 0, mipFilter = 0, anisotropy = 1;
        gpu->GetTextureStageState(0, TextureStageState::MinFilter, minFilter);
        gpu->GetTextureStageState(0, TextureStageState::MagFilter, magFilter);
        gpu->GetTextureStageState(0, TextureStageState::MipFilter, mipFilter);
        gpu->GetTextureStageState(0, TextureStageState::MaxAnisotropy, anisotropy);
        ReferenceScene::Sampling sampling;
        sampling.mipmaps = mipFilter != tfilter::None;
        sampling.linearMips = mipFilter == tfilter::Linear;
        if (minFilter == tfilter::Anisotropic || magFilter == tfilter::Anisotropic)
            sampling.anisotropy = float(std::clamp(anisotropy, 1u, 16u));
        return sampling;
    }

    // Every distinct instance of the terrain and the octree (a section stands for its instance), its own faces
    // in the world and then in the camera's space (x right, y up, z ahead) with the face normal.
    ReferenceScene::Mesh SameTriangles(std::uint32_t* triangles) {
        ReferenceScene::Mesh out;
        std::set<CShadedMeshInstance*> seen;
        const COrientation& eye = camera.orientation;
        auto toCamera = [&](const TVector& world) {
            const TVector d = world - eye.position;
            return TVector(-d.Dot(eye.row[1]), d.Dot(eye.row[2]), d.Dot(eye.row[0]));
        };
        // The terrain stays out of the octree when it is not split into sections.
        std::vector<CMeshInstance*> instances = level->GetTerrainInstances();
        for (CBoundedObject* member : level->GetOctree()->Members())
            instances.push_back(GetBoundedObjectMeshInstance(member));
        for (CMeshInstance* drawn : instances) {
            auto* instance = dynamic_cast<CShadedMeshInstance*>(drawn);
            if (!instance || !instance->shadedMesh || !seen.insert(instance).second)
                continue;
            const ShadedMesh& mesh = *instance->shadedMesh;
            const COrientation& world = instance->CXFormNode::GetWorldTransform();
            for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
                if (out.vertices.size() / 8 + 3 > 65535)
                    break;
                TVector p[3];
                bool valid = true;
                for (int k = 0; k < 3; ++k) {
                    const std::size_t corner = 3 * f + std::size_t(k);
                    if (corner >= mesh.cornerPositions.size() ||
                        mesh.cornerPositions[corner] >= mesh.positions.size()) {
                        valid = false;
                        break;
                    }
                    TVector w;
                    world.TransformPoint(mesh.positions[mesh.cornerPositions[corner]], w);
                    p[k] = toCamera(w);
                }
                if (!valid)
                    continue;
                TVector n;
                (p[1] - p[0]).Cross(p[2] - p[0], n);
                n.Normalize();
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t uv = mesh.faces[f].corner[k].uvIndex;
                    const float u = 2 * uv + 1 < mesh.uvs.size() ? mesh.uvs[2 * uv] : 0.0f;
                    const float v = 2 * uv + 1 < mesh.uvs.size() ? mesh.uvs[2 * uv + 1] : 0.0f;
                    out.indices.push_back(static_cast<std::uint16_t>(out.vertices.size() / 8));
                    out.vertices.insert(out.vertices.end(), {p[k].x, p[k].y, p[k].z, n.x, n.y, n.z, u, v});
                }
            }
        }
        *triangles = static_cast<std::uint32_t>(out.indices.size() / 3);
        return out;
    }

    platform::DebugSink previous;
    std::string oldFolder;
    CSettings settings;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CGameWorld> world;
    CD3DRasterizer* device = nullptr;
    CSceneRenderer* renderer = nullptr;
    CGameLevel* level = nullptr;
    CViewParameters camera;
    bool ok = false;
};

void BM_LevelFrameAgainstReferenceScene(benchmark::State& state) {
    const CapsProfile profile = state.range(0) ? CapsProfile::Full : CapsProfile::Basic;
    LevelFrame level(profile);
    if (!level.ok) {
        state.SkipWithError("no level, window or device");
        return;
    }
    std::uint32_t triangles = 0;
    const ReferenceScene::Mesh mesh = level.SameTriangles(&triangles);
    level.Frame(); // textures and device buffers are made on the first frame
    const ReferenceScene::Sampling sampling = level.StageSampling();
    auto reference = ReferenceScene::CreateForMesh(kWidth, kHeight, mesh, sampling);
    if (!reference) {
        state.SkipWithError("no reference scene");
        return;
    }
    reference->DrawMeshOnce();
    double levelSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        level.Frame();
        auto t1 = std::chrono::steady_clock::now();
        reference->DrawMeshOnce();
        auto t2 = std::chrono::steady_clock::now();
        levelSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double frames = double(state.iterations());
    state.counters["level_ms"] = 1000.0 * levelSeconds / frames;
    state.counters["reference_ms"] = 1000.0 * referenceSeconds / frames;
    state.counters["rate"] = levelSeconds > 0.0 ? referenceSeconds / levelSeconds : 0.0;
    state.counters["triangles"] = triangles;
    state.counters["anisotropy"] = sampling.anisotropy;
    state.counters["software_vertices"] = level.renderer->statistics[CSceneRenderer::kStatTransformed];
    state.SetLabel(profile == CapsProfile::Full ? "full" : "basic");
}
BENCHMARK(BM_LevelFrameAgainstReferenceScene)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
