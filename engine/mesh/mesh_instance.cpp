/*
 * Binds a shaded mesh to a placed instance and keeps that instance's changing state: its node
 * tree, skeleton, level-of-detail list, animation, textures, opacity and lighting. BindShaded is
 * the hub and can succeed once per instance; it sets up the skeleton, then the child instances,
 * then the level list, because each step reads what the one before it left. Children are instances
 * of the same class, owned by their parent, and may borrow its skeleton. Texture, opacity and
 * lighting changes meet in cornerColours, while a lightTimes entry of kNeverLit marks a light
 * normal that has no valid lighting. Setters with a recursive flag pass the change down through
 * ForEachChild.
 */
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/patch_instance.h"
#include "engine/render/lighting_parameters.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/settings.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/light.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Threshold of the instance's own entry in its level list. It is the largest finite float, so
// finite thresholds read from attachments sort behind it and the full mesh stays at index 0.
constexpr float kLodTopThreshold = FLT_MAX;
// The patch instance's angle threshold (pi/128); it keeps its starting levels regardless.
constexpr float kPatchLodThreshold = 0.024543693f;

// A null texture counts as lit, so clearing a slot that held an unlit texture is a change of
// lighting state for SetTextureOverride.
bool IsUnlit(const CTexture* texture) {
    return texture && (texture->flags & texflag::kUnlit) != 0;
}

bool IsLodMesh(const ShadedMesh* mesh) {
    return mesh && (mesh->flags & ShadedMesh::kFlagLod) != 0;
}

// Case-blind equality, or containment with substring set.
bool NameMatches(const char* text, const char* name, bool substring) {
    const std::size_t n = std::strlen(name);
    // The length is capped at kNameSize because the text may fill its field without a terminator.
    // The name searched for has no such cap and must be terminated.
    const std::size_t len = strnlen(text, ShadedMesh::kNameSize);
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto equalAt = [&](std::size_t at) {
        for (std::size_t i = 0; i < n; ++i)
            if (lower(text[at + i]) != lower(name[i]))
                return false;
        return true;
    };
    if (!substring)
        return len == n && equalAt(0);
    // Written as at + n <= len so that a name longer than the text never enters the loop; len - n
    // would wrap round in unsigned arithmetic. An empty name matches any text here, but only an
    // empty text in the exact test above.
    for (std::size_t at = 0; at + n <= len; ++at)
        if (equalAt(at))
            return true;
    return false;
}

// A track belongs to a bone when both 64-byte name fields end alike and the names agree.
bool TrackNamesBone(const KeySequence& track, const SkinBone& bone) {
    // strncmp stops at the first terminator, so bytes after it would go unnoticed. The last four
    // bytes of the fields are therefore compared on their own first.
    if (std::memcmp(track.name + 60, bone.name + 60, 4) != 0)
        return false;
    return std::strncmp(track.name, bone.name, 64) == 0;
}

COrientation BoneFrame(const SkinBone& bone) {
    COrientation frame;
    // Assigns only the matrix part of the frame; the position is set separately on the next line.
    static_cast<TMatrix&>(frame) = bone.rotation;
    frame.position = bone.position;
    return frame;
}

std::int32_t LodBiasFromSettings() {
    const CSettings* settings = GetSettings();
    const float q = settings ? settings->display.sceneryDetail : 1.0f;
    // Maps detail 1 to bias 0 and detail 0 to bias 2, and the cast below drops the fraction: 0.75
    // gives 0.5 and so 0, while 0.3 gives 1.4 and so 1. Missing settings or a non-finite value
    // count as full detail.
    const float bias = 2.0f * (1.0f - std::clamp(std::isfinite(q) ? q : 1.0f, 0.0f, 1.0f));
    return static_cast<std::int32_t>(bias);
}

} // namespace

// ---- vertex fetch ----

void CRigidVertexFetchInterface::GetPosition(std::uint32_t vertex, TVector* out) {
    *out = owner->shadedMesh->positions[vertex];
}

// The mesh stores an index into the shared unit vector table for each light normal, not the vector
// itself. The light normal number itself is not range-checked here.
void CRigidVertexFetchInterface::GetLightNormal(std::uint32_t lightNormal, TVector* out) {
    *out = UnitVectorTable[ValidUnitVectorIndex(owner->shadedMesh->normals[lightNormal])];
}

void CRigidVertexFetchInterface::GetVertexNormal(std::uint32_t vertex, TVector* out) {
    // A vertex without a normal yields the zero vector, so callers must not assume unit length.
    const TVector* normal = owner->shadedMesh->GetVertexNormal(vertex);
    *out = normal ? *normal : TVector{0.0f, 0.0f, 0.0f};
}

void CBlendedVertexFetchInterface::GetPosition(std::uint32_t vertex, TVector* out) {
    // Needs both skeleton and skeletonSkin on the owner. BindShaded creates this fetcher only once
    // a skeleton is set, and otherwise creates the rigid one.
    BlendPosition(*owner->skeletonSkin, vertex, owner->skeleton, owner->shadedMesh->positions.data(), out);
}

void CBlendedVertexFetchInterface::GetLightNormal(std::uint32_t lightNormal, TVector* out) {
    // Goes through the vertex the light normal belongs to, so that the normal turns with the
    // bones. The packed table normal used by the rigid fetcher would stay in the bind pose.
    GetVertexNormal(owner->shadedMesh->lightNormals[lightNormal].vertex, out);
}

void CBlendedVertexFetchInterface::GetVertexNormal(std::uint32_t vertex, TVector* out) {
    BlendNormal(*owner->skeletonSkin, vertex, owner->skeleton, owner->shadedMesh->vertexNormals.data(), out);
}

// ---- construction ----

CShadedMeshInstance::CShadedMeshInstance() : lodBias(LodBiasFromSettings()) {}

CShadedMeshInstance::~CShadedMeshInstance() {
    ReleaseMeshSections(this);
    // Children and bones hang below this node: unhook them before they go.
    CXFormNode::children.clear();
    childLinks.clear();
    CMeshInstance::children.clear();
    CRenderInstance::children.clear();
    // Bones hang on one another within one array, and child instances may hang on them too, so
    // each list is emptied before the array is freed. A skeleton borrowed from the parent leaves
    // ownedSkeleton null, and the loop then leaves the parent's bones alone even though
    // skeletonCount is not zero.
    for (std::uint32_t i = skeletonCount; ownedSkeleton && i-- > 0;)
        ownedSkeleton[i].CXFormNode::children.clear();
    ownedSkeleton.reset();
    vertexFetch.reset();
}

void CShadedMeshInstance::UpdateWorldTransform() {
    worldTransform = CXFormNode::GetWorldTransform();
    worldValid = false;
}

const char* CShadedMeshInstance::GetName() {
    return shadedMesh ? shadedMesh->meshName : nullptr;
}

bool CShadedMeshInstance::Bind(CMeshResource* m, bool withDeviceData, std::uint32_t word, bool detailOn,
                               float detailLow, float detailHigh, const COrientation* initialTransform,
                               bool createSubInstances, CMeshInstance* parentCore) {
    auto* shaded = dynamic_cast<ShadedMesh*>(m);
    auto* parentShaded = dynamic_cast<CShadedMeshInstance*>(parentCore);
    // A null mesh also lands here, since the cast of null is null. A parent of another class is
    // refused as well, because BindShaded needs the parent's skeleton and relighting state.
    if (!shaded || (parentCore && !parentShaded)) {
        // Not a mesh this instance can show: the plain binding keeps the level going.
        return CMeshInstance::Bind(m, withDeviceData, word, detailOn, detailLow, detailHigh, initialTransform,
                                   createSubInstances, parentCore);
    }
    return BindShaded(shaded, withDeviceData, word != 0, detailOn, detailLow, detailHigh, initialTransform,
                      createSubInstances, parentShaded);
}

bool CShadedMeshInstance::BindShaded(ShadedMesh* m, bool, bool followsSize, bool relightOn, float nearInterval,
                                     float farInterval, const COrientation* initialTransform, bool createSubInstances,
                                     CShadedMeshInstance* parentShaded) {
    // A second bind is refused before anything is changed, so the first binding stays intact.
    if (!m || shadedMesh) {
        DebugPrintf("CMeshInstance: %s.\n", m ? "an instance is bound once" : "no mesh to bind");
        return false;
    }
    shadedMesh = m;
    parentInstance = parentShaded;
    CMeshInstance::mesh = m;
    CMeshInstance::parent = parentShaded;
    CRenderInstance::mesh = m;
    localTransform = initialTransform ? *initialTransform : COrientation();
    lightSlots.assign(m->lightCount, 0);
    // Only an instance without a parent can request device data; its children leave the flag
    // false.
    deviceDataRequested = !parentShaded && GetMeshDeviceDataOnBind();
    relightFollowsSize = followsSize;

    // A mesh without vertices or faces leaves the colour and light tables empty. Later code tests
    // the table sizes rather than assuming three colours per face.
    if (m->VertexCount() && m->FaceCount()) {
        cornerColours.resize(static_cast<std::size_t>(m->FaceCount()) * 3);
        for (std::uint32_t f = 0; f < m->FaceCount(); ++f)
            for (int k = 0; k < 3; ++k)
                cornerColours[f * 3 + k] = lightingParameters.colorTransform(m->faces[f].corner[k].word);
        // One time per light normal, not per corner: corners that share a normal index share its
        // lighting state.
        lightTimes.assign(m->LightNormalCount(), kNeverLit);
        lightTimesFloor = kNeverLit;
    }

    SetLocalTransform(localTransform, true);
    // Not recursive, as no children exist yet. CreateChildren hands them the resulting range when
    // it binds them.
    SetDetailRange(relightOn, nearInterval, farInterval, false, false);
    if (m->patchSet) {
        patchInstance = std::make_unique<CPatchInstance>();
        patchInstance->Init(m->patchSet.get(), this, kPatchLodThreshold, true);
    }

    // Skeleton: a part of a skinned parent mesh moves with the parent's bones.
    KeySequenceSet* sequences = m->keySequences.get();
    // A part whose mesh has a parent mesh borrows the parent's skeleton and never builds one. With
    // its own skin naming 40 bones against a parent skeleton of 32, it stays rigid.
    if (parentShaded && m->parent) {
        const SkinData* own = m->skin.get();
        if (own && parentShaded->skeleton && own->bones.size() > parentShaded->skeletonCount) {
            // Blending would reach past the shared nodes for the bones they lack.
            DebugPrintf("CMeshInstance: '%s' names %zu bones, its parent's skeleton has %u; it is not skinned.\n",
                        m->fileName.c_str(), own->bones.size(), parentShaded->skeletonCount);
        } else if (m->parent->skin && parentShaded->skeleton) {
            // Borrowed, not owned: ownedSkeleton stays null. The pointer stays valid because the
            // parent owns this child and clears its children before freeing its bones.
            skeleton = parentShaded->skeleton;
            skeletonCount = parentShaded->skeletonCount;
            // The part's own skin supplies the weights where there is one, but they are applied to
            // the parent's bones, so both skins must number the bones alike.
            skeletonSkin = own ? own : parentShaded->skeletonSkin;
        }
    } else if (m->skin && !m->skin->bones.empty()) {
        const SkinData& skin = *m->skin;
        skeletonCount = static_cast<std::uint32_t>(skin.bones.size());
        // Allocated once at its final size, because the node tree and borrowing children keep
        // pointers to its elements.
        ownedSkeleton = std::make_unique<CSkeletonNodeInstance[]>(skeletonCount);
        skeleton = ownedSkeleton.get();
        skeletonSkin = &skin;
        for (std::uint32_t b = 0; b < skeletonCount; ++b) {
            CSkeletonNodeInstance& node = skeleton[b];
            node.Bind(this, b, &skin);
            // A parent must come earlier in the list, so that its node is already bound and no
            // loop can form. Bone 5 with parent 2 hangs on bone 2; with parent -1 or 7 it hangs on
            // the instance itself.
            const std::int32_t p = skin.bones[b].parent;
            CXFormNode* parentNode =
                (p >= 0 && static_cast<std::uint32_t>(p) < b) ? static_cast<CXFormNode*>(&skeleton[p]) : this;
            const COrientation bind = BoneFrame(skin.bones[b]);
            parentNode->AddChild(&node, &bind);
            // The first track that names the bone wins; a bone without one keeps a track pointer
            // this loop has not set.
            if (sequences)
                for (KeySequence& t : sequences->tracks)
                    if (TrackNamesBone(t, skin.bones[b])) {
                        node.track = &t;
                        break;
                    }
        }
    }
    if (sequences) {
        // In a skinned mesh the other tracks drive bones, so the instance takes the first one with
        // scalar keys, which GetAlpha treats as opacity. A rigid mesh simply takes its first
        // track.
        if (m->skin) {
            for (KeySequence& t : sequences->tracks)
                if (!t.scalarKeys.empty()) {
                    track = &t;
                    break;
                }
        } else if (!sequences->tracks.empty()) {
            track = &sequences->tracks.front();
        }
    }
    if (skeleton)
        vertexFetch = std::make_unique<CBlendedVertexFetchInterface>(this);
    else
        vertexFetch = std::make_unique<CRigidVertexFetchInterface>(this);

    // Must come after the skeleton is chosen, because children hang on its bones and may borrow
    // it.
    if (createSubInstances)
        CreateChildren();
    // Reads childLinks, so it has to follow CreateChildren. Without sub-instances the list holds
    // only this instance.
    BuildLodList();

    const std::int32_t tableAt = m->FindAttachment(kAttachSequenceTable);
    if (tableAt >= 0) {
        const MeshAttachment* a = m->GetAttachment(static_cast<std::uint32_t>(tableAt));
        auto table = std::make_unique<AnimSequenceTable>();
        const std::span<const std::uint8_t> bytes = a ? AttachmentBytes(*a) : std::span<const std::uint8_t>();
        // The table is kept only if it reads successfully; otherwise sequenceTable stays null and
        // PlaySequenceByName finds nothing.
        if (!bytes.empty() && table->Read(bytes.data(), bytes.size()))
            sequenceTable = std::move(table);
        if (sequenceTable)
            if (const AnimSequence* idle = sequenceTable->Find("idle"))
                PlaySequence(idle, 0.0f, 0.0f, true, nullptr, 1.0f);
    }

    BindTextureAnimations();
    // Children are bound inside their parent's bind, so one call from the top instance after the
    // tree is complete covers them.
    if (!parentShaded)
        InvalidateSubtree();
    drawnLod = this;
    colour[3] = opacity;
    return true;
}

// Turns each sub-object into a child instance. childLinks and CRenderInstance::children get one
// entry per sub-object, null where none was made, so their indices match the sub-object numbers.
// CMeshInstance::children holds only the real children and owns them.
void CShadedMeshInstance::CreateChildren() {
    ShadedMesh* m = shadedMesh;
    for (std::uint32_t i = 0; i < m->GetSubMeshCount(); ++i) {
        const MeshSubObject& sub = m->subObjects[i];
        // A negative placement becomes 0xFFFFFFFF, which fails the range checks here and in
        // BuildLodList, so it reads as no attachment.
        const std::uint32_t at =
            sub.placementAttachment < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sub.placementAttachment);
        auto* subMesh = dynamic_cast<ShadedMesh*>(sub.mesh.get());
        if (!subMesh || (subMesh->flags & ShadedMesh::kFlagLodEntry)) {
            childLinks.push_back({nullptr, at});
            CRenderInstance::children.push_back(nullptr);
            continue;
        }
        auto child = std::make_unique<CShadedMeshInstance>();
        CShadedMeshInstance* c = child.get();
        // The child inherits this instance's relighting range and creates its own children in
        // turn, so the whole tree is built depth first.
        if (!c->BindShaded(subMesh, false, relightFollowsSize, relightingOn, relight[0], relight[1], nullptr, true,
                           this)) {
            childLinks.push_back({nullptr, at});
            CRenderInstance::children.push_back(nullptr);
            continue;
        }
        const MeshAttachment* a = at < m->GetAttachmentCount() ? m->GetAttachment(at) : nullptr;
        CXFormNode* hook = this;
        const std::span<const std::uint8_t> bytes = a ? AttachmentBytes(*a) : std::span<const std::uint8_t>();
        if (skeleton && skeletonSkin && !bytes.empty()) {
            // A 64-byte block is the whole name field; anything else is cut short.
            char name[64] = {};
            // Leaves room for a terminator in the zeroed buffer: a 64-byte block gives 63
            // characters, an 80-byte one 59, a 12-byte one all 12.
            const std::size_t n = bytes.size() == 64 ? 63 : std::min<std::size_t>(bytes.size(), 59);
            std::memcpy(name, bytes.data(), n);
            const std::int32_t bone = FindBone(*skeletonSkin, name);
            // An unknown bone name leaves the hook on this instance, so the part still appears but
            // does not follow a bone.
            if (bone >= 0 && static_cast<std::uint32_t>(bone) < skeletonCount)
                hook = &skeleton[bone];
        }
        const COrientation frame = a ? a->frame : COrientation();
        hook->AddChild(c, &frame);
        childLinks.push_back({c, at});
        CRenderInstance::children.push_back(c);
        // Moving the pointer does not move the instance, so c, stored in the lists above, remains
        // valid.
        CMeshInstance::children.push_back(std::move(child));
    }
}

// Builds the level list in falling order of threshold, from this instance and those direct
// children whose mesh has the level-of-detail flag.
void CShadedMeshInstance::BuildLodList() {
    lods.clear();
    lods.push_back({this, kLodTopThreshold});
    for (const ChildInstanceLink& link : childLinks) {
        if (!link.instance || !IsLodMesh(link.instance->shadedMesh))
            continue;
        if (link.attachment >= shadedMesh->GetAttachmentCount()) {
            DebugPrintf("Bad LOD Attachment! %s\n", shadedMesh->fileName.c_str());
            continue;
        }
        const MeshAttachment* a = shadedMesh->GetAttachment(link.attachment);
        const std::span<const std::uint8_t> bytes = a ? AttachmentBytes(*a) : std::span<const std::uint8_t>();
        // The threshold is a four-byte float at the start of the block; a shorter block leaves the
        // child out of the list.
        if (bytes.size() < 4)
            continue;
        ByteReader r(bytes.data(), bytes.size());
        float threshold = r.F32();
        // Written as a negated test so that NaN is replaced too, along with zero and negative
        // values. A NaN would break the ordering below.
        if (!(threshold > 0.0f))
            threshold = 1.0f;
        // Inserts before the first strictly smaller entry, so equal thresholds keep child order.
        // Children with 0.5, 2 and 0.5 give FLT_MAX, 2, 0.5, 0.5.
        auto at = std::find_if(lods.begin(), lods.end(), [&](const LodEntry& e) { return e.threshold < threshold; });
        lods.insert(at, {link.instance, threshold});
    }
    // Starts at the entry with the smallest threshold, the last in the list.
    currentLod = lods.back().instance;
}

// ---- tree and level of detail ----

CShadedMeshInstance* CShadedMeshInstance::GetLodOwner() {
    // Goes up one step only, since the level list lives in the direct parent of a level mesh.
    // GetCurrentLod keeps climbing while the meshes are levels themselves.
    return (parentInstance && IsLodMesh(shadedMesh)) ? parentInstance : this;
}

CShadedMeshInstance* CShadedMeshInstance::GetLodOwnerRootInstance() {
    CShadedMeshInstance* root = this;
    while (root->parentInstance)
        root = root->parentInstance;
    return root;
}

CShadedMeshInstance* CShadedMeshInstance::GetCurrentLod() {
    CShadedMeshInstance* owner = this;
    while (owner->parentInstance && IsLodMesh(owner->shadedMesh))
        owner = owner->parentInstance;
    return owner->currentLod;
}

CShadedMeshInstance* CShadedMeshInstance::GetDrawnLod() {
    return GetLodOwner()->drawnLod;
}

void CShadedMeshInstance::SetDrawnLod(CShadedMeshInstance* lod) {
    GetLodOwner()->drawnLod = lod;
}

// Picks the entry with the smallest threshold that is still at least size. With thresholds
// FLT_MAX, 200, 50 and no bias, size 120 gives the 200 entry, size 30 the 50 entry and size 600
// the full mesh.
CShadedMeshInstance* CShadedMeshInstance::SelectLodForSize(float size) {
    if (lods.empty())
        return this;
    // The bias skips the most detailed entries: with bias 1 the search starts at index 1 and can
    // never return the full mesh, however large the size. A bias past the end is held to the last
    // entry.
    std::size_t i = static_cast<std::size_t>(std::max(lodBias, 0));
    if (i >= lods.size())
        i = lods.size() - 1;
    // The bias alone must not force an entry with a threshold of 1 or less, so the start moves
    // back by one. With thresholds FLT_MAX, 50, 1 and bias 2 it starts at 50, and the last entry
    // is then chosen only for sizes up to 1.
    if (lods[i].threshold <= 1.0f && i > 0)
        --i;
    const LodEntry* best = &lods[i];
    for (std::size_t j = i + 1; j < lods.size(); ++j)
        if (lods[j].threshold < best->threshold && lods[j].threshold >= size)
            best = &lods[j];
    CShadedMeshInstance* chosen = best->instance;
    // Carries the frame over so that a change of level does not jump in the animation; a level
    // with too few frames keeps its own.
    if (chosen->shadedMesh && frameIndex < chosen->shadedMesh->frameCount)
        chosen->SetFrameIndex(frameIndex);
    lastSelectedLod = chosen;
    return chosen;
}

CShadedMeshInstance* CShadedMeshInstance::FindByMeshName(const char* name, bool substring) {
    if (!name)
        return nullptr;
    // Searches depth first, this instance before its children, and returns the first match.
    if (shadedMesh && NameMatches(shadedMesh->meshName, name, substring))
        return this;
    for (const ChildInstanceLink& link : childLinks)
        if (link.instance)
            if (CShadedMeshInstance* found = link.instance->FindByMeshName(name, substring))
                return found;
    return nullptr;
}

void CShadedMeshInstance::SetHiddenRecursive(bool visible, bool recursive) {
    // The argument states visibility, so true clears the hidden flag.
    hidden = !visible;
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) { child.SetHiddenRecursive(visible, true); });
}

void CShadedMeshInstance::SetSilhouetteMode(bool on, bool recursive) {
    silhouette = on ? 1 : 0;
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) { child.SetSilhouetteMode(on, true); });
}

CRenderBone* CShadedMeshInstance::GetSkeletonNode(std::uint32_t bone) {
    return bone < skeletonCount ? &skeleton[bone] : nullptr;
}

// ---- animation ----

void CShadedMeshInstance::ApplyTopOperation() {
    RefreshAlphaFromTrack();
    if (const AnimSequence* sequence = GetCurrentSequence()) {
        UpdateTextureAnimations(*sequence);
        UpdateTextureTransforms(*sequence);
    }
    CXFormNode::ApplyTopOperation();
}

void* CShadedMeshInstance::PlaySequenceByName(const char* name, bool restart) {
    if (!sequenceTable || !name)
        return nullptr;
    const AnimSequence* seq = sequenceTable->Find(name);
    if (!seq)
        return nullptr;
    // Without restart, asking for the sequence already current leaves it running undisturbed.
    if (!restart && GetCurrentSequence() == seq)
        return const_cast<AnimSequence*>(seq);
    // Without restart, a different sequence takes over at the current one's time: a change at 1.5
    // starts the new one at 1.5, not at 0.
    const float start = restart ? 0.0f : GetCurrentSequenceTime();
    PlaySequence(seq, start, 0.0f, true, nullptr, 1.0f);
    return const_cast<AnimSequence*>(seq);
}

void CShadedMeshInstance::AdvanceOperations(float seconds) {
    animationSeconds += seconds;
    CXFormNode::AdvanceOperations(seconds);
}

// ---- textures and corner colours ----

CTexture* CShadedMeshInstance::GetTexture(std::uint32_t slot) {
    // Once overrides exist they replace the mesh's whole table. A null override therefore means no
    // texture and does not fall back to the mesh.
    if (!textureOverrides.empty())
        return slot < textureOverrides.size() ? textureOverrides[slot] : nullptr;
    return shadedMesh ? shadedMesh->CRenderMesh::GetTexture(slot) : nullptr;
}

void CShadedMeshInstance::SetTextureOverride(std::uint32_t slot, CTexture* texture) {
    if (!shadedMesh)
        return;
    // The first override copies all of the mesh's textures, so that the untouched slots keep
    // showing them.
    if (textureOverrides.empty()) {
        const std::uint32_t n = shadedMesh->TextureCount();
        textureOverrides.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            textureOverrides[i] = shadedMesh->CRenderMesh::GetTexture(i);
    }
    if (slot >= textureOverrides.size())
        return;
    // Has to be read before the slot is overwritten, since only a switch between lit and unlit
    // affects the corner colours.
    const bool oldUnlit = IsUnlit(textureOverrides[slot]);
    const bool newUnlit = IsUnlit(texture);
    textureOverrides[slot] = texture;
    if (oldUnlit != newUnlit)
        ResetSlotCornerColours(slot, newUnlit);
}

// Unlit slots get white corners. Lit ones return to their override colours where there are any, or
// else have their light normals marked as never lit.
void CShadedMeshInstance::ResetSlotCornerColours(std::uint32_t slot, bool white) {
    if (!shadedMesh || cornerColours.empty())
        return;
    std::vector<std::uint32_t> faces;
    shadedMesh->FindFacesOfMaterial(static_cast<std::int32_t>(slot), faces);
    for (std::uint32_t f : faces) {
        if (f >= shadedMesh->FaceCount())
            continue;
        for (int k = 0; k < 3; ++k) {
            const std::size_t corner = static_cast<std::size_t>(f) * 3 + k;
            if (white) {
                cornerColours[corner] = 0xFFFFFFFFu;
            } else if (cornerColourOverrides.size() > corner) {
                cornerColours[corner] = cornerColourOverrides[corner];
            } else {
                const std::uint32_t n = shadedMesh->faces[f].corner[k].normalIndex;
                if (n < lightTimes.size()) {
                    // The colour itself is left alone here. Other corners using the same light
                    // normal are affected too, including those of other slots.
                    lightTimes[n] = kNeverLit;
                    lightTimesFloor = kNeverLit;
                }
            }
        }
    }
}

std::uint32_t CShadedMeshInstance::GetCornerColour(std::uint32_t face, std::uint32_t corner) const {
    const std::size_t i = static_cast<std::size_t>(face) * 3 + corner;
    // The corner is tested separately because corner 3 of one face would otherwise read corner 0
    // of the next. Anything out of range reads as opaque white.
    return (corner < 3 && i < cornerColours.size()) ? cornerColours[i] : 0xFFFFFFFFu;
}

// ---- opacity ----

float CShadedMeshInstance::GetAlpha() {
    // With scalar keys and FlagValid clear, the stored opacity may lag behind the track, so it is
    // refreshed before being returned.
    if (track && !track->scalarKeys.empty() && !(localFlags & FlagValid))
        RefreshAlphaFromTrack();
    return opacity;
}

void CShadedMeshInstance::SetAlpha(float alpha, bool recursive) {
    if (alpha != opacity) {
        const int old = static_cast<int>(opacity * 255.0f);
        float a = std::clamp(std::isfinite(alpha) ? alpha : 0.0f, 0.0f, 1.0f);
        // The stored opacity is the divided value: alpha 1 with divisor 1 stores 0.5, which puts
        // 127 in the alpha byte of each corner.
        if (opacityDivisor != 0)
            a /= static_cast<float>(opacityDivisor + 1);
        opacity = a;
        colour[3] = a;
        const int now = static_cast<int>(a * 255.0f);
        // Skips the pass over the corners when the byte would not change. Only the top eight bits
        // are replaced, so the lit colour survives.
        if ((now & 0xFF) != (old & 0xFF))
            for (std::uint32_t& c : cornerColours)
                c = (c & 0x00FFFFFFu) | (static_cast<std::uint32_t>(now & 0xFF) << 24);
    }
    // Children get the alpha as passed in, not the divided one, because each applies its own
    // divisor. They are visited even when this instance's opacity did not change.
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) { child.SetAlpha(alpha, true); });
}

void CShadedMeshInstance::SetAlphaDivisor(std::int32_t divisor, bool recursive) {
    // The stored opacity is the plain one over (divisor + 1): rescale it to the new divisor.
    const float ratio = static_cast<float>(opacityDivisor + 1) / static_cast<float>(divisor + 1);
    // Going from divisor 1 to 3 turns 0.5 into 0.5 x 2/4 = 0.25. A divisor of -1 makes the ratio
    // non-finite, and the opacity becomes 0.
    opacity = std::isfinite(ratio) ? std::clamp(opacity * ratio, 0.0f, 1.0f) : 0.0f;
    colour[3] = opacity;
    InvalidateLighting(true);
    opacityDivisor = divisor;
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) { child.SetAlphaDivisor(divisor, true); });
}

void CShadedMeshInstance::RefreshAlphaFromTrack() {
    float w = GetTopOperationWeight();
    // The mesh decides how the track's weight becomes opacity. A weight of 0.3 gives 0 in mode 1,
    // 0 in mode 2, 1 in mode 3 and stays 0.3 otherwise; 0.5 gives 1, 0, 1 and 0.5.
    switch (shadedMesh ? shadedMesh->opacityStepMode : 0) {
        case 1:
            w = w >= 0.5f ? 1.0f : 0.0f;
            break;
        case 2:
            w = std::floor(w);
            break;
        case 3:
            w = std::ceil(w);
            break;
        default:
            break;
    }
    if (w != opacity)
        SetAlpha(w, false);
}

// ---- relighting ----

void CShadedMeshInstance::SetDetailRange(bool on, float nearInterval, float farInterval, bool useColourOverrides,
                                         bool recursive) {
    relightingOn = on;
    // Relit instances take the scene's lights on the device too; the others show their stored colours.
    receivesLights = on ? 1 : 0;
    if (on) {
        // Keeps near at or below far, so the span in relight[2] is not negative: near 2 and far
        // 0.5 become 0.5 and 0.5 with span 0.
        relight[0] = std::min(nearInterval, farInterval);
        relight[1] = farInterval;
        relight[2] = farInterval - relight[0];
        relight[3] = relight[0];
    } else {
        relight[0] = relight[1] = relight[3] = 1e7f;
        relight[2] = 0.0f;
        // The size test skips an unbound instance and keeps the loop inside the table. Switching
        // relighting off drops lit results and puts fixed colours back.
        if (shadedMesh && cornerColours.size() == static_cast<std::size_t>(shadedMesh->FaceCount()) * 3) {
            // Override colours are used only when asked for and when the table covers every
            // corner; a partial table is ignored as a whole.
            const bool overrides = useColourOverrides && cornerColourOverrides.size() == cornerColours.size();
            for (std::uint32_t f = 0; f < shadedMesh->FaceCount(); ++f)
                for (int k = 0; k < 3; ++k)
                    cornerColours[f * 3 + k] =
                        overrides ? cornerColourOverrides[f * 3 + k]
                                  : lightingParameters.colorTransform(shadedMesh->faces[f].corner[k].word);
        }
    }
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) {
            child.SetDetailRange(on, relight[0], farInterval, useColourOverrides, true);
        });
}

void CShadedMeshInstance::SetDetailLevel(float interval, bool recursive) {
    relight[0] = relight[1] = relight[3] = interval;
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) { child.SetDetailLevel(interval, true); });
}

void CShadedMeshInstance::InvalidateLighting(bool recursive) {
    // Resets only the times; the corner colours keep their last values. The floor is reset along
    // with them, as wherever an entry becomes kNeverLit.
    std::fill(lightTimes.begin(), lightTimes.end(), kNeverLit);
    lightTimesFloor = kNeverLit;
    if (recursive)
        ForEachChild([&](CShadedMeshInstance& child) { child.InvalidateLighting(true); });
}

void InstallMeshInstanceCreator() {
    // Starts from the creators already installed and replaces one, so those registered for other
    // services are kept.
    LevelServiceCreators creators = GetLevelServiceCreators();
    creators.meshInstance = [] { return static_cast<CMeshInstance*>(new CShadedMeshInstance); };
    SetLevelServiceCreators(std::move(creators));
}
