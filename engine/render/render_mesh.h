#pragma once
// What the device reads of meshes, their instances, sections, skins, bones and lights. The mesh,
// scene and object classes derive from these bases and fill them; the device draws only through
// what is declared here, so it never includes anything above engine/render.

#include "engine/core/box.h"
#include "engine/core/level_services.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CTexture;

// Device data a mesh holds once the device has prepared it (the buffer pool's ranges).
class CMeshDeviceData {
public:
    virtual ~CMeshDeviceData() = default;
};

// Device data an instance may carry (the placeholder of an instance queued for buffers).
class CInstanceDeviceData {
public:
    virtual ~CInstanceDeviceData() = default;
};

// One face of a mesh: its texture index (-1 for none) and per corner a word, a texture-coordinate
// index and a normal index.
struct MeshFace {
    struct Corner {
        std::uint32_t word = 0;
        std::uint32_t uvIndex = 0;
        std::uint32_t normalIndex = 0;
    };
    std::int32_t textureIndex = -1;
    Corner corner[3];
};
static_assert(sizeof(MeshFace) == 40);

// The mesh split into sections: consecutive face runs that share a material, each with its own
// run of device vertices.
struct MeshSectionTable {
    std::vector<std::uint32_t> faceStart;    // one more entry than there are sections
    std::vector<std::uint32_t> vertexStart;  // likewise, in device vertices
    std::vector<std::uint32_t> sourceCorner; // per device vertex: face * 3 + corner
    std::vector<std::uint16_t> faceVertices; // per face three device-vertex indices

    std::uint32_t SectionCount() const {
        return faceStart.empty() ? 0 : static_cast<std::uint32_t>(faceStart.size() - 1);
    }
    std::uint32_t FaceCount(std::uint32_t s) const { return faceStart[s + 1] - faceStart[s]; }
    std::uint32_t VertexCount(std::uint32_t s) const { return vertexStart[s + 1] - vertexStart[s]; }
};

// A bone of a skin: its bind frame relative to the parent bone, the parent (-1 for a root) and
// its name. 116 bytes, the same in memory and in files; parents precede their children.
struct SkinBone {
    TMatrix rotation;
    TVector position;
    std::int32_t parent = -1;
    char name[64] = {};
};
static_assert(sizeof(SkinBone) == 116);

// One bone influence of a skinned position (32 bytes: the bone first, the weight last). The
// normal is in the bone's frame; the offset is carried through files but not read by skinning.
struct SkinWeight {
    std::uint16_t bone = 0;
    std::uint16_t reserved = 0;
    TVector normal;
    TVector offset;
    float weight = 0.0f;
};
static_assert(sizeof(SkinWeight) == 32);

struct SkinData {
    static constexpr std::uint32_t kVersion = 100;
    static constexpr std::uint32_t kVersionOld = 0; // what a skin read from the earlier layout holds
    // The longest chain of bones from a root a skin may have: bones are brought up to date by
    // recursion up their parents, which a damaged skin must not take past the stack.
    static constexpr std::uint32_t kMaxBoneDepth = 1024;

    std::uint32_t version = kVersion;
    std::vector<SkinBone> bones;
    std::vector<COrientation> inverseBind;     // per bone: the inverse of its bind frame in mesh space
    std::uint32_t countWord = 0;               // stored with the skin; the section split divides by it
    std::uint32_t paletteSize = 0;             // bones per palette
    std::vector<std::int32_t> palettes;        // paletteSize bone indices per palette, -1 empty
    std::vector<std::uint32_t> sectionPalette; // palette of every section
    std::vector<std::uint32_t> weightStart;    // per position index, one more entry than positions
    std::vector<SkinWeight> weights;

    std::uint32_t VertexCount() const {
        return weightStart.empty() ? 0 : static_cast<std::uint32_t>(weightStart.size() - 1);
    }
    std::uint32_t PaletteCount() const {
        return paletteSize ? static_cast<std::uint32_t>(palettes.size() / paletteSize) : 0;
    }
    std::uint32_t GetPaletteCount() const { return PaletteCount(); }
    // The palette's bone indices (GetPaletteSize of them, then -1 up to paletteSize); null when
    // there is no such palette.
    const std::int32_t* GetPalette(std::uint32_t palette) const {
        return palette < PaletteCount() ? palettes.data() + static_cast<std::size_t>(palette) * paletteSize : nullptr;
    }
    // The number of bones the palette holds.
    std::uint32_t GetPaletteSize(std::uint32_t palette) const;
    // The bone's position in the palette, -1 when it is not there (also for palette size 0).
    std::int32_t FindBoneInPalette(std::uint32_t bone, std::uint32_t palette) const;
    std::uint32_t GetVertexWeightCount(std::uint32_t position) const;
    const SkinWeight* GetVertexWeight(std::uint32_t position, std::uint32_t i) const;
};

// A mesh's wave-warp data; the dynamic shader advances the time stamp and the phases.
struct WaveWarpRecord {
    float a[4] = {}; // a0..a3
    float g = 0.0f;  // refraction strength
    double timeStamp = 0.0;
    float phase[2] = {};
    TVector offset[2];                // one per wind wave
    std::vector<std::uint32_t> words; // per position index
};

// Light-map coordinates of one face of an instance (28 bytes).
struct LightMapFace {
    float uv[3][2] = {};
    std::uint32_t page = 0;
};
static_assert(sizeof(LightMapFace) == 28);

// What the device reads of a mesh (the base of the mesh resource). The name, the box, the radius
// about the origin and the texture table are the core mesh's.
class CRenderMesh : public CMeshResource {
public:
    CRenderMesh() { radius = 1.0f; }
    ~CRenderMesh() override;

    CRenderMesh* GetRenderMesh() override { return this; }

    // Entry index of the texture owner's table, loaded first when its bitmap has neither pixels
    // nor a device copy; null when the index is not below the count (-1 included).
    virtual CTexture* GetTexture(std::uint32_t index);
    // Makes that animation frame's positions and normals the current ones.
    virtual void SetFrame(std::uint32_t frame) = 0;
    // The section whose face range holds the face, -1 when none.
    virtual std::int32_t FindSectionOfFace(std::uint32_t face) const;
    // Groups the bones of each section's skinned positions into palettes of at most maxBones.
    virtual void BuildSectionBonePalettes(std::uint32_t maxBones);

    // The mesh whose texture table and skin data this mesh uses (itself unless set).
    CRenderMesh* TextureOwner() { return textureOwner ? textureOwner : this; }
    std::uint32_t TextureCount() { return static_cast<std::uint32_t>(TextureOwner()->textures.size()); }
    // Texture index of the section's first face, -1 without one.
    std::int32_t SectionTextureIndex(std::uint32_t section) const;
    // Whether the face records, the corner positions and the section table agree with each other
    // and with the current frame, so that nothing is read out of range; the first contradiction
    // found is described in why.
    bool IsConsistent(std::string* why) const;

    std::unique_ptr<CMeshDeviceData> deviceData; // null until the device prepares the mesh
    CRenderMesh* textureOwner = nullptr;
    std::unique_ptr<SkinData> skin; // null when unskinned
    std::uint32_t frameCount = 1;
    std::vector<MeshFace> faces;
    std::vector<std::uint16_t> cornerPositions; // per face corner: position index
    std::span<const TVector> positions;         // of the current frame
    std::span<const std::uint16_t> normals;     // of the current frame: unit-vector indices
    std::vector<float> uvs;                     // two per texture coordinate
    MeshSectionTable sections;
    std::unique_ptr<WaveWarpRecord> waveWarp;  // null when none
    float invRadius = 1.0f;                    // of the radius about the origin
    float uvExtent = 1.0f, invUvExtent = 1.0f; // largest absolute texture coordinate
    float decompressScale[4] = {};             // 2R/257, R, 2E/257, E
};

// A bone of an instance's skeleton.
class CRenderBone {
public:
    virtual ~CRenderBone() = default;
    // Bit 0x20: the skinning transform is fresh.
    virtual std::uint32_t BoneFlags() const = 0;
    // World transform times inverse bind transform, parent first; sets 0x20.
    virtual void UpdateBoneMatrix() = 0;
    virtual const COrientation& SkinningTransform() const = 0;
};

// What the device reads of a light: the level's light (kind, colour, intensity) and how far it
// reaches. Scene lights are these, so the device draws with the lights the scene selected.
class CRenderLight : public CLight {
public:
    // Row 0 is the light's direction, the position its position; refreshed when stale.
    virtual const COrientation& GetWorldTransform() = 0;

    float directionalRange = 0.0f;
    std::uint32_t attenuation = 0; // 0 or 1 constant, 2 linear, 3 quadratic
    float outerCone = 0.0f;        // phi, radians
    float innerCone = 0.0f;        // theta, radians
};

// What the device reads of a mesh instance.
class CRenderInstance {
public:
    CRenderInstance() = default;
    CRenderInstance(const CRenderInstance&) = delete;
    CRenderInstance& operator=(const CRenderInstance&) = delete;
    virtual ~CRenderInstance();

    // The world transform, refreshed when stale.
    virtual const COrientation& GetWorldTransform() = 0;
    // Whether the instance's frame is mirrored.
    virtual bool IsMirrored() const = 0;
    // The current opacity, 1 for opaque.
    virtual float GetAlpha() { return colour[3]; }
    // The topmost instance of the attachment or level-of-detail chain.
    virtual CRenderInstance* GetLodOwnerRoot() { return this; }
    // Appends the lights that reach the instance.
    virtual void CollectLights(std::vector<CRenderLight*>& /*out*/) {}
    // The bone node of the skeleton, null when the skeleton has no such bone.
    virtual CRenderBone* GetSkeletonNode(std::uint32_t /*bone*/) { return nullptr; }
    // Visibility stamps: the instance keeps one bounded object per section and one per layer,
    // each stamped with the render pass in which it was last found visible.
    virtual std::uint32_t SectionObjectCount() const { return 0; }
    virtual std::int32_t SectionObjectPass(std::uint32_t /*section*/) const { return -1; }
    virtual std::uint32_t LayerObjectCount() const { return 0; }
    virtual std::int32_t LayerObjectPass(std::uint32_t /*layer*/) const { return -1; }
    // A non-empty per-vertex light list counts as vertex colours on both paths.
    virtual bool HasVertexLightList() const { return false; }
    // The texture this instance draws a slot with: the mesh's unless the instance replaces it.
    // Shared meshes are never written, so every instance keeps its own textures.
    virtual CTexture* GetTexture(std::uint32_t slot) { return mesh ? mesh->GetTexture(slot) : nullptr; }

    CRenderMesh* mesh = nullptr;
    std::vector<CRenderInstance*> children; // null entries allowed
    std::unique_ptr<CInstanceDeviceData> deviceData;
    std::uint32_t currentFrame = 0;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::uint8_t receivesLights = 0;
    std::uint8_t refraction = 0;
    std::uint8_t vertexColors = 0;               // for the fixed-function path
    std::uint8_t vertexColorsFog = 0;            // for the fog path
    std::vector<std::uint32_t> cornerColours;    // one per face corner
    std::vector<LightMapFace> lightMapFaces;     // empty when the instance has no light-map data
    std::vector<CTexture*> lightMapPages;        // on the topmost owner
    std::uint8_t silhouette = 0;                 // on the topmost owner
    std::vector<COrientation> textureTransforms; // one per texture of the mesh
    std::uint32_t reflectorIndex = 0;
    float waveScale = 1.0f;
};

// A face range of an instance, drawn by itself.
class CRenderSection {
public:
    virtual ~CRenderSection() = default;
    CRenderInstance* instance = nullptr;
    std::uint32_t sectionIndex = 0;
};

// One wind wave of the level's weather.
struct WindWave {
    COrientation orientation; // row 0 is the wave's direction
    float w1 = 0.0f, w2 = 0.0f, w3 = 0.0f;
};

// What the device asks of the level beyond the meshes: reflection maps, the refraction texture,
// the wind waves and the game time. The level installs its own; until then every answer is "none".
class CRenderLevelServices {
public:
    virtual ~CRenderLevelServices() = default;
    // The cube map index of the reflector's environment map, -1 for none.
    virtual std::int32_t GetMapForReflector(std::uint32_t /*reflector*/) { return -1; }
    virtual CTexture* GetRefractionTexture() { return nullptr; }
    // False without weather: the waves keep their defaults.
    virtual bool GetWindWave(std::uint32_t /*index*/, WindWave& /*out*/) { return false; }
};

// The installed services (never null); null installs the defaults again.
CRenderLevelServices& GetRenderLevelServices();
void SetRenderLevelServices(CRenderLevelServices* services);
