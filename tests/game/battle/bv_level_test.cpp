/*
 * Exercises the battle level CBVLevel through the steps it changes in the engine's level: texture
 * cache quotas, fog, terrain material flags and front-end mode. One fixture builds a bare world
 * whose renderer borrows a memory rasterizer, calls single steps and reads back what they leave
 * behind. The other writes a demo level into a temporary folder and loads it whole twice, once
 * with the engine's level class and once with CBVLevel, so that the two results can be compared.
 * Both replace process-wide state such as the working directory, the clock and the engine services
 * in SetUp, and put it back in TearDown.
 */
#include "game/battle/bv_level.h"

#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/level_contents.h"
#include "engine/core/level_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class BVLevelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading writes side files into the program folder.
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        // The creators hand out the null network classes and are installed before the world is
        // constructed, so they are already in place for it.
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        SetEngineServices(services);
        world = new CGameWorld(nullptr, &settings);
        world->GetSceneRenderer()->ReplaceRasterizer(&rasterizer);
    }
    void TearDown() override {
        // The rasterizer is a member of the fixture, so the renderer has to let go of it before
        // the world is deleted; its lifetime ends with the fixture and not with the world.
        world->GetSceneRenderer()->ReplaceRasterizer(nullptr);
        delete world;
        SetEngineServices({});
        platform::SetCurrentClock(nullptr);
        platform::SetWorkingDirectory(oldFolder);
    }

    // Declared first and so destroyed last, after TearDown has moved the working directory out of
    // it.
    testsupport::TempDir dir;
    std::string oldFolder;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    CSettings settings;
    CMemoryRasterizer rasterizer;
    CGameWorld* world = nullptr;
};

TEST_F(BVLevelTest, TheTextureCacheGetsTheGamesQuotasOnlyWhenTheRasterizerLeavesItToTheLevel) {
    struct Case {
        // Goes into the rasterizer's reserved count: 0 leaves the quotas to the level, any other
        // value here keeps the level from touching the cache.
        std::uint32_t field1;
        float detail;
        bool configured;
        // The quota expected for class 9, the one quota that depends on the detail.
        std::uint32_t class9;
    };
    // Class 9 gets its 50 only at a detail of exactly 1.0. Both 0.99999 and 1.0001 give 0, so the
    // rule is an equality and not a threshold.
    const Case cases[] = {
        {0, 1.0f, true, 50},           {0, 0.5f, true, 0},    {0, 0.0f, true, 0},
        {0, 0.99999f, true, 0},        {0, 1.0001f, true, 0}, {1, 1.0f, false, 0},
        {0xFFFFFFFFu, 0.5f, false, 0},
    };
    for (const Case& c : cases) {
        rasterizer.reserved = c.field1;
        rasterizer.cacheTotal = rasterizer.cacheMaximum = 0;
        // Seven is none of the expected quotas, so a class that ends at 0 was written by the level
        // and a class that still holds 7 was not.
        std::fill(std::begin(rasterizer.cacheQuotas), std::end(rasterizer.cacheQuotas), 7u);
        settings.display.textureDetail = c.detail;
        CBVLevel level;
        // Called through the base class, so the test also covers that the battle level's version
        // overrides the engine's.
        static_cast<CGameLevel&>(level).ConfigureTextureCache();
        if (!c.configured) {
            EXPECT_EQ(rasterizer.cacheTotal, 0u) << c.field1;
            EXPECT_EQ(rasterizer.cacheQuotas[2], 7u) << c.field1;
            continue;
        }
        EXPECT_EQ(rasterizer.cacheTotal, 500u) << c.detail;
        EXPECT_EQ(rasterizer.cacheMaximum, 800u) << c.detail;
        // The quotas add up to 860 at full detail and to 810 otherwise, more than the total of 500
        // and the maximum of 800, so they are limits per class and not a division of the total.
        const std::uint32_t expected[12] = {0, 0, 110, 120, 140, 130, 110, 100, 100, c.class9, 0, 0};
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(rasterizer.cacheQuotas[i], expected[i]) << "class " << i << " at detail " << c.detail;
    }
}

TEST_F(BVLevelTest, WithoutARasterizerTheCacheIsLeftAlone) {
    world->GetSceneRenderer()->ReplaceRasterizer(nullptr);
    CBVLevel level;
    level.ConfigureTextureCache();
    EXPECT_EQ(rasterizer.cacheTotal, 0u);
}

TEST_F(BVLevelTest, LoadingLeavesFrontEndModeWhateverTheEngineLoadGives) {
    // A null text, an empty one and one that only names a folder: the result of Load is ignored,
    // because the mode must be left in each case.
    for (const char* text : {static_cast<const char*>(nullptr), "", "AuxillaryFolder = data/levels/none/"}) {
        // Set again for each text, since the round before has cleared it and the check would
        // otherwise pass without Load doing anything.
        world->GetInputManager()->frontEnd = true;
        CBVLevel level;
        CGameLevel& base = level;
        base.Load(text, 5);
        EXPECT_FALSE(world->GetInputManager()->frontEnd.load()) << (text ? text : "null");
    }
}

// Materials of the terrain: flags before and after the step.
struct MaterialCase {
    // In the flags, bit 0x4 makes a material markable and bit 0x1000 is the mark. A material is
    // linked when its own instance holds a material link with the same id.
    std::uint32_t id;
    std::uint32_t flags;
    bool linked;
    std::uint32_t expected;
};

// Adds the materials in the order of the cases, which Check relies on when it pairs them by index.
void Fill(CMeshInstance* instance, const std::vector<MaterialCase>& cases) {
    for (const MaterialCase& c : cases) {
        instance->materials.push_back({c.id, c.flags});
        if (c.linked)
            instance->materialLinks.push_back({c.id, 0, 0});
    }
}

// The sizes are compared first so that the loop cannot index past the end. A failed ASSERT leaves
// only this function, and the calling test goes on.
void Check(const CMeshInstance* instance, const std::vector<MaterialCase>& cases, const char* which) {
    ASSERT_EQ(instance->materials.size(), cases.size()) << which;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(instance->materials[i].flags, cases[i].expected) << which << " material " << cases[i].id;
}

TEST_F(BVLevelTest, PrepareMaterialsSwitchesTheFogOffAndMarksUnlinkedMarkableTerrainMaterials) {
    CMeshResource ground, sky; // outlive the instances
    CBVLevel level;
    // Both instances share one resource, yet each has its own materials, so the step has to visit
    // every terrain instance.
    level.AddTerrainMeshInstance(&ground, nullptr, 0, 0);
    level.AddTerrainMeshInstance(&ground, nullptr, 0, 0);
    ASSERT_EQ(level.GetTerrainInstances().size(), 2u);
    level.SetSkyMesh(&sky);
    ASSERT_NE(level.GetSkyInstance(), nullptr);

    const std::vector<MaterialCase> root = {
        {1, 0x4, false, 0x1004},   // markable, no link: marked
        {2, 0x4, true, 0x4},       // linked: kept
        {3, 0x0, false, 0x0},      // not markable
        {4, 0x1005, false, 0x1005} // already marked
    };
    // 0x84 contains bit 0x4 and becomes 0x84 | 0x1000 = 0x1084 with its other bit kept, while 0x2
    // lacks bit 0x4 and stays.
    const std::vector<MaterialCase> child = {{7, 0x84, false, 0x1084}, {8, 0x2, false, 0x2}};
    const std::vector<MaterialCase> grandchild = {{9, 0x4, false, 0x1004}, {10, 0x4, true, 0x4}};
    const std::vector<MaterialCase> second = {{1, 0x4, false, 0x1004}};
    // As terrain this material would be marked; in the sky it must keep its flags.
    const std::vector<MaterialCase> skyCases = {{1, 0x4, false, 0x4}};

    CMeshInstance* first = level.GetTerrainInstances()[0];
    Fill(first, root);
    first->children.push_back(std::make_unique<CMeshInstance>());
    // The children are held by unique_ptr, so this pointer stays valid when a later push_back
    // moves the vector's storage.
    CMeshInstance* kid = first->children.back().get();
    Fill(kid, child);
    kid->children.push_back(std::make_unique<CMeshInstance>());
    Fill(kid->children.back().get(), grandchild);
    // An instance with links but no per-material records of its own.
    first->children.push_back(std::make_unique<CMeshInstance>());
    // The root has an unlinked material with the same id 1 that must still be marked, so a link in
    // a child does not shield its parent's material.
    first->children.back()->materialLinks.push_back({1, 0, 0});
    Fill(level.GetTerrainInstances()[1], second);
    Fill(level.GetSkyInstance(), skyCases);

    // Switched on first, so that finding it off afterwards proves that LoadFog did it.
    level.GetFog()->enabled = true;
    // Where the engine's load asks for the fog.
    static_cast<CGameLevel&>(level).LoadFog();

    EXPECT_FALSE(level.GetFog()->enabled);
    Check(first, root, "terrain");
    Check(kid, child, "child");
    Check(kid->children.back().get(), grandchild, "grandchild");
    EXPECT_TRUE(first->children.back()->materials.empty());
    Check(level.GetTerrainInstances()[1], second, "second terrain");
    Check(level.GetSkyInstance(), skyCases, "sky");

    // Running it again marks nothing new.
    EXPECT_EQ(CBVLevel::MarkUnlinkedMaterials(kid), 0u);
    Check(kid, child, "child again");
    // The return value counts newly marked materials, and a null instance counts as none.
    EXPECT_EQ(CBVLevel::MarkUnlinkedMaterials(nullptr), 0u);
}

// A world whose levels are battle levels, or the engine's own for comparison.
class LevelWorld : public CGameWorld {
public:
    LevelWorld(CSettings* settings, bool battle) : CGameWorld(nullptr, settings), m_battle(battle) {}
    // Only the level type differs between the two modes; other objects come from the engine either
    // way, so differing results trace back to the level class.
    CGameObject* CreateObject(std::int32_t type) override {
        return type == OBJECT_TYPE_LEVEL && m_battle ? new CBVLevel : CGameWorld::CreateObject(type);
    }

private:
    bool m_battle;
};

// The demo level loaded whole, in a program folder of its own with stand-in files for its
// meshes (whose contents the demo mesh loader serves).
class BVLevelWholeLoad : public ::testing::Test {
protected:
    void SetUp() override {
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
        platform::SetCurrentClock(&clock);
        // A message box would stop an unattended run until somebody closed it.
        platform::SetMessageBoxesEnabled(false);
        settings.SetFolder(dir.Path());
        settings.Load();
        // Full detail: the defaults depend on the machine.
        settings.display.textureDetail = 1.0f;
        EngineServices services;
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        SetEngineServices(services);
        // Installs a handler that does nothing; TearDown takes it out again.
        SetMissingTerrainHandler([](int) {});
        dir.Write(demo_level::kDescriptionPath, demo_level::DescriptionText());
        dir.Write(demo_level::kTerrainPath, "mesh");
        dir.Write(demo_level::kSkyPath, "mesh");
        for (const char* name : demo_level::kReferencedMeshes)
            dir.Write(std::string(demo_level::kFolder) + name, "mesh");
        demo_level::InstallMeshLoader();
    }
    void TearDown() override {
        demo_level::InstallMeshLoader(false);
        SetMissingTerrainHandler(nullptr);
        SetEngineServices({});
        SetLevelServiceCreators({});
        platform::SetCurrentClock(nullptr);
        platform::SetWorkingDirectory(oldFolder);
    }

    // Plain copies of what the test compares, because the world is gone when Load returns. An
    // early return leaves loaded state, level type, front-end flag and cache total at values the
    // battle checks reject.
    struct Result {
        bool loaded = false;
        bool isBattleLevel = false;
        bool fogOn = false;
        bool frontEnd = true;
        std::uint32_t cacheTotal = 0;
        std::uint32_t quotas[12] = {};
        std::size_t cameras = 0;
        std::size_t terrains = 0;
    };
    // Runs one complete load in a world of its own, so the engine's run and the battle's share
    // only the files and settings of the fixture.
    Result Load(bool battle) {
        Result r;
        LevelWorld world(&settings, battle);
        auto* rasterizer = new CMemoryRasterizer; // the world owns it
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        rasterizer->Init(nullptr, &display, false);
        world.GetSceneRenderer()->AttachRasterizer(rasterizer, 0, 0);
        r.loaded = world.LoadLevelFile(demo_level::kDescriptionPath, 0);
        CGameLevel* level = world.GetLevel();
        if (!level)
            return r;
        r.isBattleLevel = dynamic_cast<CBVLevel*>(level) != nullptr;
        // A level without a fog object counts as fog off.
        r.fogOn = level->GetFog() && level->GetFog()->enabled;
        r.frontEnd = world.GetInputManager()->frontEnd;
        r.cacheTotal = rasterizer->cacheTotal;
        std::copy(std::begin(rasterizer->cacheQuotas), std::end(rasterizer->cacheQuotas), r.quotas);
        r.cameras = level->Cameras().size();
        r.terrains = level->GetTerrainInstances().size();
        return r;
    }

    testsupport::TempDir dir;
    std::string oldFolder;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    CSettings settings;
};

TEST_F(BVLevelWholeLoad, TheBattleLevelLoadsTheDemoLevelWithoutFogAndWithTheGamesCacheQuotas) {
    // The control run: it shows that fog and front-end mode survive a plain engine load, so their
    // absence in the second run is the battle level's doing.
    const Result engine = Load(false);
    const Result battle = Load(true);
    ASSERT_TRUE(engine.loaded);
    ASSERT_TRUE(battle.loaded);
    EXPECT_FALSE(engine.isBattleLevel);
    EXPECT_TRUE(battle.isBattleLevel);
    EXPECT_EQ(battle.terrains, engine.terrains);
    EXPECT_EQ(battle.terrains, 1u);
    // The description has fog blocks: the engine's level takes one, the battle's none.
    EXPECT_TRUE(engine.fogOn);
    EXPECT_FALSE(battle.fogOn);
    EXPECT_TRUE(engine.frontEnd);
    EXPECT_FALSE(battle.frontEnd);
    EXPECT_EQ(battle.cacheTotal, 500u);
    // Class 9 is 50 here because SetUp fixes the texture detail at 1.0.
    const std::uint32_t expected[12] = {0, 0, 110, 120, 140, 130, 110, 100, 100, 50, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(battle.quotas[i], expected[i]) << "class " << i;
    // Guards against both runs merely showing quotas that the engine sets anyway.
    EXPECT_NE(engine.quotas[9], battle.quotas[9]);
    // The battle's cameras come with the battle: the level has the engine's cameras only.
    EXPECT_EQ(battle.cameras, engine.cameras);
}

} // namespace
