#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_services.h"
#include "engine/core/message.h"
#include "engine/core/octree.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/core/view_parameters.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One log for all recorders keeps their relative order. It outlives each test, so SetUp empties
// it, and tests clear it again before the frame they want to inspect.
std::vector<std::string> g_log;

// A scene renderer that records the pass operations the level calls.
class PassRenderer : public CSceneRendererInterface, public CSceneRenderPass {
public:
    PassRenderer() { rasterizer = &memory; }
    // The member memory is destroyed before the base classes are, so the pointer is dropped here
    // to keep the base destructors from holding a dangling one.
    ~PassRenderer() override { rasterizer = nullptr; }
    void SetLightManager(CLightManager* l) override {
        lights = l;
        g_log.push_back(l ? "lights" : "no-lights");
    }
    bool BeginRender(const float*, CRasterizerInterface*, bool enable) override {
        g_log.push_back("begin");
        beginEnabled = enable;
        return beginSucceeds;
    }
    void EndRender() override { g_log.push_back("end"); }
    void Clear(bool depth, bool colour, std::uint32_t argb) override {
        g_log.push_back(std::string("clear:") + (depth ? "1" : "0") + (colour ? "1" : "0"));
        clearColour = argb;
    }
    void SetMainPass(bool on) override { g_log.push_back(on ? "main:1" : "main:0"); }
    void FlushQueue(bool) override { g_log.push_back("flush"); }
    void DrawMesh(CMeshInstance* instance) override {
        g_log.push_back("mesh:" + instance->mesh->name);
        // The far distance and the near end of the depth range are captured at the moment of
        // drawing, because RenderSky puts both back before it returns and a later look would miss
        // them.
        drawnFar.push_back(camera.farDistance);
        drawnDepth.push_back(box[2]);
    }
    void SetCamera(const CViewParameters& c, const float* viewBox) override {
        // A caller may change the object returned by Camera() and pass it straight back; copying
        // it onto itself is skipped.
        if (&c != &camera)
            camera.CopyFrom(c);
        if (viewBox)
            std::memcpy(box, viewBox, sizeof box);
        g_log.push_back("camera");
    }
    CViewParameters& Camera() override { return camera; }
    float* ViewBox() override { return box; }

    CMemoryRasterizer memory;
    CViewParameters camera;
    float box[6] = {0.0f, 0.0f, 0.0f, 640.0f, 480.0f, 1.0f};
    bool beginSucceeds = true;
    bool beginEnabled = false;
    CLightManager* lights = nullptr;
    std::uint32_t clearColour = 0;
    std::vector<float> drawnFar, drawnDepth;
};

class DrawnObject : public CBoundedObject, public CMeshInstanceHolder {
public:
    DrawnObject(std::string tag, const TVector& centre, CMeshInstance* instance = nullptr)
        : tag(std::move(tag)), instance(instance) {
        // The box and the category bit are what make the object visible to the render fetch: the
        // box is tested against the view, and kRenderPass marks it as something to draw.
        box.SetFromCenter(centre, 1.0f);
        categoryFlags = CBoundedObject::kRenderPass;
    }
    void Render(CSceneRendererInterface*) override { g_log.push_back("render:" + tag); }
    CMeshInstance* GetMeshInstance() override { return instance; }
    std::string tag;
    CMeshInstance* instance;
};

// An occluder whose occlusion volume is a fixed box.
class BoxOccluder : public COccluder {
public:
    BoxOccluder(const TBox& own, const TBox& volume) {
        box = own;
        std::vector<TVector> corners(8);
        for (std::uint8_t i = 0; i < 8; ++i)
            volume.GetCorner(corners[i], i);
        // Each face lists the four corners that share one bit of their index, in ring order so
        // that neighbours differ in one bit. For example 0, 1, 3, 2 are the corners with bit 2
        // clear. The table therefore depends on the numbering that GetCorner uses.
        m_volume.BuildFromFaces(corners,
                                {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}});
    }
    // The volume is built once in the constructor and does not follow the view; the return value
    // alone decides whether the occluder takes part in culling.
    bool UpdateOcclusionVolume(const CViewParameters&) override { return occludes; }
    bool occludes = true;
};

class LoggedShadows : public CDynamicShadowManager {
public:
    void Update(CSceneRendererInterface*) override { g_log.push_back("shadows"); }
};
class LoggedReflections : public CReflectionManager {
public:
    void Update(bool) override { g_log.push_back("reflections"); }
};
class LoggedWeather : public CWeatherController {
public:
    void Render(CSceneRendererInterface*) override { g_log.push_back("weather"); }
};

class UnderlayLevel : public CGameLevel {
public:
    void RenderUnderlay(CSceneRendererInterface*, float share) override {
        g_log.push_back("underlay");
        EXPECT_FLOAT_EQ(share, 0.05f);
    }
};

// Builds a world with one level whose services write to the log. The meshes and the renderer are
// fixture members, so they are still alive when TearDown deletes the world that may refer to them.
class LevelRender : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        // The creators and the level class have to be registered before LoadLevel, which is when
        // the level and its services are made; registered later, the tests would run against the
        // standard ones.
        LevelServiceCreators creators;
        creators.shadowManager = [] { return new LoggedShadows; };
        creators.reflectionManager = [] { return new LoggedReflections; };
        creators.weather = [] { return new LoggedWeather; };
        SetLevelServiceCreators(creators);
        RegisterObjectClass(OBJECT_TYPE_LEVEL, [] { return static_cast<CGameObject*>(new UnderlayLevel); });
        world = new CGameWorld(nullptr, &settings);
        world->LoadLevel("", 0);
        level = world->GetLevel();
        ground.name = "ground";
        sky.name = "sky";
        sky.radius = 400.0f;
    }
    void TearDown() override {
        // The world goes first, while the clock and settings it was built with still exist. The
        // rest restores process-wide state: the registered level class, the creators, the debug
        // flags and the clock pointer, which would otherwise leak into later tests or dangle.
        delete world;
        RegisterObjectClass(OBJECT_TYPE_LEVEL, [] { return static_cast<CGameObject*>(new CGameLevel); });
        SetLevelServiceCreators({});
        EngineDiagnosticsFlag = false;
        GetLevelDebugToggles() = {};
        platform::SetCurrentClock(nullptr);
    }
    // Adds an object to the level's octree, which frees it with the level.
    DrawnObject* Add(std::string tag, const TVector& centre, CMeshInstance* instance = nullptr) {
        objects.push_back(new DrawnObject(std::move(tag), centre, instance));
        level->GetOctree()->InsertObject(objects.back());
        return objects.back();
    }
    std::vector<std::string> Renders() const {
        std::vector<std::string> out;
        for (const std::string& line : g_log)
            if (line.rfind("render:", 0) == 0)
                out.push_back(line);
        return out;
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
    CGameLevel* level = nullptr;
    PassRenderer renderer; // the camera looks along +x from the origin
    CMeshResource ground, sky;
    std::vector<DrawnObject*> objects;
};

TEST_F(LevelRender, FlagsZeroClearsFetchesAndRanksButDrawsNothing) {
    Add("ahead", {50, 0, 0});
    Add("behind", {-50, 0, 0});
    BoxOccluder occluder(TBox({30, -5, -5}, {32, 5, 5}), TBox({40, -20, -20}, {80, 20, 20}));
    level->GetOctree()->InsertObject(&occluder);
    level->AddTerrainMeshInstance(&ground, nullptr, 0, 1);
    level->SetSkyMesh(&sky);
    g_log.clear();
    level->Render(&renderer, 0);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"lights", "main:1", "begin", "clear:10", "camera", "main:0", "flush", "end"}));
    EXPECT_TRUE(renderer.beginEnabled); // the pass runs on the device
    EXPECT_EQ(renderer.clearColour, 0xFF000000u);
    EXPECT_EQ(renderer.GetFogSettings(), level->GetFog());
    EXPECT_EQ(renderer.lights, level->GetLights());
    // The fetch found what is in front of the camera only.
    const auto& result = level->GetQueryResult();
    // The two are the object ahead and the occluder itself, which is fetched like other objects;
    // the one at x = -50 is behind the camera.
    EXPECT_EQ(result.size(), 2u);
    EXPECT_NE(std::find(result.begin(), result.end(), objects[0]), result.end());
    EXPECT_EQ(std::find(result.begin(), result.end(), objects[1]), result.end());
    EXPECT_EQ(level->GetOccluders(), (std::vector<COccluder*>{&occluder}));
    // The octree frees what it still holds, and this occluder lives on the stack, so it has to be
    // taken out before the level is torn down.
    level->GetOctree()->RemoveObject(&occluder);
}

TEST_F(LevelRender, EachFlagBitDrawsItsPart) {
    level->AddTerrainMeshInstance(&ground, nullptr, 0, 1);
    level->SetSkyMesh(&sky);
    Add("object", {50, 0, 0});
    struct Case {
        std::uint32_t flag;
        const char* expected;
    };
    const Case cases[] = {
        {LEVEL_RENDER_SHADOWS, "shadows"},       {LEVEL_RENDER_REFLECTIONS, "reflections"},
        {LEVEL_RENDER_UNDERLAY, "underlay"},     {LEVEL_RENDER_TERRAIN, "mesh:ground"},
        {LEVEL_RENDER_OBJECTS, "render:object"}, {LEVEL_RENDER_SKY, "mesh:sky"},
        {LEVEL_RENDER_WEATHER, "weather"},
    };
    // Tries each expected entry against each flag, 49 pairs in all, so a part drawn under a wrong
    // bit fails as well as a part that is missing under its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        for (const Case& other : cases) {
            g_log.clear();
            level->Render(&renderer, other.flag);
            bool drawn = std::find(g_log.begin(), g_log.end(), c.expected) != g_log.end();
            EXPECT_EQ(drawn, other.flag == c.flag) << "flag " << other.flag;
        }
    }
}

TEST_F(LevelRender, TheSkyIsDrawnFarWithTheLevelFogAndEverythingIsPutBack) {
    level->SetSkyMesh(&sky);
    FogSettings other;
    renderer.SetFogSettings(&other);
    renderer.camera.farDistance = 500.0f;
    level->RenderSky(&renderer, 0.05f);
    ASSERT_EQ(renderer.drawnFar.size(), 1u);
    // Twice the sky mesh radius plus 1200 gives 2000, well past the camera's own 500, so the sky
    // is not clipped. The depth range starts at 1 - 0.05 = 0.95, which keeps it behind the rest of
    // the scene.
    EXPECT_FLOAT_EQ(renderer.drawnFar[0], 2.0f * 400.0f + 1200.0f);
    EXPECT_FLOAT_EQ(renderer.drawnDepth[0], 0.95f);
    EXPECT_FLOAT_EQ(renderer.camera.farDistance, 500.0f);
    EXPECT_FLOAT_EQ(renderer.box[2], 0.0f);
    EXPECT_EQ(renderer.GetFogSettings(), &other);
    // An orthographic camera draws no sky.
    renderer.camera.SetOrthographic();
    level->RenderSky(&renderer, 0.05f);
    EXPECT_EQ(renderer.drawnFar.size(), 1u);
}

TEST_F(LevelRender, DrawListIsSortedByTextureThenMeshThenNearestFirst) {
    CMeshResource meshA, meshB;
    meshA.name = "a";
    meshB.name = "b";
    CTexture* textureOfA = reinterpret_cast<CTexture*>(&meshA); // identities only: never read
    meshA.textures.push_back(textureOfA);
    meshB.textures.push_back(textureOfA);
    CMeshInstance instA, instB;
    instA.Bind(&meshA, false, 0, true, 0, 0, nullptr, false, nullptr);
    instB.Bind(&meshB, false, 0, true, 0, 0, nullptr, false, nullptr);
    // Added in mixed order so that insertion order cannot pass for sorting. b-near at 20 is the
    // nearest of the six, yet it has to come after both plain objects, since texture counts before
    // distance.
    Add("a-far", {90, 0, 0}, &instA);
    Add("plain-far", {80, 0, 0});
    Add("b-near", {20, 0, 0}, &instB);
    Add("a-near", {30, 0, 0}, &instA);
    Add("plain-near", {40, 0, 0});
    Add("b-far", {60, 0, 0}, &instB);
    level->Render(&renderer, LEVEL_RENDER_OBJECTS);
    std::vector<std::string> renders = Renders();
    ASSERT_EQ(renders.size(), 6u);
    // Objects without a mesh come first (no texture), then the two meshes of one texture, each
    // nearest first.
    EXPECT_EQ(renders[0], "render:plain-near");
    EXPECT_EQ(renders[1], "render:plain-far");
    // Which of the two meshes goes first is left open; the test requires just that each mesh's
    // objects stay together, nearest first.
    bool aFirst = renders[2] == "render:a-near";
    std::vector<std::string> meshes =
        aFirst ? std::vector<std::string>{"render:a-near", "render:a-far", "render:b-near", "render:b-far"}
               : std::vector<std::string>{"render:b-near", "render:b-far", "render:a-near", "render:a-far"};
    EXPECT_EQ(std::vector<std::string>(renders.begin() + 2, renders.end()), meshes);
}

TEST_F(LevelRender, ObjectsWithBit31AreDrawnAtOnceEvenWithoutTheObjectsBit) {
    DrawnObject* now = Add("now", {50, 0, 0});
    now->categoryFlags |= CBoundedObject::kRenderAtOnce;
    Add("later", {60, 0, 0});
    g_log.clear();
    level->Render(&renderer, 0);
    EXPECT_EQ(Renders(), (std::vector<std::string>{"render:now"}));
    auto begin = std::find(g_log.begin(), g_log.end(), "begin");
    auto drawn = std::find(g_log.begin(), g_log.end(), "render:now");
    // Drawing at once still means inside the pass: the object must appear after BeginRender, even
    // though it bypasses the sorted list.
    EXPECT_LT(begin, drawn);
}

TEST_F(LevelRender, OccludersChosenInOneFrameCullInTheNext) {
    // The hidden object lies inside the occlusion volume, x 40 to 80 and y -20 to 20. The other
    // one spans y 29 to 31, so it clears the volume but is still in view.
    Add("hidden", {60, 0, 0});
    Add("beside", {60, 30, 0});
    BoxOccluder occluder(TBox({30, -5, -5}, {32, 5, 5}), TBox({40, -20, -20}, {80, 20, 20}));
    level->GetOctree()->InsertObject(&occluder);
    level->Render(&renderer, LEVEL_RENDER_OBJECTS);
    EXPECT_EQ(Renders().size(), 2u); // the first frame has no occluders yet
    g_log.clear();
    level->Render(&renderer, LEVEL_RENDER_OBJECTS);
    EXPECT_EQ(Renders(), (std::vector<std::string>{"render:beside"}));
    // An occluder that stops occluding leaves culling to the frustum.
    occluder.occludes = false;
    g_log.clear();
    // The occluder is still on the list from the previous frame, but its refusal to update counts
    // in this same frame, so both objects return without a frame's delay.
    level->Render(&renderer, LEVEL_RENDER_OBJECTS);
    EXPECT_EQ(Renders().size(), 2u);
    // Out of view, the list empties.
    level->GetOctree()->RemoveObject(&occluder);
    // Taking the occluder out of the octree does not take it off the level's list; that happens
    // when this frame's fetch rebuilds the list. Until then the level still holds the pointer, so
    // the occluder must stay alive.
    level->Render(&renderer, 0);
    EXPECT_TRUE(level->GetOccluders().empty());
}

TEST_F(LevelRender, APassThatCannotBeginDrawsNothingAndKeepsTheOccluders) {
    BoxOccluder occluder(TBox({30, -5, -5}, {32, 5, 5}), TBox({40, -20, -20}, {80, 20, 20}));
    level->GetOctree()->InsertObject(&occluder);
    level->Render(&renderer, 0);
    ASSERT_EQ(level->GetOccluders().size(), 1u);
    level->GetOctree()->RemoveObject(&occluder);
    Add("object", {50, 0, 0});
    renderer.beginSucceeds = false;
    g_log.clear();
    level->Render(&renderer, LEVEL_RENDER_ALL);
    EXPECT_TRUE(Renders().empty());
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "end"), 0);
    // The occluder has already left the octree, so a completed fetch would have emptied the list.
    // One remaining entry shows that the failed pass stopped before the rebuild.
    EXPECT_EQ(level->GetOccluders().size(), 1u);
    // Without a rasterizer nothing happens at all.
    renderer.beginSucceeds = true;
    // This check comes before everything else in Render: not even the light manager is handed
    // over, so the log stays empty.
    renderer.rasterizer = nullptr;
    g_log.clear();
    level->Render(&renderer, LEVEL_RENDER_ALL);
    EXPECT_TRUE(g_log.empty());
    renderer.rasterizer = &renderer.memory;
}

TEST_F(LevelRender, F8FreezesTheCullCameraWhileEngineDebuggingIsOn) {
    Add("object", {50, 0, 0});
    platform::GlobalKeyState().OnKeyDown(platform::vk::F(8));
    level->Render(&renderer, 0); // debugging off: the press stays unused
    EXPECT_FALSE(GetLevelDebugToggles().cullCamera);
    // No new key press follows. The press made while debugging was off is still pending, and the
    // next Render picks it up and freezes the camera.
    EngineDiagnosticsFlag = true;
    g_log.clear();
    level->Render(&renderer, 0);
    platform::GlobalKeyState().OnKeyUp(platform::vk::F(8));
    EXPECT_TRUE(GetLevelDebugToggles().cullCamera);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "clear:11"), g_log.end()); // colour too while frozen
    // The camera turns away; culling still uses the frozen one.
    renderer.camera.orientation.row[0] = TVector(-1, 0, 0);
    renderer.camera.orientation.row[1] = TVector(0, -1, 0);
    level->Render(&renderer, 0);
    EXPECT_EQ(level->GetQueryResult().size(), 1u);
    platform::GlobalKeyState().OnKeyDown(platform::vk::F(8));
    // The key is handled before the fetch, so this very frame culls with the live camera again and
    // finds nothing.
    level->Render(&renderer, 0);
    platform::GlobalKeyState().OnKeyUp(platform::vk::F(8));
    EXPECT_FALSE(GetLevelDebugToggles().cullCamera);
    EXPECT_TRUE(level->GetQueryResult().empty());
    EXPECT_TRUE(capture.Contains("RenderTiming: Fetch "));
}

TEST(OccluderRanking, RatiosAreKeptTruncatedInDescendingOrder) {
    // A cube of side s at distance d along x: size = s + 0.5 s = 1.5 s, distance = d - 0.75 s.
    auto cube = [](float s, float d) {
        auto* o = new COccluder;
        o->box = TBox({d - s / 2, -s / 2, -s / 2}, {d + s / 2, s / 2, s / 2});
        return std::unique_ptr<COccluder>(o);
    };
    auto big = cube(4, 10);    // 6 / 7 -> 0.857 -> 0
    auto close = cube(2, 2);   // 3 / 0.5 raised to 1 -> 3
    auto middle = cube(4, 5);  // 6 / 2 -> 3
    auto small = cube(1, 100); // 1.5 / 99.25 -> 0
    auto large = cube(20, 20); // 30 / 5 -> 6
    // Entries keep the truncated ratio, but a newcomer compares its full ratio with them, so ties
    // depend on arrival. Small, at 0.015, goes ahead of big, stored as 0 although its real ratio
    // is 0.857; middle, at exactly 3, stays behind close.
    std::vector<RankedOccluder> ranking;
    for (COccluder* o : {big.get(), close.get(), middle.get(), small.get(), large.get()})
        RankOccluder(ranking, o, TVector(0, 0, 0));
    std::vector<std::int32_t> ratios;
    std::vector<COccluder*> order;
    for (const RankedOccluder& r : ranking) {
        ratios.push_back(r.ratio);
        order.push_back(r.occluder);
    }
    EXPECT_EQ(ratios, (std::vector<std::int32_t>{6, 3, 3, 0, 0}));
    // A newcomer goes before the first entry whose integer is below its ratio: 3.0 after 3, while
    // 0.015 goes before 0.
    EXPECT_EQ(order, (std::vector<COccluder*>{large.get(), close.get(), middle.get(), small.get(), big.get()}));
    // The largest component plus a quarter of each of the other two, signs ignored: 4 + 0.25 + 0.5
    // = 4.75, where the true length is about 4.58.
    EXPECT_FLOAT_EQ(ApproximateLength(TVector(-1, 4, 2)), 4.75f);

    // A ratio past the integer range is held at its top and still ranks first.
    auto vast = cube(1e12f, 0.0f); // 1.5e12 / 1
    ranking.clear();
    RankOccluder(ranking, vast.get(), TVector(0, 0, 0));
    RankOccluder(ranking, large.get(), TVector(0, 0, 0));
    ASSERT_EQ(ranking.size(), 2u);
    EXPECT_EQ(ranking[0].occluder, vast.get());
    EXPECT_EQ(ranking[0].ratio, INT32_MAX);
}

} // namespace
