/*
 * Supplies the level's meshes, mesh instances, lights, triggers, bodies, pickups and weather with
 * plain default behaviour, and creates them through a table of replaceable creators. The New
 * functions ask that table first and otherwise build the plain class, so SetLevelServiceCreators
 * has to run before the objects it should affect are made. Mesh instances form trees in which
 * world frames are worked out from the parent down, and they enter themselves in a shared list, as
 * glow emitters do in theirs. Trigger values are computed in one pass and read from a table until
 * the next pass. Several services do nothing, or only log a message and report failure.
 */
#include "engine/core/level_services.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/debug_draw.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/octree.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/core/view_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Parent-space vector into the frame's axes (exact for orthonormal rows).
TVector InverseRotate(const TMatrix& m, const TVector& v) {
    // The rows are the frame's axes, so each dot product is the component along one axis. If
    // row[0] is (0, 1, 0), the vector (0, 5, 0) gets x = 5. No translation is applied, which suits
    // directions and normals.
    return {m.row[0].Dot(v), m.row[1].Dot(v), m.row[2].Dot(v)};
}

// Brings a frame given in the transform's parent space into the transform's own space.
void InverseTransformFrame(const COrientation& t, COrientation& frame) {
    // The result is gathered in a separate frame because the input's rows and position are still
    // being read.
    COrientation out;
    for (int i = 0; i < 3; ++i)
        out.row[i] = InverseRotate(t, frame.row[i]);
    t.InverseTransformPoint(frame.position, out.position);
    frame = out;
}

} // namespace

// ---- meshes ----

void MeshAttachment::SetData(const void* bytes, std::uint32_t size) {
    // The bytes are copied, so the caller keeps its buffer. Null bytes or a zero size leave the
    // attachment empty, and dataSize is taken from the vector so that the two agree.
    data.clear();
    if (bytes && size)
        data.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
    dataSize = static_cast<std::uint32_t>(data.size());
}

void MeshAttachment::FreeData() {
    data.clear();
    // clear() alone would keep the capacity; this asks for the memory to be given back.
    data.shrink_to_fit();
    dataSize = 0;
}

CMeshResource::CMeshResource() = default;
CMeshResource::~CMeshResource() = default;

bool CMeshResource::Load(const char* fileName, CMeshResource*, float, bool, bool, bool) {
    DebugPrintf("ShadedMesh: no mesh file reader in this build; '%s' is not loaded.\n", fileName ? fileName : "");
    return false;
}

void CMeshResource::LoadTextures(bool) {}

// Looks for the most explicit source first: a bounding box attachment, then the bounds of the
// collision vertices, and last the stored box. An attachment shorter than six floats is passed
// over.
void CMeshResource::ComputeBoundingBox(TBox* out) const {
    if (!out)
        return;
    std::int32_t box = FindAttachment(kAttachBoundingBox);
    if (box >= 0 && attachments[box].dataSize >= 24) {
        float v[6];
        // The payload is a plain byte array with no promised float alignment, hence the copy. The
        // order is minimum corner, then maximum corner.
        std::memcpy(v, attachments[box].Data(), sizeof v);
        *out = TBox({v[0], v[1], v[2]}, {v[3], v[4], v[5]});
        return;
    }
    if (!collision.positions.empty()) {
        TBox b(collision.positions.front(), collision.positions.front());
        for (const TVector& p : collision.positions)
            b.ExtendByPoint(p);
        *out = b;
        return;
    }
    *out = boundingBox;
}

// Re-expresses the mesh in the space of t: points go through the inverse of t, normals through its
// rotation only, and attachment and sub-object frames through both. All parts must move together,
// or lights, hulls and children would drift away from the geometry. The call changes the shared
// mesh, so each instance bound to it is affected.
void CMeshResource::ApplyTransform(const COrientation& t) {
    for (TVector& p : collision.positions) {
        TVector q;
        t.InverseTransformPoint(p, q);
        p = q;
    }
    for (TerrainFace& f : collision.faces)
        f.normal = InverseRotate(t, f.normal);
    // Polygons built before (a mesh the registry kept from an earlier level) keep their boxes
    // on the faces.
    for (const std::unique_ptr<CTerrainPolygon>& polygon : collision.polygons) {
        TVector v[3];
        // A polygon that yields no triangle keeps its old box.
        if (polygon && polygon->GetTriangle(v))
            polygon->box.SetFromTriangle(v[0], v[1], v[2]);
    }
    for (MeshAttachment& a : attachments)
        InverseTransformFrame(t, a.frame);
    for (MeshSubObject& s : subObjects)
        InverseTransformFrame(t, s.placement);
    // The box is moved, and grown to hold the rotated corners.
    TBox moved;
    // A box turned by 45 degrees about z, with sides from -1 to 1, grows to about 1.414 in x and
    // y. The first corner starts the new box so that the origin is not drawn in by accident. Since
    // corners and not vertices are used, repeated turns can keep enlarging it.
    for (std::uint8_t c = 0; c < 8; ++c) {
        TVector corner, q;
        boundingBox.GetCorner(corner, c);
        t.InverseTransformPoint(corner, q);
        if (c == 0)
            moved = TBox(q, q);
        else
            moved.ExtendByPoint(q);
    }
    boundingBox = moved;
    if (!collision.positions.empty()) {
        // radius is measured from the mesh origin and boundingRadius from the centre of the box.
        // Vertices at x = 8 and x = 12 on the axis, with a box to match, give 12 and 2. Without
        // collision vertices both keep their old values.
        float r = 0.0f, br = 0.0f;
        TVector centre = boundingBox.Center();
        for (const TVector& p : collision.positions) {
            r = std::max(r, p.Length());
            br = std::max(br, (p - centre).Length());
        }
        radius = r;
        boundingRadius = br;
    }
}

// Gives the index of the first match, or -1, so callers must test the sign before indexing.
std::int32_t CMeshResource::FindAttachment(std::uint32_t type) const {
    for (std::size_t i = 0; i < attachments.size(); ++i)
        if (attachments[i].type == type)
            return static_cast<std::int32_t>(i);
    return -1;
}

void CMeshResource::FindAttachments(std::uint32_t type, std::vector<std::uint32_t>& out) const {
    // Earlier contents are dropped, so results of several calls do not pile up. The indices come
    // out in ascending order.
    out.clear();
    for (std::size_t i = 0; i < attachments.size(); ++i)
        if (attachments[i].type == type)
            out.push_back(static_cast<std::uint32_t>(i));
}

void CMeshResource::AddAttachmentAt(const MeshAttachment& attachment, std::int32_t, std::int32_t) {
    // The copy owns its own bytes and is finished before the vector grows, so the source may even
    // be an element of this same list. Growing can move the entries, so references to attachments
    // do not outlast this call.
    MeshAttachment copy;
    copy.frame = attachment.frame;
    copy.type = attachment.type;
    copy.SetData(attachment.Data(), attachment.dataSize);
    attachments.push_back(std::move(copy));
}

CMeshInstance* GetBoundedObjectMeshInstance(CBoundedObject* object) {
    auto* holder = dynamic_cast<CMeshInstanceHolder*>(object);
    return holder ? holder->GetMeshInstance() : nullptr;
}

namespace {
// A static inside the function exists from its first use, so instances created during start-up can
// register too. The pointers do not own the instances.
std::vector<CMeshInstance*>& InstanceList() {
    static std::vector<CMeshInstance*> list;
    return list;
}
bool g_deviceDataOnBind = true;
} // namespace

CMeshInstance::CMeshInstance() {
    InstanceList().push_back(this);
}

CMeshInstance::~CMeshInstance() {
    // Destroys the children first; each takes itself off the shared list in its own destructor
    // before this instance does the same.
    children.clear();
    auto& list = InstanceList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Can be called again on a used instance: the children, light slots and cached world frame of the
// old binding are replaced. The mesh and the parent are kept as plain pointers and must outlive
// the binding. Returns false for a null mesh, though the instance is reset all the same.
bool CMeshInstance::Bind(CMeshResource* m, bool, std::uint32_t, bool, float, float, const COrientation* initial,
                         bool createSubInstances, CMeshInstance* parentInstance) {
    mesh = m;
    parent = parentInstance;
    localTransform = initial ? *initial : COrientation();
    worldValid = false;
    lightSlots.assign(m ? m->lightCount : 0, 0);
    // Only the root of a tree asks for device data; the flag is read here, so changing it later
    // does not touch bound instances.
    deviceDataRequested = !parentInstance && g_deviceDataOnBind;
    children.clear();
    if (m && createSubInstances) {
        for (MeshSubObject& sub : m->subObjects) {
            // Sub-objects without a mesh get no child, so an index into children need not match
            // the index into subObjects.
            if (!sub.mesh)
                continue;
            auto child = std::unique_ptr<CMeshInstance>(NewMeshInstance());
            if (!child)
                continue;
            // The placement becomes the child's local transform and this instance its parent, and
            // the call goes on down through the sub-objects of the child's mesh.
            child->Bind(sub.mesh.get(), false, 0, true, 0.0f, 0.0f, &sub.placement, true, this);
            children.push_back(std::move(child));
        }
    }
    return m != nullptr;
}

void* CMeshInstance::PlaySequenceByName(const char*, bool) {
    return nullptr;
}

void CMeshInstance::AdvanceOperations(float seconds) {
    animationSeconds += seconds;
}

void CMeshInstance::UpdateWorldTransform() {
    if (parent)
        parent->GetWorldTransform().TransformOrientation(localTransform, worldTransform);
    else
        worldTransform = localTransform;
    worldValid = true;
}

const COrientation& CMeshInstance::GetWorldTransform() {
    // A child is not told when its parent moves, so it is worked out anew on each call, up the
    // whole chain. A root trusts its cached frame until worldValid is cleared, so code that
    // changes a root's localTransform has to clear it or call UpdateWorldTransform.
    if (!worldValid || parent)
        UpdateWorldTransform();
    return worldTransform;
}

void CMeshInstance::GetAttachmentWorldTransform(std::uint32_t attachment, COrientation* out) {
    if (!out)
        return;
    const COrientation& world = GetWorldTransform();
    // Without a mesh, or with an index out of range, the instance's own frame stands in, so the
    // caller gets a usable frame but no sign of the miss.
    if (!mesh || attachment >= mesh->attachments.size()) {
        *out = world;
        return;
    }
    world.TransformOrientation(mesh->attachments[attachment].frame, *out);
}

void CMeshInstance::CreateLightsFromAttachments(CLightManager* lights, bool recursive) {
    if (!lights)
        return;
    if (mesh) {
        for (std::uint32_t i = 0; i < mesh->attachments.size(); ++i) {
            // Each light attachment becomes a point light of range 10 at its present world frame;
            // the attachment's bytes are not read. The light does not follow the instance
            // afterwards, and a second call adds a second set.
            if (mesh->attachments[i].type != kAttachLight)
                continue;
            auto light = std::make_unique<CLight>();
            light->kind = CLight::kPoint;
            light->range = 10.0f;
            GetAttachmentWorldTransform(i, &light->frame);
            lights->AddLight(std::move(light));
        }
    }
    if (recursive)
        for (auto& child : children)
            child->CreateLightsFromAttachments(lights, true);
}

bool CMeshInstance::LoadStaticLights(COctree*, const char* path) {
    DebugPrintf("CMeshInstance: no static vertex lighting in this build; '%s' is not read.\n", path ? path : "");
    return false;
}

void CMeshInstance::SaveStaticLights(COctree*, CLightManager*, const char* path) {
    DebugPrintf("CMeshInstance: no static vertex lighting in this build; '%s' is not written.\n", path ? path : "");
}

CMeshInstance* CMeshInstance::GetLodOwnerRoot() {
    CMeshInstance* root = this;
    while (root->parent)
        root = root->parent;
    return root;
}

const std::vector<CMeshInstance*>& GetMeshInstanceList() {
    return InstanceList();
}

void SetMeshDeviceDataOnBind(bool on) {
    g_deviceDataOnBind = on;
}

bool GetMeshDeviceDataOnBind() {
    return g_deviceDataOnBind;
}

void ClearInstanceLightSlots() {
    for (CMeshInstance* instance : InstanceList()) {
        // The slots were sized at Bind, so the smaller of the two counts is used: a mesh with 6
        // lights and an instance with 4 slots clears 4. An instance without a mesh clears none.
        std::size_t n =
            instance->mesh ? std::min<std::size_t>(instance->mesh->lightCount, instance->lightSlots.size()) : 0;
        std::fill(instance->lightSlots.begin(), instance->lightSlots.begin() + static_cast<std::ptrdiff_t>(n), 0u);
    }
}

void BuildMeshSections(CMeshInstance* instance, CLightManager* lights, COctree* octree, std::uint32_t a,
                       std::uint32_t b, std::uint32_t c) {
    // Does nothing unless a section builder has been installed in the creator table.
    if (const auto& build = GetLevelServiceCreators().meshSections)
        build(instance, lights, octree, a, b, c);
}

// ---- octree queries ----

int ClassifyBox(const CPolyhedron& polyhedron, const TBox& b) {
    return polyhedron.ClassifyBox(b, false, nullptr);
}

void QueryVolume(COctree& octree, OctreeCullVolume* expression, std::vector<CBoundedObject*>& out,
                 std::uint32_t categoryMask) {
    // Stands in for a null expression and lives only as long as this call.
    OctreeCullVolume accept;
    octree.QueryVolume(expression ? expression : &accept, &out, categoryMask);
}

void RebuildOctree(COctree& octree, const TBox& box) {
    octree.Rebuild(box);
}

std::uint32_t CountOctreeNodes(const COctree& octree) {
    return octree.CountNodes(0);
}

void PruneEmptyOctreeNodes(COctree& octree, std::uint32_t threshold) {
    octree.PruneEmptyNodes(threshold);
}

std::vector<std::uint8_t> SaveOctreeSkeleton(const COctree& octree, const std::uint32_t stamp[4]) {
    return octree.SaveSkeleton(stamp);
}

bool LoadOctreeSkeleton(COctree& octree, const std::uint8_t* image, std::size_t size) {
    return octree.LoadSkeleton(image, size);
}

// ---- scene ----

CSceneRenderPass* GetSceneRenderPass(CSceneRendererInterface* renderer) {
    return dynamic_cast<CSceneRenderPass*>(renderer);
}

// The manager owns the light; the returned pointer stays good until Clear, since growing the list
// moves the owning pointers and not the lights. A null light is ignored.
CLight* CLightManager::AddLight(std::unique_ptr<CLight> light) {
    if (!light)
        return nullptr;
    m_lights.push_back(std::move(light));
    return m_lights.back().get();
}

void CLightManager::Clear() {
    m_lights.clear();
}

void CLightManager::AddLevelLights() {
    auto light = std::make_unique<CLight>();
    light->kind = CLight::kDirectional;
    // The three rows are of unit length and square to each other, with row 2 = row 0 x row 1.
    // Change them together, as other code here treats rows as orthonormal axes.
    light->frame.row[0] = TVector(0.0f, 0.0f, -1.0f);
    light->frame.row[1] = TVector(0.0f, 1.0f, 0.0f);
    light->frame.row[2] = TVector(1.0f, 0.0f, 0.0f);
    AddLight(std::move(light));
}

void CLightManager::DebugDraw(CSceneRendererInterface* renderer) {
    for (const auto& light : m_lights)
        DebugDrawSphere(renderer, light->frame.position, 1.0f, TColor(0xFFFFFF00u));
}

void CDynamicShadowManager::Init(CSceneRendererInterface*, COctree*, const std::uint32_t c[kSizeClasses], float r) {
    // A null array sets all size classes to zero; otherwise it must hold kSizeClasses entries.
    for (std::uint32_t i = 0; i < kSizeClasses; ++i)
        counts[i] = c ? c[i] : 0;
    range = r;
    initialised = true;
}

void CDynamicShadowManager::Update(CSceneRendererInterface*) {}
void CDynamicShadowManager::DebugDraw(CSceneRendererInterface*) {}

void CReflectionManager::Init(CSceneRendererInterface*, COctree*, CTexture* env) {
    environment = env;
}

void CReflectionManager::Update(bool) {
    ++updates;
}

void CReflectionManager::ResizeMaps(std::uint32_t count) {
    maps.resize(count);
}

void CReflectionManager::Clear() {
    maps.clear();
}

// Gives null for any reflector, so callers need a path without a map.
CTexture* CReflectionManager::GetMapForReflector(std::uint32_t) {
    return nullptr;
}

bool GenerateAndSaveLightMaps(CMeshInstance*, CSceneRendererInterface*, float resolution, std::uint32_t,
                              std::uint32_t) {
    DebugPrintf("Light maps cannot be computed in this build (resolution %f).\n", resolution);
    return false;
}

bool HasDynamicLightMapSpace() {
    return false;
}

void DestroyDynamicLightMapSpace() {}

// ---- collision ----

COccluder::COccluder() {
    categoryFlags = CBoundedObject::kOccluder | CBoundedObject::kRenderPass;
}

bool RigidBodyDesc::BuildFromMesh(CMeshResource* m) {
    // The mesh qualifies only if it has an attachment of type 50. On refusal the description keeps
    // the mesh it had.
    if (!m || m->FindAttachment(50) < 0)
        return false;
    mesh = m;
    return true;
}

bool CBody::InitFromDesc(std::int32_t resourceIndex, const COrientation& transform) {
    auto* desc = static_cast<RigidBodyDesc*>(GetResource(resourceIndex));
    ResourceRegistry* registry = CGameWorld::GetInstance() ? CGameWorld::GetInstance()->GetResourceRegistry() : nullptr;
    // The cast above proves nothing about the resource's type, so desc->mesh is read only after
    // the registry has confirmed it; the order of these tests matters. A failure here leaves the
    // body unchanged.
    if (!desc || !registry || registry->GetType(resourceIndex) != kResourceRigidBody || !desc->mesh) {
        DebugPrintf("CBody: resource %d is no rigid-body description.\n", resourceIndex);
        return false;
    }
    instance.reset(NewMeshInstance());
    if (instance)
        instance->Bind(desc->mesh, true, 0, true, 0.0f, 0.0f, &transform, true, nullptr);
    box = desc->mesh->boundingBox;
    // Only the position is applied to the box; the whole transform goes to the instance.
    box.Translate(transform.position);
    return true;
}

// ---- triggers ----

bool ReadTriggerBoxRecord(const std::uint8_t*& cursor, const std::uint8_t* end, TriggerBoxRecord* out) {
    // The order of the pointers is tested before they are subtracted, as a negative distance would
    // turn into a huge size. The cursor moves only when a whole record has been read, so after a
    // false return it still points at the same place.
    if (!cursor || !end || end < cursor || static_cast<std::size_t>(end - cursor) < kTriggerBoxRecordSize || !out)
        return false;
    ByteReader r(cursor, kTriggerBoxRecordSize);
    out->version = r.U32();
    out->id = r.I32();
    for (int i = 0; i < 3; ++i)
        out->box.min[i] = r.F32();
    for (int i = 0; i < 3; ++i)
        out->box.max[i] = r.F32();
    r.Bytes(out->extra, sizeof out->extra);
    cursor += kTriggerBoxRecordSize;
    return true;
}

namespace {
// Keeps no value of its own: the level's environment value under key 1000.
class CWorldTrigger : public CTrigger {
public:
    CWorldTrigger() : CTrigger(kWorldTriggerId) {}
    float Evaluate() override {
        // Looked up at each evaluation, so a change of level is picked up by itself; without a
        // level the value is 0.
        CGameLevel* level = GetCurrentLevel();
        return level ? level->GetEnvironmentValue(kWorldTriggerId) : 0.0f;
    }
};

// The centre of the local player's current avatar, false without one.
bool LocalAvatarCentre(TVector* out) {
    CGameWorld* world = CGameWorld::GetInstance();
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    CPlayerBase* player = session ? session->GetLocalPlayer() : nullptr;
    // Each step passes null along, and dynamic_cast turns null into null, so one test at the end
    // covers a missing world, session, player or avatar. On false the output is not written.
    auto* avatar = dynamic_cast<CBoundedObject*>(player ? player->GetCurrentAvatar() : nullptr);
    if (!avatar)
        return false;
    *out = avatar->box.Center();
    return true;
}
} // namespace

CTriggerManager::~CTriggerManager() = default;

void CTriggerManager::EvaluateTriggers() {
    // Every trigger runs against the previous values, then the table is made anew; a shared ID
    // keeps the larger value.
    m_next.clear();
    // Evaluate must not add or delete triggers, because that could invalidate this walk over the
    // list.
    for (CTrigger* trigger : m_triggers) {
        float value = trigger->Evaluate();
        // emplace leaves an existing entry alone. Two box triggers that share ID 7 and give 0 and
        // 1 end with 1 in either order, so together they act as one area made of both boxes.
        auto [it, added] = m_next.emplace(trigger->Id(), value);
        if (!added && value > it->second)
            it->second = value;
    }
    // Swapping makes the new values visible all at once and keeps the old table's storage for the
    // next pass.
    m_values.swap(m_next);
}

void CTriggerManager::AddGameWorldTrigger() {
    AddTrigger(new CWorldTrigger);
}

void CTriggerManager::DeleteAllTriggers() {
    // The list is emptied before the first delete, so a trigger's destructor that asks the manager
    // finds no half-deleted entries. Clearing the values makes later lookups return 0.
    std::vector<CTrigger*> triggers = std::exchange(m_triggers, {});
    for (CTrigger* trigger : triggers)
        delete trigger;
    m_values.clear();
}

bool CTriggerManager::CreateAttachTriggers(CMeshInstance*, std::uint32_t attachment, std::uint32_t) {
    DebugPrintf("CTriggerManager: no attach trigger reader in this build; attachment %u gives none.\n", attachment);
    return false;
}

CTrigger* CTriggerManager::AddBoxTrigger(std::uint32_t version, const TriggerBoxRecord& record) {
    // Version 0 is the only layout taken, decided by the argument and not by record.version. The
    // returned pointer belongs to the manager.
    if (version != 0)
        return nullptr;
    auto* trigger = new CBoxTrigger(record.id, record.box);
    AddTrigger(trigger);
    return trigger;
}

void CTriggerManager::AddTrigger(CTrigger* trigger) {
    if (!trigger)
        return;
    // The manager takes over the trigger and deletes it in DeleteAllTriggers, so it must come from
    // new and be added only once.
    m_triggers.push_back(trigger);
}

float CTriggerManager::GetTriggerValue(std::int32_t id) const {
    auto it = m_values.find(id);
    // An unknown ID reads as 0, just like an inactive trigger, and so does one added since the
    // last EvaluateTriggers. HasTrigger tells whether an ID is registered.
    return it == m_values.end() ? 0.0f : it->second;
}

// Only the centre of the avatar's box counts, and the borders belong to the trigger box. An avatar
// reaching in with its centre still outside gives 0.
float CBoxTrigger::Evaluate() {
    TVector p;
    if (!LocalAvatarCentre(&p))
        return 0.0f;
    for (int i = 0; i < 3; ++i)
        if (p[i] < m_box.min[i] || p[i] > m_box.max[i])
            return 0.0f;
    return 1.0f;
}

// ---- effects and weather ----

void CContactEffectTable::TickLevelParticleSystems(float seconds) {
    tickedSeconds += seconds;
}

void CContactEffectTable::RenderTaggedParticleSystems(CSceneRendererInterface*) {}

void ParticleDebugKeys(float) {}

void CWeatherController::TickWeather(float seconds) {
    tickedSeconds += seconds;
}

void CWeatherController::Render(CSceneRendererInterface*) {}

// An estimate of the wind vector's length without a square root: the largest component plus a
// quarter of the other two. Wind (3, -4, 0) gives 4 + 0.25 * 3 = 4.75, where the true length is 5.
float CWeatherController::GetWindStrength() const {
    float a[3] = {std::fabs(wind.x), std::fabs(wind.y), std::fabs(wind.z)};
    float largest = std::max({a[0], a[1], a[2]});
    return largest + 0.25f * (a[0] + a[1] + a[2] - largest);
}

void LoadWeatherZones(CWeatherController*, CMeshInstance*) {}

// ---- world objects ----

namespace {
std::vector<std::string>& ItemTypes() {
    static std::vector<std::string> types;
    return types;
}
std::vector<CGlowEmitter*>& GlowList() {
    static std::vector<CGlowEmitter*> list;
    return list;
}
} // namespace

std::uint32_t GetItemTypeCount() {
    return static_cast<std::uint32_t>(ItemTypes().size());
}

void AddItemType(const char* name) {
    // A null name is stored as an empty one, so the count still grows and later entries keep their
    // positions.
    ItemTypes().emplace_back(name ? name : "");
}

void ClearItemTypes() {
    ItemTypes().clear();
}

void CPickupItem::Init(const MeshAttachment& attachment, float respawn, std::int32_t word0, std::uint32_t type,
                       float word3, std::int32_t word2) {
    frame = attachment.frame;
    respawnSeconds = respawn;
    w0 = word0;
    itemType = type;
    w3 = word3;
    w2 = word2;
}

bool CStructureBody::InitFromResource(const COrientation& transform, std::int32_t resourceIndex, bool, bool in,
                                      bool castShadows, bool receiveShadows, std::uint32_t) {
    auto* mesh = static_cast<CMeshResource*>(GetResource(resourceIndex));
    ResourceRegistry* registry = CGameWorld::GetInstance() ? CGameWorld::GetInstance()->GetResourceRegistry() : nullptr;
    // As in CBody, the type is confirmed before the mesh is used, and nothing in the body changes
    // on failure.
    if (!mesh || !registry || registry->GetType(resourceIndex) != kResourceMesh) {
        DebugPrintf("CStructureBody: resource %d is no mesh.\n", resourceIndex);
        return false;
    }
    instance.reset(NewMeshInstance());
    if (instance)
        instance->Bind(mesh, true, 0, true, 0.0f, 0.0f, &transform, true, nullptr);
    inside = in;
    box = mesh->boundingBox;
    box.Translate(transform.position);
    SetCategoryFlags(true, false, false, castShadows, receiveShadows);
    return true;
}

bool CDoor::Init(const COrientation& transform, std::int32_t resourceIndex, bool castShadows, bool receiveShadows,
                 std::uint32_t word) {
    // A door is a structure body set up with inside = true; the flag before it is ignored by
    // InitFromResource.
    return InitFromResource(transform, resourceIndex, true, true, castShadows, receiveShadows, word);
}

CCutScene::CCutScene(const char* name, std::int32_t n) : sceneName(name ? name : ""), number(n) {}

std::size_t CStaticTerrainAttachment::AddAttachEffects(CMeshInstance* instance, std::uint32_t attachment) {
    // Without an instance the frame stays as it was. Nothing is added here; the result is the
    // number of objects already held.
    if (instance)
        instance->GetAttachmentWorldTransform(attachment, &frame);
    return attachObjects.size();
}

void CStaticTerrainAttachment::ComputeBounds() {
    // A box of zero size at the frame's position, so AddAttachEffects has to set the frame first.
    box = TBox(frame.position, frame.position);
}

CGlowEmitter::CGlowEmitter() {
    GlowList().push_back(this);
}

CGlowEmitter::~CGlowEmitter() {
    auto& list = GlowList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool CGlowEmitter::Intersect(GenericIntersection&) {
    return false;
}

bool CGlowEmitter::Init(std::uint32_t, CMeshInstance* instance, std::uint32_t attachment, const char* propertyText) {
    // Without an instance the position comes from a default-built frame. The box is a single
    // point, and a null text is stored as empty.
    COrientation frame;
    if (instance)
        instance->GetAttachmentWorldTransform(attachment, &frame);
    position = frame.position;
    box = TBox(position, position);
    text = propertyText ? propertyText : "";
    return true;
}

const std::vector<CGlowEmitter*>& GetGlowEmitters() {
    return GlowList();
}

void RenderGlowEmitters(CSceneRendererInterface*) {}

bool LoadCharacterDefinition(CharacterDefinition* record, const char* name) {
    // An installed reader decides the result and is called only with a record and a name.
    if (GetLevelServiceCreators().characterDefinition)
        return record && name && GetLevelServiceCreators().characterDefinition(record, name);
    DebugPrintf("No character definition reader in this build; '%s' is not loaded.\n", name ? name : "");
    return false;
}

std::vector<CharacterDefinition>& GetCharacterDefinitions() {
    static std::vector<CharacterDefinition> list;
    return list;
}

// ---- creators ----

namespace {
LevelServiceCreators& Creators() {
    static LevelServiceCreators creators;
    return creators;
}
template <typename T, typename F, typename... A>
T* Make(const F& creator, A&&... args) {
    // An empty creator means a plain new. Only one branch runs, so the arguments are forwarded
    // once. The caller owns the raw pointer and has to allow for null from an installed creator,
    // as Bind does for its children.
    return creator ? creator(std::forward<A>(args)...) : new T(std::forward<A>(args)...);
}
} // namespace

const LevelServiceCreators& GetLevelServiceCreators() {
    return Creators();
}

void SetLevelServiceCreators(LevelServiceCreators creators) {
    // Replaces the whole table: entries left empty return to the plain classes, and objects
    // already made are unaffected.
    Creators() = std::move(creators);
}

CMeshResource* NewShadedMesh() {
    return Make<CMeshResource>(Creators().mesh);
}
CMeshInstance* NewMeshInstance() {
    return Make<CMeshInstance>(Creators().meshInstance);
}
CLightManager* NewLightManager(COctree* octree) {
    return Make<CLightManager>(Creators().lightManager, octree);
}
CDynamicShadowManager* NewDynamicShadowManager() {
    return Make<CDynamicShadowManager>(Creators().shadowManager);
}
CReflectionManager* NewReflectionManager() {
    return Make<CReflectionManager>(Creators().reflectionManager);
}
CContactEffectTable* NewContactEffectTable() {
    return Make<CContactEffectTable>(Creators().contactEffects);
}
CWeatherController* NewWeatherController() {
    return Make<CWeatherController>(Creators().weather);
}
COccluder* NewOccluder() {
    return Make<COccluder>(Creators().occluder);
}
CBody* NewBody() {
    return Make<CBody>(Creators().body);
}
CStructureBody* NewStructureBody() {
    return Make<CStructureBody>(Creators().structure);
}
CDoor* NewDoor(std::int32_t number) {
    return Make<CDoor>(Creators().door, number);
}
CPickupItem* NewPickupItem() {
    return Make<CPickupItem>(Creators().pickup);
}
CCutScene* NewCutScene(const char* name, std::int32_t number) {
    return Make<CCutScene>(Creators().cutScene, name, number);
}
CGenericCam* NewScriptCam(const std::uint8_t* data, std::uint32_t size) {
    // There is no plain class to fall back on, so without a creator the caller gets null.
    if (Creators().scriptCam)
        return Creators().scriptCam(data, size);
    DebugPrintf("No script cameras in this build; a camera path of %u bytes is skipped.\n", size);
    return nullptr;
}
CStaticTerrainAttachment* NewStaticTerrainAttachment() {
    return Make<CStaticTerrainAttachment>(Creators().terrainAttachment);
}
CGlowEmitter* NewGlowEmitter() {
    return Make<CGlowEmitter>(Creators().glowEmitter);
}

bool CTriggerManager::HasTrigger(std::int32_t id) const {
    // Searches the registered triggers and not the values, so a trigger counts from the moment it
    // is added, before its first evaluation.
    return std::any_of(m_triggers.begin(), m_triggers.end(), [id](const CTrigger* t) { return t->Id() == id; });
}
