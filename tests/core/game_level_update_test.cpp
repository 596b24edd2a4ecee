#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/generic_cam.h"
#include "engine/core/level_services.h"
#include "engine/core/message.h"
#include "engine/core/observer_cam.h"
#include "engine/core/octree.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Shared by all the logging classes below, so that the order between different kinds of objects
// can be compared. Destructors write to it as well, and SetUp therefore clears what the previous
// test's teardown left.
std::vector<std::string> g_log;

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A level object that logs its updates, activation and destruction, and may act on the level
// from its update.
class LoggedObject : public CGameObject, public CBoundedObject {
public:
    // The parameter hides the member of the same name, so the move takes from the parameter. The
    // flags have to be set before AddObject, which picks the object's list by them.
    LoggedObject(std::string tag, std::uint32_t objectFlags) : tag(std::move(tag)) {
        flags = objectFlags;
        categoryFlags = CBoundedObject::kRenderPass;
    }
    ~LoggedObject() override { g_log.push_back(tag + ":destroyed"); }
    void Activate(bool) override { g_log.push_back(tag + ":activated"); }
    // The entry is logged before the callback runs, so an update that removes other objects is
    // still on record. The callback must not destroy its own object, because the function being
    // run is a member of it.
    void Update(float) override {
        g_log.push_back(tag + ":update");
        if (onUpdate)
            onUpdate();
    }
    std::string tag;
    std::function<void()> onUpdate;
};

// Uses ID 7, and the constant 0.5 lets a test see that the evaluated value was stored under that
// ID.
class LoggedTrigger : public CTrigger {
public:
    LoggedTrigger() : CTrigger(7) {}
    ~LoggedTrigger() override { g_log.push_back("trigger:destroyed"); }
    float Evaluate() override {
        g_log.push_back("trigger:evaluate");
        return 0.5f;
    }
};

class LoggedWeather : public CWeatherController {
public:
    ~LoggedWeather() override { g_log.push_back("weather:destroyed"); }
    void TickWeather(float) override { g_log.push_back("weather:tick"); }
};

class LoggedEffects : public CContactEffectTable {
public:
    ~LoggedEffects() override { g_log.push_back("effects:destroyed"); }
    void TickLevelParticleSystems(float) override { g_log.push_back("effects:tick"); }
};

class LoggedInstance : public CMeshInstance {
public:
    ~LoggedInstance() override { g_log.push_back("instance:destroyed"); }
    void AdvanceOperations(float) override { g_log.push_back("instance:advance"); }
};

class LoggedShadows : public CDynamicShadowManager {
public:
    ~LoggedShadows() override { g_log.push_back("shadows:destroyed"); }
};

class LoggedReflections : public CReflectionManager {
public:
    ~LoggedReflections() override { g_log.push_back("reflections:destroyed"); }
};

class LoggedCamera : public CObserverCam {
public:
    ~LoggedCamera() override { g_log.push_back("camera:destroyed"); }
};

// A bounded object that is no game object, so the octree is the one place that knows of it and its
// destruction shows what the octree's own cleanup frees.
class LoggedBounded : public CBoundedObject {
public:
    ~LoggedBounded() override { g_log.push_back("octree-member:destroyed"); }
};

class LevelTest : public ::testing::Test {
protected:
    // The clock, the settings and the service creators are all in place before the world is
    // constructed, and TearDown deletes the world before it takes the creators and the clock away.
    void SetUp() override {
        g_log.clear();
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        SetEngineServices(services);
        world = new CGameWorld(nullptr, &settings);
    }
    void TearDown() override {
        delete world;
        SetEngineServices({});
        SetLevelServiceCreators({});
        platform::SetCurrentClock(nullptr);
    }
    // The world owns the level it returns. The pointer is dead after UnloadLevel or after the
    // world is deleted.
    CGameLevel* LoadEmptyLevel() {
        world->LoadLevel("", 0);
        return world->GetLevel();
    }
    std::vector<std::string> LogWithout(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : g_log)
            if (line.rfind(prefix, 0) != 0)
                out.push_back(line);
        return out;
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
};

// All three modes must remove the marked objects alike; only the announcements differ. A host
// sends two, for a and b, since quiet lacks the broadcast flag and kept is not marked. The same
// IDs can be used in each round because a new level is loaded every time.
TEST_F(LevelTest, MarkedTableObjectsAnnounceTheirEndOnlyOnAHostAndAreGoneEitherWay) {
    struct Case {
        std::int32_t mode;
        std::size_t messages;
    };
    for (Case c : {Case{NET_SINGLE_PLAYER, 0}, Case{NET_HOST, 2}, Case{NET_CLIENT, 0}}) {
        SCOPED_TRACE(c.mode);
        // The mode is set before the level is loaded, so the level and its objects live entirely
        // in the session under test.
        world->ResetSession(c.mode);
        ASSERT_EQ(world->GetNetworkMode(), c.mode);
        CGameLevel* level = LoadEmptyLevel();
        auto* a = new LoggedObject("a", OBJ_NETWORKED | OBJ_BROADCAST_DESTROY);
        auto* b = new LoggedObject("b", OBJ_NETWORKED | OBJ_BROADCAST_DESTROY);
        auto* quiet = new LoggedObject("quiet", OBJ_NETWORKED); // no 0x20: removed silently
        auto* kept = new LoggedObject("kept", OBJ_NETWORKED | OBJ_BROADCAST_DESTROY);
        ASSERT_EQ(level->AddObject(a, 10), 10);
        ASSERT_EQ(level->AddObject(b, 11), 11);
        ASSERT_EQ(level->AddObject(quiet, 12), 12);
        ASSERT_EQ(level->AddObject(kept, 13), 13);
        a->MarkForDeletion();
        b->MarkForDeletion();
        quiet->MarkForDeletion();
        // Cleared after the marking, so the counts below cover the update alone.
        capture.Clear();
        g_log.clear();
        level->Update(0.033f);
        EXPECT_EQ(CountOf(capture.Text(), "GameWorld: Destroy Message Sent for Object ID="), c.messages);
        EXPECT_EQ(level->FindObject(10), nullptr);
        EXPECT_EQ(level->FindObject(11), nullptr);
        EXPECT_EQ(level->FindObject(12), nullptr);
        EXPECT_EQ(level->FindObject(13), kept);
        EXPECT_EQ(CountOf(capture.Text(), "Object ID=13"), 0u);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "kept:update"), 1);
        EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                                [](const std::string& line) { return line.ends_with(":destroyed"); }),
                  3);
        // The octree lost the removed ones with them.
        EXPECT_EQ(level->GetOctree()->Members().size(), 1u);
    }
}

TEST_F(LevelTest, LocalObjectsGoToTheUpdatedOrTheStaticListAndStaticOnesAreNeverUpdated) {
    CGameLevel* level = LoadEmptyLevel();
    auto* updated = new LoggedObject("updated", OBJ_UPDATED);
    auto* doomed = new LoggedObject("doomed", OBJ_UPDATED);
    auto* still = new LoggedObject("static", 0);
    auto* networked = new LoggedObject("networked", OBJ_NETWORKED);
    EXPECT_EQ(level->AddObject(updated, LOCAL_OBJECT_ID), LOCAL_OBJECT_ID);
    EXPECT_EQ(level->AddObject(doomed, LOCAL_OBJECT_ID), LOCAL_OBJECT_ID);
    EXPECT_EQ(level->AddObject(still, LOCAL_OBJECT_ID), LOCAL_OBJECT_ID);
    EXPECT_EQ(level->AddObject(networked, 5), 5);
    // Local objects are activated here, networked ones are not.
    EXPECT_EQ(g_log, (std::vector<std::string>{"updated:activated", "doomed:activated", "static:activated"}));
    EXPECT_EQ(level->GetOctree()->Members().size(), 4u);
    EXPECT_EQ(level->FindObject(5), networked);
    EXPECT_EQ(level->FindObject(-1), nullptr); // local objects are not in the table

    still->MarkForDeletion(); // not even a marked static object is visited
    doomed->MarkForDeletion();
    g_log.clear();
    level->Update(0.033f);
    level->Update(0.033f);
    // Table objects are updated before local ones. The marked object is destroyed in the first
    // tick without getting another update, and the second tick repeats just the two survivors.
    EXPECT_EQ(g_log, (std::vector<std::string>{"networked:update", "updated:update", "doomed:destroyed",
                                               "networked:update", "updated:update"}));
    EXPECT_EQ(level->GetUpdatedObjects().size(), 1u);
    EXPECT_EQ(level->GetStaticObjects().size(), 1u);
    EXPECT_EQ(level->GetOctree()->Members().size(), 3u);

    g_log.clear();
    world->UnloadLevel(false);
    // Unloading frees the updated list first, then the static list, then the table. The static
    // object was marked long before, yet it dies only here.
    EXPECT_EQ(g_log, (std::vector<std::string>{"updated:destroyed", "static:destroyed", "networked:destroyed"}));
}

// Changes the lists while the level is walking them: the table loses an entry and both kinds of
// list gain one in the same tick.
TEST_F(LevelTest, AnUpdateMayAddAndRemoveOtherObjects) {
    CGameLevel* level = LoadEmptyLevel();
    auto* remover = new LoggedObject("remover", OBJ_NETWORKED);
    auto* victim = new LoggedObject("victim", OBJ_NETWORKED);
    auto* spawner = new LoggedObject("spawner", OBJ_UPDATED);
    // (1 is the session manager's ID in the world table.)
    level->AddObject(remover, 101);
    level->AddObject(victim, 102);
    level->AddObject(spawner, LOCAL_OBJECT_ID);
    // Each removes the other table object, whichever the walk meets first.
    remover->onUpdate = [&] { world->RemoveObject(102); };
    victim->onUpdate = [&] { world->RemoveObject(101); };
    // Captured by reference, as are the other locals. That holds because the level is updated only
    // inside the test body; afterwards the fixture just deletes the world.
    int spawned = 0;
    spawner->onUpdate = [&] {
        if (spawned++ < 3) {
            level->AddObject(new LoggedObject("child", OBJ_UPDATED), LOCAL_OBJECT_ID);
            // The counter has already been raised here, so the first tick uses ID 201 and the
            // second 202.
            level->AddObject(new LoggedObject("child", OBJ_NETWORKED), 200 + spawned);
        }
    };
    g_log.clear();
    level->Update(0.033f);
    // One survivor of the pair, the spawner, and the two children of this tick.
    EXPECT_EQ(level->ObjectCount(), 1u + 1u + 2u);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "remover:update") +
                  std::count(g_log.begin(), g_log.end(), "victim:update"),
              1);
    // Children added in the tick are first updated in the next one.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "child:update"), 0);
    g_log.clear();
    level->Update(0.033f);
    // The two children from the first tick are updated; the two added during this one wait again.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "child:update"), 2);
}

TEST_F(LevelTest, ADuplicateIdIsRefusedAndTheNewcomerDestroyed) {
    CGameLevel* level = LoadEmptyLevel();
    auto* first = new LoggedObject("first", OBJ_NETWORKED);
    EXPECT_EQ(level->AddObject(first, 9), 9);
    // AddObject takes ownership even when it refuses: the newcomer is destroyed inside the call,
    // so a caller must not touch the pointer after INVALID_OBJECT_ID. The first object keeps the
    // ID and its place in the octree.
    EXPECT_EQ(level->AddObject(new LoggedObject("second", OBJ_NETWORKED), 9), INVALID_OBJECT_ID);
    EXPECT_EQ(g_log, (std::vector<std::string>{"second:destroyed"}));
    EXPECT_EQ(level->FindObject(9), first);
    EXPECT_EQ(level->GetOctree()->Members().size(), 1u);
    EXPECT_FALSE(level->DeleteObject(77)); // an unknown ID is ignored
    EXPECT_TRUE(level->DeleteObject(9));
    EXPECT_EQ(level->GetOctree()->Members().size(), 0u);
}

// Pins the order of one tick: triggers first, then table objects, local objects, mesh instances,
// weather and contact effects.
TEST_F(LevelTest, TheTickRunsItsStepsInOrder) {
    LevelServiceCreators creators;
    creators.weather = [] { return new LoggedWeather; };
    creators.contactEffects = [] { return new LoggedEffects; };
    // Weather and effects are made along with the level, so their creators must be installed
    // before it is loaded. The mesh instance creator matters only once the terrain is added, and
    // is therefore installed later.
    SetLevelServiceCreators(creators);
    CGameLevel* level = LoadEmptyLevel();
    level->GetTriggerManager()->AddTrigger(new LoggedTrigger);
    CMeshResource mesh;
    creators.meshInstance = [] { return new LoggedInstance; };
    SetLevelServiceCreators(creators);
    level->AddTerrainMeshInstance(&mesh, nullptr, 0, 1);
    level->AddObject(new LoggedObject("table", OBJ_NETWORKED), 3);
    level->AddObject(new LoggedObject("local", OBJ_UPDATED), LOCAL_OBJECT_ID);
    g_log.clear();
    level->Update(0.05f);
    EXPECT_EQ(g_log, (std::vector<std::string>{"trigger:evaluate", "table:update", "local:update", "instance:advance",
                                               "weather:tick", "effects:tick"}));
    EXPECT_FLOAT_EQ(level->GetTriggerManager()->GetTriggerValue(7), 0.5f);
    // The wind is still zero here, so the world trigger's value is too.
    EXPECT_FLOAT_EQ(level->GetTriggerManager()->GetTriggerValue(kWorldTriggerId), 0.0f);
    // The world trigger answers the wind; a second trigger of one ID keeps the larger value.
    level->GetWeather()->wind = TVector(2.0f, 0.0f, 0.0f);
    struct Fixed : CTrigger {
        Fixed(std::int32_t id, float v) : CTrigger(id), v(v) {}
        float Evaluate() override { return v; }
        float v;
    };
    level->GetTriggerManager()->AddTrigger(new Fixed(7, 0.75f));
    // Trigger 7 now has three sources, 0.5, 0.75 and 0.25. The expected 0.75 is neither the first
    // nor the last of them, which rules out a plain overwrite.
    level->GetTriggerManager()->AddTrigger(new Fixed(7, 0.25f));
    level->GetTriggerManager()->EvaluateTriggers();
    EXPECT_FLOAT_EQ(level->GetTriggerManager()->GetTriggerValue(kWorldTriggerId), 2.0f);
    EXPECT_FLOAT_EQ(level->GetTriggerManager()->GetTriggerValue(7), 0.75f);
    // The mesh is a local of this test and the level's instance is bound to it. The level has to
    // go before the mesh does, and the fixture's TearDown would come too late.
    world->UnloadLevel(false);
}

// Builds the level directly instead of through the world, so that the delete below is the whole
// teardown and nothing else writes to the log.
TEST_F(LevelTest, TeardownFreesInItsOrderAndLeavesTerrainPolygonsToTheirTerrain) {
    LevelServiceCreators creators;
    creators.weather = [] { return new LoggedWeather; };
    creators.contactEffects = [] { return new LoggedEffects; };
    creators.meshInstance = [] { return new LoggedInstance; };
    creators.shadowManager = [] { return new LoggedShadows; };
    creators.reflectionManager = [] { return new LoggedReflections; };
    SetLevelServiceCreators(creators);
    auto* level = new CGameLevel;
    level->GetTriggerManager()->AddTrigger(new LoggedTrigger);
    // A terrain of one triangle: its collision polygon joins the octree and stays with the mesh.
    CMeshResource mesh;
    mesh.collision.AddVertex({0, 0, 0});
    mesh.collision.AddVertex({1, 0, 0});
    mesh.collision.AddVertex({0, 1, 0});
    mesh.collision.AddFace(0, 1, 2, 0);
    level->AddTerrainMeshInstance(&mesh, nullptr, 0, 1);
    ASSERT_EQ(level->GetOctree()->Members().size(), 1u);
    level->AddCamera(new LoggedCamera);
    // The static, table and updated objects are added in a different order from the one they are
    // freed in, so the expected log cannot come from simple insertion order.
    level->AddObject(new LoggedObject("static", 0), LOCAL_OBJECT_ID);
    level->AddObject(new LoggedObject("table", OBJ_NETWORKED), 4);
    level->AddObject(new LoggedObject("updated", OBJ_UPDATED), LOCAL_OBJECT_ID);
    // Once inserted, this object is freed by the level's teardown, unlike the terrain polygon,
    // which is in the same octree but belongs to the mesh.
    level->GetOctree()->InsertObject(new LoggedBounded);
    AddItemType("medkit");
    g_log.clear();
    capture.Clear();
    delete level;
    // Game objects go first, then what is left in the octree, then triggers, instances, cameras,
    // effects, weather, shadows and reflections. Moving a step in the teardown changes this list.
    EXPECT_EQ(g_log, (std::vector<std::string>{"updated:destroyed", "static:destroyed", "table:destroyed",
                                               "octree-member:destroyed", "trigger:destroyed", "instance:destroyed",
                                               "camera:destroyed", "effects:destroyed", "weather:destroyed",
                                               "shadows:destroyed", "reflections:destroyed"}));
    EXPECT_FALSE(capture.Contains("Error in Environment Nuke!"));
    // The item types are emptied by the level's teardown too, although AddItemType was not called
    // on the level.
    EXPECT_EQ(GetItemTypeCount(), 0u);
    ASSERT_EQ(mesh.collision.polygons.size(), 1u);
    // The polygon must forget the octree that is gone; it is about to be inserted into another
    // one.
    EXPECT_TRUE(mesh.collision.polygons[0]->octreeMembership.empty());
    // The mesh outlives the level (the registry keeps it): the next level's octree gets its
    // polygon as well.
    SetLevelServiceCreators({});
    // Declared after the mesh and so destroyed before it, which lets this level release the
    // polygon while the mesh still exists.
    CGameLevel next;
    next.AddTerrainMeshInstance(&mesh, nullptr, 0, 1);
    EXPECT_EQ(next.GetOctree()->Members().size(), 1u);
}

// The level answers with the shared observer camera whenever its active index names none of its
// own cameras, so callers get a camera even from a level that has none.
TEST_F(LevelTest, ActiveCameraFallsBackToTheDefaultObserverCamera) {
    CGameLevel* level = LoadEmptyLevel();
    CGenericCam* fallback = CGameLevel::GetDefaultObserverCamera();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(dynamic_cast<CObserverCam*>(fallback), fallback);
    EXPECT_EQ(level->GetActiveCamera(), fallback); // index -1 at construction
    auto* first = new CObserverCam;
    auto* second = new CObserverCam;
    EXPECT_EQ(level->AddCamera(first), 0);
    EXPECT_EQ(level->AddCamera(second), 1);
    EXPECT_EQ(level->AddCamera(first), 0);     // once only: the level deletes it once
    EXPECT_EQ(level->AddCamera(fallback), -1); // the program's, not the level's
    EXPECT_EQ(level->Cameras().size(), 2u);
    EXPECT_EQ(level->GetActiveCamera(), fallback); // adding does not activate
    level->SetActiveCamera(1);
    EXPECT_EQ(level->GetActiveCamera(), second);
    EXPECT_EQ(world->GetLevelCamera(), second);
    // The setter stores the index as given instead of clamping or refusing it; the fallback
    // happens when the camera is looked up. That is why the index still reads 2 while the answer
    // is the default camera.
    level->SetActiveCamera(2); // past the end
    EXPECT_EQ(level->GetActiveCamera(), fallback);
    EXPECT_EQ(level->GetActiveCameraIndex(), 2);
}

TEST_F(LevelTest, EnvironmentValueIsTheWindStrengthUnderKey1000Only) {
    CGameLevel* level = LoadEmptyLevel();
    level->GetWeather()->wind = TVector(-4.0f, 2.0f, 2.0f);
    struct Case {
        std::int32_t key;
        float value;
    };
    // The expected 5 is the largest component's magnitude plus a quarter of the other two: 4 + (2
    // + 2) / 4. The exact length of this wind is about 4.9 and would fail here.
    for (Case c : {Case{1000, 4.0f + 0.25f * 4.0f}, Case{999, 0.0f}, Case{1001, 0.0f}, Case{0, 0.0f}})
        EXPECT_FLOAT_EQ(level->GetEnvironmentValue(c.key), c.value) << c.key;
}

// Every accessor is asked first without a level, where it must answer null, and then with one,
// where it must give the same pointer as the level itself. After the unload the octree is asked
// again, so that a stale pointer would show.
TEST_F(LevelTest, TheWorldAnswersTheLevelsMembersAndNullWithoutALevel) {
    EXPECT_EQ(world->GetLevelOctree(), nullptr);
    EXPECT_EQ(GetLevelOctree(), nullptr);
    EXPECT_EQ(world->GetLevelLights(), nullptr);
    EXPECT_EQ(world->GetLevelReflections(), nullptr);
    EXPECT_EQ(world->GetLevelContactEffects(), nullptr);
    EXPECT_EQ(world->GetLevelWeather(), nullptr);
    EXPECT_EQ(world->GetLevelCamera(), nullptr);
    EXPECT_EQ(world->GetLevelObjectTable(), nullptr);
    EXPECT_EQ(GetResource(12345), nullptr);

    CGameLevel* level = LoadEmptyLevel();
    EXPECT_EQ(world->GetLevelOctree(), level->GetOctree());
    EXPECT_EQ(GetLevelOctree(), level->GetOctree());
    EXPECT_EQ(world->GetLevelLights(), level->GetLights());
    EXPECT_EQ(world->GetLevelReflections(), level->GetReflections());
    EXPECT_EQ(world->GetLevelContactEffects(), level->GetContactEffects());
    EXPECT_EQ(world->GetLevelWeather(), level->GetWeather());
    EXPECT_EQ(world->GetLevelCamera(), CGameLevel::GetDefaultObserverCamera());
    EXPECT_EQ(world->GetLevelObjectTable(), level->GetObjectTable());
    EXPECT_NE(level->GetOctree(), nullptr);
    EXPECT_NE(level->GetLights(), nullptr);
    EXPECT_NE(level->GetFog(), nullptr);
    EXPECT_NE(level->GetShadows(), nullptr);
    // The level is a local object with the world trigger.
    EXPECT_EQ(level->flags & OBJ_NETWORKED, 0u);
    EXPECT_TRUE(level->GetTriggerManager()->HasTrigger(kWorldTriggerId));

    world->UnloadLevel(false);
    EXPECT_EQ(world->GetLevelOctree(), nullptr);
}

// Leaves a new member in the octree while the teardown frees the octree's objects.
class LateInserter : public CBoundedObject {
public:
    LateInserter(COctree* octree, CBoundedObject* late) : octree(octree), late(late) {}
    // This runs while the level is freeing the octree's members, so the insertion changes the very
    // set that is being emptied.
    ~LateInserter() override { octree->InsertObject(late); }
    COctree* octree;
    CBoundedObject* late;
};

TEST_F(LevelTest, MembersLeftAfterTheNukeAreReportedAndNotFreed) {
    auto* level = new CGameLevel;
    // The test keeps ownership. If the teardown freed the leftover as well, it would be deleted
    // twice.
    auto late = std::make_unique<LoggedBounded>();
    level->GetOctree()->InsertObject(new LateInserter(level->GetOctree(), late.get()));
    capture.Clear();
    g_log.clear();
    delete level;
    EXPECT_TRUE(capture.Contains("Error in Environment Nuke! - 1 objects remaining!"));
    EXPECT_TRUE(g_log.empty());                  // the late member is still alive
    // The late object is destroyed after the octree, so a membership entry still pointing there
    // would be a dangling one.
    EXPECT_TRUE(late->octreeMembership.empty()); // and the freed octree let go of it
}

// A scene renderer with a render pass that keeps the camera it is given.
class CameraRenderer : public CSceneRendererInterface, public CSceneRenderPass {
public:
    void SetLightManager(CLightManager*) override {}
    bool BeginRender(const float*, CRasterizerInterface*, bool) override { return true; }
    void EndRender() override {}
    void Clear(bool, bool, std::uint32_t) override {}
    void SetMainPass(bool) override {}
    void FlushQueue(bool) override {}
    void DrawMesh(CMeshInstance*) override {}
    void SetCamera(const CViewParameters& c, const float*) override { camera.CopyFrom(c); }
    CViewParameters& Camera() override { return camera; }
    float* ViewBox() override { return box; }
    CViewParameters camera;
    float box[6] = {};
};

TEST_F(LevelTest, ActivatingACameraGivesTheRendererItsView) {
    // The fixture's world was made without a renderer creator, so it is replaced by one built
    // after the new services are set. TearDown deletes whichever world the member holds.
    delete world;
    EngineServices services;
    services.createSceneRenderer = [] { return new CameraRenderer; };
    SetEngineServices(services);
    world = new CGameWorld(nullptr, &settings);
    CGameLevel* level = LoadEmptyLevel();
    auto* renderer = dynamic_cast<CameraRenderer*>(world->GetSceneRenderer());
    ASSERT_NE(renderer, nullptr);
    auto* camera = new CObserverCam;
    camera->view.orientation.position = TVector(5, 6, 7);
    camera->view.farDistance = 321.0f;
    level->AddCamera(camera);
    level->SetActiveCamera(3); // names no camera: the renderer keeps its own
    // An index without a camera must not push the fallback camera's view, or any other, to the
    // renderer; the far distance is still the default one.
    EXPECT_EQ(renderer->camera.farDistance, CViewParameters::kDefaultFar);
    level->SetActiveCamera(0);
    // Activating a real camera hands its view over at once; no update is run in between.
    EXPECT_EQ(renderer->camera.farDistance, 321.0f);
    EXPECT_EQ(renderer->camera.orientation.position.z, 7.0f);
}

// SetPhase restarts the phase timer and leaves the state timer at 2, while SetState resets the
// phase and both timers.
TEST(StateMachine, AStateChangeStartsItsPhaseZeroAndBothTimers) {
    CStateMachine machine;
    EXPECT_EQ(machine.state, 0);
    machine.stateTime = 2.0f;
    machine.phaseTime = 3.0f;
    machine.phase = 4;
    machine.SetPhase(2);
    EXPECT_EQ(machine.phase, 2);
    EXPECT_EQ(machine.phaseTime, 0.0f);
    EXPECT_EQ(machine.stateTime, 2.0f);
    // SetPhase has just zeroed this timer, so it gets a value again; otherwise the check after
    // SetState would pass without any reset.
    machine.phaseTime = 1.0f;
    machine.SetState(5);
    EXPECT_EQ(machine.state, 5);
    EXPECT_EQ(machine.phase, 0);
    EXPECT_EQ(machine.stateTime, 0.0f);
    EXPECT_EQ(machine.phaseTime, 0.0f);
}

} // namespace
