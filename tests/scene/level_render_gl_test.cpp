// The generated level drawn by the scene renderer on the offscreen device through level cameras,
// in the full profile (hardware transform: the terrain's sections on the device) and in the basic
// one (the software path: sections draw nothing there), checked by properties of the pixels rather
// than by golden images: coverage, fog, the sun, the hut's window and far form, a unit's pose.

#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_services.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture.h"
#include "engine/scene/scene_renderer.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    int Sum() const { return r + g + b; }
    int Distance(const Rgb& o) const { return std::abs(r - o.r) + std::abs(g - o.g) + std::abs(b - o.b); }
};

// The level's structures drawn as the game draws them: their instance, in the level's own pass.
class CDrawnStructure : public CStructureBody {
public:
    void Render(CSceneRendererInterface* renderer) override {
        if (CSceneRenderPass* pass = GetSceneRenderPass(renderer))
            pass->DrawMesh(instance.get());
    }
};

// The hut's material slots and its window's centre in hut space (the generator's).
constexpr std::uint32_t kHutWallSlot = 0, kHutWindowSlot = 2;
const TVector kWindowCentre(-0.9f, 2.02f, 1.3f);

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
        LevelServiceCreators creators = GetLevelServiceCreators();
        creators.structure = [] { return new CDrawnStructure; };
        SetLevelServiceCreators(creators);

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
        for (CGameObject* object : level->GetStaticObjects())
            if (auto* structure = dynamic_cast<CDrawnStructure*>(object))
                if (auto* instance = dynamic_cast<CShadedMeshInstance*>(structure->GetMeshInstance()))
                    if (instance->shadedMesh && std::string(instance->shadedMesh->meshName) == "hut")
                        hut = instance;
        ASSERT_NE(hut, nullptr);
    }
    void Close() {
        if (!world && !window)
            return;
        // Textures made by a test leave the device before it goes.
        madeTextures.clear();
        delete world;
        world = nullptr;
        device = nullptr;
        renderer = nullptr;
        level = nullptr;
        terrain = nullptr;
        hut = nullptr;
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
        // Lights link to an instance as the world's time moves on, and fade in over a second.
        world->totalSeconds += 2.0;
        renderer->SetCamera(view, nullptr);
        // The level clears only the depth (its sky covers the colour): what a frame leaves undrawn
        // must not show the one before.
        renderer->Clear(true, true, 0xFF000000u);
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

    // A camera at a point looking at another, with the fixture's lens.
    CViewParameters Looking(const TVector& from, const TVector& at) const {
        CViewParameters view = OverTheTerrain();
        view.orientation.position = from;
        view.orientation.LookAt(at, true);
        return view;
    }
    TVector HutPoint(const TVector& local) const {
        TVector out;
        hut->CXFormNode::GetWorldTransform().TransformPoint(local, out);
        return out;
    }

    // A texture of one colour (B, G, R, A bytes), kept until the world closes.
    CTexture* PlainTexture(std::uint32_t bgra, bool blended) {
        std::vector<std::uint8_t> pixels(4 * 4 * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(bgra >> (8 * (i % 4)));
        auto texture = std::make_unique<CTexture>();
        EXPECT_TRUE(texture->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
                                              loadopt::kRegistryTarga, "plain"));
        if (blended)
            texture->SetRenderMode(0x300, 0, 0, false);
        madeTextures.push_back(std::move(texture));
        return madeTextures.back().get();
    }

    // Pixels that differ between two frames.
    static int Changed(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
        int n = 0;
        for (std::size_t p = 0; p < a.size(); ++p)
            n += a[p].Distance(b[p]) != 0;
        return n;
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
    CShadedMeshInstance* hut = nullptr;
    TBox terrainBox;
    std::vector<std::unique_ptr<CTexture>> madeTextures;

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

// The hut's window is alpha-blended over its wall. Where it lies, the pixels are neither the bare
// wall (the window's texture swapped for a clear one) nor the window alone (the wall's texture
// swapped for black), and the wall shows through by the share the window's alpha leaves it.
TEST_F(GlLevelRender, TheWindowBlendsTheWallBehindIt) {
    Open(platform::gfx::CapsProfile::Full);
    ASSERT_FALSE(HasFatalFailure());
    // Without fog each layer adds only its own colour, so the blend is linear in the wall's.
    level->GetFog()->enabled = false;
    const CViewParameters view = Looking(HutPoint(kWindowCentre + TVector(0.0f, 5.0f, 0.0f)), HutPoint(kWindowCentre));
    CTexture* window = hut->GetTexture(kHutWindowSlot);
    ASSERT_NE(window, nullptr);
    const std::vector<Rgb> blended = Frame(view, kTerrainAndObjects);
    hut->SetTextureOverride(kHutWindowSlot, PlainTexture(0x00000000u, true));
    const std::vector<Rgb> wallOnly = Frame(view, kTerrainAndObjects);
    hut->SetTextureOverride(kHutWindowSlot, window);
    hut->SetTextureOverride(kHutWallSlot, PlainTexture(0xFF000000u, false));
    const std::vector<Rgb> windowOnly = Frame(view, kTerrainAndObjects);

    // The camera faces the window's centre from 5 units, where a unit spans S / 5 (about 47)
    // pixels: the window's 1 by 0.8 units take about 47 by 37. The box taken lies a few pixels
    // inside its rim, clear of the hearth below it.
    int uncovered = 0;
    double fromWall = 0.0, shown = 0.0, wall = 0.0;
    for (int y = kHeight / 2 - 16; y < kHeight / 2 + 16; ++y)
        for (int x = kWidth / 2 - 20; x < kWidth / 2 + 20; ++x) {
            const std::size_t p = std::size_t(y) * kWidth + x;
            uncovered += windowOnly[p].Black();
            fromWall += blended[p].Distance(wallOnly[p]);
            shown += blended[p].Sum() - windowOnly[p].Sum();
            wall += wallOnly[p].Sum();
        }
    EXPECT_EQ(uncovered, 0);
    // The window shows over the wall: greenish glass at alpha 0.35 or more over yellow-brown wood,
    // and the frame's dark bars, move a pixel by about a fifth of the wall's own brightness
    // whatever light falls on both; half of that is asked.
    EXPECT_GT(fromWall / wall, 0.1) << fromWall / wall;
    // The wall shows through the window: the glass covers about 83% of the box (the frame's middle
    // bars the rest) and leaves 1 - alpha of the wall, with alpha 90 to 130 of 255: 0.41 to 0.54
    // of the wall's light in all. The margin is for the bars' texels that filtering spreads over
    // the glass.
    EXPECT_GT(shown / wall, 0.4) << shown / wall;
    EXPECT_LT(shown / wall, 0.6) << shown / wall;
}

// The hut's far form takes over where the hut's size on screen falls to the far form's
// threshold. The size is the bounding sphere's diameter in pixels, 2r S / d with S half the larger
// side over tan(fov / 2), so the switch lies at d = 2r S / threshold; the camera looks at the hut
// from 1% nearer and 1% farther, along an axis (where the renderer's approximate distance is exact).
TEST_F(GlLevelRender, TheHutSwitchesToItsFarFormAtItsThreshold) {
    for (auto profile : {platform::gfx::CapsProfile::Full, platform::gfx::CapsProfile::Basic}) {
        SCOPED_TRACE(profile == platform::gfx::CapsProfile::Full ? "full" : "basic");
        Open(profile);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(hut->GetLodCount(), 2u);
        // Full scenery detail: the choice starts from the full form.
        ASSERT_EQ(hut->lodBias, 0);
        CShadedMeshInstance* far = hut->lods[1].instance;
        const float threshold = hut->lods[1].threshold;
        // Above the minimum drawn size, so the far form is drawn and not skipped.
        ASSERT_GT(threshold, float(hut->minimumDrawnSize));
        const TVector centre = HutPoint(hut->shadedMesh->boundingBox.Center());
        const CViewParameters lens = OverTheTerrain();
        const float s = 0.5f * float(std::max(kWidth, kHeight)) / std::tan(0.5f * lens.fieldOfView);
        const float at = 2.0f * hut->shadedMesh->boundingRadius * hut->GetWorldScale() * s / threshold;
        std::uint32_t transformed[2] = {};
        int i = 0;
        for (const float factor : {0.99f, 1.01f}) {
            hut->lastSelectedLod = nullptr;
            // Objects only: what the software path transforms is then the hut's and its neighbours'.
            const std::vector<Rgb> frame =
                Frame(Looking(centre + TVector(0.0f, at * factor, 0.0f), centre), LEVEL_RENDER_OBJECTS);
            EXPECT_EQ(hut->lastSelectedLod, factor < 1.0f ? hut : far) << factor;
            EXPECT_FALSE(frame[std::size_t(kHeight / 2) * kWidth + kWidth / 2].Black()) << factor;
            transformed[i++] = renderer->statistics[CSceneRenderer::kStatTransformed];
        }
        // The software path transforms the far form's fewer vertices.
        if (!full) {
            EXPECT_LT(transformed[1], transformed[0]);
        }
    }
}

// A battle unit stood on the level as its objects are changes its pose over "Move": the stride a
// quarter of a second in and the passing of the legs half a second in draw different pixels, and
// "idle" a quarter of a second in draws others than the stride. The same pose drawn twice gives
// the same pixels, so every changed pixel is the pose's.
TEST_F(GlLevelRender, AUnitsPoseChangesOverMove) {
    for (auto profile : {platform::gfx::CapsProfile::Full, platform::gfx::CapsProfile::Basic}) {
        SCOPED_TRACE(profile == platform::gfx::CapsProfile::Full ? "full" : "basic");
        Open(profile);
        ASSERT_FALSE(HasFatalFailure());
        const std::int32_t index = world->GetResourceRegistry()->Register("data/models/units/union_soldier1.mesh");
        COrientation place;
        place.SetIdentity();
        place.position = HutPoint(TVector(0.0f, 5.0f, 0.0f));
        auto* structure = new CDrawnStructure;
        ASSERT_TRUE(structure->InitFromResource(place, index, true, true, false, false, 0));
        auto* unit = dynamic_cast<CShadedMeshInstance*>(structure->GetMeshInstance());
        ASSERT_NE(world->AddObject(structure, NEXT_OBJECT_ID), INVALID_OBJECT_ID);
        ASSERT_TRUE(unit && unit->skeletonCount > 0 && unit->vertexFetch);

        // From the side, so that the legs swing across the view; objects only, so that they stand
        // out against the black where the ground would be.
        const TVector chest = place.position + TVector(0.0f, 0.0f, 1.0f);
        const CViewParameters view = Looking(chest + TVector(3.0f, 0.0f, 0.0f), chest);
        auto pose = [&](const char* sequence, float seconds) {
            EXPECT_NE(unit->PlaySequenceByName(sequence, true), nullptr) << sequence;
            unit->AdvanceOperations(seconds);
            return Frame(view, LEVEL_RENDER_OBJECTS);
        };

        // A sequence starts in the bind pose: every skinned vertex sits where the mesh has it, to
        // float rounding (a misplaced bone moves its vertices by centimetres or more).
        pose("Move", 0.0f);
        float worst = 0.0f;
        for (std::uint32_t v = 0; v < unit->shadedMesh->positions.size(); ++v) {
            TVector p;
            unit->vertexFetch->GetPosition(v, &p);
            worst = std::max(worst, (p - unit->shadedMesh->positions[v]).Length());
        }
        EXPECT_LT(worst, 1e-4f);

        const std::vector<Rgb> stride = pose("Move", 0.25f);
        const std::vector<Rgb> passing = pose("Move", 0.5f);
        EXPECT_EQ(Changed(passing, Frame(view, LEVEL_RENDER_OBJECTS)), 0);
        const std::vector<Rgb> standing = pose("idle", 0.25f);
        // A leg, 0.9 units by 0.1, is some 70 by 8 pixels from 3 units off; a swing of a third of a
        // radian moves most of both legs' pixels. 500 is less than the two legs cover.
        EXPECT_GT(Changed(stride, passing), 500);
        EXPECT_GT(Changed(stride, standing), 500);
    }
}

// Faces toward the sun are brighter: the ground lit by the level's sun, which shines down across
// the field, against the same ground with the sun turned round to shine upwards (its frame's first
// row, the direction it shines, negated), in both profiles.
TEST_F(GlLevelRender, FacesTowardTheSunAreBrighter) {
    for (auto profile : {platform::gfx::CapsProfile::Full, platform::gfx::CapsProfile::Basic}) {
        SCOPED_TRACE(profile == platform::gfx::CapsProfile::Full ? "full" : "basic");
        Open(profile);
        ASSERT_FALSE(HasFatalFailure());
        // Fog would pull both frames towards its colour.
        level->GetFog()->enabled = false;
        // The software path relights a static scene's vertices once; here at every frame.
        terrain->SetDetailRange(true, 0.001f, 0.001f, false, true);
        auto* lights = dynamic_cast<CSceneLightManager*>(level->GetLights());
        ASSERT_NE(lights, nullptr);
        CSceneLight* sun = nullptr;
        for (const LightEntry& e : lights->Entries())
            if (e.light && e.light->kind == CLight::kDirectional)
                sun = e.light;
        ASSERT_NE(sun, nullptr);
        ASSERT_LT(sun->GetWorldTransform().row[0].z, -0.5f);

        const std::vector<Rgb> lit = Frame(OverTheTerrain(), kTerrainAndObjects);
        // Turned half round about its third axis: still a rotation, shining the other way.
        COrientation turned = sun->local;
        turned.row[0] = -turned.row[0];
        turned.row[1] = -turned.row[1];
        sun->SetLocalTransform(turned, true);
        ASSERT_GT(sun->GetWorldTransform().row[0].z, 0.5f);
        const std::vector<Rgb> shaded = Frame(OverTheTerrain(), kTerrainAndObjects);

        // The ground filling the lower quarter of the view.
        double litSum = 0.0, shadedSum = 0.0;
        for (int y = kHeight * 3 / 4; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                litSum += lit[std::size_t(y) * kWidth + x].Sum();
                shadedSum += shaded[std::size_t(y) * kWidth + x].Sum();
            }
        const double pixels = double(kWidth) * (kHeight - kHeight * 3 / 4);
        // The field's ambient light (about 0.33) alone shows grass and dirt texels of some 300 (of
        // 765) at about 100; a third of that is asked, so that a frame lit by nothing fails.
        EXPECT_GT(shadedSum / pixels, 30.0);
        // Flat ground takes the sun (about 1.0, 0.95, 0.85) at cos 33 degrees, some 0.8, over the
        // field's ambient of about 0.33: three to four times as bright. Slopes facing away and
        // texels clamped at 255 bring that down (both GLs give about 2.8); 1.5 is asked.
        EXPECT_GT(litSum, 1.5 * shadedSum) << litSum / pixels << " " << shadedSum / pixels;
    }
}

} // namespace
