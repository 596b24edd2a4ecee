#pragma once
// What the level needs of the mesh, scene, collision and world-object subsystems, declared
// here so the engine core can hold and drive them. Each class below is the least form of its
// service: it does the plain part of the work for real and says (debug line, false, null)
// when it cannot do more. The subsystems install their own classes through
// SetLevelServiceCreators; the level makes every service through the New* functions.

#include "engine/core/bounded_object.h"
#include "engine/core/box.h"
#include "engine/core/color.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/octree.h"
#include "engine/core/orientation.h"
#include "engine/core/polyhedron.h"
#include "engine/core/state_machine.h"
#include "engine/core/terrain_polygon.h"
#include "engine/core/vector.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class COctree;
class CTexture;
class CRenderMesh;
class CGenericCam;
class CViewParameters;
class CRasterizerInterface;
class CSceneRendererInterface;
class CLightManager;
class CMeshInstance;
class CMeshSection;

// ---------------------------------------------------------------------------------------------
// Meshes

// Attachment types the level reads.
enum : std::uint32_t {
    kAttachTriggerProperties = 61,
    kAttachEffects = 62,
    kAttachPlayerStart = 1001,
    kAttachPickup = 1002,
    kAttachPath = 1013,
    kAttachSpline = 1014,
    kAttachScriptCamera = 1015,
    kAttachBoundingBox = 1019,
    kAttachCrossReference = 1020,
    kAttachLight = 10000,
    kAttachPropertyText = 50000,
    kAttachMeshIdentity = 50002,
    kAttachOccluderHull = 50007,
};

// One attachment of a mesh: a frame (3x3 matrix, identity by default, and a position), its type
// and an owned data block.
struct MeshAttachment {
    COrientation frame;
    std::uint32_t type = 0;
    std::uint32_t dataSize = 0;
    std::vector<std::uint8_t> data;

    const std::uint8_t* Data() const { return data.empty() ? nullptr : data.data(); }
    // Replaces the data block with a copy of size bytes (none for a null pointer or size 0).
    void SetData(const void* bytes, std::uint32_t size);
    void FreeData();
};

// A child mesh placed on one of its parent's attachments.
struct MeshSubObject {
    static constexpr std::uint32_t kNestedVehicle = 0x4;
    std::string name;
    std::int32_t placementAttachment = -1;
    COrientation placement;
    std::uint32_t flags = 0;
    std::unique_ptr<class CMeshResource> mesh; // null when it did not load
};

// The core mesh interface: the mesh resource as the level sees it. The render and mesh libraries
// derive the real resource from it. The collision part (positions and faces with their surface
// materials) is what terrain polygons are built from.
class CMeshResource {
public:
    CMeshResource();
    virtual ~CMeshResource();
    CMeshResource(const CMeshResource&) = delete;
    CMeshResource& operator=(const CMeshResource&) = delete;

    // Reads a mesh file. This form has no mesh file reader: false with a debug line.
    virtual bool Load(const char* fileName, CMeshResource* parent, float detail, bool mapFile, bool loadTextures,
                      bool keepPixels);
    // Loads the mesh's textures now; this form has no texture table to load.
    virtual void LoadTextures(bool now);
    // The box of attachment 1019 when the mesh has one with a whole box, else of the collision
    // positions, else the stored box.
    virtual void ComputeBoundingBox(TBox* out) const;
    // Bakes a transform into the positions, the attachments, the sub-object placements and the
    // bounds. With the identity rotation and position o it moves the mesh by -o.
    virtual void ApplyTransform(const COrientation& transform);

    // Index of the first attachment of the type, -1 when none.
    std::int32_t FindAttachment(std::uint32_t type) const;
    // The index of every attachment of the type, in list order (out is cleared first).
    void FindAttachments(std::uint32_t type, std::vector<std::uint32_t>& out) const;
    // Appends a copy of the attachment; the two words are kept for the full form.
    virtual void AddAttachmentAt(const MeshAttachment& attachment, std::int32_t, std::int32_t);
    // What the device draws of the mesh; null for a mesh the device cannot draw.
    virtual CRenderMesh* GetRenderMesh() { return nullptr; }
    // The first texture of the mesh, null when it has none (the draw list's first key).
    CTexture* FirstTexture() const { return textures.empty() ? nullptr : textures.front(); }

    std::string name;
    std::vector<MeshAttachment> attachments;
    std::vector<MeshSubObject> subObjects;
    TBox boundingBox;
    float radius = 0.0f;             // about the origin
    float boundingRadius = 0.0f;     // about the box centre
    std::vector<CTexture*> textures; // one per texture slot; not owned here
    std::uint32_t lightCount = 0;    // per-light slots of every instance
    CTerrainMesh collision;
    // The terrain offset a level has baked in so far: the registry keeps a mesh from one load to
    // the next, and the next load must not move it again.
    TVector levelShift;
};

// An object the draw list can sort by its mesh: its mesh instance, or null.
class CMeshInstanceHolder {
public:
    virtual ~CMeshInstanceHolder() = default;
    virtual CMeshInstance* GetMeshInstance() = 0;
};
// The mesh instance a bounded object draws, null when it is no holder or has none.
CMeshInstance* GetBoundedObjectMeshInstance(CBoundedObject* object);

// One per material of an instance's mesh (empty when the instance has none): the mesh
// material's id and the instance's flag word for it.
struct InstanceMaterial {
    std::uint32_t materialId = 0;
    std::uint32_t flags = 0;
};
// A 12-byte material-link entry: the material id it links and its two words.
struct MaterialLink {
    std::uint32_t materialId = 0;
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
};

// One drawn instance of a mesh. Every instance is on the program-wide instance list while it
// lives.
class CMeshInstance {
public:
    CMeshInstance();
    virtual ~CMeshInstance();
    CMeshInstance(const CMeshInstance&) = delete;
    CMeshInstance& operator=(const CMeshInstance&) = delete;

    // Binds a new instance to its mesh with the initial transform (identity for null); with
    // createSubInstances each sub-object with a mesh gets a child instance at its placement.
    virtual bool Bind(CMeshResource* mesh, bool withDeviceData, std::uint32_t word, bool detailOn, float detailLow,
                      float detailHigh, const COrientation* initialTransform, bool createSubInstances,
                      CMeshInstance* parent);
    // Plays a named animation sequence; this form has no sequences: null.
    virtual void* PlaySequenceByName(const char* name, bool restart);
    // Advances the animation operations.
    virtual void AdvanceOperations(float seconds);
    // The world transform (the parent's composed with the local one).
    virtual void UpdateWorldTransform();
    const COrientation& GetWorldTransform();
    // The world transform of an attachment point; the instance's own for an index out of range.
    virtual void GetAttachmentWorldTransform(std::uint32_t attachment, COrientation* out);
    // One point light per light attachment, registered with the manager.
    virtual void CreateLightsFromAttachments(CLightManager* lights, bool recursive);
    // The static vertex lights file; this form has no vertex lighting: false, and nothing written.
    virtual bool LoadStaticLights(COctree* octree, const char* path);
    virtual void SaveStaticLights(COctree* octree, CLightManager* lights, const char* path);
    CMeshInstance* GetLodOwnerRoot();

    CMeshResource* mesh = nullptr;
    CMeshInstance* parent = nullptr;
    std::vector<std::unique_ptr<CMeshInstance>> children;
    COrientation localTransform;
    COrientation worldTransform;
    bool worldValid = false;
    bool skyInstance = false;
    bool deviceDataRequested = false;
    float animationSeconds = 0.0f;
    std::vector<std::uint32_t> lightSlots; // one word per light of the mesh
    std::vector<CTexture*> lightMapPages;  // on the topmost owner
    std::vector<InstanceMaterial> materials;
    std::vector<MaterialLink> materialLinks;
};

// Every mesh instance of the program.
const std::vector<CMeshInstance*>& GetMeshInstanceList();
// Program-wide: while on, binding a root instance asks for its device data.
void SetMeshDeviceDataOnBind(bool on);
bool GetMeshDeviceDataOnBind();
// Zeroes the per-light slot words of every instance.
void ClearInstanceLightSlots();

// Splits an instance's mesh into octree sections through the installed builder (the level
// passes 6, 1500 and 200); without one the instance stays whole and nothing is built.
void BuildMeshSections(CMeshInstance* instance, CLightManager* lights, COctree* octree, std::uint32_t a,
                       std::uint32_t b, std::uint32_t c);

// ---------------------------------------------------------------------------------------------
// Octree services of the level, on the level's COctree

// Box against a convex polyhedron: -1 wholly outside, 0 straddling, 1 wholly inside. An empty
// polyhedron holds everything.
int ClassifyBox(const CPolyhedron& polyhedron, const TBox& box);
// Each object once that holds every bit of the mask and passes the expression, appended to out.
void QueryVolume(COctree& octree, OctreeCullVolume* expression, std::vector<CBoundedObject*>& out,
                 std::uint32_t categoryMask);
// Builds the tree over box and inserts its objects again.
void RebuildOctree(COctree& octree, const TBox& box);
std::uint32_t CountOctreeNodes(const COctree& octree);
void PruneEmptyOctreeNodes(COctree& octree, std::uint32_t threshold);

constexpr std::uint32_t kOctreeSkeletonVersion = 1;
constexpr std::size_t kOctreeSkeletonHeaderSize = 52;
constexpr std::size_t kOctreeSkeletonNodeSize = 8;
// The skeleton image: u32 1, the four stamp words, the root box, the node count (byte 44), the
// maximum depth, then 8 bytes per node.
std::vector<std::uint8_t> SaveOctreeSkeleton(const COctree& octree, const std::uint32_t stamp[4]);
// Takes the tree's shape from an image that is whole (52 + 8 x nodes bytes), of version 1 and
// whose records form a tree; false with a debug line otherwise.
bool LoadOctreeSkeleton(COctree& octree, const std::uint8_t* image, std::size_t size);

// ---------------------------------------------------------------------------------------------
// Scene rendering and lighting

// The scene renderer's operations for a level's render pass, beside CSceneRendererInterface;
// a renderer without them cannot draw a level.
class CSceneRenderPass {
public:
    virtual ~CSceneRenderPass() = default;
    virtual void SetLightManager(CLightManager* lights) = 0;
    virtual bool BeginRender(const float* viewBox, CRasterizerInterface* rasterizer, bool flag) = 0;
    virtual void EndRender() = 0;
    virtual void Clear(bool depth, bool colour, std::uint32_t argb) = 0;
    virtual void SetMainPass(bool on) = 0;
    virtual void FlushQueue(bool flag) = 0;
    virtual void DrawMesh(CMeshInstance* instance) = 0;
    // Copies the camera in (view box null: the renderer's own).
    virtual void SetCamera(const CViewParameters& camera, const float* viewBox) = 0;
    virtual CViewParameters& Camera() = 0;
    // Six floats: left, top, minimum depth, right, bottom, maximum depth.
    virtual float* ViewBox() = 0;
    // Draws a section of an instance on the device (nothing without device transform and light).
    virtual void DrawSection(CMeshSection* /*section*/) {}
};
// The renderer's pass operations, null when it has none.
CSceneRenderPass* GetSceneRenderPass(CSceneRendererInterface* renderer);

class CLight {
public:
    enum Kind : std::uint32_t { kNone = 0, kAmbient = 1, kDirectional = 2, kPoint = 3, kSpot = 4 };
    virtual ~CLight() = default;
    std::uint32_t kind = kNone;
    float colour[3] = {1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float range = 0.0f;
    COrientation frame; // row 0 the direction, the position the light's position
};

class CLightManager {
public:
    explicit CLightManager(COctree* octree) : m_octree(octree) {}
    virtual ~CLightManager() = default;
    CLightManager(const CLightManager&) = delete;
    CLightManager& operator=(const CLightManager&) = delete;

    virtual CLight* AddLight(std::unique_ptr<CLight> light);
    virtual void Clear();
    // The default light of a level without lights: one white directional light, straight down.
    virtual void AddLevelLights();
    // A sphere of radius 1 at every light.
    virtual void DebugDraw(CSceneRendererInterface* renderer);
    virtual std::size_t LightCount() const { return m_lights.size(); }
    const std::vector<std::unique_ptr<CLight>>& Lights() const { return m_lights; }
    COctree* Octree() const { return m_octree; }

    float multiplier[3] = {1.0f, 1.0f, 1.0f};

private:
    COctree* m_octree;
    std::vector<std::unique_ptr<CLight>> m_lights;
};

class CDynamicShadowManager {
public:
    static constexpr std::uint32_t kSizeClasses = 9; // entry i: textures of 2^i texels
    virtual ~CDynamicShadowManager() = default;
    // Keeps the texture counts; this form makes no shadow textures.
    virtual void Init(CSceneRendererInterface* renderer, COctree* octree, const std::uint32_t counts[kSizeClasses],
                      float range);
    virtual void Update(CSceneRendererInterface* renderer);
    virtual void DebugDraw(CSceneRendererInterface* renderer);

    std::uint32_t counts[kSizeClasses] = {};
    float range = 0.0f;
    bool initialised = false;
};

class CReflectionManager {
public:
    virtual ~CReflectionManager() = default;
    virtual void Init(CSceneRendererInterface* renderer, COctree* octree, CTexture* environment);
    virtual void Update(bool force);
    // The map table gets count entries (each at the origin until placed).
    virtual void ResizeMaps(std::uint32_t count);
    virtual void Clear();
    // This form renders no environment maps: null.
    virtual CTexture* GetMapForReflector(std::uint32_t reflector);

    std::vector<TVector> maps;
    CTexture* environment = nullptr;
    CTexture* refraction = nullptr;
    std::uint32_t updates = 0;
};

// Light maps: this form cannot compute them (false with a debug line).
bool GenerateAndSaveLightMaps(CMeshInstance* terrain, CSceneRendererInterface* renderer, float resolution,
                              std::uint32_t, std::uint32_t);
// The shared dynamic light-map space; none exists in this form.
bool HasDynamicLightMapSpace();
void DestroyDynamicLightMapSpace();

// ---------------------------------------------------------------------------------------------
// Collision

class COccluder : public CBoundedObject {
public:
    COccluder();
    // Takes the hull; the box becomes the hull's bounds grown by a small margin, and the
    // occluder joins the render query.
    void SetHull(std::unique_ptr<CPolyhedron> hull);
    // Rebuilds the occlusion volume for the camera: the hull's faces turned towards it, pushed
    // away from it along the silhouette. False (and an empty volume) when it hides nothing this
    // frame: no silhouette loop, or the camera within 0.1 of the hull.
    virtual bool UpdateOcclusionVolume(const CViewParameters& camera);
    // With engine debugging on, the occlusion volume's edges, each pushed 0.2 off its face.
    void Render(CSceneRendererInterface* renderer) override;
    const CPolyhedron* Hull() const { return m_hull.get(); }
    const CPolyhedron& OcclusionVolume() const { return m_volume; }

protected:
    std::unique_ptr<CPolyhedron> m_hull;
    CPolyhedron m_volume;
};

// The convex hull of 4 to 256 points; false for fewer, more, or points in one plane.
bool BuildConvexHull(const std::vector<TVector>& points, CPolyhedron* out);
// The hull of an occluder attachment: its data is {u32 point count, u32 offset of the points},
// 12 bytes a point, carried by the attachment's world transform. False (with a debug line for
// data too short for its points) when no hull comes of it.
bool BuildHullFromAttachment(CPolyhedron* out, CMeshInstance* instance, std::uint32_t attachment);

// The rigid-body description resource: it keeps the mesh it was built from.
class RigidBodyDesc {
public:
    virtual ~RigidBodyDesc() = default;
    // False when the mesh carries no attachment 50.
    virtual bool BuildFromMesh(CMeshResource* mesh);
    CMeshResource* mesh = nullptr;
};

// A rigid body placed in the level. This form does not simulate: it stays where it was put.
class CBody : public CGameObject, public CBoundedObject, public CMeshInstanceHolder {
public:
    const char* GetName() override { return "<Body>"; }
    // Takes the description resource at the index; false when the index holds none.
    virtual bool InitFromDesc(std::int32_t resourceIndex, const COrientation& transform);
    CMeshInstance* GetMeshInstance() override { return instance.get(); }
    std::unique_ptr<CMeshInstance> instance;
};

// ---------------------------------------------------------------------------------------------
// Triggers

// One record of a triggers file (64 bytes).
struct TriggerBoxRecord {
    std::uint32_t version = 0;
    std::int32_t id = 0;
    TBox box;
    std::uint8_t extra[32] = {};
};
constexpr std::size_t kTriggerBoxRecordSize = 64;
// Reads one record at cursor and moves it on; false (cursor kept) when fewer than 64 bytes are left.
bool ReadTriggerBoxRecord(const std::uint8_t*& cursor, const std::uint8_t* end, TriggerBoxRecord* out);

class CTrigger {
public:
    explicit CTrigger(std::int32_t id) : m_id(id) {}
    virtual ~CTrigger() = default;
    std::int32_t Id() const { return m_id; }
    // The trigger's value this tick.
    virtual float Evaluate() = 0;

private:
    std::int32_t m_id;
};

constexpr std::int32_t kWorldTriggerId = 1000;

// The level's triggers (held by value in the level): a list of triggers and their values by ID.
class CTriggerManager : public CGameObject {
public:
    CTriggerManager() = default;
    // Frees the ID table and the list, not the triggers (DeleteAllTriggers does that).
    ~CTriggerManager() override;
    const char* GetName() override { return "<Trigger Manager>"; }

    // Each trigger's value for this tick.
    void EvaluateTriggers();
    // The world trigger (ID 1000): the level's environment value under that key.
    void AddGameWorldTrigger();
    void DeleteAllTriggers();
    // Attach triggers of a trigger-properties attachment; this form reads none (false).
    bool CreateAttachTriggers(CMeshInstance* instance, std::uint32_t attachment, std::uint32_t word);
    // A box trigger over the record's box, under its ID; null for a version other than 0.
    CTrigger* AddBoxTrigger(std::uint32_t version, const TriggerBoxRecord& record);
    // A trigger the manager then owns.
    void AddTrigger(CTrigger* trigger);

    std::size_t TriggerCount() const { return m_triggers.size(); }
    const std::vector<CTrigger*>& Triggers() const { return m_triggers; }
    // The value of the trigger with the ID at the last evaluation; 0 for an unknown ID.
    float GetTriggerValue(std::int32_t id) const;
    bool HasTrigger(std::int32_t id) const;

private:
    std::vector<CTrigger*> m_triggers;
    std::unordered_map<std::int32_t, float> m_values;
    std::unordered_map<std::int32_t, float> m_next;
};

// A box trigger: 1 while the centre of the local player's current avatar lies in its box (bounds
// included), 0 without an avatar.
class CBoxTrigger : public CTrigger {
public:
    CBoxTrigger(std::int32_t id, const TBox& box) : CTrigger(id), m_box(box) {}
    float Evaluate() override;
    const TBox& Box() const { return m_box; }

private:
    TBox m_box;
};

// ---------------------------------------------------------------------------------------------
// Effects and weather

class CContactEffectTable {
public:
    virtual ~CContactEffectTable() = default;
    virtual void TickLevelParticleSystems(float seconds);
    virtual void RenderTaggedParticleSystems(CSceneRendererInterface* renderer);
    float tickedSeconds = 0.0f;
};

// The particle manager's per-frame debug hook.
void ParticleDebugKeys(float seconds);

// One wind wave (64 bytes in the record it mirrors).
struct WindWaveRecord {
    std::uint32_t word = 0;
    COrientation orientation; // row 0 is the wave's direction
    float w1 = 1.0f, w2 = 1.0f, w3 = 0.0f;
};

class CWeatherController {
public:
    virtual ~CWeatherController() = default;
    virtual void TickWeather(float seconds);
    virtual void Render(CSceneRendererInterface* renderer);
    // The largest component of the wind vector (by size) plus a quarter of the other two.
    float GetWindStrength() const;
    // Wave 0 or 1, null beyond.
    WindWaveRecord* GetWindWave(std::uint32_t i) { return i < 2 ? &waves[i] : nullptr; }

    TVector wind;
    WindWaveRecord waves[2];
    float tickedSeconds = 0.0f;
};

// The weather zones of a terrain instance; this form reads none.
void LoadWeatherZones(CWeatherController* weather, CMeshInstance* instance);

// ---------------------------------------------------------------------------------------------
// World objects

// Program-wide item types of pickups.
std::uint32_t GetItemTypeCount();
void AddItemType(const char* name);
void ClearItemTypes();

class CPickupItem : public CGameObject {
public:
    const char* GetName() override { return "<Pickup Item>"; }
    // Placed at the attachment's frame.
    virtual void Init(const MeshAttachment& attachment, float respawnSeconds, std::int32_t w0, std::uint32_t itemType,
                      float w3, std::int32_t w2);
    COrientation frame;
    float respawnSeconds = 0.0f;
    std::int32_t w0 = 0;
    std::uint32_t itemType = 0;
    float w3 = 0.0f;
    std::int32_t w2 = 0;
};

// A static damageable structure: an instance of its mesh resource in the octree.
class CStructureBody : public CGameObject, public CBoundedObject, public CMeshInstanceHolder {
public:
    const char* GetName() override { return "<Structure>"; }
    // Binds an instance of the mesh resource at the transform; false when the index holds no mesh.
    virtual bool InitFromResource(const COrientation& transform, std::int32_t resourceIndex, bool, bool inside,
                                  bool castShadows, bool receiveShadows, std::uint32_t);
    CMeshInstance* GetMeshInstance() override { return instance.get(); }
    std::unique_ptr<CMeshInstance> instance;
    bool inside = false;
};

class CDoor : public CStructureBody, public CStateMachine {
public:
    explicit CDoor(std::int32_t number) : doorNumber(number) {}
    const char* GetName() override { return "<Door>"; }
    virtual bool Init(const COrientation& transform, std::int32_t resourceIndex, bool castShadows, bool receiveShadows,
                      std::uint32_t);
    std::int32_t doorNumber = -1;
};

class CCutScene : public CGameObject, public CStateMachine {
public:
    CCutScene(const char* name, std::int32_t number);
    const char* GetName() override { return "<Cut Scene>"; }
    std::string sceneName;
    std::int32_t number = 0;
};

// Attach effects on a terrain attachment; this form collects none.
class CStaticTerrainAttachment : public CGameObject, public CBoundedObject {
public:
    const char* GetName() override { return "<Terrain Attachment>"; }
    // The number of effects collected.
    virtual std::size_t AddAttachEffects(CMeshInstance* instance, std::uint32_t attachment);
    virtual void ComputeBounds();
    std::vector<void*> attachObjects;
    COrientation frame;
};

// A glow point. It answers every intersection query with no hit.
class CGlowEmitter : public CBoundedObject {
public:
    CGlowEmitter();
    ~CGlowEmitter() override;
    bool Intersect(GenericIntersection& query) override;
    // At the attachment's world position, with the property text kept.
    virtual bool Init(std::uint32_t, CMeshInstance* instance, std::uint32_t attachment, const char* text);
    TVector position;
    std::string text;
};
// Every live glow emitter.
const std::vector<CGlowEmitter*>& GetGlowEmitters();
// Draws the glow points; this form draws none.
void RenderGlowEmitters(CSceneRendererInterface* renderer);

// A character definition (the defaults: "Anonymous Character").
struct CharacterDefinition {
    std::string name = "Anonymous Character";
    std::string source;
};
// Fills a definition from its file through the installed reader; without one, false with a
// debug line.
bool LoadCharacterDefinition(CharacterDefinition* record, const char* name);
std::vector<CharacterDefinition>& GetCharacterDefinitions();

// ---------------------------------------------------------------------------------------------
// Creators

// Installed by the subsystems; an unset one gives the least form above. A creator may answer
// null, and so may the New* functions then.
struct LevelServiceCreators {
    std::function<CMeshResource*()> mesh;
    std::function<CMeshInstance*()> meshInstance;
    // Builds and inserts the sections of an instance tree; the instances own them.
    std::function<void(CMeshInstance* instance, CLightManager* lights, COctree* octree, std::uint32_t a,
                       std::uint32_t b, std::uint32_t c)>
        meshSections;
    std::function<CLightManager*(COctree*)> lightManager;
    std::function<CDynamicShadowManager*()> shadowManager;
    std::function<CReflectionManager*()> reflectionManager;
    std::function<CContactEffectTable*()> contactEffects;
    std::function<CWeatherController*()> weather;
    std::function<COccluder*()> occluder;
    std::function<CBody*()> body;
    std::function<CStructureBody*()> structure;
    std::function<CDoor*(std::int32_t number)> door;
    std::function<CPickupItem*()> pickup;
    std::function<CCutScene*(const char* name, std::int32_t number)> cutScene;
    // A script camera that loaded its path from the attachment data; null when it cannot.
    std::function<CGenericCam*(const std::uint8_t* data, std::uint32_t size)> scriptCam;
    std::function<CStaticTerrainAttachment*()> terrainAttachment;
    std::function<CGlowEmitter*()> glowEmitter;
    // Fills a character definition from its file (LoadCharacterDefinition goes to it).
    std::function<bool(CharacterDefinition* record, const char* name)> characterDefinition;
};
const LevelServiceCreators& GetLevelServiceCreators();
void SetLevelServiceCreators(LevelServiceCreators creators);

CMeshResource* NewShadedMesh();
CMeshInstance* NewMeshInstance();
CLightManager* NewLightManager(COctree* octree);
CDynamicShadowManager* NewDynamicShadowManager();
CReflectionManager* NewReflectionManager();
CContactEffectTable* NewContactEffectTable();
CWeatherController* NewWeatherController();
COccluder* NewOccluder();
CBody* NewBody();
CStructureBody* NewStructureBody();
CDoor* NewDoor(std::int32_t number);
CPickupItem* NewPickupItem();
CCutScene* NewCutScene(const char* name, std::int32_t number);
// Script cameras come with their own subsystem: without a creator, null and a debug line.
CGenericCam* NewScriptCam(const std::uint8_t* data, std::uint32_t size);
CStaticTerrainAttachment* NewStaticTerrainAttachment();
CGlowEmitter* NewGlowEmitter();
