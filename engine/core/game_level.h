#pragma once
// CGameLevel: one loaded 3D level. It owns its terrain and sky instances, the octree of its
// bounded objects, its render managers, its triggers, its cameras and its objects; it updates
// them every tick, draws them in its render pass and frees them in a fixed order.

#include "engine/core/box.h"
#include "engine/core/game_object.h"
#include "engine/core/level_services.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class COctree;
class CGenericCam;
class CObserverCam;
class CViewParameters;
class CSceneRendererInterface;
struct FogSettings;
struct FogParameters;

// Flag word bits of CGameLevel::Render.
enum : std::uint32_t {
    LEVEL_RENDER_SHADOWS = 0x1,
    LEVEL_RENDER_REFLECTIONS = 0x2,
    LEVEL_RENDER_UNDERLAY = 0x4,
    LEVEL_RENDER_TERRAIN = 0x8,
    LEVEL_RENDER_OBJECTS = 0x10,
    LEVEL_RENDER_SKY = 0x40,
    LEVEL_RENDER_WEATHER = 0x80,
    LEVEL_RENDER_GLOW = 0x100,
    LEVEL_RENDER_ALL = 0x1FF,
};

// Level description switches that keep their value from one level to the next.
struct LevelLoadSwitches {
    bool loadXRefs = true;
    bool xrefCastShadows = false;
    bool xrefReceiveShadows = false;
};
LevelLoadSwitches& GetLevelLoadSwitches();

// Program-wide debug state of the level code, all off at start.
struct LevelDebugToggles {
    bool cullCamera = false;
    bool showOccluders = false;
    bool shadowDebug = false;
    bool wireframe = false;
};
LevelDebugToggles& GetLevelDebugToggles();

// One entry of the draw list: the object and its sort keys.
struct LevelDrawEntry {
    CBoundedObject* object = nullptr;
    CMeshInstance* instance = nullptr;
    const void* textureKey = nullptr; // the first texture of the object's mesh, null without a mesh
    const void* meshKey = nullptr;
    float depth = 0.0f; // the box centre along the camera's forward axis
};
// Texture, then mesh (both by identity), then depth, nearest first.
bool CompareByCameraDistance(const LevelDrawEntry& a, const LevelDrawEntry& b);
// Sorts a draw list as the render pass does.
void SortDrawList(std::vector<LevelDrawEntry>& list);

// An occluder ranked by its size-to-distance ratio.
struct RankedOccluder {
    COccluder* occluder = nullptr;
    std::int32_t ratio = 0; // stored truncated
};
// The largest of |x|, |y|, |z| plus a quarter of the other two.
float ApproximateLength(const TVector& v);
// Inserts the occluder into the descending ranking as seen from the camera position.
void RankOccluder(std::vector<RankedOccluder>& ranking, COccluder* occluder, const TVector& cameraPosition);

class CGameLevel : public CGameObject {
public:
    static constexpr std::size_t kMaxOccluders = 7;
    static constexpr std::uint32_t kWorldTriggerEnvironmentKey = 1000;

    // Builds the members in order, adds the world trigger, registers the glow texture and sets
    // up the reflection manager; the level is a local object.
    CGameLevel();
    // The teardown order of the level.
    ~CGameLevel() override;

    // Slots 1-7 as CGameObject's, but: nothing on activation, no messages, no state, no input.
    void Activate(bool isNew) override;
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    MessageHeader* GetStateMessage(bool full) override;
    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;

    // Slots 8-18.
    // The whole load of a description text (null loads like an empty text); true when the level
    // loaded.
    virtual bool Load(const char* descriptionText, std::int32_t word);
    virtual void Render(CSceneRendererInterface* renderer, std::uint32_t flags);
    virtual bool ShowLoadScreen();
    virtual void UpdateLoadScreen(int stage);
    virtual void ConfigureTextureCache();
    virtual void FinishLoading();
    virtual void LoadFog();
    virtual void RenderSky(CSceneRendererInterface* renderer, float depthShare);
    virtual void RenderUnderlay(CSceneRendererInterface* renderer, float depthShare);
    // Key 1000: the weather's wind strength; any other key 0.
    virtual float GetEnvironmentValue(std::int32_t key);
    virtual void SetObjectiveController(const char* name);

    // Objects. AddObject takes the object over: a networked one goes into the object table under
    // id (not activated here) and its ID is returned; a local one goes into the updated objects
    // (flag 0x200) or the static objects, is activated, and LOCAL_OBJECT_ID is returned. A
    // networked ID already in the table is refused: the object is destroyed and
    // INVALID_OBJECT_ID returned. Bounded objects go into the octree too.
    std::int32_t AddObject(CGameObject* object, std::int32_t id);
    // Removes and destroys a networked object; an unknown ID is ignored (false).
    bool DeleteObject(std::int32_t id);
    CGameObject* FindObject(std::int32_t id) const;
    std::size_t ObjectCount() const { return m_objectTable.size() + m_updatedObjects.size() + m_staticObjects.size(); }

    // Cameras: the level owns them. A camera already in the list keeps its index; the default
    // observer camera is refused (-1).
    std::int32_t AddCamera(CGenericCam* camera);
    void SetActiveCamera(std::int32_t index);
    // The active camera, or the default observer camera when the index names none; never null.
    CGenericCam* GetActiveCamera() const;
    std::int32_t GetActiveCameraIndex() const { return m_activeCamera; }
    const std::vector<CGenericCam*>& Cameras() const { return m_cameras; }
    // The program's fallback camera, made on first use.
    static CGenericCam* GetDefaultObserverCamera();

    CTriggerManager* GetTriggerManager() { return &m_triggers; }

    // Terrain and sky instances.
    void AddTerrainMeshInstance(CMeshResource* mesh, const COrientation* transform, std::uint32_t a, std::uint32_t b);
    CMeshInstance* SetSkyMesh(CMeshResource* mesh);
    void UpdateMeshInstances(float seconds);
    // A debug tool: computes the light maps of the first terrain instance and ends the program.
    void GenerateLightData(float resolution);
    // Draws the terrain (also for the reflection maps), with the lighting debug keys.
    void CheckLightingHotkeys(CSceneRendererInterface* renderer);

    // Loading steps (the level description, the side files and the terrain contents).
    void LoadCharacters();
    void LoadCutScenes();
    void LoadSky();
    void AddDefaultObserverCamera();
    void LoadTriggers();
    void LoadTerrain();
    void AddLights();
    void LoadStaticVertexLights();
    void LoadOccludersAndPaths();
    void LoadLevelObjects();
    // Deletes the cameras and forgets the active index.
    void DeleteCameras();
    bool LoadOctreeSkeleton(const std::uint32_t stamp[4]);
    void SaveOctreeSkeleton(const std::uint32_t stamp[4]);
    void CreateDoors();
    void CreateGlowEmitters(CMeshInstance* instance);
    void AddOccludersAndPaths(CMeshInstance* instance, std::uint32_t index, const MeshAttachment& attachment);
    void CreateObjectFromMarker(CMeshInstance* instance, std::uint32_t index, const MeshAttachment& attachment);

    // Members for the other parts.
    COctree* GetOctree() const { return m_octree.get(); }
    CLightManager* GetLights() const { return m_lights.get(); }
    FogSettings* GetFog() const { return m_fog.get(); }
    CDynamicShadowManager* GetShadows() const { return m_shadows.get(); }
    CReflectionManager* GetReflections() const { return m_reflections.get(); }
    CContactEffectTable* GetContactEffects() const { return m_contactEffects.get(); }
    CWeatherController* GetWeather() const { return m_weather.get(); }
    std::unordered_map<std::int32_t, CGameObject*>* GetObjectTable() { return &m_objectTable; }
    const std::vector<CMeshInstance*>& GetTerrainInstances() const { return m_terrainInstances; }
    CMeshInstance* GetSkyInstance() const { return m_skyInstance; }
    const std::vector<CGameObject*>& GetUpdatedObjects() const { return m_updatedObjects; }
    const std::vector<CGameObject*>& GetStaticObjects() const { return m_staticObjects; }
    const std::vector<COccluder*>& GetOccluders() const { return m_occluders; }
    // The objects of the last render pass's octree query.
    const std::vector<CBoundedObject*>& GetQueryResult() const { return m_queryResult; }
    const std::string& GetSideFileFolder() const { return m_sideFileFolder; }
    const std::string& GetLevelText() const { return m_levelText; }
    const std::string& GetLevelPath() const { return m_levelPath; }
    // Set by the world before Load when the level comes from a file.
    void SetLevelPath(const char* path) { m_levelPath = path ? path : ""; }
    const TVector& GetTerrainOffset() const { return m_terrainOffset; }
    const std::uint32_t* GetTerrainStamp() const { return m_terrainStamp; }
    const TBox& GetTerrainBox() const { return m_terrainBox; }
    bool SkeletonLoaded() const { return m_skeletonLoaded; }
    // The load screen's layer, null when none is shown. The world's layer stack owns it and
    // frees it at its first tick after loading; from then on this is null.
    CUIActionLayer* GetLoadScreenLayer() const;

protected:
    std::unique_ptr<COctree> m_octree;
    std::unique_ptr<CLightManager> m_lights;
    std::unique_ptr<FogSettings> m_fog;
    std::unique_ptr<CDynamicShadowManager> m_shadows;
    std::unique_ptr<CReflectionManager> m_reflections;
    std::unique_ptr<CContactEffectTable> m_contactEffects;
    std::unique_ptr<CWeatherController> m_weather;
    CTriggerManager m_triggers;
    std::vector<CMeshInstance*> m_terrainInstances;               // owned
    CMeshInstance* m_skyInstance = nullptr;                       // owned
    std::vector<CGameObject*> m_updatedObjects;                   // owned; flag 0x200
    std::vector<CGameObject*> m_staticObjects;                    // owned; never updated
    std::unordered_map<std::int32_t, CGameObject*> m_objectTable; // owned; networked objects
    std::vector<CGenericCam*> m_cameras;                          // owned
    std::int32_t m_activeCamera = -1;
    std::string m_sideFileFolder;
    std::string m_levelText;
    std::string m_levelPath;
    TVector m_terrainOffset;
    std::vector<COccluder*> m_occluders; // at most 7, chosen by the last render

    // Loading state.
    std::uint32_t m_terrainStamp[4] = {};
    TBox m_terrainBox;
    bool m_skeletonLoaded = false;
    CUIActionLayer* m_loadScreen = nullptr; // owned by the world's layer stack once pushed
    std::int32_t m_glowTexture = -1;        // resource index

private:
    // Scratch of the update walk and the render pass, reused every tick.
    std::vector<std::pair<std::int32_t, CGameObject*>> m_walk;
    std::vector<CBoundedObject*> m_queryResult;
    std::vector<RankedOccluder> m_ranking;
    bool m_reportedNoRenderPass = false;
};
