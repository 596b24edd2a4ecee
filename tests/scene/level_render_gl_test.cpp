// The generated level drawn by the scene renderer on the offscreen device through a camera over
// the terrain, in the full profile (hardware transform: the terrain's sections on the device) and
// in the basic one (the software path: sections draw nothing there), checked by properties of
// the pixels rather than by golden images.

#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_services.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/scene/scene_renderer.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 240;
// No sky: what the level does not cover stays black.
constexpr std::uint32_t kTerrainAndObjects = LEVEL_RENDER_TERRAIN | LEVEL_RENDER_OBJECTS;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool Black() const { return r == 0 && g == 0 && b == 0; }
};

// The generator's output, written once per run into a folder removed at the end.
struct GeneratedData {
    GeneratedData() {
        const std::string command =
            std::string("'") + BREVOLT_DATAGEN + "' '" + BREVOLT_SOURCE_DATA + "' '" + folder.Path() + "/data'";
        ok = std::system(command.c_str()) == 0;
    }
    testsupport::TempDir folder;
    bool ok = false;
};

GeneratedData& Data() {
    static GeneratedData data;
    return data;
}

class GlLevelRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Data().ok); }
    void TearDown() override { Close(); }

    // A world on the offscreen device of the profile with the generated level loaded.
    void Open(platform::gfx::CapsProfile profile) {
        Close();
        full = profile == platform::gfx::CapsProfile::Full;
        m_oldFolder = platform::WorkingDirectory();
        platform::SetWorkingDirectory(Data().folder.Path());
        platform::SetCurrentClock(&clock);
        platform::SetMessageBoxesEnabled(false);
        settings.SetFolder(Data().folder.Path());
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
        world = new CGameWorld(nullptr, &settings);
        DisplaySettings display;
        display.width = kWidth;
        display.height = kHeight;
        display.bitsPerPixel = 32;
        display.fullScreen = 0;
        device = new CD3DRasterizer; // the world owns it
        ASSERT_TRUE(device->Init(window.get(), &display, false));
        renderer = dynamic_cast<CSceneRenderer*>(world->GetSceneRenderer());
        ASSERT_NE(renderer, nullptr);
        renderer->AttachRasterizer(device, 0, 0);
        world->ResetSession(NET_SINGLE_PLAYER);
        world->GetSessionManager()->StartSession(3, 2, true, true, false, "Battle", nullptr, false, false);
        GetLevelLoadSwitches() = LevelLoadSwitches();
        ASSERT_TRUE(world->LoadLevelFile(demo_level::kDescriptionPath, 0));
        level = world->GetLevel();
        ASSERT_NE(level, nullptr);
        ASSERT_FALSE(level->GetTerrainInstances().empty());
        terrain = dynamic_cast<CShadedMeshInstance*>(level->GetTerrainInstances()[0]);
        ASSERT_NE(terrain, nullptr);
        terrain->ComputeWorldBounds(&terrainBox, true);
    }
    void Close() {
        if (!world && !window)
            return;
        delete world;
        world = nullptr;
        device = nullptr;
        renderer = nullptr;
        level = nullptr;
        terrain = nullptr;
        window.reset();
        SetDirect3DConfig({});
        InstallLightManagerCreator(false);
        InstallMeshResourceCreator(false);
        SetEngineServices({});
        SetLevelServiceCreators({});
        GetLevelLoadSwitches() = LevelLoadSwitches();
        platform::SetCurrentClock(nullptr);
        if (!m_oldFolder.empty())
            platform::SetWorkingDirectory(m_oldFolder);
        m_oldFolder.clear();
    }

    // A camera above the terrain's low edge, looking across it and down.
    CViewParameters OverTheTerrain() const {
        CViewParameters view;
        InitViewParameters(view);
        const TVector centre = terrainBox.Center();
        view.orientation.position = TVector(terrainBox.min.x - 4.0f, centre.y, terrainBox.max.z + 12.0f);
        view.orientation.LookAt(TVector(centre.x, centre.y, terrainBox.min.z), true);
        view.nearDistance = 0.5f;
        view.farDistance = 500.0f;
        view.SetFieldOfView(1.2f);
        view.SetAspectRatio(float(kWidth) / float(kHeight));
        return view;
    }

    // One frame of the level through the camera, read back from the colour buffer.
    std::vector<Rgb> Frame(const CViewParameters& view, std::uint32_t flags) {
        renderer->SetCamera(view, nullptr);
        level->Render(renderer, flags);
        std::vector<Rgb> pixels(std::size_t(kWidth) * kHeight);
        PixelBufferDesc* desc = device->LockColorBuffer();
        EXPECT_TRUE(desc && desc->bits);
        if (!desc || !desc->bits)
            return pixels;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = desc->bits + std::ptrdiff_t(y) * desc->pitch + x * int(desc->bytesPerPixel);
                std::uint32_t word = 0;
                for (std::uint32_t k = 0; k < desc->bytesPerPixel && k < 4; ++k)
                    word |= std::uint32_t(p[k]) << (8 * k);
                pixels[std::size_t(y) * kWidth + x] = {int((word >> 16) & 0xFF), int((word >> 8) & 0xFF),
                                                       int(word & 0xFF)};
            }
        device->UnlockColorBuffer();
        return pixels;
    }

    // Share of the pixels of a band of rows (top inclusive, bottom exclusive) that are not black.
    static float Covered(const std::vector<Rgb>& frame, int top, int bottom) {
        int drawn = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < kWidth; ++x)
                drawn += frame[std::size_t(y) * kWidth + x].Black() ? 0 : 1;
        return float(drawn) / float((bottom - top) * kWidth);
    }

    platform::TestClock clock{1000};
    CSettings settings;
    std::unique_ptr<platform::Window> window;
    bool full = false;
    CGameWorld* world = nullptr;
    CD3DRasterizer* device = nullptr;
    CSceneRenderer* renderer = nullptr;
    CGameLevel* level = nullptr;
    CShadedMeshInstance* terrain = nullptr;
    TBox terrainBox;

private:
    std::string m_oldFolder;
};

// The ground fills the lower half of the view in both profiles. With hardware transform the
// terrain is split into sections the device draws; without, no shader binds it, so it stays
// whole and goes through the software path (sections would draw nothing there).
TEST_F(GlLevelRender, TheTerrainIsDrawnInBothProfiles) {
    for (auto profile : {platform::gfx::CapsProfile::Full, platform::gfx::CapsProfile::Basic}) {
        Open(profile);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(terrain->sections.empty(), !full);
        const std::vector<Rgb> frame = Frame(OverTheTerrain(), kTerrainAndObjects);
        // A few pixels may fall exactly between two faces.
        EXPECT_GT(Covered(frame, kHeight * 3 / 4, kHeight), 0.98f) << (full ? "full" : "basic");
    }
}

// Both paths put the same rigid mesh on the same pixels: the drawn masks of the terrain and the
// objects on it differ only along silhouettes, where the device's rasterization rule and the
// software path's projection may round a pixel either way.
TEST_F(GlLevelRender, BothProfilesAgreeOnCoverage) {
    std::vector<Rgb> frames[2];
    std::uint32_t transformed[2] = {};
    int i = 0;
    for (auto profile : {platform::gfx::CapsProfile::Full, platform::gfx::CapsProfile::Basic}) {
        Open(profile);
        ASSERT_FALSE(HasFatalFailure());
        CViewParameters view = OverTheTerrain();
        // Raised and turned so that the terrain's far edge and the sky-less black beyond it are in
        // view: the mask then has a long outline to compare.
        view.orientation.LookAt(terrainBox.Center() + TVector(0.0f, 0.0f, 8.0f), true);
        frames[i] = Frame(view, kTerrainAndObjects);
        transformed[i++] = renderer->statistics[CSceneRenderer::kStatTransformed];
    }
    // The two frames come from different paths: the device transforms the terrain itself.
    EXPECT_LT(transformed[0], transformed[1] / 2) << transformed[0] << " " << transformed[1];
    int covered[2] = {}, differ = 0;
    for (std::size_t p = 0; p < frames[0].size(); ++p) {
        const bool a = !frames[0][p].Black(), b = !frames[1][p].Black();
        covered[0] += a;
        covered[1] += b;
        differ += a != b;
    }
    ASSERT_GT(covered[0], kWidth * kHeight / 10);
    ASSERT_LT(covered[0], kWidth * kHeight * 9 / 10);
    // An outline of a few screen widths, a pixel either way.
    EXPECT_LT(differ, 4 * kWidth) << covered[0] << " " << covered[1];
}

// Fog: the farther a ground pixel, the nearer its colour to the fog's. The level's own fog barely
// shows across a 64-unit terrain, so a thick constant fog stands in for it.
TEST_F(GlLevelRender, FogRisesWithDistance) {
    Open(platform::gfx::CapsProfile::Full);
    ASSERT_FALSE(HasFatalFailure());
    FogSettings* fog = level->GetFog();
    ASSERT_NE(fog, nullptr);
    FogParameters thick;
    thick.constantFog = true;
    thick.zeroVisibilityDistance = 90.0f;
    thick.farClipPlane = 90.0f;
    thick.insideFogColor = TColor(0xFFFF00FFu);
    thick.outsideFogColor = TColor(0xFFFF00FFu);
    fog->Set(thick);
    const std::vector<Rgb> frame = Frame(OverTheTerrain(), kTerrainAndObjects);
    // Magenta share of a ground row: red and blue up, green down.
    auto fogShare = [&](int y) {
        double share = 0.0;
        int n = 0;
        for (int x = kWidth / 4; x < kWidth * 3 / 4; ++x) {
            const Rgb& p = frame[std::size_t(y) * kWidth + x];
            if (p.Black())
                continue;
            share += (p.r + p.b - 2 * p.g) / 510.0;
            ++n;
        }
        return n ? share / n : -1.0;
    };
    const double nearRow = fogShare(kHeight - 4), farRow = fogShare(kHeight / 2 + 8);
    ASSERT_GE(nearRow, 0.0);
    ASSERT_GE(farRow, 0.0);
    // The far row lies at several times the near row's distance; grass and rock shades vary, so
    // only a clear rise counts.
    EXPECT_GT(farRow, nearRow + 0.05) << nearRow << " " << farRow;
}

} // namespace
