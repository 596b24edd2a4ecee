// The level's render pass: cull, rank the occluders for the next frame, sort and draw.
#include "engine/core/debug.h"
#include "engine/core/debug_draw.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_contents.h"
#include "engine/core/octree.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/stopwatch.h"
#include "engine/core/view_parameters.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

namespace vk = platform::vk;

bool KeyDown(std::uint8_t key) {
    return platform::GlobalKeyState().IsDown(key);
}

bool KeyPressed(std::uint8_t key) {
    return platform::GlobalKeyState().TakePressed(key);
}

bool CtrlShift() {
    return KeyDown(vk::Control) && KeyDown(vk::Shift);
}

// Without a registered overlay the text is dropped.
void ShowOverlayText(const char* text) {
    if (CMessageOverlay* overlay = GetRegisteredMessageOverlay())
        overlay->AddMessage(text, 0);
}

void SetWindowTitle(const char* text) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (platform::Window* window = world ? world->GetWindow() : nullptr)
        window->SetTitle(text);
}

// The frozen cull camera, made on first use.
CViewParameters& CullCamera() {
    static CViewParameters camera;
    return camera;
}

// The draw list, reused every frame.
std::vector<LevelDrawEntry>& DrawList() {
    static std::vector<LevelDrawEntry> list;
    return list;
}

// The renderer's view box with its depth range changed.
void SetCameraDepthRange(CSceneRenderPass* pass, float minDepth, float maxDepth) {
    float box[6];
    std::memcpy(box, pass->ViewBox(), sizeof box);
    box[2] = minDepth;
    box[5] = maxDepth;
    pass->SetCamera(pass->Camera(), box);
}

} // namespace

// Estimates a length without a square root: the largest component plus a quarter of the other two.
// For (3, 4, 0) that is 4 + 0.25 * 3 = 4.75, where the true length is 5; along a single axis it is
// exact.
float ApproximateLength(const TVector& v) {
    float a[3] = {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
    float largest = std::max({a[0], a[1], a[2]});
    return largest + 0.25f * (a[0] + a[1] + a[2] - largest);
}

// Scores an occluder by size over distance and keeps the ranking from largest to smallest. A box
// of 4 by 2 by 2 has size 4 + 0.25 * 4 = 5; with its centre 10 ahead on one axis the distance is
// 10 - 2.5 = 7.5 and the ratio about 0.67, stored as 0.
void RankOccluder(std::vector<RankedOccluder>& ranking, COccluder* occluder, const TVector& cameraPosition) {
    const TBox& b = occluder->box;
    TVector s = b.max - b.min;
    TVector c = b.min + s * 0.5f;
    float size = ApproximateLength(s);
    float distance = ApproximateLength(c - cameraPosition) - size * 0.5f;
    // With the camera in or near the box the distance can reach zero or below; the floor of 1
    // keeps the division valid and the ratio positive.
    if (distance < 1.0f)
        distance = 1.0f;
    float ratio = size / distance;
    // Finds the first entry with a smaller stored ratio and inserts before it, so the list stays
    // in order without a later sort. A new 5.5 goes between stored 7 and 5.
    auto at = std::find_if(ranking.begin(), ranking.end(),
                           [ratio](const RankedOccluder& r) { return static_cast<float>(r.ratio) < ratio; });
    // A vast or broken box must not overflow the stored whole number.
    ranking.insert(at, RankedOccluder{occluder, TruncateToInt(ratio)});
}

// Groups by texture first, then by mesh, so that neighbours in the list share state; depth decides
// only between entries with the same two keys, smaller first. std::less is used because a plain <
// on unrelated pointers has no guaranteed order, which std::sort needs.
bool CompareByCameraDistance(const LevelDrawEntry& a, const LevelDrawEntry& b) {
    if (a.textureKey != b.textureKey)
        return std::less<const void*>()(a.textureKey, b.textureKey);
    if (a.meshKey != b.meshKey)
        return std::less<const void*>()(a.meshKey, b.meshKey);
    return a.depth < b.depth;
}

void SortDrawList(std::vector<LevelDrawEntry>& list) {
    if (list.size() > 1)
        std::sort(list.begin(), list.end(), CompareByCameraDistance);
}

// Culls with the occluders ranked in the previous frame, then ranks the ones it finds for the
// next. Visible objects are either drawn at once or listed, sorted and drawn after the terrain.
// The camera's frustum is rebuilt early because the cull reads it.
void CGameLevel::Render(CSceneRendererInterface* renderer, std::uint32_t flags) {
    if (!renderer || !renderer->GetRasterizer())
        return;
    CSceneRenderPass* pass = GetSceneRenderPass(renderer);
    if (!pass) {
        // The exchange sets the flag as it tests it, so the message is printed once and not every
        // frame.
        if (!std::exchange(m_reportedNoRenderPass, true))
            DebugPrintf("CGameLevel: the scene renderer has no render pass; the level is not drawn.\n");
        return;
    }
    CRasterizerInterface* rasterizer = renderer->GetRasterizer();
    CGameWorld* world = CGameWorld::GetInstance();
    LevelDebugToggles& toggles = GetLevelDebugToggles();
    const bool debugging = EngineDiagnosticsFlag;

    // 1.
    pass->SetLightManager(m_lights.get());
    renderer->SetFogSettings(m_fog.get());
    pass->Camera().RebuildFrustum(false);

    // 2.
    if ((flags & LEVEL_RENDER_SHADOWS) && m_shadows)
        m_shadows->Update(renderer);
    // The level's own reflections are used only when there is no world; a world that returns null
    // means no update.
    if (flags & LEVEL_RENDER_REFLECTIONS)
        if (CReflectionManager* reflections = world ? world->GetLevelReflections() : m_reflections.get())
            reflections->Update(true);

    // 3. The culling camera.
    if (debugging && KeyPressed(vk::F(8))) {
        toggles.cullCamera = !toggles.cullCamera;
        if (toggles.cullCamera) {
            // The view is copied at the moment of switching on. From then on culling uses the copy
            // while drawing follows the live camera, so one can move away and see what was culled.
            CullCamera().CopyFrom(pass->Camera());
            CullCamera().RebuildFrustum(false);
            ShowOverlayText("Cull Cam Enabled.\n");
        } else {
            ShowOverlayText("Cull Cam Disabled.\n");
        }
    }
    CViewParameters& cull = toggles.cullCamera ? CullCamera() : pass->Camera();
    if (!cull.Frustum())
        cull.RebuildFrustum(false);

    // 4-5. The fetch: the frustum, and for each occluder that occludes an "and" with it.
    CStopwatch watch;
    StopwatchStart(&watch);
    // One node for the frustum and two for each occluder. The nodes point at one another, so they
    // need a fixed array that does not move; a vector growing here would leave dangling pointers.
    OctreeCullVolume nodes[1 + 2 * kMaxOccluders];
    std::size_t last = 0;
    nodes[0].Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, cull.Frustum(), 0);
    std::size_t used = 1;
    for (std::size_t i = 0; i < m_occluders.size() && i < kMaxOccluders; ++i) {
        COccluder* occluder = m_occluders[i];
        // An occluder without a usable volume for this view takes no nodes, so used and last are
        // unchanged.
        if (!occluder->UpdateOcclusionVolume(cull))
            continue;
        std::size_t o = used++;
        nodes[o].Set(OctreeCullVolume::kNotInside, nullptr, nullptr, &occluder->OcclusionVolume(),
                     static_cast<std::uint32_t>((i + 1) & 7));
        std::size_t a = used++;
        // Chains the tests, with last being the root so far. Two occluders give node 1 for the
        // first volume, node 2 = 0 and 1, node 3 for the second volume, node 4 = 2 and 3; the
        // query then starts at node 4. With none it starts at node 0, the frustum alone.
        nodes[a].Set(OctreeCullVolume::kAnd, &nodes[last], &nodes[o], nullptr, 0);
        last = a;
    }
    m_queryResult.clear();
    // Without an octree the result stays empty: no objects are drawn, while the sky and terrain
    // still can be.
    if (m_octree)
        QueryVolume(*m_octree, &nodes[last], m_queryResult, CBoundedObject::kRenderPass);
    double fetchSeconds = StopwatchStop(&watch);

    // 6.
    StopwatchStart(&watch);
    if (debugging && KeyPressed('O'))
        toggles.showOccluders = !toggles.showOccluders;
    pass->SetMainPass(true);
    if (!pass->BeginRender(nullptr, nullptr, true)) {
        // The main-pass mark was set before the attempt, so it has to be taken back on this way
        // out.
        pass->SetMainPass(false);
        StopwatchStop(&watch);
        return;
    }
    // 7.
    pass->Clear(true, toggles.cullCamera, 0xFF000000u);
    // 8.
    if (flags & LEVEL_RENDER_SKY)
        RenderSky(renderer, 0.05f);
    // 9.
    ClearInstanceLightSlots();

    // 10. Occluders ranked, objects drawn at once, the rest into the draw list.
    const TVector forward = pass->Camera().orientation.row[0];
    std::vector<LevelDrawEntry>& drawList = DrawList();
    drawList.clear();
    m_ranking.clear();
    // Objects without a mesh instance get an entry as well, without mesh and texture keys being
    // filled in, so they are still drawn.
    auto addToDrawList = [&](CBoundedObject* object) {
        LevelDrawEntry entry;
        entry.object = object;
        entry.instance = GetBoundedObjectMeshInstance(object);
        if (entry.instance && entry.instance->mesh) {
            entry.meshKey = entry.instance->mesh;
            entry.textureKey = entry.instance->mesh->FirstTexture();
        }
        // Measured along the view direction from the world's origin, not from the camera. The
        // camera's share is the same for every entry, so the order is not affected: depths 110 and
        // 130 sort just as 10 and 30 would.
        entry.depth = object->box.Center().Dot(forward);
        drawList.push_back(entry);
    };
    for (CBoundedObject* object : m_queryResult) {
        // Tested first, so an occluder is not drawn at all unless the debug toggle puts it in the
        // list.
        if (object->categoryFlags & CBoundedObject::kOccluder) {
            if (auto* occluder = dynamic_cast<COccluder*>(object))
                RankOccluder(m_ranking, occluder, cull.orientation.position);
            if (toggles.showOccluders)
                addToDrawList(object);
        } else if (object->categoryFlags & CBoundedObject::kRenderAtOnce) {
            // Drawn during this walk, so before the sort, the terrain and the depth range set in
            // step 15.
            object->Render(renderer);
        } else {
            addToDrawList(object);
        }
    }
    // 11.
    m_occluders.clear();
    for (std::size_t i = 0; i < m_ranking.size() && i < kMaxOccluders; ++i)
        m_occluders.push_back(m_ranking[i].occluder);
    // 12.
    SortDrawList(drawList);
    // 13.
    if (debugging && CtrlShift() && KeyDown('O')) {
        DebugPrintf("************* Object Render Report! *************\n");
        for (const LevelDrawEntry& entry : drawList)
            if (entry.instance)
                DebugPrintf("Mesh: %s, Dist: %f\n", entry.instance->mesh ? entry.instance->mesh->name.c_str() : "",
                            static_cast<double>(entry.depth));
    }
    // 14.
    if (flags & LEVEL_RENDER_UNDERLAY)
        RenderUnderlay(renderer, 0.05f);
    // 15.
    SetCameraDepthRange(pass, 0.05f, 1.0f);
    // 16.
    if (flags & LEVEL_RENDER_TERRAIN)
        CheckLightingHotkeys(renderer);
    if (flags & LEVEL_RENDER_OBJECTS)
        for (const LevelDrawEntry& entry : drawList)
            entry.object->Render(renderer);
    // Covers everything since step 6, so the figure printed as Terrain includes the sky, the sort
    // and the objects.
    double terrainSeconds = StopwatchStop(&watch);

    // 17-19.
    StopwatchStart(&watch);
    if (toggles.cullCamera)
        DebugDrawViewFrustum(renderer, CullCamera(), TColor(0xFF00FFFFu));
    if ((flags & LEVEL_RENDER_WEATHER) && m_weather)
        m_weather->Render(renderer);
    if (m_contactEffects)
        m_contactEffects->RenderTaggedParticleSystems(renderer);
    pass->SetMainPass(false);
    pass->FlushQueue(false);
    double alphaSeconds = StopwatchStop(&watch);

    // 20-21.
    StopwatchStart(&watch);
    if (debugging) {
        if (CtrlShift() && KeyDown('S'))
            toggles.shadowDebug = !toggles.shadowDebug;
        if (toggles.shadowDebug && m_shadows)
            m_shadows->DebugDraw(renderer);
        if (CtrlShift() && KeyDown(vk::F(10)) && !toggles.cullCamera && m_octree)
            DebugDrawOctree(renderer, *m_octree, 0, TColor(0xFFFFFFFFu));
        if (CtrlShift() && KeyDown(vk::F(9))) {
            if (m_lights)
                m_lights->DebugDraw(renderer);
            if (m_shadows)
                m_shadows->DebugDraw(renderer);
            if (m_reflections)
                for (const TVector& map : m_reflections->maps)
                    DebugDrawSphere(renderer, map, 1.0f, TColor(0xFFFFFFFFu));
        }
    }
    pass->EndRender();
    if (flags & LEVEL_RENDER_GLOW)
        RenderGlowEmitters(renderer);
    // This span began before the debug drawing, so with those views on the Glow figure includes
    // them.
    double glowSeconds = StopwatchStop(&watch);

    // 22.
    if (debugging)
        DebugPrintf("RenderTiming: Fetch %2.4f, Terrain %2.4f, BGAlpha %2.4f, Glow %2.4f\n", fetchSeconds,
                    terrainSeconds, alphaSeconds, glowSeconds);
    (void)rasterizer;
}

// Borrows the pass's camera, depth range and fog for one mesh and puts them all back, since the
// level is drawn with them next. An orthographic view gets no sky.
void CGameLevel::RenderSky(CSceneRendererInterface* renderer, float depthShare) {
    CSceneRenderPass* pass = GetSceneRenderPass(renderer);
    if (!pass || !m_skyInstance || !m_skyInstance->mesh || pass->Camera().orthographic)
        return;
    CRasterizerInterface* rasterizer = renderer->GetRasterizer();
    // A reference to the pass's own camera, so the far distance changed below affects later
    // drawing until it is restored.
    CViewParameters& camera = pass->Camera();
    const float farDistance = camera.farDistance;
    float viewBox[6];
    std::memcpy(viewBox, pass->ViewBox(), sizeof viewBox);
    FogSettings* fog = renderer->GetFogSettings();

    // The far plane has to take in the whole sky mesh: a radius of 5000 gives 11200. The depth
    // range below squeezes it into the far end, 0.95 to 1 for a share of 0.05.
    camera.farDistance = 2.0f * m_skyInstance->mesh->radius + 1200.0f;
    SetCameraDepthRange(pass, 1.0f - depthShare, 1.0f);
    renderer->SetFogSettings(m_fog.get());
    if (rasterizer)
        rasterizer->SetFogSettings(m_fog.get());
    const bool wireframe = GetLevelDebugToggles().wireframe;
    // The sky stays solid in wireframe view; the mode is switched off for this one mesh and on
    // again after it.
    if (wireframe && rasterizer)
        rasterizer->EnableWireframe(false);
    pass->DrawMesh(m_skyInstance);
    if (wireframe && rasterizer)
        rasterizer->EnableWireframe(true);

    renderer->SetFogSettings(fog);
    if (rasterizer)
        rasterizer->SetFogSettings(fog);
    camera.farDistance = farDistance;
    // Passes the saved box, which undoes the depth range as well as telling the pass about the
    // restored far distance.
    pass->SetCamera(camera, viewBox);
}

// Despite its name this also draws the terrain, on each call and whether or not keys are held, so
// it must not be skipped when diagnostics are off.
void CGameLevel::CheckLightingHotkeys(CSceneRendererInterface* renderer) {
    CSceneRenderPass* pass = GetSceneRenderPass(renderer);
    const bool keys = EngineDiagnosticsFlag && CtrlShift();
    LevelDebugToggles& toggles = GetLevelDebugToggles();
    if (keys && KeyPressed(vk::F(11))) {
        // The state is kept in the shared toggles because RenderSky has to know whether to lift
        // wireframe.
        toggles.wireframe = !toggles.wireframe;
        if (CRasterizerInterface* rasterizer = renderer ? renderer->GetRasterizer() : nullptr)
            rasterizer->EnableWireframe(toggles.wireframe);
    }
    if (pass)
        for (CMeshInstance* instance : m_terrainInstances)
            pass->DrawMesh(instance);
    // Stands after the terrain loop on purpose; moved above it, the terrain would vanish unless
    // Ctrl and Shift were held.
    if (!keys)
        return;
    struct LightCalc {
        std::uint8_t key;
        const char* title;
        float resolution;
    };
    static constexpr LightCalc kCalcs[] = {
        {vk::F(4), "Doing light calc at 0.3 meter resolution ...", 0.3f},
        {vk::F(5), "Doing light calc at .5 meter resolution...", 0.5f},
        {vk::F(6), "Doing light calc at 1 meter resolution...", 1.0f},
        {vk::F(7), "Doing light calc at 2 meter resolution ...", 2.0f},
    };
    for (const LightCalc& calc : kCalcs) {
        if (KeyDown(calc.key)) {
            // Set before the calculation starts, so the title names the work about to run.
            // Ctrl+Shift+F6 shows the 1 meter text and then calls GenerateLightData(1.0).
            SetWindowTitle(calc.title);
            GenerateLightData(calc.resolution);
        }
    }
}
