// The level's load screen with the real art: a random sprite of the art set, centred, one frame
// per loading stage, gone at the world's next tick.

#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/level_contents.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/ui/art_set.h"
#include "engine/ui/load_screen.h"
#include "engine/ui/ui_manager.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Fixture for tests that load a level through a real world. The temporary folder is made the
// working folder, so a relative path in the level text, such as screens/load.bin, names the file
// that dir.Write put there. SetUp changes state shared by the whole process (working folder,
// clock, engine services, load screen art), and TearDown puts it back for the tests that follow.
class LoadScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldFolder = platform::WorkingDirectory();
        platform::SetWorkingDirectory(dir.Path());
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        services.createSceneRenderer = [] { return new CSceneRendererInterface; };
        InstallUIManagerCreator(services);
        SetEngineServices(services);
        InstallLoadScreenArt();
        world = new CGameWorld(nullptr, &settings);
        auto* rasterizer = new CMemoryRasterizer; // the world deletes it
        DisplaySettings mode;
        rasterizer->Init(nullptr, &mode, false);
        world->GetSceneRenderer()->AttachRasterizer(rasterizer, 0, 0);

        // Two pictures of four frames, as the demo's load screen has.
        uitest::FrameSpec frame;
        frame.imageWidth = 16;
        frame.imageHeight = 12;
        // Both entries have the same four 16 x 12 frames, so the checks below hold whichever of
        // the two sprites the random choice picks.
        std::vector<uitest::EntrySpec> entries = {{"Dusk", {4, frame}}, {"Lake", {4, frame}}};
        const uitest::Bytes art = uitest::MakeArtset(entries);
        dir.Write("screens/load.bin", std::string(art.begin(), art.end()));
    }
    // The world goes first, while the services, the clock and the working folder it was built with
    // are still in place. The folder is restored before the member dir is destroyed, so the
    // process is no longer inside the folder by then.
    void TearDown() override {
        delete world;
        SetLevelLoadScreenArt({});
        SetEngineServices({});
        platform::SetCurrentClock(nullptr);
        platform::SetWorkingDirectory(m_oldFolder);
    }

    testsupport::TempDir dir;
    platform::TestClock clock{1000};
    CSettings settings;
    CGameWorld* world = nullptr;

private:
    std::string m_oldFolder;
};

TEST_F(LoadScreenTest, ARandomSpriteIsCentredAndEndsOnTheLastStage) {
    // The expected place comes from centring a 640 x 480 area, not the 16 x 12 picture: at 800 x
    // 600, x = (800 - 640) / 2 = 80 and y = (600 - 480) / 2 = 60.
    struct Case {
        std::int32_t width, height, x, y;
    } cases[] = {{640, 480, 0, 0}, {800, 600, 80, 60}, {1024, 768, 192, 144}};
    for (const Case& c : cases) {
        settings.Display().width = c.width;
        settings.Display().height = c.height;
        // One world serves all the sizes, so the layer count is taken again in each round and the
        // checks are relative to it.
        const std::size_t layers = world->Layers().size();
        ASSERT_TRUE(world->LoadLevel("LoadScreenUI = screens/load.bin\n", 0));
        ASSERT_EQ(world->Layers().size(), layers + 1);
        auto* layer = dynamic_cast<CUIActionLayer*>(world->Layers().back());
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->clearBeforeDraw);
        // The layer is already marked when LoadLevel returns but stays in the list until the world
        // ticks, which is why it can still be examined here.
        EXPECT_TRUE(layer->IsMarkedForDeletion());
        CUIManager* manager = GetLayerUIManager(layer);
        ASSERT_NE(manager, nullptr);
        auto* sprite = dynamic_cast<CUISprite*>(manager->FindChild(1));
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->x, c.x);
        EXPECT_EQ(sprite->y, c.y);
        ASSERT_NE(sprite->sprite, nullptr);
        // Frames count from 0, so the last of the four stages shows frame 3.
        EXPECT_EQ(sprite->sprite->GetFrame(), 3);
        EXPECT_TRUE(GetLayerArtset(layer)->IsMapped());
        // The tick removes the layer, so the layer, manager and sprite pointers must not be used
        // after it.
        world->Tick(0.033f);
        EXPECT_EQ(world->Layers().size(), layers);
    }
}

TEST_F(LoadScreenTest, AFileThatIsNoArtSetShowsNothing) {
    dir.Write("screens/bad.bin", "not an art set");
    const std::size_t layers = world->Layers().size();
    // A bad picture file does not fail the level: LoadLevel still returns true, but no layer is
    // added.
    ASSERT_TRUE(world->LoadLevel("LoadScreenUI = screens/bad.bin\n", 0));
    EXPECT_EQ(world->Layers().size(), layers);
    EXPECT_EQ(world->GetLevel()->GetLoadScreenLayer(), nullptr);
}

// The demo data generator's load screen, beside the executables (the suites run in the build
// folder).
TEST(DemoLoadScreen, HoldsTwoPicturesOfFourFullScreenFrames) {
    // The path is relative and this test does not use the fixture, so it relies on the fixture's
    // TearDown having restored the original working folder.
    const char* path = "bin/data/ui/loadscreen/loadscreen.bin";
    if (!platform::FileExists(path))
        GTEST_SKIP() << "the demo data set has not been generated";
    CArtset art;
    ASSERT_TRUE(art.Load(path));
    EXPECT_EQ(art.GetEntryCount(), 2);
    for (const char* name : {"Dusk", "Lake"}) {
        CArtsetSprite* sprite = art.CreateSprite(name);
        ASSERT_NE(sprite, nullptr) << name;
        EXPECT_EQ(sprite->GetFrameCount(), 4);
        for (int frame = 0; frame < 4; ++frame) {
            // Width and height are asked for after each SetFrame so that every frame is measured,
            // not just the first.
            sprite->SetFrame(frame);
            EXPECT_EQ(sprite->GetWidth(), 640);
            EXPECT_EQ(sprite->GetHeight(), 480);
        }
    }
}

} // namespace
