#pragma once
// The mesh resource: the geometry, materials, attachments and animation data of one .mesh file,
// shared by every instance that shows it. The image is a 240-byte header followed by body blocks
// in a fixed order; what older files lack is marked by flag bits and computed while loading, and
// the mesh is then marked dirty so that its load writes it back in the current form.
//
// The device-facing arrays (faces, corner positions, UVs, the current frame's positions and
// packed light normals, the section table, the skin) are the render base's; the name, box,
// radius, attachments, sub-objects and texture slots are the core mesh's. What is kept here is
// what only the resource has: the arrays of all frames, the light-normal tables, the texture
// objects, the optional blocks and the load state.

#include "engine/core/byte_io.h"
#include "engine/core/key_sequence.h"
#include "engine/core/level_services.h"
#include "engine/mesh/face_groups.h"
#include "engine/mesh/mesh_connectivity.h"
#include "engine/render/render_mesh.h"
#include "engine/render/texture.h"
#include "platform/files/files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CPatchMesh;

// An array of a mesh block: either owned, or pointing into the mapped image (after an in-place
// parse; it stays mapped for the mesh's lifetime) or into the mesh's one store of the arrays a
// copying parse read. Writing into a view is allowed: the mapping is a private copy-on-write one.
template <class T>
class MeshBlock {
public:
    MeshBlock() = default;
    MeshBlock(const MeshBlock&) = delete;
    MeshBlock& operator=(const MeshBlock&) = delete;

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    std::span<T> Span() { return {m_data, m_size}; }
    std::span<const T> Span() const { return {m_data, m_size}; }
    // The n entries starting at first, clipped to the array.
    std::span<const T> Range(std::size_t first, std::size_t n) const {
        if (first >= m_size)
            return {};
        return {m_data + first, n < m_size - first ? n : m_size - first};
    }
    bool IsView() const { return m_data && m_owned.empty() && m_size; }

    // n value-initialised owned entries.
    void Assign(std::size_t n, const T& value = T()) {
        m_owned.assign(n, value);
        Reset();
    }
    void Assign(std::vector<T>&& values) {
        m_owned = std::move(values);
        Reset();
    }
    // Points at n entries of the image or the mesh's store (the caller checked size and alignment).
    void Point(T* at, std::size_t n) {
        m_owned.clear();
        m_data = n ? at : nullptr;
        m_size = n;
    }
    void Clear() {
        m_owned.clear();
        m_data = nullptr;
        m_size = 0;
    }

private:
    void Reset() {
        m_data = m_owned.empty() ? nullptr : m_owned.data();
        m_size = m_owned.size();
    }
    std::vector<T> m_owned;
    T* m_data = nullptr;
    std::size_t m_size = 0;
};

// A light normal: the vertex it belongs to and its range [first, end) in the corner table.
struct LightNormalRecord {
    std::uint32_t vertex = 0;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};
static_assert(sizeof(LightNormalRecord) == 12);

// "-" and the index in base 26 with the letters a to z as digits, most significant first
// (0 -a, 25 -z, 26 -ba).
std::string MakeSubMeshSuffix(std::uint32_t index);
// The file of sub-mesh i: the parent's name without its extension, the suffix, then the extension.
std::string MakeSubMeshFileName(const std::string& parentFileName, std::uint32_t index);
// Whether the name has the sub-mesh form: seventh character from the end "-", sixth a lowercase
// letter.
bool IsSubMeshFileName(const std::string& fileName);
// The folder part of a file name, up to and including its last "\\" or "/"; empty for a name
// without a folder (it then resolves in the current folder).
std::string MeshFolderPrefix(const std::string& fileName);
// Whether a texture or bundle name read from a file is a bare file name: NUL-terminated inside
// its field, not empty, with no "/" or "\\" and no "..".
bool IsBareMeshFileName(const char* field, std::size_t fieldSize);

class ShadedMesh : public CRenderMesh {
public:
    static constexpr std::uint32_t kVersion = 52;
    static constexpr std::size_t kHeaderSize = 240;
    static constexpr std::size_t kNameSize = 32;
    static constexpr std::size_t kBundleNameSize = 64;
    static constexpr std::size_t kTextureNameSize = 32;
    static constexpr std::size_t kAttachmentHeadSize = 56;

    enum Flags : std::uint32_t {
        kFlagLod = 0x1,
        kFlagChildPart = 0x2,
        kFlagLodEntry = 0x4,
        kFlagPackedLightNormals = 0x400,
        kFlagDirty = 0x800,
        kFlagVertexNormals = 0x1000,
        kFlagCoverage = 0x2000,
        kFlagPatchSet = 0x4000,
        kFlagKeySequences = 0x8000,
        kFlagSkin = 0x10000,
        kFlagBundle = 0x20000,
        kFlagSectionTable = 0x40000,
        kFlagLightMapped = 0x80000,
        kFlagOwnerWords = 0x100000,
        kFlagCornerTableBy4 = 0x200000,
        kFlagAlpha = 0x400000,
        kFlagAlphaBelow = 0x800000,
    };

    ShadedMesh();
    ~ShadedMesh() override;

    // Every field to its empty value: texture owner this mesh, frame count 1, no sub-objects.
    void Init();
    // Frees everything the mesh owns (a mapped image included).
    void Unload();

    // ---- file image ----
    // Reads an image into an empty mesh. In place, arrays whose alignment suits point into the
    // image (which must stay valid and writable for the mesh's lifetime); the rest is copied.
    // Every count and size is checked against the bytes left: false with a debug line naming the
    // file, the block and the offset, and the mesh left empty.
    bool Parse(std::uint8_t* image, bool inPlace, std::size_t size);
    // Copying parse of a read-only image.
    bool Parse(const std::uint8_t* image, std::size_t size);
    // Which arrays of the last parse point into the image (the rest were copied).
    std::uint32_t ViewBlockCount() const;
    // The exact size Serialize writes.
    std::uint32_t GetSerializedSize() const;
    // Writes the image into a buffer of GetSerializedSize bytes; false (nothing written) for any
    // other size. Sets the current version first.
    bool Serialize(std::span<std::uint8_t> out);
    std::vector<std::uint8_t> Serialize();

    // ---- resource ----
    bool Load(const char* fileName, CMeshResource* parent, float detail, bool mapFile, bool loadTextures,
              bool keepPixels) override;
    // Writes the mesh, its bundle (top mesh) and its sub-meshes; false when the mesh file or the
    // bundle could not be written.
    bool Save(const char* fileName, ShadedMesh* parentMesh);
    void LoadTextures(bool readPixels) override;
    void SetFrame(std::uint32_t frame) override;
    void CopyTexturesToSlots();
    ShadedMesh* GetSubMesh(std::uint32_t i);
    std::uint32_t GetSubMeshCount() const { return static_cast<std::uint32_t>(subObjects.size()); }
    std::int32_t GetSubMeshIndex() const;
    ShadedMesh* GetTextureOwner() { return static_cast<ShadedMesh*>(TextureOwner()); }
    void SetPatchSet(std::unique_ptr<CPatchMesh> patches);
    // Installs a copy of the table (flag 0x40000), or none for null.
    void SetSectionTable(const MeshSectionTable* table);
    // FindSectionOfFace and BuildSectionBonePalettes are the render base's.
    float GetOriginRadius() const { return radius; }
    void GetMeshId(std::uint32_t out[4]) const;
    const TVector* GetVertexNormal(std::uint32_t vertex) const;
    void LoadTextureVariant(std::uint32_t slot, std::vector<CTexture*>& out);
    void FindFacesOfMaterial(std::int32_t slot, std::vector<std::uint32_t>& out) const;
    void GetFaceUV(std::uint32_t face, float s, float t, float* u, float* v) const;
    void UpdateAlphaFlag();
    // The name up to its last ".", then "_materials.mob".
    static std::string MakeMobFileName(std::string_view meshFileName);
    // Writes <base>_materials.mob beside the stored file name (top mesh); false when it should be
    // written and could not be.
    bool WriteMobFile(bool top);
    // Fills the core collision part (what the level's terrain polygons are built from) from the
    // current frame: positions, faces with their slots and one surface texture per slot of the
    // owner. Run at the end of a load and after a transform is baked in; when the shape is the
    // same the collision changes in place, so polygons built over it stay valid.
    void FillCollision();

    // ---- attachments ----
    std::uint32_t GetAttachmentCount() const { return static_cast<std::uint32_t>(attachments.size()); }
    MeshAttachment* GetAttachment(std::uint32_t index);
    // Property text of a property-text type at its offset, within the data size and up to a NUL;
    // null for other types, no data or text that runs to the end of the data without a NUL.
    const char* GetAttachmentText(std::uint32_t index) const;
    void FindAttachmentsWithProperty(const char* keyword, std::vector<std::uint32_t>& out) const;
    MeshAttachment* FindPropertyAttachment(const char* keyword);
    std::int32_t FindPropertyAttachmentIndex(const char* keyword) const;
    std::uint32_t GetAttachmentOwner(std::uint32_t index) const;
    std::uint32_t AddAttachment(const TMatrix& matrix, const TVector& position, std::uint32_t type,
                                std::uint32_t dataSize, const void* data, bool animated, std::uint32_t ownerWord);
    // AddAttachment with the record's transform, type and data (animated when non-zero).
    void AddAttachmentAt(const MeshAttachment& attachment, std::int32_t animated, std::int32_t ownerWord) override;
    // The attachment's transform in a frame: its own at frame 0 or without per-frame transforms.
    const COrientation& GetAttachmentTransform(std::uint32_t index, std::uint32_t frame) const;

    // ---- processing ----
    void ComputeAllFaceNormals();
    void FreeFaceNormals();
    void ComputeVertexNormals();
    void ComputeLightNormals(float creaseAngle);
    void ComputePackedLightNormals();
    void ComputeTextureCoverage();
    void ComputeQuantizationScales();
    void RecomputeBounds();
    void ComputeBoundingBox(TBox* out) const override;
    void GetTransformedBounds(const COrientation& frame, TBox* out, bool fromOrigin) const;
    void ApplyTransform(const COrientation& transform) override;
    bool IsSmoothEdge(const HalfEdge* h, float creaseAngle) const;
    bool EdgeCornersMatch(const HalfEdge* h) const;
    // The half-edge adjacency of the current faces and positions (built on first use; a face that
    // names a missing vertex leaves it empty). Detached vertices live only in the adjacency.
    bool BuildAdjacency();
    const TriangleMeshBase& Adjacency() const { return m_adjacency; }
    void FreeAdjacency();
    // Face groups of the current faces and records (flag slot set), false when they cannot be built.
    bool BuildFaceGroups();

    // ---- counts ----
    std::uint32_t FaceCount() const { return static_cast<std::uint32_t>(faces.size()); }
    std::uint32_t VertexCount() const { return vertexCount; }
    std::uint32_t UvCount() const { return static_cast<std::uint32_t>(uvs.size() / 2); }
    std::uint32_t LightNormalCount() const { return static_cast<std::uint32_t>(lightNormals.size()); }
    std::uint32_t TextureObjectCount() const { return static_cast<std::uint32_t>(textureObjects.size()); }
    std::uint32_t SlotCount() const { return static_cast<std::uint32_t>(textures.size()); }
    bool IsDirty() const { return (flags & kFlagDirty) != 0; }

    // ---- head ----
    std::uint32_t version = kVersion;
    std::uint32_t vertexCount = 0;
    char meshName[kNameSize] = {}; // the exporter's name in the header (the core name is the path)
    TVector sphereCentre{0, 0, 0};
    std::uint32_t flags = 0;
    std::uint32_t reserved = 0;
    std::uint32_t currentFrame = 0;

    // ---- frames ----
    MeshBlock<TVector> allPositions;              // frameCount x V
    MeshBlock<TVector> allFaceNormals;            // frameCount x F, or empty
    std::span<TVector> faceNormals;               // of the current frame, or empty
    MeshBlock<std::uint16_t> allVertexNormals;    // frameCount x V unit-vector indices (flag 0x1000)
    std::span<const std::uint16_t> vertexNormals; // of the current frame

    // ---- light normals (the render base's normals span is the current frame's) ----
    MeshBlock<LightNormalRecord> lightNormals; // L records
    MeshBlock<std::uint32_t> cornerTable;      // 3F entries, face x 4 + corner
    MeshBlock<std::uint16_t> allLightNormals;  // frameCount x L unit-vector indices

    // ---- optional blocks ----
    std::unique_ptr<MeshFaceGroupTable> faceGroups; // null when absent
    MeshBlock<std::uint32_t> smoothingMasks;        // F masks, or empty when absent
    bool hasSmoothingMasks = false;
    std::vector<std::vector<COrientation>> animatedTransforms; // per attachment: frameCount or empty
    std::vector<std::uint32_t> attachmentOwners;               // per attachment, -1 for the mesh
    std::vector<float> coverage;                               // per texture slot (flag 0x2000)
    std::unique_ptr<CPatchMesh> patchSet;                      // flag 0x4000
    std::unique_ptr<KeySequenceSet> keySequences;              // flag 0x8000

    // ---- textures ----
    // Sub-meshes are the core's subObjects: mesh (a ShadedMesh once loaded, null until then) and
    // placementAttachment (the sub-mesh attachment table).
    std::vector<std::unique_ptr<CTexture>> textureObjects;        // T, owned by the texture owner
    std::vector<std::array<char, kTextureNameSize>> textureNames; // T raw old-form names, else empty
    char bundleName[kBundleNameSize] = {};                        // raw .mob name without folder
    bool texturesLoaded = false;
    std::uint32_t texturesMissing = 0; // named textures that did not load (no load-time rewrite)

    // ---- load state ----
    ShadedMesh* parent = nullptr;
    std::string fileName;
    std::uint32_t detailWord = 0;
    std::uint32_t opacityStepMode = 0; // 0 with fractional scalar keys, else 3; 0 without tracks
    bool lightNormalsDropped = false;  // an old-form light-normal block was skipped
    platform::FileMapping mapping;     // the image of an in-place load; dropped last

    // Repoints the current-frame spans at currentFrame (after an array was replaced).
    void PointCurrentFrame();

private:
    TriangleMeshBase m_adjacency;
    std::uint32_t m_viewBlocks = 0;
    // The arrays a copying parse read, in one allocation; freed after the blocks pointing in.
    std::unique_ptr<std::uint8_t[]> m_blockStore;
};
