// The generated demo level run as a battle runs it: ticks and render passes through a pass that
// only counts, then the teardown.
#include "engine/core/debug.h"
#include "engine/core/generic_cam.h"
#include "engine/core/octree.h"
#include "platform/input/keys.h"
#include "tests/core/level_load_fixture.h"

namespace {

// Render passes that reach the rasterizer and count, without drawing anything.
class CountingPass : public CSceneRendererInterface, public CSceneRenderPass {
public:
    void SetLightManager(CLightManager*) override {}
    bool BeginRender(const float*, CRasterizerInterface* r, bool enable) override {
        target = enable ? (r ? r : rasterizer) : nullptr;
        return target ? target->BeginFrame() : true;
    }
    void EndRender() override {
        ++passCounter;
        if (target)
            target->EndFrame();
        target = nullptr;
    }
    void Clear(bool, bool, std::uint32_t) override {}
    void SetMainPass(bool) override {}
    void FlushQueue(bool) override {}
    void DrawMesh(CMeshInstance*) override {}
    void SetCamera(const CViewParameters& c, const float*) override { camera.CopyFrom(c); }
    CViewParameters& Camera() override { return camera; }
    float* ViewBox() override { return box; }

    CRasterizerInterface* target = nullptr;
    CViewParameters camera;
    float box[6] = {0.0f, 0.0f, 0.0f, 320.0f, 240.0f, 1.0f};
};

class DemoLevelRun : public LevelLoadTest {
protected:
    void SetUp() override {
        LevelLoadTest::SetUp();
        WriteDemoLevel();
        DisplaySettings display;
        display.width = 320;
        display.height = 240;
        memory.Init(nullptr, &display, false);
        pass.AttachRasterizer(&memory, 0, 0);
    }
    void TearDown() override {
        pass.ReplaceRasterizer(nullptr);
        EngineDiagnosticsFlag = false;
        for (std::uint8_t key : {platform::vk::Control, platform::vk::Shift, std::uint8_t('O')})
            platform::GlobalKeyState().OnKeyUp(key);
        LevelLoadTest::TearDown();
    }
    CMemoryRasterizer memory;
    CountingPass pass;
};

TEST_F(DemoLevelRun, TicksAndRenderPassesOverTheLoadedLevelThenAQuietTeardown) {
    CGameLevel* level = LoadFile(demo_level::kDescriptionPath);
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(level->Cameras().empty());
    // The default camera sits at the centre of the terrain, looking along +x.
    pass.SetCamera(level->Cameras()[0]->view, nullptr);
    for (int i = 0; i < 30; ++i)
        level->Update(0.033f);

    EngineDiagnosticsFlag = true;
    for (std::uint8_t key : {platform::vk::Control, platform::vk::Shift, std::uint8_t('O')})
        platform::GlobalKeyState().OnKeyDown(key);
    const std::uint32_t before = pass.passCounter;
    capture.Clear();
    level->Render(&pass, LEVEL_RENDER_ALL);
    EXPECT_EQ(pass.passCounter, before + 1);
    // The fetch found level objects ahead of the camera, and the terrain polygons stayed out of
    // the render query.
    EXPECT_FALSE(level->GetQueryResult().empty());
    for (CBoundedObject* object : level->GetQueryResult())
        EXPECT_EQ(object->categoryFlags & CBoundedObject::kTerrainPolygon, 0u);
    EXPECT_TRUE(capture.Contains("************* Object Render Report! *************\n"));
    EXPECT_TRUE(capture.Contains("Mesh: "));
    EXPECT_TRUE(capture.Contains("RenderTiming: Fetch "));

    capture.Clear();
    world->UnloadLevel(false);
    EXPECT_FALSE(capture.Contains("Error in Environment Nuke!"));
    EXPECT_EQ(world->GetLevelOctree(), nullptr);
}

} // namespace
