// The mesh resource's life cycle, frames, sub-meshes, file names and the small lookups.

#include "engine/mesh/shaded_mesh.h"

#include "engine/core/debug.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/section_table.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <cstring>

// Gives -a for 0, -z for 25 and -ba for 26, since a stands for zero and a leading a is not
// written. The loop tests at its end so that 0 still yields one digit.
std::string MakeSubMeshSuffix(std::uint32_t index) {
    // Base 26 with a as the zero digit: the number's digits, most significant first.
    std::string digits;
    std::uint32_t n = index;
    do {
        digits.insert(digits.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n);
    return "-" + digits;
}

ShadedMesh::ShadedMesh() {
    Init();
}

ShadedMesh::~ShadedMesh() {
    Unload();
}

// Resets the plain fields to an empty mesh of one frame and releases no arrays. Unload does the
// reverse, leaving vertexCount, flags and the frame fields alone, so emptying a loaded mesh for
// reuse takes Unload first and then Init.
void ShadedMesh::Init() {
    version = kVersion;
    vertexCount = 0;
    std::memset(meshName, 0, sizeof meshName);
    sphereCentre = TVector(0, 0, 0);
    flags = 0;
    reserved = 0;
    currentFrame = 0;
    frameCount = 1;
    boundingBox = TBox(TVector(0, 0, 0), TVector(0, 0, 0));
    radius = 0.0f;
    boundingRadius = 0.0f;
    invRadius = 0.0f;
    parent = nullptr;
    textureOwner = nullptr;
    detailWord = 0;
    opacityStepMode = 0;
    lightNormalsDropped = false;
    hasSmoothingMasks = false;
    texturesLoaded = false;
    texturesMissing = 0;
    std::memset(bundleName, 0, sizeof bundleName);
    uvExtent = invUvExtent = 0.0f;
    std::memset(decompressScale, 0, sizeof decompressScale);
    m_viewBlocks = 0;
    // Comes last because it works out the current-frame ranges from the vertexCount and
    // currentFrame set above.
    PointCurrentFrame();
}

void ShadedMesh::Unload() {
    fileName.clear();
    // The current-frame ranges go before the arrays they look into, so none is left referring to
    // released storage.
    positions = {};
    normals = {};
    faceNormals = {};
    vertexNormals = {};
    allPositions.Clear();
    allFaceNormals.Clear();
    allVertexNormals.Clear();
    lightNormals.Clear();
    cornerTable.Clear();
    allLightNormals.Clear();
    smoothingMasks.Clear();
    hasSmoothingMasks = false;
    faces.clear();
    cornerPositions.clear();
    uvs.clear();
    attachments.clear();
    animatedTransforms.clear();
    attachmentOwners.clear();
    subObjects.clear();
    // Only the owner holds texture objects; the slots of every mesh just point at them.
    textures.clear();
    // Released after the slots above, so this mesh has no slot pointing at a destroyed texture.
    textureObjects.clear();
    textureNames.clear();
    texturesLoaded = false;
    faceGroups.reset();
    coverage.clear();
    deviceData.reset();
    patchSet.reset();
    keySequences.reset();
    skin.reset();
    sections = MeshSectionTable();
    waveWarp.reset();
    collision.positions.clear();
    collision.faces.clear();
    collision.textures.clear();
    collision.polygons.clear();
    FreeAdjacency();
    // Last: the arrays above may have pointed into them.
    m_blockStore.reset();
    mapping.Unmap();
}

void ShadedMesh::PointCurrentFrame() {
    // Frames lie one after another, so with 100 vertices frame 2 covers positions 200 to 299.
    // Light normals step by their own count L, not by V. Run this again after changing
    // currentFrame, vertexCount or the arrays, or the ranges go on showing the old data.
    const std::size_t V = vertexCount, F = faces.size(), L = lightNormals.size();
    positions = allPositions.Range(currentFrame * V, V);
    vertexNormals = allVertexNormals.Range(currentFrame * V, V);
    normals = allLightNormals.Range(currentFrame * L, L);
    // Face normals may be absent or cover fewer frames than the positions; the range is then empty
    // instead of reaching past the array.
    if (allFaceNormals.size() >= (currentFrame + 1) * F && F)
        faceNormals = std::span<TVector>(allFaceNormals.data() + currentFrame * F, F);
    else
        faceNormals = {};
}

void ShadedMesh::SetFrame(std::uint32_t frame) {
    // A frame out of range is ignored and the current one stays. A valid one only moves the
    // ranges; no vertex data is copied.
    if (frame >= frameCount)
        return;
    currentFrame = frame;
    PointCurrentFrame();
}

ShadedMesh* ShadedMesh::GetSubMesh(std::uint32_t i) {
    // Only ShadedMesh::Load fills the entries, always with a ShadedMesh.
    return i < subObjects.size() ? static_cast<ShadedMesh*>(subObjects[i].mesh.get()) : nullptr;
}

std::int32_t ShadedMesh::GetSubMeshIndex() const {
    if (!parent)
        return -1;
    // Found by address among the parent's entries, so the result is the position in that list. A
    // mesh whose parent does not list it gets -1, the same as one without a parent.
    for (std::size_t i = 0; i < parent->subObjects.size(); ++i)
        if (parent->subObjects[i].mesh.get() == this)
            return static_cast<std::int32_t>(i);
    return -1;
}

void ShadedMesh::SetPatchSet(std::unique_ptr<CPatchMesh> patches) {
    patchSet = std::move(patches);
    flags |= kFlagPatchSet;
}

// The leading :: in the body is needed: inside the class the plain name finds this member and
// hides the free function.
void ShadedMesh::SetSectionTable(const MeshSectionTable* table) {
    ::SetSectionTable(sections, flags, table);
}

void ShadedMesh::GetMeshId(std::uint32_t out[4]) const {
    // Zeroed up front, so a mesh without the attachment gets four zeros, and 8 bytes of data fill
    // out[0] and out[1] only. Data beyond 16 bytes is ignored.
    out[0] = out[1] = out[2] = out[3] = 0;
    const std::int32_t i = FindAttachment(kAttachMeshIdentity);
    if (i < 0)
        return;
    const MeshAttachment& a = attachments[static_cast<std::size_t>(i)];
    // Only the words the data holds; the rest stay 0.
    std::memcpy(out, a.data.data(), std::min<std::size_t>(a.data.size(), 16));
}

const TVector* ShadedMesh::GetVertexNormal(std::uint32_t vertex) const {
    if (vertex >= vertexNormals.size())
        return nullptr;
    // The mesh stores indices into the shared table, so the pointer refers to the table and not to
    // the mesh. It is looked up through the current frame's range, so ask again after SetFrame.
    return &UnitVectorTable[ValidUnitVectorIndex(vertexNormals[vertex])];
}

// Appends to out without clearing it: first the frames of the first animation found for this slot,
// in order, then the slot's own texture. An animation of 4 frames therefore adds 5 entries, and a
// slot without one adds a single entry.
void ShadedMesh::LoadTextureVariant(std::uint32_t slot, std::vector<CTexture*>& out) {
    ShadedMesh* owner = GetTextureOwner();
    const auto textureAt = [owner](std::uint32_t index) -> CTexture* {
        // An index past the owner's textures gives a null entry instead of being dropped, so the
        // frames after it keep their positions. Callers must expect nulls.
        if (index >= owner->textureObjects.size())
            return nullptr;
        CTexture* t = owner->textureObjects[index].get();
        // Textures are loaded on first use; one that already has pixels is left as it is.
        if (t && !t->HasPixels())
            t->Load(nullptr, true);
        return t;
    };
    // A texture animation whose frames do not fit its data counts as absent.
    MeshTextureAnimation animation;
    for (const MeshAttachment& a : attachments) {
        if (!ReadTextureAnimation(a, animation) || animation.slot != slot)
            continue;
        for (std::uint32_t k = 0; k < animation.FrameCount(); ++k)
            out.push_back(textureAt(animation.FrameTexture(k)));
        break;
    }
    out.push_back(textureAt(slot));
}

void ShadedMesh::FindFacesOfMaterial(std::int32_t slot, std::vector<std::uint32_t>& out) const {
    if (!faceGroups)
        return;
    for (const std::vector<std::uint32_t>& group : faceGroups->members) {
        // Only the first face is tested and the whole group follows it, which relies on the faces
        // of a group sharing one texture slot.
        if (group.empty() || group.front() >= faces.size() || faces[group.front()].textureIndex != slot)
            continue;
        // Indices arrive group by group, so out as a whole need not be ascending, and what it held
        // before stays in front.
        out.insert(out.end(), group.begin(), group.end());
    }
}

void ShadedMesh::GetFaceUV(std::uint32_t face, float s, float t, float* u, float* v) const {
    *u = *v = 0.0f;
    if (face >= faces.size())
        return;
    float c[3][2];
    for (int k = 0; k < 3; ++k) {
        // UVs are stored in pairs, so index 5 reads floats 10 and 11 and needs at least 12 of
        // them. A corner without a valid index ends the call with u and v both 0, as set at the
        // top.
        const std::uint32_t i = faces[face].corner[k].uvIndex;
        if (i == 0xFFFFFFFFu || static_cast<std::size_t>(i) * 2 + 1 >= uvs.size())
            return;
        c[k][0] = uvs[i * 2];
        c[k][1] = uvs[i * 2 + 1];
    }
    // The result is (1 - s - t) of corner 0, s of corner 1 and t of corner 2. For s 0.5 and t
    // 0.25, w is 0.5: p and q are the midpoints towards corner 1, and halfway between them gives
    // weights 0.25, 0.5 and 0.25. At s 1 both p and q are corner 1, so w may be 0 and the division
    // by zero is avoided.
    const float w = s == 1.0f ? 0.0f : t / (1.0f - s);
    for (int k = 0; k < 2; ++k) {
        const float p = c[0][k] + (c[1][k] - c[0][k]) * s;
        const float q = c[2][k] + (c[1][k] - c[2][k]) * s;
        (k ? *v : *u) = p + (q - p) * w;
    }
}

void ShadedMesh::FillCollision() {
    ShadedMesh* owner = GetTextureOwner();
    collision.textures.clear();
    for (std::size_t s = 0; s < owner->textures.size(); ++s) {
        TerrainMaterialTexture t;
        // An empty slot still gets an entry, with flags 0, so that a face's textureIndex picks the
        // same slot in the collision list.
        t.flags = owner->textures[s] ? owner->textures[s]->flags : 0;
        collision.textures.push_back(t);
    }
    // Each face needs three corner positions; faces beyond the complete triples are left out.
    const std::size_t F = std::min(faces.size(), cornerPositions.size() / 3);
    // Only the counts are compared, and this path keeps the corners and materials of the first
    // fill. Code that rewires faces without changing the counts has to clear the collision arrays
    // first.
    if (collision.positions.size() == positions.size() && collision.faces.size() == F) {
        // Same shape (a transform was baked in): polygons built over it stay valid, so the
        // positions and normals change in place and the polygons' boxes follow.
        std::copy(positions.begin(), positions.end(), collision.positions.begin());
        for (TerrainFace& f : collision.faces) {
            const TVector& a = collision.positions[f.vertex[0]];
            const TVector n = Cross(collision.positions[f.vertex[1]] - a, collision.positions[f.vertex[2]] - a);
            const float len = n.Length();
            // Edges (2, 0, 0) and (0, 3, 0) cross to (0, 0, 6), and dividing by the length 6 gives
            // (0, 0, 1). A triangle without area gets a zero normal, not a division by zero.
            f.normal = len > 0.0f ? n * (1.0f / len) : TVector(0.0f, 0.0f, 0.0f);
        }
        for (const std::unique_ptr<CTerrainPolygon>& polygon : collision.polygons) {
            TVector v[3];
            if (polygon && polygon->GetTriangle(v))
                polygon->box.SetFromTriangle(v[0], v[1], v[2]);
        }
        return;
    }
    collision.positions.clear();
    collision.faces.clear();
    // The polygons go too, since they were built over the faces being replaced.
    collision.polygons.clear();
    for (const TVector& p : positions)
        collision.AddVertex(p);
    // A mesh face fronts the side its corners run clockwise from, a collision face the side they
    // run counter-clockwise from: the corners go in the other way round, so both face one way.
    for (std::size_t f = 0; f < F; ++f)
        collision.AddFace(cornerPositions[3 * f], cornerPositions[3 * f + 2], cornerPositions[3 * f + 1],
                          static_cast<std::uint32_t>(faces[f].textureIndex));
}

bool ShadedMesh::BuildAdjacency() {
    // An existing adjacency is returned as it stands, so after a change to corners or positions
    // FreeAdjacency must run before this has any effect.
    if (m_adjacency.HasAdjacency())
        return true;
    m_adjacency.Reset();
    m_adjacency.faceCount = FaceCount();
    m_adjacency.vertexCount = vertexCount;
    m_adjacency.faces = cornerPositions;
    // Copies the current frame's positions; a later SetFrame does not alter what was built.
    m_adjacency.positions.assign(positions.begin(), positions.end());
    if (m_adjacency.BuildAdjacency())
        return true;
    // Drops the half-filled input, so a failed build leaves nothing behind and the next call
    // starts afresh.
    m_adjacency.Reset();
    return false;
}

void ShadedMesh::FreeAdjacency() {
    m_adjacency.FreeAdjacency();
    m_adjacency.FreeArrays();
    m_adjacency.Reset();
}

bool ShadedMesh::BuildFaceGroups() {
    auto table = std::make_unique<MeshFaceGroupTable>();
    // The table is built on the side, so on failure the previous groups stay in place. The
    // adjacency comes first because Build reads it, and it is kept afterwards for later calls.
    if (!BuildAdjacency() || !table->Build(m_adjacency, faces))
        return false;
    faceGroups = std::move(table);
    return true;
}
