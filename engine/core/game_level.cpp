#include "engine/core/game_level.h"

#include "engine/core/app_frame.h"
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_world.h"
#include "engine/core/generic_cam.h"
#include "engine/core/message.h"
#include "engine/core/observer_cam.h"
#include "engine/core/octree.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kGlowTexturePath = "data/textures/glow.tga";

// Bounded objects join the level's octree with these shape words.
constexpr std::uint32_t kOctreeDepth = 7;
constexpr std::uint32_t kOctreeMinObjects = 3;

void InsertBounded(COctree* octree, CGameObject* object) {
    if (auto* bounded = dynamic_cast<CBoundedObject*>(object); bounded && octree)
        octree->InsertObject(bounded, kOctreeDepth, kOctreeMinObjects);
}

void RemoveBounded(COctree* octree, CGameObject* object) {
    if (auto* bounded = dynamic_cast<CBoundedObject*>(object); bounded && octree)
        octree->RemoveObject(bounded);
}

} // namespace

LevelLoadSwitches& GetLevelLoadSwitches() {
    static LevelLoadSwitches switches;
    return switches;
}

LevelDebugToggles& GetLevelDebugToggles() {
    static LevelDebugToggles toggles;
    return toggles;
}

CGameLevel::CGameLevel() {
    m_octree = std::make_unique<COctree>();
    m_lights.reset(NewLightManager(m_octree.get()));
    m_fog = std::make_unique<FogSettings>();
    m_shadows.reset(NewDynamicShadowManager());
    m_reflections.reset(NewReflectionManager());
    m_contactEffects.reset(NewContactEffectTable());
    m_weather.reset(NewWeatherController());
    m_triggers.AddGameWorldTrigger();

    CGameWorld* world = CGameWorld::GetInstance();
    CTexture* glow = nullptr;
    if (ResourceRegistry* registry = world ? world->GetResourceRegistry() : nullptr) {
        m_glowTexture = registry->Register(kGlowTexturePath);
        if (m_glowTexture >= 0)
            glow = static_cast<CTexture*>(registry->Get(m_glowTexture));
    }
    if (m_reflections)
        m_reflections->Init(world ? world->GetSceneRenderer() : nullptr, m_octree.get(), glow);
    SetNetworkFlags(false, false, false, false, false, false, false);
}

CGameLevel::~CGameLevel() {
    COctree* octree = m_octree.get();
    // 1. The local objects. Each list is taken first, so an object destroyed here finds none.
    for (std::vector<CGameObject*>* list : {&m_updatedObjects, &m_staticObjects}) {
        std::vector<CGameObject*> objects = std::exchange(*list, {});
        for (CGameObject* object : objects) {
            RemoveBounded(octree, object);
            delete object;
        }
    }
    // 2. The networked objects.
    {
        auto table = std::exchange(m_objectTable, {});
        for (auto& [id, object] : table) {
            RemoveBounded(octree, object);
            delete object;
        }
    }
    // The light manager lets go of its lights first: they are in the octree too, and it owns
    // those handed to it.
    if (m_lights)
        m_lights->Clear();
    // 3. What is left in the octree, but the terrain polygons, which belong to their terrain.
    if (octree) {
        // Sections of the terrain belong to its instances (step 5 frees them); only objects
        // nothing else owns are freed here. Other owners may be gone already: they are only
        // compared, never asked.
        std::vector<const CMeshInstance*> terrain(m_terrainInstances.begin(), m_terrainInstances.end());
        for (std::size_t i = 0; i < terrain.size(); ++i)
            for (const auto& child : terrain[i]->children)
                terrain.push_back(child.get());
        const auto ownedByTerrain = [&terrain](CBoundedObject* member) {
            const CMeshInstance* owner = GetBoundedObjectMeshInstance(member);
            return owner && std::find(terrain.begin(), terrain.end(), owner) != terrain.end();
        };
        std::vector<CBoundedObject*> members = octree->Members();
        for (CBoundedObject* member : members) {
            if (member->categoryFlags & CBoundedObject::kTerrainPolygon)
                continue;
            if (ownedByTerrain(member))
                continue;
            octree->RemoveObject(member);
            delete member;
        }
        std::size_t remaining = 0;
        for (CBoundedObject* member : octree->Members())
            if (!ownedByTerrain(member) && !(member->categoryFlags & CBoundedObject::kTerrainPolygon))
                ++remaining;
        if (remaining)
            DebugPrintf("Error in Environment Nuke! - %d objects remaining!", static_cast<int>(remaining));
    }
    // 4. The triggers.
    m_triggers.DeleteAllTriggers();
    // 5. Terrain, sky and cameras. The sections and polygons of the terrain go with it, after
    // which the octree holds nothing that is freed elsewhere.
    for (CMeshInstance* instance : std::exchange(m_terrainInstances, {}))
        delete instance;
    delete std::exchange(m_skyInstance, nullptr);
    DeleteCameras();
    if (octree) {
        octree->Clear();
        m_octree.reset();
    }
    // 6. The managers.
    m_contactEffects.reset();
    m_weather.reset();
    m_shadows.reset();
    m_reflections.reset();
    ClearItemTypes();
    if (m_lights)
        m_lights->Clear();
    m_lights.reset();
    std::unique_ptr<FogSettings> fog = std::move(m_fog);
    // 7. The dynamic light-map space.
    if (HasDynamicLightMapSpace())
        DestroyDynamicLightMapSpace();
    // 8. The renderer lets go of the light manager and the fog.
    if (CGameWorld* world = CGameWorld::GetInstance()) {
        if (CSceneRendererInterface* renderer = world->GetSceneRenderer()) {
            if (CSceneRenderPass* pass = GetSceneRenderPass(renderer))
                pass->SetLightManager(nullptr);
            if (renderer->GetFogSettings() == fog.get())
                renderer->SetFogSettings(nullptr);
        }
    }
}

void CGameLevel::Activate(bool) {}

bool CGameLevel::ReceiveMessage(std::int32_t, const MessageHeader*) {
    return false;
}

MessageHeader* CGameLevel::GetStateMessage(bool) {
    return nullptr;
}

void CGameLevel::HandleInput(const InputEvent*) {}

void CGameLevel::RenderUnderlay(CSceneRendererInterface*, float) {}

float CGameLevel::GetEnvironmentValue(std::int32_t key) {
    if (key == static_cast<std::int32_t>(kWorldTriggerEnvironmentKey) && m_weather)
        return m_weather->GetWindStrength();
    return 0.0f;
}

void CGameLevel::SetObjectiveController(const char*) {}

// ---- objects ----

std::int32_t CGameLevel::AddObject(CGameObject* object, std::int32_t id) {
    if (!object)
        return INVALID_OBJECT_ID;
    if (object->flags & OBJ_NETWORKED) {
        object->id = id;
        if (!m_objectTable.emplace(id, object).second) {
            DebugPrintf("CGameLevel: object ID %d is already in the level; the new object is dropped.\n", id);
            delete object;
            return INVALID_OBJECT_ID;
        }
        InsertBounded(m_octree.get(), object);
        return id;
    }
    (object->flags & OBJ_UPDATED ? m_updatedObjects : m_staticObjects).push_back(object);
    InsertBounded(m_octree.get(), object);
    object->Activate(true);
    return LOCAL_OBJECT_ID;
}

bool CGameLevel::DeleteObject(std::int32_t id) {
    auto it = m_objectTable.find(id);
    if (it == m_objectTable.end())
        return false;
    CGameObject* object = it->second;
    m_objectTable.erase(it);
    RemoveBounded(m_octree.get(), object);
    delete object;
    return true;
}

CUIActionLayer* CGameLevel::GetLoadScreenLayer() const {
    // Only while the world's stack still holds it: the stack frees the layer, not the level.
    CGameWorld* world = CGameWorld::GetInstance();
    if (!m_loadScreen || !world)
        return nullptr;
    const std::vector<CGameActionLayer*>& layers = world->Layers();
    const CGameActionLayer* layer = m_loadScreen;
    return std::find(layers.begin(), layers.end(), layer) != layers.end() ? m_loadScreen : nullptr;
}

CGameObject* CGameLevel::FindObject(std::int32_t id) const {
    auto it = m_objectTable.find(id);
    return it == m_objectTable.end() ? nullptr : it->second;
}

// ---- update ----

void CGameLevel::Update(float seconds) {
    m_triggers.EvaluateTriggers();

    // The object table: a snapshot of the IDs, each looked up again, so an update may add or
    // remove any object of the table.
    CGameWorld* world = CGameWorld::GetInstance();
    m_walk.assign(m_objectTable.begin(), m_objectTable.end());
    for (auto [id, object] : m_walk) {
        // An entry removed meanwhile (or whose ID now holds another object) is skipped.
        if (FindObject(id) != object)
            continue;
        if (!object->IsMarkedForDeletion()) {
            object->Update(seconds);
            continue;
        }
        if (world && world->GetNetworkMode() == NET_HOST && (object->flags & OBJ_BROADCAST_DESTROY)) {
            ByteWriter destroy;
            MessageHeader{MessageHeader::kSize, id, MSG_DESTROY}.Write(destroy);
            world->SendMessage(DEST_REMOTE, AsMessage(destroy.Buffer()), true, true);
            DebugPrintf("GameWorld: Destroy Message Sent for Object ID=%d, %s\n", id, object->GetName());
        }
        if (world && world->GetLevel() == this)
            world->RemoveObject(id);
        else
            DeleteObject(id);
    }

    // The updated objects present at the start of the walk; objects added meanwhile wait for
    // the next tick. Deleted ones leave a hole that is closed after the walk.
    std::size_t count = m_updatedObjects.size();
    bool holes = false;
    for (std::size_t i = 0; i < count && i < m_updatedObjects.size(); ++i) {
        CGameObject* object = m_updatedObjects[i];
        if (!object)
            continue;
        if (object->IsMarkedForDeletion()) {
            m_updatedObjects[i] = nullptr;
            holes = true;
            RemoveBounded(m_octree.get(), object);
            delete object;
        } else {
            object->Update(seconds);
        }
    }
    if (holes)
        m_updatedObjects.erase(std::remove(m_updatedObjects.begin(), m_updatedObjects.end(), nullptr),
                               m_updatedObjects.end());

    ParticleDebugKeys(seconds);
    UpdateMeshInstances(seconds);
    if (m_weather)
        m_weather->TickWeather(seconds);
    if (m_contactEffects)
        m_contactEffects->TickLevelParticleSystems(seconds);
}

// ---- terrain and sky ----

void CGameLevel::AddTerrainMeshInstance(CMeshResource* mesh, const COrientation* transform, std::uint32_t a,
                                        std::uint32_t b) {
    if (!mesh)
        return;
    CMeshInstance* instance = NewMeshInstance();
    if (!instance)
        return;
    bool unbound = false;
    CGameWorld* world = CGameWorld::GetInstance();
    if (CRasterizerInterface* rasterizer = world ? world->GetRasterizer() : nullptr) {
        CRenderMesh* renderMesh = mesh->GetRenderMesh();
        unbound = !renderMesh || !rasterizer->BindMeshShader(renderMesh);
    }
    instance->Bind(mesh, !unbound, 0, true, 1000000.0f, 1000000.0f, transform, true, nullptr);
    m_terrainInstances.push_back(instance);
    if (unbound)
        BuildMeshSections(instance, m_lights.get(), m_octree.get(), 6, 1500, 200);
    BuildTerrainPolygons(m_octree.get(), &mesh->collision, 0, 7, 0, a, b);
    // A mesh the registry kept from an earlier level has its polygons already: they join this
    // level's octree too.
    if (m_octree)
        for (const auto& polygon : mesh->collision.polygons)
            m_octree->InsertObject(polygon.get(), kOctreeDepth, kOctreeMinObjects);
    instance->PlaySequenceByName("Idle", true);
}

CMeshInstance* CGameLevel::SetSkyMesh(CMeshResource* mesh) {
    delete std::exchange(m_skyInstance, nullptr);
    if (!mesh)
        return nullptr;
    SetMeshDeviceDataOnBind(false);
    CMeshInstance* instance = NewMeshInstance();
    if (instance) {
        COrientation identity;
        instance->Bind(mesh, false, 0, true, 10000000.0f, 10000000.0f, &identity, true, nullptr);
        instance->skyInstance = true;
        instance->PlaySequenceByName("Idle", true);
        mesh->LoadTextures(true);
    }
    SetMeshDeviceDataOnBind(true);
    m_skyInstance = instance;
    return instance;
}

void CGameLevel::UpdateMeshInstances(float seconds) {
    if (m_skyInstance)
        m_skyInstance->AdvanceOperations(seconds);
    for (CMeshInstance* instance : m_terrainInstances)
        instance->AdvanceOperations(seconds);
}

void CGameLevel::GenerateLightData(float resolution) {
    if (m_terrainInstances.empty())
        return;
    CMeshInstance* terrain = m_terrainInstances.front();
    DebugPrintf("CGameWorld: Generating Light Data: %s\n", terrain->mesh ? terrain->mesh->name.c_str() : "");
    CGameWorld* world = CGameWorld::GetInstance();
    GenerateAndSaveLightMaps(terrain, world ? world->GetSceneRenderer() : nullptr, resolution, 0, 1);
    // A debug tool: the program ends once the maps are written.
    std::exit(0);
}

// ---- cameras ----

std::int32_t CGameLevel::AddCamera(CGenericCam* camera) {
    if (!camera)
        return -1;
    // The level owns its cameras; the program's fallback camera is nobody's to delete.
    if (camera == GetDefaultObserverCamera()) {
        DebugPrintf("CGameLevel: the default observer camera is not added to a level.\n");
        return -1;
    }
    auto known = std::find(m_cameras.begin(), m_cameras.end(), camera);
    if (known != m_cameras.end())
        return static_cast<std::int32_t>(known - m_cameras.begin());
    m_cameras.push_back(camera);
    return static_cast<std::int32_t>(m_cameras.size() - 1);
}

void CGameLevel::SetActiveCamera(std::int32_t index) {
    m_activeCamera = index;
    CGameWorld* world = CGameWorld::GetInstance();
    CSceneRenderPass* pass = GetSceneRenderPass(world ? world->GetSceneRenderer() : nullptr);
    if (pass && index >= 0 && static_cast<std::size_t>(index) < m_cameras.size())
        pass->SetCamera(m_cameras[static_cast<std::size_t>(index)]->view, nullptr);
}

CGenericCam* CGameLevel::GetActiveCamera() const {
    if (m_activeCamera >= 0 && static_cast<std::size_t>(m_activeCamera) < m_cameras.size())
        return m_cameras[static_cast<std::size_t>(m_activeCamera)];
    return GetDefaultObserverCamera();
}

CGenericCam* CGameLevel::GetDefaultObserverCamera() {
    static CObserverCam camera;
    return &camera;
}

void CGameLevel::DeleteCameras() {
    std::vector<CGenericCam*> cameras = std::exchange(m_cameras, {});
    m_activeCamera = -1;
    for (CGenericCam* camera : cameras)
        delete camera;
}
