/*
 * Owns the engine's services, the layer stack, the object table and the current level, and drives
 * them frame by frame. Update draws one frame and then splits the elapsed time into ticks; a tick
 * hands input from the top layer down, then to the world and the camera, and afterwards steps the
 * objects of the table. The OBJ_WORLD_TABLE flag decides whether a networked object lives in that
 * table or in the level, and lookups ask the table first. Registering an object gives up ownership
 * even when it fails, so a caller that gets INVALID_OBJECT_ID must not touch its pointer again.
 */
#include "engine/core/game_world.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_object.h"
#include "engine/core/generic_cam.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/level_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/core/stopwatch.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The world the free functions below answer from; set early in the constructor and cleared at the
// end of the destructor.
CGameWorld* g_world = nullptr;

// The next ID once the last one has been handed out: above every ID when compared unsigned,
// so no requested ID moves it back.
constexpr std::int32_t kNoObjectIdsLeft = INT32_MIN;
// The id handed out after id: none once the largest has gone.
constexpr std::int32_t IdAfter(std::int32_t id) {
    // INT32_MAX + 1 would overflow a signed integer, hence the test. The value that follows
    // 2147483647 is negative, and RegisterObject takes that as no ID being left.
    return id == INT32_MAX ? kNoObjectIdsLeft : id + 1;
}

using CreatorTable = std::array<ObjectCreator, OBJECT_TYPE_LAST + 1>;

// By factory type; vehicles, creatures and pickup items come with their subsystems.
constexpr CreatorTable BaseCreators() {
    // Types not filled in below stay null, which CreateObject reports as unavailable. The casts
    // give each lambda the return type CGameObject*, without which it would not convert to the
    // creator's function pointer type.
    CreatorTable creators{};
    creators[OBJECT_TYPE_SESSION_MANAGER] = [] { return static_cast<CGameObject*>(new CSessionManagerBase); };
    creators[OBJECT_TYPE_LEVEL] = [] { return static_cast<CGameObject*>(new CGameLevel); };
    creators[OBJECT_TYPE_PLAYER] = [] { return static_cast<CGameObject*>(new CPlayerBase); };
    creators[OBJECT_TYPE_TEAM] = [] { return static_cast<CGameObject*>(new CTeamBase); };
    return creators;
}
// Constant-initialised, so subsystems may register their classes from static initialisers.
constinit CreatorTable g_creators = BaseCreators();

// Guards every index into g_creators: a negative type would become a huge index when cast to
// size_t.
bool IsObjectType(std::int32_t type) {
    return type >= OBJECT_TYPE_FIRST && type <= OBJECT_TYPE_LAST;
}

template <typename T, typename F>
T* CreateService(const F& creator) {
    // A service nobody supplied gives null, and the caller decides whether to use a fallback or go
    // without.
    return creator ? creator() : nullptr;
}

} // namespace

std::string& HoverHelpText() {
    // Built on first use, so it does not depend on the order of static initialisers. Tick empties
    // it at the start of each step, so a text that should stay has to be set again.
    static std::string text;
    return text;
}

void RegisterObjectClass(std::int32_t type, ObjectCreator creator) {
    // A later registration replaces the earlier one for the same type, including the base classes;
    // a type out of range is ignored.
    if (IsObjectType(type))
        g_creators[static_cast<std::size_t>(type)] = creator;
}

CGameObject* CreateObject(std::int32_t type) {
    if (!IsObjectType(type))
        return nullptr;
    ObjectCreator creator = g_creators[static_cast<std::size_t>(type)];
    if (!creator) {
        DebugPrintf("GameWorld: object class %d is not available in this build.\n", type);
        return nullptr;
    }
    return creator();
}

// This and the next three functions answer 0 or null while there is no world, so they can be
// called before it is made and after it is gone.
std::int32_t GetNetworkMode() {
    return g_world ? g_world->GetNetworkMode() : 0;
}
CGameLevel* GetCurrentLevel() {
    return g_world ? g_world->GetLevel() : nullptr;
}
COctree* GetLevelOctree() {
    return g_world ? g_world->GetLevelOctree() : nullptr;
}
void* GetResource(std::int32_t index) {
    return g_world && g_world->GetResourceRegistry() ? g_world->GetResourceRegistry()->Get(index) : nullptr;
}
COctree* CGameWorld::GetLevelOctree() const {
    return m_level ? m_level->GetOctree() : nullptr;
}
CLightManager* CGameWorld::GetLevelLights() const {
    return m_level ? m_level->GetLights() : nullptr;
}
CReflectionManager* CGameWorld::GetLevelReflections() const {
    return m_level ? m_level->GetReflections() : nullptr;
}
CContactEffectTable* CGameWorld::GetLevelContactEffects() const {
    return m_level ? m_level->GetContactEffects() : nullptr;
}
CWeatherController* CGameWorld::GetLevelWeather() const {
    return m_level ? m_level->GetWeather() : nullptr;
}
CGenericCam* CGameWorld::GetLevelCamera() const {
    return m_level ? m_level->GetActiveCamera() : nullptr;
}
std::unordered_map<std::int32_t, CGameObject*>* CGameWorld::GetLevelObjectTable() const {
    return m_level ? m_level->GetObjectTable() : nullptr;
}
CGameWorld* CGameWorld::GetInstance() {
    return g_world;
}

CGameWorld::CGameWorld(platform::Window* window, CSettings* settings) : m_window(window), m_settings(settings) {
    SetSettingsInstance(settings);
    ParseDebugCommandLine(GetCommandLineText());
    // From here on, code called by the constructor can reach the world through GetInstance,
    // although most of its services are yet to be created.
    g_world = this;

    const EngineServices& services = GetEngineServices();
    m_resources = new ResourceRegistry;
    // Needs the registry made just above and does nothing without it. The qualified name fixes the
    // call to this class's version, which is also what a virtual call would reach during
    // construction.
    CGameWorld::PreloadResources();

    m_input = new CInputMan;
    m_input->Start(window);
    m_input->frontEnd = true;
    if (settings)
        settings->ApplyInputBindings(m_input);

    // The silent manager steps in when no sound service exists, so Init can be called without a
    // test. It receives the registry, which therefore has to exist by now.
    m_sound = CreateService<CSoundManagerInterface>(services.createSoundManager);
    if (!m_sound)
        m_sound = new CSilentSoundManager;
    m_sound->Init(m_resources, window, settings);

    m_sceneRenderer = CreateService<CSceneRendererInterface>(services.createSceneRenderer);
    // Without the scene library the world has a renderer that honestly draws nothing: it has no
    // passes, so levels and maps stay undrawn.
    if (!m_sceneRenderer)
        m_sceneRenderer = new CSceneRendererInterface;
    if (settings)
        m_sceneRenderer->detail = settings->display.textureDetail;

    const char* cursorPath = "data/ui/global/mousecursor.bin";
    if (!m_cursor && services.createMouseCursor && platform::FileExists(cursorPath))
        m_cursor = services.createMouseCursor(cursorPath);

    m_fonts = CreateService<CFontManagerInterface>(services.createFontManager);

    // Comes last because it starts with Clear, which works on the renderer, the sound manager and
    // the registry.
    CGameWorld::ResetSession(NET_SINGLE_PLAYER);
}

CGameWorld::~CGameWorld() {
    // Layers go first, while the level, the objects and the services they may refer to still
    // exist. Clear follows before any service is deleted, because it flushes the rasterizer, the
    // sound manager and the registry.
    DestroyLayers();
    CGameWorld::Clear(true);
    delete m_cursor;
    // The world can still be found through GetInstance during teardown, so each pointer is nulled
    // once its service is gone.
    m_cursor = nullptr;
    delete m_fonts;
    m_fonts = nullptr;
    StopNetwork();
    for (CNetTrafficSource* endpoint : m_retiredEndpoints)
        delete endpoint;
    m_retiredEndpoints.clear();
    m_messageBuffer.clear();
    m_messageBuffer.shrink_to_fit();
    if (m_sound) {
        m_sound->ReleaseSoundResources(false);
        delete m_sound;
        m_sound = nullptr;
    }
    delete m_input;
    m_input = nullptr;
    delete m_resources;
    m_resources = nullptr;
    if (m_sceneRenderer) {
        // The rasterizer is deleted on its own, and the scene renderer is told before it is
        // destroyed, so that it is not left holding a freed pointer.
        if (CRasterizerInterface* r = m_sceneRenderer->GetRasterizer()) {
            delete r;
            m_sceneRenderer->ReplaceRasterizer(nullptr);
        }
        delete m_sceneRenderer;
        m_sceneRenderer = nullptr;
    }
    // A newer world may have taken the place already, and then it stays registered.
    if (g_world == this)
        g_world = nullptr;
    // The settings may not outlive the world (tests make both in turn).
    if (GetSettings() == m_settings)
        SetSettingsInstance(nullptr);
}

void CGameWorld::DestroyLayers() {
    // Bottom first, whether marked or not.
    while (!m_layers.empty()) {
        // The layer leaves the stack before its destructor runs, and the front is read afresh each
        // turn, so a destructor that changes the stack does not upset the loop.
        CGameActionLayer* layer = m_layers.front();
        m_layers.erase(m_layers.begin());
        delete layer;
    }
}

CRasterizerInterface* CGameWorld::GetRasterizer() const {
    return m_sceneRenderer ? m_sceneRenderer->GetRasterizer() : nullptr;
}

// ---- objects ----

std::int32_t CGameWorld::AddObject(CGameObject* object, std::int32_t requestedId) {
    if (!object)
        return INVALID_OBJECT_ID;
    // Local objects are accepted in every network mode, and a requested ID is ignored for them.
    if (!(object->flags & OBJ_NETWORKED))
        return RegisterObject(object, NEXT_OBJECT_ID); // the level activates it
    if (m_networkMode == NET_CLIENT) {
        // The host's create message brings it.
        DebugPrintf((object->flags & OBJ_NOTIFY_SERVER) ? "GameWorld: Notifying Server of New Object\n"
                                                        : "GameWorld: Ignoring New Object Creation\n");
        // A client does not add networked objects itself. The caller's object is destroyed,
        // whichever of the two messages was printed.
        delete object;
        return INVALID_OBJECT_ID;
    }
    std::int32_t id = RegisterObject(object, requestedId);
    if (id == INVALID_OBJECT_ID)
        return INVALID_OBJECT_ID;
    // Activation follows registration, so the object already has its ID and can be found through
    // FindObject. The host announces it only after that.
    object->Activate(true);
    if (m_networkMode == NET_HOST)
        AnnounceNewObject(object);
    return id;
}

std::int32_t CGameWorld::RegisterObject(CGameObject* object, std::int32_t requestedId) {
    if (!object)
        return INVALID_OBJECT_ID;
    if (!(object->flags & OBJ_NETWORKED)) {
        object->id = LOCAL_OBJECT_ID;
        if (!m_level) {
            DebugPrintf("GameWorld: No level for local object %s; it is dropped.\n", object->GetName());
            delete object;
            return INVALID_OBJECT_ID;
        }
        return m_level->AddObject(object, LOCAL_OBJECT_ID);
    }
    // A client hands out no IDs: it registers the object under the ID already in its id field and
    // ignores requestedId.
    if (m_networkMode != NET_CLIENT) {
        if (requestedId == NEXT_OBJECT_ID) {
            if (!IsNetworkedObjectId(m_nextObjectId)) {
                DebugPrintf("GameWorld: No object IDs left; the object %s is dropped.\n", object->GetName());
                delete object;
                return INVALID_OBJECT_ID;
            }
            object->id = m_nextObjectId;
            // The counter is not turned back if the registration fails further down, so a
            // session's IDs may have gaps.
            m_nextObjectId = IdAfter(m_nextObjectId);
        } else {
            object->id = requestedId;
            // Moves the counter past a requested ID so that a later automatic one cannot collide
            // with it: with 10 next, a request for 25 makes 26 next, while a request for 4 leaves
            // 10.
            if (IsNetworkedObjectId(requestedId) &&
                static_cast<std::uint32_t>(m_nextObjectId) <= static_cast<std::uint32_t>(requestedId))
                m_nextObjectId = IdAfter(requestedId);
        }
    }
    std::int32_t id = object->id;
    if (!IsNetworkedObjectId(id)) {
        // 0 and the negative IDs would read as a failure or a local object.
        DebugPrintf("GameWorld: Object ID %d cannot be registered; the object %s is dropped.\n", id, object->GetName());
        delete object;
        return INVALID_OBJECT_ID;
    }
    // An object in the world's table does not need a level and survives a level change; the others
    // are handed to the level and go with it.
    if (object->flags & OBJ_WORLD_TABLE) {
        if (!m_objects.Insert(id, object)) {
            // The table keeps its first object; the newcomer would be unreachable.
            DebugPrintf("GameWorld: Object ID %d is already registered; the new object is dropped.\n", id);
            delete object;
            return INVALID_OBJECT_ID;
        }
    } else if (!m_level) {
        DebugPrintf("GameWorld: No level for object ID %d; it is dropped.\n", id);
        delete object;
        return INVALID_OBJECT_ID;
    } else if (m_level->AddObject(object, id) == INVALID_OBJECT_ID) {
        return INVALID_OBJECT_ID; // the level refused the ID and destroyed the object
    }
    DebugPrintf("GameWorld: Added New Object, %s, ID = %d.\n", object->GetName(), id);
    return id;
}

CGameObject* CGameWorld::FindObject(std::int32_t id) const {
    if (CGameObject* o = m_objects.Find(id))
        return o;
    return m_level ? m_level->FindObject(id) : nullptr;
}

bool CGameWorld::DeleteWorldObject(std::int32_t id) {
    // Taken out of the table before it is deleted, so its destructor cannot find it there. An
    // unknown ID gives null, which delete accepts, and the false result sends RemoveObject on to
    // the level.
    CGameObject* o = m_objects.Remove(id);
    delete o;
    return o != nullptr;
}

void CGameWorld::RemoveObject(std::int32_t id) {
    if (!DeleteWorldObject(id) && m_level)
        m_level->DeleteObject(id);
}

CSessionManagerBase* CGameWorld::GetSessionManager() const {
    // Null when the ID is not in the table, as after Clear, or belongs to an object of another
    // class.
    return dynamic_cast<CSessionManagerBase*>(m_objects.Find(SESSION_MANAGER_ID));
}

CGameObject* CGameWorld::CreateObject(std::int32_t type) {
    return ::CreateObject(type);
}

// ---- layers ----

void CGameWorld::InsertLayerAtBottom(CGameActionLayer* layer) {
    if (!layer)
        return;
    m_layers.insert(m_layers.begin(), layer);
    layer->Activate(true);
    DebugPrintf("Adding Layer\n");
}

void CGameWorld::PushLayer(CGameActionLayer* layer) {
    if (!layer)
        return;
    m_layers.push_back(layer);
    layer->Activate(true);
    DebugPrintf("Adding Layer\n");
}

void CGameWorld::PushLayerAboveCurrent(CGameActionLayer* layer) {
    if (!layer)
        return;
    // During the walk in Tick this places the layer just above the one being processed: at index 1
    // of three layers it takes slot 2 and the old top moves to slot 3. The walk goes downwards, so
    // the new layer gets its first turn in the next tick. A finished walk leaves the index at 0,
    // so a later call lands above the bottom layer.
    if (currentLayerIndex < m_layers.size()) {
        m_layers.insert(m_layers.begin() + currentLayerIndex + 1, layer);
        layer->Activate(true);
        DebugPrintf("Adding Layer\n");
    } else {
        PushLayer(layer);
    }
}

bool CGameWorld::HasLayers() const {
    // Message overlays do not count, so a stack holding nothing else is reported as having no
    // layers.
    return std::any_of(m_layers.begin(), m_layers.end(),
                       [](CGameActionLayer* layer) { return !dynamic_cast<CMessageOverlay*>(layer); });
}

bool CGameWorld::BringCurrentLayerToTop() {
    // The empty test has to come first, because size() - 1 would wrap around to a huge number. A
    // layer already on top gives false.
    if (m_layers.empty() || currentLayerIndex >= m_layers.size() - 1)
        return false;
    CGameActionLayer* layer = m_layers[currentLayerIndex];
    // With A, B, C and index 1 the stack becomes A, C, B, and the next layer processed is A.
    m_layers.erase(m_layers.begin() + currentLayerIndex);
    m_layers.push_back(layer);
    DebugPrintf("Bringing Layer Into Focus\n");
    // The index is left as it is: the layer that moved into this slot was processed already in
    // this step, so the walk goes on with the layer below it.
    return true;
}

// ---- levels and session ----

bool CGameWorld::LoadLevel(const char* levelText, std::int32_t arg) {
    // Caches are kept, so what the old and the new level share need not be loaded again.
    UnloadLevel(false);
    // The level is stored before Load runs, so that objects created while loading find a level to
    // register with. It also stays in place when Load returns false.
    m_level = dynamic_cast<CGameLevel*>(CreateObject(OBJECT_TYPE_LEVEL));
    if (!m_level)
        return false;
    return m_level->Load(levelText, arg);
}

bool CGameWorld::LoadLevelFile(const char* path, std::int32_t arg) {
    if (!path)
        return false;
    std::string text;
    if (auto data = platform::ReadWholeFile(path)) {
        text.assign(data->begin(), data->end());
    } else {
        ReportFileOpenError(path);
    }
    UnloadLevel(false);
    m_level = dynamic_cast<CGameLevel*>(CreateObject(OBJECT_TYPE_LEVEL));
    if (!m_level)
        return false;
    // Name and path are set before Load, so they are available while the level is read.
    m_level->SetNameCopy(path);
    m_level->SetLevelPath(path);
    return m_level->Load(text.c_str(), arg);
}

void CGameWorld::UnloadLevel(bool flushCaches) {
    // Objects destroyed with the level must not find it through the world.
    delete std::exchange(m_level, nullptr);
    if (!flushCaches)
        return;
    // The texture cache is flushed before the device is released and its objects are created anew.
    if (CRasterizerInterface* r = GetRasterizer()) {
        r->FlushTextureCache();
        if (CRasterizerDevice* device = GetRasterizerDevice(r)) {
            device->Release();
            device->CreateDeviceObjects();
        }
    }
    if (m_sound)
        m_sound->ReleaseSoundResources(true);
    if (m_resources)
        m_resources->Mininuke();
}

void CGameWorld::Clear(bool flushCaches) {
    // The level goes first, with a cache flush of its own. flushCaches only decides about the
    // second flush, made once the table's objects are gone.
    UnloadLevel(true);
    // Everything in the table is destroyed: nothing could reach it once the table is empty.
    std::vector<std::pair<std::int32_t, CGameObject*>> objects;
    m_objects.CollectSorted(objects);
    // The list now holds the objects and the table is emptied before the first delete, so a
    // destructor that looks up another object gets null instead of one already freed.
    m_objects.Clear();
    for (auto& [id, o] : objects)
        delete o;
    StopNetwork();
    if (flushCaches) {
        if (CRasterizerInterface* r = GetRasterizer())
            r->FlushTextureCache();
        if (m_sound)
            m_sound->ReleaseSoundResources(true);
        if (m_resources)
            m_resources->Mininuke();
    }
}

void CGameWorld::ResetSession(std::int32_t networkMode) {
    Clear(true);
    // Numbering restarts only after Clear has emptied the table. The session manager is registered
    // first and so takes ID 1.
    m_nextObjectId = 1;
    if (CGameObject* session = CreateObject(OBJECT_TYPE_SESSION_MANAGER))
        RegisterObject(session, NEXT_OBJECT_ID); // always SESSION_MANAGER_ID
    stepCount = 0;
    totalSeconds = 0.0;
    // The new mode is set last: in client mode RegisterObject would not have given the session
    // manager an ID.
    SetNetworkMode(networkMode);
}

// ---- frame and step ----

std::uint32_t CGameWorld::Update(std::uint32_t elapsedMs, std::uint32_t minStepMs, std::uint32_t maxStepMs) {
    // Returning 0 tells the caller that no time was used, so it can offer the same time again
    // together with what comes later.
    if (elapsedMs < minStepMs)
        return 0;
    if (m_sceneRenderer)
        m_sceneRenderer->drawCounters[0] = m_sceneRenderer->drawCounters[1] = 0;
    CRasterizerInterface* r = GetRasterizer();
    if (r)
        r->polygonsThisFrame = r->frameCounter2 = 0;
    RenderFrame(m_sceneRenderer);
    std::uint32_t consumed = 0, steps = 0;
    float stepTotal = 0.0f;
    // With limits of 10 and 100, an elapsed time of 205 gives two steps of 100; the remaining 5
    // are too short, and 200 is returned. Both limits have to be above 0 for the loop to end.
    while (elapsedMs - consumed >= minStepMs) {
        std::uint32_t step = std::min(elapsedMs - consumed, maxStepMs);
        Tick(static_cast<float>(step) / 1000.0f);
        // stepSeconds is the measured time the tick took to run, not the game time it advanced.
        stepTotal += stepSeconds;
        ++steps;
        consumed += step;
    }
    if (m_settings && !m_settings->display.fullScreen && m_window) {
        float renderMs = renderSeconds * 1000.0f;
        float tickMs = stepTotal * 1000.0f;
        float perTick = steps ? tickMs / static_cast<float>(steps) : tickMs;
        // Looked up again instead of reusing the pointer from before the ticks. The sum has to be
        // above 0 because the frame rate divides by it: 4 ms of rendering and 6 ms of ticks show
        // as 100.
        r = GetRasterizer();
        if (renderMs + tickMs > 0.0f && r && r->IsDeviceReady()) {
            char title[160];
            std::snprintf(title, sizeof title,
                          "Time To Render=%.2fms, Frame Rate = %.2f, Time Per Tick = %.2f, Polys = %d",
                          static_cast<double>(renderMs), static_cast<double>(1000.0f / (renderMs + tickMs)),
                          static_cast<double>(perTick), static_cast<int>(r->polygonsThisFrame));
            m_window->SetTitle(title);
        }
    }
    return consumed;
}

void CGameWorld::RenderFrame(CSceneRendererInterface* renderer) {
    renderSeconds = 0.0f;
    stepSeconds = 0.0f;
    CStopwatch sw;
    SetStopwatchMode(0);
    StopwatchStart(&sw);
    // One lock travels through all layers, so a layer that needs the colour buffer can take over
    // the lock of the one before.
    PixelBufferDesc* locked = nullptr;
    // Bottom to top, so that upper layers cover lower ones. Marked layers are skipped here and
    // deleted in Tick.
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        CGameActionLayer* layer = m_layers[i];
        if (layer->IsMarkedForDeletion() || !layer->active)
            continue;
        layer->Render(renderer, &locked);
    }
    RenderOverlay(renderer, &locked);
    if (m_cursor)
        RenderCursor(renderer, &locked);
    if (CRasterizerInterface* r = GetRasterizer()) {
        // The rasterizer's own description tells whether the buffer is still locked; it has to be
        // unlocked before the frame is presented.
        if (PixelBufferDesc* desc = r->GetColorBufferDesc(); desc && desc->bits) {
            locked = nullptr;
            r->UnlockColorBuffer();
        }
        r->Present();
    }
    renderSeconds = static_cast<float>(StopwatchStop(&sw));
}

namespace {
// What a screen that closed on a key leaves for the layers below it and the world: no escape
// and no chat action, pressed or released.
void DropSwallowedActions(std::vector<InputEvent>& events) {
    std::erase_if(events, [](const InputEvent& e) {
        // The sign only separates press from release, so both edges of an action are matched by
        // its absolute value.
        const std::int32_t action = e.code < 0 ? -e.code : e.code;
        return action == INPUT_ACTION_ESCAPE || action == INPUT_ACTION_CHAT;
    });
}
} // namespace

void CGameWorld::Tick(float seconds) {
    inputSwallowed = 0;
    stepSeconds = 0.0f;
    CStopwatch sw;
    SetStopwatchMode(0);
    StopwatchStart(&sw);
    if (m_cursor)
        m_cursor->Update();
    HoverHelpText().clear();
    lastStepSeconds = seconds;
    // A step of zero length gives a rate of 0 instead of a division by zero.
    stepsPerSecond = seconds > 0.0f ? 1.0f / seconds : 0.0f;
    UpdateNetwork(seconds);

    std::vector<InputEvent> events;
    if (m_input) {
        m_input->PollFrame();
        // A copy, so dropping swallowed actions below leaves the input manager's own list as it
        // is.
        events = m_input->GetEvents();
    }
    pointerSuppress = false;

    // The walk goes from the top layer down. Its position is a member so that
    // PushLayerAboveCurrent and BringCurrentLayerToTop can tell which layer is being processed.
    currentLayerIndex = static_cast<std::uint32_t>(m_layers.size());
    bool captured = false, paused = false;
    while (currentLayerIndex != 0) {
        --currentLayerIndex;
        if (currentLayerIndex >= m_layers.size())
            continue; // the stack shrank under the walk
        CGameActionLayer* layer = m_layers[currentLayerIndex];
        if (layer->IsMarkedForDeletion()) {
            // Erasing shifts only the layers above, which have had their turn, so none is skipped.
            m_layers.erase(m_layers.begin() + currentLayerIndex);
            delete layer;
            DebugPrintf("Erasing Layer\n");
            continue;
        }
        for (const InputEvent& e : events)
            WatchDebugWords(&e);
        if (!layer->active)
            continue;
        // Tested before each layer, so the one that swallowed the input has seen all events and
        // only those below it lose the actions.
        if (inputSwallowed)
            DropSwallowedActions(events);
        if (!captured) {
            for (const InputEvent& e : events)
                layer->HandleInput(&e);
            layer->inputBlocked = false;
            // Asked after the layer has handled its events, so the answer reflects them. Once true
            // it holds for all layers below: they get no events but are still updated, unless a
            // layer also pauses them.
            captured = layer->CapturesInput();
        } else {
            layer->inputBlocked = true;
        }
        if (!paused) {
            layer->Update(seconds);
            paused = layer->PausesLayersBelow();
        }
    }

    // Repeated for the case that the last layer set the flag. The world and the camera receive the
    // remaining events even when a layer captured input.
    if (inputSwallowed)
        DropSwallowedActions(events);
    for (const InputEvent& e : events)
        HandleInput(&e);
    if (m_level) {
        if (CGenericCam* camera = m_level->GetActiveCamera()) {
            for (const InputEvent& e : events)
                camera->HandleInput(&e);
        }
    }

    // Ascending ID order, so every machine steps its objects in the same order.
    if (m_walkVersion != m_objects.Version()) {
        m_objects.CollectSorted(m_walk);
        m_walkVersion = m_objects.Version();
    }
    const std::uint64_t walkStart = m_objects.Version();
    // Objects added to the table during this loop are not in the list and get their first update
    // in the next tick.
    for (std::size_t i = 0; i < m_walk.size(); ++i) {
        auto [id, o] = m_walk[i];
        // Once the table changed under the walk, an entry may be gone: look it up again.
        if (m_objects.Version() != walkStart && m_objects.Find(id) != o)
            continue;
        if (o->IsMarkedForDeletion()) {
            if (m_networkMode == NET_HOST && (o->flags & OBJ_BROADCAST_DESTROY)) {
                // The message is sent while the object still exists, since its name is needed for
                // the log. Only the host sends it, and only for objects flagged for it.
                ByteWriter destroy;
                MessageHeader{MessageHeader::kSize, id, MSG_DESTROY}.Write(destroy);
                SendMessage(DEST_REMOTE, AsMessage(destroy.Buffer()), true, true);
                DebugPrintf("GameWorld: Destroy Message Sent for Object ID=%d, %s\n", id, o->GetName());
            }
            RemoveObject(id);
            continue;
        }
        o->Update(seconds);
    }

    UpdateSound(seconds);
    // Cleared at the end of the step, so when Update runs several ticks for one frame the same
    // event is not handled twice.
    if (m_input)
        m_input->ClearEvents();
    stepSeconds = static_cast<float>(StopwatchStop(&sw));
    ++stepCount;
    totalSeconds += seconds;
}

void CGameWorld::HandleInput(const InputEvent* event) {
    // Only key events, which have code 0, count, and only with the control key held.
    if (!event || event->code != 0 || !(event->modifiers & INPUT_MOD_CTRL) || !m_settings)
        return;
    int key = static_cast<int>(event->x);
    float delta;
    if (key == platform::vk::Add)
        delta = 0.1f;
    else if (key == platform::vk::Subtract)
        delta = -0.1f;
    else
        return;
    // Keeps gamma above zero: at 0.05 another step down would give -0.05 and is held at 0.01.
    float gamma = std::clamp(m_settings->display.gamma + delta, 0.01f, 100.0f);
    m_settings->display.gamma = gamma;
    m_settings->Save();
    if (CRasterizerInterface* r = GetRasterizer())
        r->SetGamma(gamma);
    char text[64];
    std::snprintf(text, sizeof text, "Setting Gamma to %f\n", static_cast<double>(gamma));
    if (CSessionManagerBase* session = GetSessionManager())
        if (CMessageOverlay* overlay = session->GetMessageOverlay())
            overlay->AddMessage(text, 0);
}

void CGameWorld::UpdateSound(float seconds) {
    // Runs before Tick adds the current step, so totalSeconds is the game time at the start of the
    // step. The camera is null without a scene renderer.
    if (m_sound)
        m_sound->Update(seconds, m_sceneRenderer ? m_sceneRenderer->GetCamera() : nullptr, totalSeconds);
}

void CGameWorld::RenderCursor(CSceneRendererInterface* renderer, PixelBufferDesc** locked) {
    if (m_cursor && m_cursor->HasImageForCurrentFrame()) {
        m_cursor->Invalidate();
        m_cursor->Draw(renderer, true, locked);
    }
}

void CGameWorld::RenderOverlay(CSceneRendererInterface*, PixelBufferDesc**) {}

void CGameWorld::OnActivate(bool active) {
    DebugPrintf(active ? "GGameWorld: Activating Window.\n" : "GGameWorld: Deactivating Window.\n");
    if (m_sound)
        m_sound->RefreshVolumes();
    // The device is restored only when the window becomes active; volumes are refreshed on both
    // changes.
    if (active)
        if (CRasterizerInterface* r = GetRasterizer())
            r->RestoreDevice();
}

void CGameWorld::PreloadResources() {
    if (!m_resources)
        return;
    // A pair holds one pattern, so a folder with several file types is listed once for each.
    const std::pair<const char*, const char*> folders[] = {
        {"data/textures", "*.tga"},
        {"data/textures", "*.tex"},
        {"data/textures/particles", "*.tga"},
        {"data/textures/particles", "*.psys"},
        {"data/sounds", "*.wav"},
        {"data/bodies", "*.mesh"},
        {"data/scenery", "*.mesh"},
        {"data/vehicles", "*.mesh"},
        {"data/creatures", "*.mesh"},
        {"data/terrain", "*.mesh"},
        {"data/items", "*.mesh"},
    };
    for (const auto& [folder, pattern] : folders)
        for (const std::string& path : FindFiles(folder, pattern, true))
            m_resources->Register(path);
}

std::uint32_t CGameWorld::GetGameInfoSize() {
    return 0;
}
const void* CGameWorld::GetGameInfo() {
    return nullptr;
}
// Matches the two functions above: this world has no extra data, so it accepts an empty block and
// refuses any other.
bool CGameWorld::SetGameInfo(const void*, std::uint32_t size) {
    return size == 0;
}

// ---- window ----

std::int32_t CGameWorld::GetClientWidth() const {
    return m_window ? m_window->ClientWidth() : 0;
}
std::int32_t CGameWorld::GetClientHeight() const {
    return m_window ? m_window->ClientHeight() : 0;
}

std::int32_t CGameWorld::GetScreenWidth() const {
    // The colour buffer's size is preferred because it can differ from the window's. The client
    // area serves when there is no rasterizer, no description or a width of 0.
    if (CRasterizerInterface* r = GetRasterizer())
        if (PixelBufferDesc* d = r->GetColorBufferDesc(); d && d->width > 0)
            return static_cast<std::int32_t>(d->width);
    return GetClientWidth();
}

std::int32_t CGameWorld::GetScreenHeight() const {
    if (CRasterizerInterface* r = GetRasterizer())
        if (PixelBufferDesc* d = r->GetColorBufferDesc(); d && d->height > 0)
            return static_cast<std::int32_t>(d->height);
    return GetClientHeight();
}
