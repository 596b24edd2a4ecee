/*
 * Drives the game world's layer stack, object table and level by hand, then the frame loop around
 * them, the debug switches and the stopwatch. World tests call Tick with a fixed 0.033 s, while
 * the frame clock tests advance a fake millisecond clock and let the app frame decide how many
 * steps and frames to run. Recording layers, objects and a UI manager note what they were called
 * with, and the tests compare those notes with the expected order or count. Several notes and
 * engine switches are globals, so tests and fixtures reset them around their use.
 */
#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/core/stopwatch.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Shared by the recording layers. Tearing down a world adds ":destroyed" lines as well, so SetUp
// empties the log, and tests clear it again right before the step they want to look at.
std::vector<std::string> g_log;

// Logs calls as "tag:event", which lets a test compare a whole sequence across several layers as
// text. The public members are switches that a test may flip between steps. The world deletes
// these layers, so a test must not touch one after the step that erases it.
class RecordingLayer : public CGameActionLayer {
public:
    explicit RecordingLayer(std::string tag, bool captures = false, bool pauses = false)
        : tag(std::move(tag)), captures(captures), pauses(pauses) {}
    ~RecordingLayer() override { g_log.push_back(tag + ":destroyed"); }
    void Update(float) override {
        g_log.push_back(tag + ":update");
        if (closeOnUpdate)
            MarkForDeletion();
        // Runs inside the world's walk over the stack, while this layer is the current one; that
        // is what gives "above current" its meaning. The pointer is cleared after the push, so the
        // same layer is not inserted again on the next update.
        if (pushOnUpdate) {
            CGameWorld::GetInstance()->PushLayerAboveCurrent(pushOnUpdate);
            pushOnUpdate = nullptr;
        }
    }
    void HandleInput(const InputEvent*) override { g_log.push_back(tag + ":input"); }
    void Render(CSceneRendererInterface*, PixelBufferDesc**) override { g_log.push_back(tag + ":render"); }
    bool CapturesInput() override { return captures; }
    bool PausesLayersBelow() override { return pauses; }

    std::string tag;
    bool captures, pauses;
    bool closeOnUpdate = false;
    CGameActionLayer* pushOnUpdate = nullptr;
};

class World : public ::testing::Test {
protected:
    // The clock and the loaded settings must be ready before the world is built, since the world
    // is handed a pointer to the settings and works on that same object.
    void SetUp() override {
        g_log.clear();
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path()); // the settings file is written on every change
        settings.Load();
        world = new CGameWorld(nullptr, &settings);
    }
    // The world goes first, while the clock and the settings it was built on still exist. A test
    // that has already deleted the world sets the pointer to null, which makes this delete do
    // nothing.
    void TearDown() override {
        delete world;
        platform::SetCurrentClock(nullptr);
    }
    // The key waits in the input manager and reaches the layers in the next Tick, not at once. The
    // character travels as a float in the last argument but one.
    void PostKey(int character) {
        world->GetInputManager()->PostInput(1, 0, 0, false, 0.0f, static_cast<float>(character), 0.0f);
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
};

// A step visits the layers from the top down and finishes one layer, input and then update, before
// it goes to the next. Capturing stops the key below the middle layer, but the bottom layer is
// still updated.
TEST_F(World, InputGoesTopDownUntilCapturedAndUpdatesUntilPaused) {
    world->PushLayer(new RecordingLayer("bottom"));
    auto* middle = new RecordingLayer("middle", /*captures=*/true);
    world->PushLayer(middle);
    world->PushLayer(new RecordingLayer("top"));
    PostKey('x');
    g_log.clear();
    world->Tick(0.033f);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"top:input", "top:update", "middle:input", "middle:update", "bottom:update"}));
    auto* layers = &world->Layers();
    // The block is set on the layers below the capturing one, not on the capturing layer itself.
    EXPECT_TRUE((*layers)[0]->inputBlocked);
    EXPECT_FALSE(middle->inputBlocked);

    // The opposite setting: pausing stops the update of the bottom layer but lets its input
    // through, so the two switches are independent of each other.
    middle->captures = false;
    middle->pauses = true;
    PostKey('y');
    g_log.clear();
    world->Tick(0.033f);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"top:input", "top:update", "middle:input", "middle:update", "bottom:input"}));
}

// A layer that marks itself during a step stays on the stack until the next one. In between it
// exists but is skipped by rendering, so pointers to it stay valid for the rest of the step that
// marked it.
TEST_F(World, FramesRenderBottomUpAndDeletionWaitsForTheNextStep) {
    auto* bottom = new RecordingLayer("bottom");
    auto* top = new RecordingLayer("top");
    world->PushLayer(bottom);
    world->PushLayer(top);
    top->closeOnUpdate = true;
    PostKey('x');
    world->Tick(0.033f);
    g_log.clear();
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(g_log, (std::vector<std::string>{"bottom:render"})); // a marked layer is not drawn
    g_log.clear();
    PostKey('y');
    world->Tick(0.033f);
    // Destroyed before any input of this step reaches the layer below.
    EXPECT_EQ(g_log, (std::vector<std::string>{"top:destroyed", "bottom:input", "bottom:update"}));
    EXPECT_EQ(world->Layers().size(), 1u);
    EXPECT_TRUE(capture.Contains("Erasing Layer\n"));
}

// The walk runs from index 1 down to 0. When the bottom layer inserts at index 1, that place has
// already been passed, so the new layer gets no update in this step. In the next one it runs
// between the other two.
TEST_F(World, PushAboveCurrentInsertsAboveTheCallerAndRunsNextStep) {
    auto* bottom = new RecordingLayer("bottom");
    auto* top = new RecordingLayer("top");
    world->PushLayer(bottom);
    world->PushLayer(top);
    bottom->pushOnUpdate = new RecordingLayer("new");
    g_log.clear();
    world->Tick(0.033f);
    EXPECT_EQ(g_log, (std::vector<std::string>{"top:update", "bottom:update"}));
    ASSERT_EQ(world->Layers().size(), 3u);
    EXPECT_EQ(static_cast<RecordingLayer*>(world->Layers()[1])->tag, "new");
    g_log.clear();
    world->Tick(0.033f);
    EXPECT_EQ(g_log, (std::vector<std::string>{"top:update", "new:update", "bottom:update"}));
}

TEST_F(World, BringCurrentLayerToTopRefusesTheTopLayer) {
    world->PushLayer(new RecordingLayer("a"));
    world->PushLayer(new RecordingLayer("b"));
    // Set by hand here, because no step is running that would set it. Index 1 of two layers is
    // already the top and is refused; index 0 is moved up, so "a" ends at index 1.
    world->currentLayerIndex = 1;
    EXPECT_FALSE(world->BringCurrentLayerToTop());
    world->currentLayerIndex = 0;
    EXPECT_TRUE(world->BringCurrentLayerToTop());
    EXPECT_EQ(static_cast<RecordingLayer*>(world->Layers()[1])->tag, "a");
}

TEST_F(World, DeletingTheWorldDeletesEveryLayerBottomFirst) {
    world->PushLayer(new RecordingLayer("bottom"));
    world->PushLayer(new RecordingLayer("top"));
    g_log.clear();
    delete world;
    // Null keeps TearDown from deleting the world a second time.
    world = nullptr;
    EXPECT_EQ(g_log, (std::vector<std::string>{"bottom:destroyed", "top:destroyed"}));
}

// An object kept in the world's own table rather than in a level, so it can be added with no level
// loaded. The destruction count is shared by the whole run; a test that reads it sets it to 0
// first.
class TableObject : public CGameObject {
public:
    TableObject() { flags = OBJ_NETWORKED | OBJ_WORLD_TABLE; }
    ~TableObject() override { ++destroyed; }
    static inline int destroyed = 0;
};

// The next free ID is one above the highest one handed out so far. Asking for 50 moves it to 51,
// while asking for 5 afterwards fills a gap below and leaves it alone, so the last object gets 52.
TEST_F(World, SessionManagerIsObjectOneAndIdsFollowRequests) {
    EXPECT_NE(world->GetSessionManager(), nullptr);
    EXPECT_EQ(world->GetSessionManager()->id, 1);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), 2);
    EXPECT_EQ(world->AddObject(new TableObject, 50), 50);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), 51);
    EXPECT_EQ(world->AddObject(new TableObject, 5), 5);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), 52);
}

// AddObject takes the object over even when it refuses it: the second object with ID 7 is
// destroyed inside the call, and the first one stays registered. A caller must therefore check the
// result before using its pointer again.
TEST_F(World, DuplicateIdIsRefusedAndTheNewcomerDestroyed) {
    TableObject::destroyed = 0;
    EXPECT_EQ(world->AddObject(new TableObject, 7), 7);
    EXPECT_EQ(world->AddObject(new TableObject, 7), INVALID_OBJECT_ID);
    EXPECT_EQ(TableObject::destroyed, 1);
    EXPECT_TRUE(capture.Contains("already registered"));
    EXPECT_NE(world->FindObject(7), nullptr);
}

TEST_F(World, TableGrowsThroughThePrimesAndResetDestroysEverything) {
    EXPECT_EQ(world->WorldTableBuckets(), 193u);
    TableObject::destroyed = 0;
    for (int i = 0; i < 400; ++i)
        world->AddObject(new TableObject, NEXT_OBJECT_ID);
    // The 400 new objects take IDs 2 to 401, and the session manager with ID 1 makes the count
    // 401.
    EXPECT_EQ(world->WorldObjectCount(), 401u);
    EXPECT_EQ(world->WorldTableBuckets(), 769u);
    // Samples eleven IDs, 2, 39, 76 and so on up to 372, to show that objects added before the
    // table grew are still found afterwards.
    for (int id = 2; id <= 401; id += 37)
        EXPECT_EQ(world->FindObject(id)->id, id);
    // A reset destroys the 400 objects, leaves one session manager in the table and starts the
    // numbering again, so the next object gets ID 2 and not 402.
    world->ResetSession(NET_SINGLE_PLAYER);
    EXPECT_EQ(TableObject::destroyed, 400);
    EXPECT_EQ(world->WorldObjectCount(), 1u);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), 2);
}

TEST_F(World, MarkedObjectsAreRemovedInTheStep) {
    std::int32_t id = world->AddObject(new TableObject, NEXT_OBJECT_ID);
    // Marking alone removes nothing; the object leaves the table during the next Tick, after which
    // its pointer must not be used.
    world->FindObject(id)->MarkForDeletion();
    world->Tick(0.033f);
    EXPECT_EQ(world->FindObject(id), nullptr);
}

// One press of the first key with Ctrl brings gamma to 1.1, both in the settings and in the
// attached rasterizer.
TEST_F(World, WorldKeysChangeGammaWithinLimits) {
    CMemoryRasterizer* r = new CMemoryRasterizer;
    world->GetSceneRenderer()->AttachRasterizer(r, 0, 0);
    InputEvent plus{0, 0x6B, 0, 0, INPUT_MOD_CTRL, {}};
    world->HandleInput(&plus);
    EXPECT_FLOAT_EQ(settings.display.gamma, 1.1f);
    EXPECT_FLOAT_EQ(r->gamma, 1.1f);
    InputEvent minus{0, 0x6D, 0, 0, INPUT_MOD_CTRL, {}};
    // Thirty presses are more than it takes to reach the lower limit; the value then stays at 0.01
    // and does not fall to zero or below.
    for (int i = 0; i < 30; ++i)
        world->HandleInput(&minus);
    EXPECT_FLOAT_EQ(settings.display.gamma, 0.01f);
    // The key that raised gamma before, now without Ctrl. An accepted key would lift the value off
    // the limit, so an unchanged 0.01 shows that it was ignored.
    InputEvent noCtrl{0, 0x6B, 0, 0, 0, {}};
    world->HandleInput(&noCtrl);
    EXPECT_FLOAT_EQ(settings.display.gamma, 0.01f);
}

// ---- the frame clock ----

class CountingLayer : public CGameActionLayer {
public:
    void Update(float seconds) override { steps.push_back(seconds); }
    void Render(CSceneRendererInterface*, PixelBufferDesc**) override { ++frames; }
    // Static because the app frame creates the layer through a factory, and the tests read the
    // results without holding a pointer to it. The fixture resets both members before each test.
    static inline int frames = 0;
    static inline std::vector<float> steps;
};

// Runs a complete app frame on a fake clock that starts at 5000 ms. The clock is installed before
// InitApp, so the frame's last tick time begins at 5000 and the tests can work out exact values
// from it.
class FrameClock : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentClock(&clock);
        CountingLayer::frames = 0;
        CountingLayer::steps.clear();
        AppDefinition def;
        def.createFirstLayer = [] { return new CountingLayer; };
        // Points the settings at the temporary folder, so a test neither reads nor writes a real
        // settings file.
        def.createSettings = [this] {
            auto* settings = new CSettings;
            settings->SetFolder(dir.Path());
            return settings;
        };
        frame = std::make_unique<CAppFrame>(def, nullptr);
        frame->InitApp();
    }
    // The frame shuts down while the clock is still installed; the clock is detached afterwards.
    void TearDown() override {
        frame.reset();
        platform::SetCurrentClock(nullptr);
    }

    platform::TestClock clock{5000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    std::unique_ptr<CAppFrame> frame;
};

// The first 20 ms are too short for a step, and lastTickTime stays at 5000 so that they are not
// lost. After another 20 ms the 40 ms are run as a single step of 0.040 s, not as a fixed slice.
TEST_F(FrameClock, BelowOneStepNothingRunsAndTimeAccumulates) {
    clock.Advance(20);
    EXPECT_TRUE(frame->AppTick());
    EXPECT_EQ(CountingLayer::frames, 0);
    EXPECT_EQ(frame->lastTickTime, 5000u);
    clock.Advance(20); // 40 owed now
    frame->AppTick();
    EXPECT_EQ(CountingLayer::frames, 1);
    ASSERT_EQ(CountingLayer::steps.size(), 1u);
    EXPECT_FLOAT_EQ(CountingLayer::steps[0], 0.040f);
}

// Of the 80 ms, 66 go into one step. The last tick time moves by just those 66, to 5066, and the
// remaining 14 ms count towards the next tick.
TEST_F(FrameClock, EightyMillisecondsGiveOneFrameAndOneFullStep) {
    clock.Advance(80);
    frame->AppTick();
    EXPECT_EQ(CountingLayer::frames, 1);
    ASSERT_EQ(CountingLayer::steps.size(), 1u);
    EXPECT_FLOAT_EQ(CountingLayer::steps[0], 0.066f);
    EXPECT_EQ(frame->lastTickTime, 5066u); // 14 ms carried over
}

// After 500 ms there are two steps and a single frame, and the clock is placed 99 ms before the
// present, at 5401. A long stall therefore does not turn into a long run of catch-up steps.
TEST_F(FrameClock, AStallIsCappedAndTheClockRestartsBehind) {
    clock.Advance(500);
    frame->AppTick();
    EXPECT_EQ(CountingLayer::frames, 1);
    EXPECT_EQ(CountingLayer::steps.size(), 2u);
    EXPECT_EQ(frame->lastTickTime, 5500u - 99u);
}

// If the inactive second were still owed, the tick 10 ms after activation would see 1010 ms and
// draw a frame. No frame shows that the time was dropped.
TEST_F(FrameClock, InactiveTimeIsNeverCaughtUp) {
    frame->HandleActivate(false);
    clock.Advance(1000);
    frame->AppTick();
    EXPECT_EQ(CountingLayer::frames, 0);
    frame->HandleActivate(true);
    clock.Advance(10);
    frame->AppTick();
    EXPECT_EQ(CountingLayer::frames, 0);
    EXPECT_TRUE(capture.Contains("GGameWorld: Deactivating Window.\n"));
}

TEST_F(FrameClock, EmptyStackQuitsWithOneTeardown) {
    frame->World()->Layers()[0]->MarkForDeletion();
    // 40 ms are enough for one step, and it takes a step to erase the marked layer. The tick that
    // does so still answers true; the following tick finds the stack empty, tears down and answers
    // false.
    clock.Advance(40);
    EXPECT_TRUE(frame->AppTick()); // the step erases the layer
    EXPECT_FALSE(frame->AppTick());
    EXPECT_TRUE(frame->QuitPosted());
    EXPECT_EQ(frame->World(), nullptr);
    // Shutting down again after the frame has already torn itself down must not repeat the
    // teardown. First and last position of the closing line agree when it was not written twice.
    frame->AppShutdown();
    std::string text = capture.Text();
    EXPECT_EQ(text.find("Program should quit normally now...\n"), text.rfind("Program should quit normally now...\n"));
}

TEST_F(FrameClock, ShellModeConfiguresTheMemoryRasterizer) {
    EXPECT_EQ(frame->DisplayMode(), 0);
    auto* r = dynamic_cast<CMemoryRasterizer*>(frame->World()->GetRasterizer());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetColorBufferDesc()->width, 640u);
    EXPECT_EQ(ScreenPixelFormat(), platform::PixelFormat::Rgb565);
    EXPECT_EQ(r->cacheTotal, 346u);
    EXPECT_EQ(r->cacheMaximum, 692u);
    // InitApp has already set shell mode, number 0, so asking for it again answers false.
    // Switching to the game mode then gives number 1.
    EXPECT_FALSE(frame->SetShellDisplayMode());
    frame->SetGameDisplayMode();
    EXPECT_EQ(frame->DisplayMode(), 1);
}

// ---- debug switches and stopwatch ----

TEST(DebugSwitches, CommandLineWords) {
    struct Case {
        const char* line;
        bool engine, game, cheats;
    } cases[] = {
        {"Brevolt noxtrace", true, true, true},
        {"Brevolt -x PLAYPROBE", false, true, false},
        {"Brevolt MotorTracer", false, false, false},
        {"Brevolt GiveMeGolds", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        // Each call sets the three switches afresh, so a row does not inherit from the one before:
        // the first row turns them on and the second expects two of them off again. Letter case
        // does not matter, and the last two words have no effect on the command line, though they
        // work when typed.
        ParseDebugCommandLine(c.line);
        EXPECT_EQ(EngineDiagnosticsFlag, c.engine) << c.line;
        EXPECT_EQ(GameDiagnosticsFlag, c.game) << c.line;
        EXPECT_EQ(CheatsFlag, c.cheats) << c.line;
    }
    // A search text longer than the searched one, and a null searched text, both answer null.
    EXPECT_EQ(FindSubstringNoCase("abc", "abcd"), nullptr);
    EXPECT_EQ(FindSubstringNoCase(nullptr, "a"), nullptr);
}

TEST(DebugSwitches, TypedWords) {
    platform::DebugCapture capture;
    // Feeds one event per letter. The character is in the third field and the key code stays 0, so
    // the watcher has to go by the character.
    auto type = [](const char* text) {
        for (const char* p = text; *p; ++p) {
            InputEvent e{0, 0, static_cast<float>(*p), 0, 0, {}};
            WatchDebugWords(&e);
        }
    };
    // An empty line turns the switches off, and the reset drops any half-typed word. Both are
    // global state that an earlier test could have left behind.
    ParseDebugCommandLine("");
    ResetDebugWordWatcher();
    type("xNNoxtRACE"); // a stray letter, then the first letter doubled
    // The second N does not fit as the second letter of the word, yet it has to count as a new
    // first letter; otherwise the rest of the word would not match.
    EXPECT_TRUE(EngineDiagnosticsFlag && GameDiagnosticsFlag && CheatsFlag);
    EXPECT_TRUE(capture.Contains("All debugging enabled.\n"));

    ParseDebugCommandLine("");
    ResetDebugWordWatcher();
    type("motortracer");
    EXPECT_TRUE(EngineDiagnosticsFlag);
    EXPECT_FALSE(CheatsFlag);
    type("givemegolds"); // "GiveMeGolds" has no doubled letters
    EXPECT_TRUE(CheatsFlag);
    ParseDebugCommandLine("");
}

TEST(Stopwatch, MeasuresWithAndWithoutCounterAndNests) {
    platform::TestClock clock(100);
    platform::SetCurrentClock(&clock);
    // Mode 0 means not chosen yet: the next start picks a way to measure, as the second half
    // shows.
    SetStopwatchMode(0);
    CStopwatch a, b;
    StopwatchStart(&a);
    StopwatchStart(&b);
    // Both watches run at once and each start adds one to the nesting count, so a start without
    // its stop would leave the count too high for later users.
    EXPECT_EQ(GetStopwatchNesting(), 2);
    clock.Advance(250);
    EXPECT_NEAR(StopwatchStop(&b), 0.25, 1e-9); // the test clock's reads cost nothing
    StopwatchStop(&a);
    EXPECT_EQ(GetStopwatchNesting(), 0);

    // With the counter switched off and the mode back at 0, the next start chooses mode 2. 250 ms
    // on the clock then read as exactly 0.25 s.
    SetStopwatchCounterAvailable(false);
    SetStopwatchMode(0);
    StopwatchStart(&a);
    EXPECT_EQ(GetStopwatchMode(), 2);
    clock.Advance(250);
    EXPECT_DOUBLE_EQ(StopwatchStop(&a), 0.25);
    // Availability, mode and clock are global, so they are put back for later tests. The clock is
    // a local variable and must be detached before it goes out of scope.
    SetStopwatchCounterAvailable(true);
    SetStopwatchMode(0);
    platform::SetCurrentClock(nullptr);
}

TEST_F(World, IdsByNetworkMode) {
    // The null server and client let the world enter the network modes without a real network.
    EngineServices services;
    services.createNetServer = [] { return new CNullNetServer; };
    services.createNetClient = [] { return new CNullNetClient; };
    SetEngineServices(services);

    world->ResetSession(NET_HOST);
    EXPECT_EQ(world->GetNetworkMode(), NET_HOST);
    EXPECT_EQ(world->GetSessionManager()->id, 1);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), 2);
    EXPECT_EQ(world->AddObject(new TableObject, 50), 50);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), 51);

    world->ResetSession(NET_CLIENT);
    // Reset after the switch to client, because that switch destroys the three objects of the host
    // session and they would be counted too.
    TableObject::destroyed = 0;
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), INVALID_OBJECT_ID); // the host's create brings it
    EXPECT_EQ(TableObject::destroyed, 1);
    EXPECT_TRUE(capture.Contains("GameWorld: Ignoring New Object Creation\n"));
    auto* fromHost = new TableObject;
    fromHost->id = 77; // a client keeps the ID the host gave
    EXPECT_EQ(world->RegisterObject(fromHost, NEXT_OBJECT_ID), 77);

    // Without the factories the host request cannot be met. This also leaves no services behind
    // for later tests.
    SetEngineServices({});
    world->ResetSession(NET_HOST); // no network available: stays single player
    EXPECT_EQ(world->GetNetworkMode(), NET_SINGLE_PLAYER);
}

// An object that knows whether it is still alive.
class TrackedObject : public CGameObject {
public:
    // Registers its address while it exists, so a test can ask whether an object was destroyed
    // without touching freed memory. The carried ID stands for one already given by a host.
    explicit TrackedObject(std::uint32_t objectFlags, std::int32_t carriedId = INVALID_OBJECT_ID) {
        flags = objectFlags;
        id = carriedId;
        live.insert(this);
    }
    ~TrackedObject() override { live.erase(this); }
    void Activate(bool isNew) override { activations.push_back(isNew); }
    std::vector<bool> activations;
    static inline std::set<const CGameObject*> live;
};

// Checks the promise between ID and ownership: a valid or local ID means the object lives, and
// INVALID_OBJECT_ID means the call has destroyed it. The table covers places, modes and requested
// IDs, with the diagnostic for each.
TEST_F(World, AddingAnObjectAnswersAnIdOnlyWhenTheObjectLives) {
    EngineServices services;
    services.createNetServer = [] { return new CNullNetServer; };
    services.createNetClient = [] { return new CNullNetClient; };
    SetEngineServices(services);
    // The flags decide the place. No flags give a local object in the level, networked alone gives
    // a level object with an ID, and both flags give an object in the world table.
    constexpr std::uint32_t kLocal = 0, kInLevel = OBJ_NETWORKED, kInTable = OBJ_NETWORKED | OBJ_WORLD_TABLE;
    struct Case {
        const char* what;
        std::int32_t mode;
        bool level;
        std::uint32_t flags;
        std::int32_t carriedId, requestedId;
        bool registerOnly; // RegisterObject rather than AddObject
        std::int32_t expected;
        const char* diagnostic;
    } cases[] = {
        {"local object placed", NET_SINGLE_PLAYER, true, kLocal, 0, NEXT_OBJECT_ID, false, LOCAL_OBJECT_ID, ""},
        {"local object without a level", NET_SINGLE_PLAYER, false, kLocal, 0, NEXT_OBJECT_ID, false, INVALID_OBJECT_ID,
         "No level for local object"},
        {"next id", NET_SINGLE_PLAYER, false, kInTable, 0, NEXT_OBJECT_ID, false, 2, "Added New Object"},
        {"requested id on a host", NET_HOST, false, kInTable, 0, 50, false, 50, "Added New Object"},
        {"level object after the level's 41", NET_HOST, true, kInLevel, 0, NEXT_OBJECT_ID, false, 42,
         "Added New Object"},
        {"level object without a level", NET_SINGLE_PLAYER, false, kInLevel, 0, 40, false, INVALID_OBJECT_ID,
         "No level for object ID 40"},
        {"id taken in the world table", NET_SINGLE_PLAYER, false, kInTable, 0, SESSION_MANAGER_ID, false,
         INVALID_OBJECT_ID, "Object ID 1 is already registered"},
        {"id taken in the level", NET_SINGLE_PLAYER, true, kInLevel, 0, 41, false, INVALID_OBJECT_ID,
         "object ID 41 is already in the level"},
        {"id 0 requested", NET_HOST, false, kInTable, 0, 0, false, INVALID_OBJECT_ID,
         "Object ID 0 cannot be registered"},
        {"negative id requested", NET_SINGLE_PLAYER, false, kInTable, 0, -5, false, INVALID_OBJECT_ID,
         "Object ID -5 cannot be registered"},
        {"a client's own object", NET_CLIENT, false, kInTable, 0, NEXT_OBJECT_ID, false, INVALID_OBJECT_ID,
         "Ignoring New Object Creation"},
        {"a client keeps the host's id", NET_CLIENT, false, kInTable, 77, NEXT_OBJECT_ID, true, 77, "Added New Object"},
        {"a client given id 0", NET_CLIENT, false, kInTable, 0, NEXT_OBJECT_ID, true, INVALID_OBJECT_ID,
         "Object ID 0 cannot be registered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with fresh numbering. Where a level is wanted, an object with ID 41 is
        // put in it first, so the next ID is 42 and a request for 41 collides.
        world->ResetSession(c.mode);
        if (c.level) {
            world->LoadLevel("", 0);
            world->AddObject(new TrackedObject(kInLevel), 41);
        }
        // Drops the messages of the setup, which include "Added New Object" for the 41, so the
        // match below comes from the call being tested.
        capture.Clear();
        auto* object = new TrackedObject(c.flags, c.carriedId);
        std::int32_t id =
            c.registerOnly ? world->RegisterObject(object, c.requestedId) : world->AddObject(object, c.requestedId);
        EXPECT_EQ(id, c.expected);
        EXPECT_TRUE(capture.Contains(c.diagnostic)) << capture.Text();
        bool alive = TrackedObject::live.count(object) != 0;
        EXPECT_EQ(alive, id != INVALID_OBJECT_ID);
        // Local objects have no ID of their own to be looked up by. The alive test comes first
        // here and below, so a destroyed object is not dereferenced.
        if (alive && id != LOCAL_OBJECT_ID) {
            EXPECT_EQ(world->FindObject(id), object);
        }
        if (alive && !c.registerOnly) {
            EXPECT_EQ(object->activations, std::vector<bool>{true}); // by the world or by the level
        }
        world->UnloadLevel(false);
    }
    SetEngineServices({});
}

// Taking INT32_MAX leaves no higher ID, so automatic numbering fails instead of wrapping round. A
// free ID such as 60 can still be requested, but it does not bring the numbering back down.
TEST_F(World, IdsRunOutAtTheLargestAndNoRequestBringsThemBack) {
    auto* last = new TableObject;
    EXPECT_EQ(world->AddObject(last, INT32_MAX), INT32_MAX);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), INVALID_OBJECT_ID);
    EXPECT_TRUE(capture.Contains("GameWorld: No object IDs left"));
    EXPECT_EQ(world->AddObject(new TableObject, 60), 60);
    EXPECT_EQ(world->AddObject(new TableObject, NEXT_OBJECT_ID), INVALID_OBJECT_ID);
    EXPECT_EQ(world->FindObject(INT32_MAX), last);
}

TEST_F(FrameClock, ClosingTheWindowTearsDownOnce) {
    platform::WindowEvent close;
    close.type = platform::WindowEventType::Close;
    // Closing tears the world down at once and answers false. The destroy event that follows finds
    // nothing left to do, and the two checks at the end together prove that the closing line was
    // written exactly once.
    EXPECT_FALSE(frame->HandleWindowEvent(close));
    EXPECT_EQ(frame->World(), nullptr);
    platform::WindowEvent destroy;
    destroy.type = platform::WindowEventType::Destroy;
    EXPECT_FALSE(frame->HandleWindowEvent(destroy));
    std::string text = capture.Text();
    EXPECT_NE(text.find("Program should quit normally now...\n"), std::string::npos);
    EXPECT_EQ(text.find("Program should quit normally now...\n"), text.rfind("Program should quit normally now...\n"));
}

TEST_F(FrameClock, AWheelTurnPostsAPressAndARelease) {
    // Wheel towards the user is mouse code 5; bind it to action 7 and leave the front end.
    frame->Settings()->SetBinding(3, 7, 5, false);
    CInputMan* input = frame->World()->GetInputManager();
    // A binding set in the settings has no effect on the input manager until it is applied.
    frame->Settings()->ApplyInputBindings(input);
    input->frontEnd = false;
    platform::WindowEvent wheel;
    wheel.type = platform::WindowEventType::Wheel;
    wheel.wheel = -120;
    frame->HandleWindowEvent(wheel);
    // A wheel has no release of its own, so one turn yields both events in order: the action's
    // code 7 for the press and -7 for the release.
    input->PollFrame();
    ASSERT_EQ(input->GetEvents().size(), 2u);
    EXPECT_EQ(input->GetEvents()[0].code, 7);
    EXPECT_EQ(input->GetEvents()[1].code, -7);
    input->ClearEvents();
}

class CountingObject : public CGameObject {
public:
    explicit CountingObject(bool networked) { flags = networked ? std::uint32_t{OBJ_NETWORKED} : 0u; }
    void Activate(bool isNew) override { activations.push_back(isNew); }
    void Update(float) override { order.push_back(id); }
    std::vector<bool> activations;
    // IDs in the order in which the world updated the objects, shared by all instances.
    static inline std::vector<std::int32_t> order;
};

// Adding activates an object once with isNew true, whether it is networked or local. The networked
// one is found under its ID, while the local one carries -1.
TEST_F(World, LevelObjectsAreActivatedOnceAndDuplicatesRefused) {
    world->LoadLevel("", 0);
    ASSERT_NE(world->GetLevel(), nullptr);
    auto* networked = new CountingObject(true);
    EXPECT_EQ(world->AddObject(networked, 40), 40);
    EXPECT_EQ(networked->activations, std::vector<bool>{true});
    EXPECT_EQ(world->FindObject(40), networked);
    EXPECT_EQ(world->AddObject(new CountingObject(true), 40), INVALID_OBJECT_ID); // refused and destroyed
    auto* local = new CountingObject(false);
    EXPECT_EQ(world->AddObject(local, NEXT_OBJECT_ID), LOCAL_OBJECT_ID);
    EXPECT_EQ(local->activations, std::vector<bool>{true});
    EXPECT_EQ(local->id, -1);
    // The level takes its objects with it, so neither pointer may be used from here on. A local
    // object then has nowhere to go and is refused.
    world->UnloadLevel(false);
    EXPECT_EQ(world->RegisterObject(new CountingObject(false), NEXT_OBJECT_ID), INVALID_OBJECT_ID); // no level
}

// Objects are added as 90, 12, 55, 3000, 7 and one is deleted in between, yet the step goes by
// rising ID: 7, 12, 90, 3000.
TEST_F(World, ObjectsStepInIdOrderWhateverTheirHistory) {
    std::int32_t ids[] = {90, 12, 55, 3000, 7};
    for (std::int32_t id : ids) {
        auto* o = new CountingObject(true);
        o->flags |= OBJ_WORLD_TABLE;
        world->AddObject(o, id);
    }
    world->DeleteWorldObject(55);
    CountingObject::order.clear();
    world->Tick(0.033f);
    EXPECT_EQ(CountingObject::order, (std::vector<std::int32_t>{7, 12, 90, 3000}));
}

class TestUIManager : public CUIManagerInterface {
public:
    void Tick(std::uint32_t) override {}
    void Update(std::int32_t x, std::int32_t y, bool down) override { pointer.push_back({x, y, down}); }
    void HandleKey(std::int32_t key, std::int32_t ch) override { keys.push_back({key, ch}); }
    // Reads the first two bytes of the buffer, so it needs a buffer that is locked for the
    // duration of the call. The value shows what was on screen before the UI drew.
    void Draw(const PixelBufferDesc& target, int format, std::int32_t, std::int32_t) override {
        ++draws;
        drawnFormat = format;
        std::memcpy(&firstPixel, target.bits, sizeof firstPixel);
    }
    struct Pointer {
        std::int32_t x, y;
        bool down;
    };
    std::vector<Pointer> pointer;
    std::vector<std::pair<int, int>> keys;
    int draws = 0, drawnFormat = 0;
    std::uint16_t firstPixel = 0;
};

TEST_F(World, ScreensDrawIntoTheLockedBufferUnlessHidden) {
    auto* r = new CMemoryRasterizer;
    DisplaySettings mode;
    r->Init(nullptr, &mode, 0);
    world->GetSceneRenderer()->AttachRasterizer(r, 0, 0);
    r->LockColorBuffer();
    std::memset(const_cast<std::uint8_t*>(r->Pixels().data()), 0xFF, 2); // a drawn 3D pixel
    r->UnlockColorBuffer();

    auto* screen = new CUIActionLayer;
    auto* ui = new TestUIManager;
    screen->uiManager = ui;
    world->PushLayer(screen);
    // The screen is drawn over the existing picture: the UI still sees the 0xFFFF pixel written
    // above. The buffer is unlocked again before it is presented.
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(ui->draws, 1);
    EXPECT_EQ(ui->drawnFormat, 16);
    EXPECT_EQ(ui->firstPixel, 0xFFFF);
    EXPECT_EQ(r->GetColorBufferDesc()->bits, nullptr); // unlocked before present
    EXPECT_EQ(r->presentCount, 1u);

    screen->clearBeforeDraw = true; // wipes the 3D view first
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(ui->firstPixel, 0x0000);

    // A hidden screen neither draws nor takes keys, so the draw count stays at 2 and the key list
    // empty. Shown again, it passes on the same key as 65 and 97.
    screen->Hide();
    InputEvent key{0, 65, 97, 0, 0, {}};
    screen->HandleInput(&key);
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(ui->draws, 2);
    EXPECT_TRUE(ui->keys.empty());
    screen->Show();
    screen->HandleInput(&key);
    EXPECT_EQ(ui->keys, (std::vector<std::pair<int, int>>{{65, 97}}));
}

TEST_F(World, ColourBufferLayoutsAndTheScreenFormat) {
    struct Case {
        std::int32_t depth;
        std::uint32_t bitCount, bytesPerPixel, redMask, greenMask, blueMask, deviceFormat;
        platform::PixelFormat format;
    };
    auto* r = new CMemoryRasterizer;
    world->GetSceneRenderer()->AttachRasterizer(r, 0, 0);
    auto* screen = new CUIActionLayer;
    auto* ui = new TestUIManager;
    screen->uiManager = ui;
    world->PushLayer(screen);
    // The 32-bit mode reports 24 colour bits but takes 4 bytes per pixel, so row sizes must come
    // from bytesPerPixel: 320 pixels give a pitch of 1280, against 640 in the 16-bit mode.
    for (Case c : {Case{16, 16, 2, 0xF800, 0x7E0, 0x1F, 23, platform::PixelFormat::Rgb565},
                   Case{32, 24, 4, 0xFF0000, 0xFF00, 0xFF, 22, platform::PixelFormat::Xrgb8888}}) {
        DisplaySettings mode;
        mode.width = 320;
        mode.height = 200;
        mode.bitsPerPixel = c.depth;
        r->Init(nullptr, &mode, 0);
        const PixelBufferDesc* d = r->GetColorBufferDesc();
        EXPECT_EQ(d->bits, nullptr) << c.depth;
        EXPECT_EQ(d->width, 320u);
        EXPECT_EQ(d->height, 200u);
        EXPECT_EQ(d->pitch, static_cast<std::int32_t>(320 * c.bytesPerPixel));
        EXPECT_EQ(d->bitCount, c.bitCount);
        EXPECT_EQ(d->bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(d->redMask, c.redMask);
        EXPECT_EQ(d->greenMask, c.greenMask);
        EXPECT_EQ(d->blueMask, c.blueMask);
        EXPECT_EQ(d->alphaMask, 0u);
        EXPECT_EQ(d->format, c.deviceFormat);
        EXPECT_EQ(PixelFormatOf(*d), c.format);
        EXPECT_EQ(world->GetScreenWidth(), 320);

        // Only a 16-bit buffer tells the screen's format; the UI draws with the buffer's own.
        ScreenPixelFormat() = platform::PixelFormat::Rgb555;
        world->RenderFrame(world->GetSceneRenderer());
        EXPECT_EQ(ui->drawnFormat, platform::PixelFormatCode(c.format));
        EXPECT_EQ(ScreenPixelFormat(), c.depth == 16 ? c.format : platform::PixelFormat::Rgb555) << c.depth;
    }
    // The format is global and the 32-bit case leaves the Rgb555 marker in it, so it is set back
    // for later tests.
    ScreenPixelFormat() = platform::PixelFormat::Rgb565;
}

TEST_F(World, PointerOfAScreenBelowACapturingLayerIsBlocked) {
    auto* screen = new CUIActionLayer;
    auto* ui = new TestUIManager;
    screen->uiManager = ui;
    world->PushLayer(screen);
    world->PushLayer(new RecordingLayer("top", /*captures=*/true));
    world->Tick(0.033f);
    EXPECT_TRUE(ui->pointer.empty());
    world->Layers()[1]->MarkForDeletion();
    // The erasure comes before the input part of the step, so the screen gets its pointer update
    // in this same Tick.
    world->Tick(0.033f); // erases the top layer; the screen is free again
    EXPECT_EQ(ui->pointer.size(), 1u);
}

class Chained : public CControllableObject {
public:
    Chained() { flags = OBJ_NETWORKED | OBJ_WORLD_TABLE; }
};

// Owners form a chain: 12 belongs to 11, 11 to 10, and 10 to an ID that does not exist. The walk
// ends at object 10, so it is the one that gets owner 42 and is marked dirty, while the lower
// links stay as they are.
TEST_F(World, GiveControlWithoutATeamReownsTheTopOfTheChain) {
    auto* top = new Chained;
    auto* middle = new Chained;
    auto* bottom = new Chained;
    world->AddObject(top, 10);
    world->AddObject(middle, 11);
    world->AddObject(bottom, 12);
    top->owner = 999; // nothing
    middle->owner = 10;
    bottom->owner = 11;
    EXPECT_EQ(bottom->GetControllingPlayerId(), -1);
    bottom->GiveControlTo(42);
    EXPECT_EQ(top->owner, 42);
    EXPECT_TRUE(top->flags & OBJ_DIRTY);
    EXPECT_EQ(bottom->owner, 11);

    auto* team = new CTeamBase;
    world->AddObject(team, 20);
    world->GetSessionManager()->teamIds.push_back(20);
    // The middle object now belongs to a team listed by the session manager, which ends the walk
    // there. The team's ID 20 is the controlling player, and giving control away changes the
    // middle object, not the former top.
    middle->owner = 20;
    EXPECT_EQ(bottom->GetControllingPlayerId(), 20);
    bottom->GiveControlTo(43);
    EXPECT_EQ(middle->owner, 43);
    EXPECT_EQ(top->owner, 42);
}

} // namespace
