#pragma once
// CShadedMeshInstance: one drawn copy of a ShadedMesh. It is the level's mesh instance (the core
// creator makes it), a transform node whose world frame places the mesh, and the device's render
// instance. Sub-meshes and level-of-detail meshes become child instances; a skinned mesh gets one
// skeleton node per bone, and children sit on their named bones.

#include "engine/core/level_services.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_connectivity.h"
#include "engine/mesh/skeleton_node.h"
#include "engine/mesh/xform_node.h"
#include "engine/render/render_mesh.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class ShadedMesh;
class CTexture;
struct AnimSequence;
struct AnimSequenceTable;
struct SkinData;
class CShadedMeshInstance;
class CMeshLayer;
class CPatchInstance;
struct FogSettings;
class RayInfo;
struct TColor;

// Reads the current geometry of an instance in mesh space, skinned or not.
class CVertexFetchInterface {
public:
    explicit CVertexFetchInterface(CShadedMeshInstance* owner) : owner(owner) {}
    virtual ~CVertexFetchInterface() = default;
    virtual void GetPosition(std::uint32_t vertex, TVector* out) = 0;
    virtual void GetLightNormal(std::uint32_t lightNormal, TVector* out) = 0;
    virtual void GetVertexNormal(std::uint32_t vertex, TVector* out) = 0;

    CShadedMeshInstance* owner; // not owned
};

// The mesh's current frame as it stands.
class CRigidVertexFetchInterface : public CVertexFetchInterface {
public:
    using CVertexFetchInterface::CVertexFetchInterface;
    void GetPosition(std::uint32_t vertex, TVector* out) override;
    void GetLightNormal(std::uint32_t lightNormal, TVector* out) override;
    void GetVertexNormal(std::uint32_t vertex, TVector* out) override;
};

// Every vertex blended through the owner's skeleton nodes; a light normal is its vertex's normal.
class CBlendedVertexFetchInterface : public CVertexFetchInterface {
public:
    using CVertexFetchInterface::CVertexFetchInterface;
    void GetPosition(std::uint32_t vertex, TVector* out) override;
    void GetLightNormal(std::uint32_t lightNormal, TVector* out) override;
    void GetVertexNormal(std::uint32_t vertex, TVector* out) override;
};

// The instance itself is owned by the core child list; null for a sub-mesh without instance.
struct ChildInstanceLink {
    CShadedMeshInstance* instance = nullptr;
    std::uint32_t attachment = 0; // the parent mesh's attachment the sub-mesh sits at
};

// Per mesh vertex: its height-fog factor, and its camera-space vertex in the current pass with
// the vertex stamp at which that was made.
struct InstanceVertexRecord {
    float fogFactor = 1.0f;
    std::uint32_t cameraVertex = 0;
    std::uint32_t stamp = 0;
};

// A flip-book animation of one texture slot, read from a texture-animation attachment. A block
// too short for its frame count keeps its place in the list (clips number the states) but has no
// data, so it never animates.
struct TextureAnimationState {
    static constexpr std::uint32_t kKeepLastFrame = 0x1; // hold the frame while not playing

    MeshTextureAnimation data;
    bool hasData = false;
    std::uint32_t currentFrame = 0;
    std::uint32_t active = 0;
};

struct LodEntry {
    CShadedMeshInstance* instance = nullptr;
    float threshold = 0.0f;
};

class CShadedMeshInstance : public CMeshInstance, public CXFormNode, public CRenderInstance {
public:
    static constexpr float kNeverLit = -3.4028235e38f;

    CShadedMeshInstance();
    ~CShadedMeshInstance() override;

    // The core binding: the mesh must be a ShadedMesh (false with a debug line otherwise).
    bool Bind(CMeshResource* mesh, bool withDeviceData, std::uint32_t word, bool detailOn, float detailLow,
              float detailHigh, const COrientation* initialTransform, bool createSubInstances,
              CMeshInstance* parent) override;
    bool BindShaded(ShadedMesh* mesh, bool buildLightMapData, bool relightFollowsSize, bool relightingOn,
                    float nearInterval, float farInterval, const COrientation* initialTransform,
                    bool createSubInstances, CShadedMeshInstance* parent);

    // One light per light attachment, placed at the attachment's world frame and handed to the
    // manager (which registers a scene light); static meshes do not move their lights.
    void CreateLightsFromAttachments(CLightManager* lights, bool recursive) override;

    // Transform node.
    void ApplyTopOperation() override;
    const char* GetName() override;
    // Also mirrors the node's world frame into the core's copy, which stays marked stale so that
    // the core accessor always asks the node (which is itself lazy).
    void UpdateWorldTransform() override;
    const COrientation& GetWorldTransform() override { return CXFormNode::GetWorldTransform(); }
    bool IsMirrored() const override { return (worldFlags & FlagMirrors) != 0; }

    // Tree and level of detail.
    CShadedMeshInstance* GetLodOwner();
    CShadedMeshInstance* GetLodOwnerRootInstance();
    CShadedMeshInstance* GetCurrentLod();
    CShadedMeshInstance* GetDrawnLod();
    void SetDrawnLod(CShadedMeshInstance* lod);
    std::uint32_t GetLodCount() const { return static_cast<std::uint32_t>(lods.size()); }
    CShadedMeshInstance* SelectLodForSize(float size);
    void SetCurrentLodToSelf() { currentLod = this; }
    void SelectFullSizeLod() { currentLod = SelectLodForSize(1.0f); }
    CShadedMeshInstance* FindByMeshName(const char* name, bool substring);
    void SetHiddenRecursive(bool visible, bool recursive);
    void SetSilhouetteMode(bool on, bool recursive);
    CRenderBone* GetSkeletonNode(std::uint32_t bone) override;

    // Animation and appearance.
    void* PlaySequenceByName(const char* name, bool restart) override;
    void AdvanceOperations(float seconds) override;
    CTexture* GetTexture(std::uint32_t slot) override;
    void SetTextureOverride(std::uint32_t slot, CTexture* texture);
    // Per frame, from the current sequence: flip-book frames through its texture clips, and the
    // transforms of slots whose texture carries a track.
    void UpdateTextureAnimations(const AnimSequence& sequence);
    void UpdateTextureTransforms(const AnimSequence& sequence);
    float GetAlpha() override;
    void SetAlpha(float alpha, bool recursive);
    void SetAlphaDivisor(std::int32_t divisor, bool recursive);
    void RefreshAlphaFromTrack();
    void SetDetailRange(bool on, float nearInterval, float farInterval, bool useColourOverrides, bool recursive);
    void SetDetailLevel(float interval, bool recursive);
    void InvalidateLighting(bool recursive);
    std::uint32_t GetCornerColour(std::uint32_t face, std::uint32_t corner) const;
    void ResetSlotCornerColours(std::uint32_t slot, bool white);

    // ---- geometry, attachments, lights, light maps and layers (mesh_instance_geometry.cpp) ----
    bool IsWorldTransformIdentity();
    void CacheWorldVertices();
    TBox* GetWorldCube(TBox* out);
    // Unbound: the zero box.
    TBox* ComputeWorldBounds(TBox* out, bool includeChildren);
    void ExtendWorldBounds(bool includeChildren, TBox* box);
    // The start point of lighting rays: 0.06 out along the world vertex normal.
    TVector* GetOffsetWorldVertex(TVector* out, std::uint32_t vertex);
    // The nearest hit over this instance and its children that are not levels of detail; the
    // hit object is the instance (as CMeshInstance*) and the hit index its face.
    bool IntersectRay(RayInfo& ray);
    bool IntersectFaces(RayInfo& localRay, std::uint32_t* faceOut);
    bool BuildEdgeConnectivity();
    // The section index through the mesh's section table, -1 outside every section; the object
    // is this instance's section of that index when its section list follows the table.
    std::int32_t FindSectionIndexOfFace(std::uint32_t face) const;
    CMeshSection* FindSectionOfFace(std::uint32_t face);
    // The patch group holding the face, -1 when none; the object is the patch section of that
    // group.
    std::int32_t FindPatchSectionIndexOfFace(std::uint32_t face) const;
    CMeshSection* FindPatchSectionOfFace(std::uint32_t face);
    // The device's visibility stamps: one per face section, the pass that last marked it.
    std::uint32_t SectionObjectCount() const override { return static_cast<std::uint32_t>(sections.size()); }
    std::int32_t SectionObjectPass(std::uint32_t section) const override;
    // Clamped to the mesh's frames.
    void SetFrameIndex(std::int32_t frame);
    CXFormNode* GetAttachmentNode(std::uint32_t attachment);
    // False (identity, with a debug line) for an attachment past the list.
    bool GetAttachmentLocalTransform(std::uint32_t attachment, COrientation* out);
    void GetAttachmentWorldTransform(std::uint32_t attachment, COrientation* out) override;
    void GetAttachmentWorldPosition(std::uint32_t attachment, TVector* out);
    // Null unless the data is one 120-byte description whose instance bit (0x80) equals stored.
    // The light stands at the attachment's frame, in mesh space, or within place when given.
    CSceneLight* CreateLightFromAttachment(std::uint32_t attachment, bool stored, const COrientation* place = nullptr);
    void CreateStoredLights();
    // Appends the lights stored for the instance and the root's stored lights; returns the root.
    CShadedMeshInstance* CollectLights(std::vector<CSceneLight*>& out);
    // For the device: the lights linked to this instance, each at the strength the manager gave
    // it here, and the root's stored lights; lights switched off are left out.
    void CollectLights(std::vector<CRenderLight*>& out) override;
    LightLinkRecord* GetLightList();
    CTexture* GetFaceLightMap(std::uint32_t face);
    CTexture* GetFaceGroupLightMap(std::uint32_t group);
    void GetLightMapMatrix(std::uint32_t page, float out[16]);
    void AddLayer(CMeshLayer* layer);
    void RemoveLayer(CMeshLayer* layer);
    // (u, v) weigh the face's second and third corners.
    void SampleSurfaceColor(TColor* out, std::uint32_t face, float u, float v, bool textured, bool sample);
    void GetLightMapUV(float out[2], std::uint32_t face, float u, float v);

    bool worldCacheOwned = false;
    bool fogPerVertex = false;
    std::vector<TVector> worldPositions;   // empty until CacheWorldVertices
    std::vector<TVector> worldFaceNormals; // likewise, and when the mesh has no face normals
    std::unique_ptr<MeshEdgeConnectivity> edgeConnectivity;
    std::vector<TMatrix4> lightMapMatrices;                // on the root only
    std::vector<LightEntry> storedLights;                  // on the root only
    std::vector<std::unique_ptr<CSceneLight>> ownedLights; // this instance's stored lights
    LightLinkRecord lightRecord;
    std::list<CMeshLayer*> layers; // not owned

    ShadedMesh* shadedMesh = nullptr; // not owned
    CShadedMeshInstance* parentInstance = nullptr;
    std::uint32_t frameIndex = 0;
    std::vector<CTexture*> textureOverrides; // empty until the first override
    std::vector<TextureAnimationState> textureAnimations;
    std::vector<std::uint32_t> animatedTextureSlots; // slots whose texture carries a transform track
    std::int32_t opacityDivisor = 0;
    std::unique_ptr<CSkeletonNodeInstance[]> ownedSkeleton;
    CSkeletonNodeInstance* skeleton = nullptr; // one per bone: owned above, or the parent's
    std::uint32_t skeletonCount = 0;
    const SkinData* skeletonSkin = nullptr;           // the skin the nodes were made from
    std::unique_ptr<AnimSequenceTable> sequenceTable; // read from the mesh's sequence attachment
    std::unique_ptr<CVertexFetchInterface> vertexFetch;
    bool hidden = false, relightingOn = false, relightFollowsSize = false;
    float opacity = 1.0f;
    std::vector<float> lightTimes; // one per light normal; cornerColours is the render base's
    // No light time lies below this: whoever sets a time back to kNeverLit sets this too, while
    // the renderer only moves times forward, so it can tell cheaply that no light normal is due.
    float lightTimesFloor = kNeverLit;
    std::vector<std::uint32_t> cornerColourOverrides;
    float relight[4] = {1e7f, 1e7f, 0.0f, 1e7f}; // nearest, farthest, difference, current
    std::vector<ChildInstanceLink> childLinks;
    std::int32_t lodBias = 0;
    std::vector<LodEntry> lods;
    CShadedMeshInstance* lastSelectedLod = nullptr;
    CShadedMeshInstance* currentLod = this;
    std::int32_t minimumDrawnSize = 4;
    // The renderer's: the texture-cache time of the last texture-size requests, and the level of
    // detail this instance always draws with (-1: chosen by size).
    std::int32_t drawnFrameStamp = -1;
    std::int32_t forcedLod = -1;
    bool litPerVertex = false, sectionDrawing = false, shadowRayMask = false;
    // Per face group: the faces to draw (filled by the light-map code; empty when unused).
    std::vector<std::uint32_t> groupFaceCounts;
    std::vector<std::vector<std::uint32_t>> groupFaceLists;
    CShadedMeshInstance* drawnLod = this;
    // Height fog (mesh_instance_fog.cpp): per vertex, or one factor for the whole instance.
    void ComputeVertexFogFactors(const FogSettings* fog);
    void UpdateFogFactors(const FogSettings* fog);
    std::vector<InstanceVertexRecord> vertexRecords; // one per mesh vertex
    float fogCache[3] = {0.0f, 0.0f, -1.0f};         // start, end and constant flag of the last fog seen
    float instanceFogFactor = -1.0f;                 // the last whole-instance factor
    std::unique_ptr<CPatchInstance> patchInstance;   // null unless the mesh has curved patches
    // Owned, made by BuildMeshSections; deleted through CBoundedObject's virtual destructor.
    std::vector<CMeshSection*> sections;
    std::vector<CMeshSection*> patchSections;

private:
    void CreateChildren();
    void BuildLodList();
    void BindTextureAnimations();
    // Calls f for every child that has an instance, in link order.
    template <class F>
    void ForEachChild(F f) {
        for (const ChildInstanceLink& link : childLinks)
            if (link.instance)
                f(*link.instance);
    }
};

// colour is B, G, R, A: each byte := clamp(trunc(byte x its factor), 0, 255); NaN gives 0.
void ModulateColorBytes(std::uint8_t colour[4], float r, float g, float b, float a);

// Installs the instance creator of the level services (the mesh creator is kept).
void InstallMeshInstanceCreator();
