// libs: brevolt_game
// One frame of the campaign map on the offscreen device at 640 x 480: map 0 of the demo set with
// four generals a side and an army everywhere, drawn by the map screen through the scene
// renderer (backgrounds, regions, icons, sprites, one flush per sprite), beside the same quads
// (captured from one frame) sent straight to the rasterizer's DrawImage2D between a bare
// BeginFrame and EndFrame. The plates are left out of both. Both wait for the GPU at the end of
// each frame. Target: "rate" (the bare frame time over the map frame's) at least 0.8.
#include "engine/core/engine_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture_resources.h"
#include "engine/render/tl_vertex.h"
#include "engine/scene/scene_renderer.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "full_campaign.h"
#include "interleaved.h"
#include "rasterizer_rig.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Keeps the 2D images of a frame.
class Capture : public CRasterizerInterface {
public:
    struct Image {
        std::vector<TLVertex> vertices;
        std::vector<std::uint16_t> indices;
        CTexture* texture = nullptr;
    };
    PixelBufferDesc* GetColorBufferDesc() override { return &desc; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                     std::uint32_t triangleCount, CTexture* texture, CTexture*, std::uint32_t) override {
        const auto* v = static_cast<const TLVertex*>(vertices);
        images.push_back({{v, v + vertexCount}, {indices, indices + triangleCount * 3}, texture});
    }
    PixelBufferDesc desc;
    std::vector<Image> images;
};

struct MapFrame {
    MapFrame() : previous(platform::SetDebugSink([](std::string_view) {})) {
        platform::SetWorkingDirectory(platform::ExecutableFolder());
        if (!platform::FileExists("data/ini/overviewmap0.ini"))
            std::fprintf(stderr, "map_frame: no demo data beside the program\n");
        if (!rig.Open())
            return;
        InstallTextureResourceLoaders();
        fullcampaign::InstallScreenServices();
        world = std::make_unique<CAppWorld>(rig.window.get(), &settings);
        fullcampaign::AttachMemoryRasterizer(*world, 640, 480);
        fullcampaign::StartMap0(*world, false);
        screen = new CMapScreen(false, false);
        SetEngineServices({});
        world->SetMapScreen(screen);
        world->PushLayer(screen);
        fullcampaign::PlaceGenerals(*world, *screen, 4);
        world->StartTurn();
        screen->Update(0.033f);
        screen->Hide();

        scene.AttachRasterizer(&capture, 0, 0);
        DrawMap();
        scene.ReplaceRasterizer(nullptr);
        scene.AttachRasterizer(rig.r.get(), 0, 0);
        ok = !capture.images.empty();
    }
    ~MapFrame() {
        scene.ReplaceRasterizer(nullptr);
        world.reset();
        platform::SetDebugSink(previous);
    }

    void DrawMap() {
        PixelBufferDesc* locked = nullptr;
        screen->Render(&scene, &locked);
    }
    void MapFrameOnDevice() {
        DrawMap();
        rig.r->GetContext()->device->Finish();
    }
    void BareFrame() {
        CD3DRasterizer& r = *rig.r;
        r.BeginFrame();
        r.Clear(true, true, 0xFF000000u);
        r.EnableDepthTest(false, 0);
        for (const Capture::Image& image : capture.images)
            r.DrawImage2D(image.vertices.data(), std::uint32_t(image.vertices.size()), image.indices.data(),
                          std::uint32_t(image.indices.size() / 3), image.texture, nullptr, 0);
        r.EndFrame();
        r.GetContext()->device->Finish();
    }

    platform::DebugSink previous;
    bench::RasterizerRig rig;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMapScreen* screen = nullptr;
    Capture capture;
    CSceneRenderer scene;
    bool ok = false;
};

void BM_MapFrameAgainstBareQuads(benchmark::State& state) {
    MapFrame f;
    if (!f.ok) {
        state.SkipWithError("no device or no map");
        return;
    }
    f.MapFrameOnDevice();
    f.BareFrame();
    bench::Interleave(
        state, "map_frame", [&] { f.MapFrameOnDevice(); }, "bare", [&] { f.BareFrame(); });
    state.counters["quads"] = double(f.capture.images.size());
}
BENCHMARK(BM_MapFrameAgainstBareQuads)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
