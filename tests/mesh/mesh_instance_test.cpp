// Mesh instances: the level-of-detail list and its selection, opacity under a divisor, texture
// overrides and corner colours, flip-book texture animations and tracked texture transforms,
// children hung on named bones, playing sequences by name, and every generated unit model bound as
// a whole tree.
#include "engine/core/byte_io.h"
#include "engine/core/key_sequence.h"
#include "engine/core/level_services.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"
#include "tests/mesh/generated_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<ShadedMesh> NamedMesh(const char* name, std::uint32_t flags = 0) {
    auto mesh = std::make_unique<ShadedMesh>();
    std::strncpy(mesh->meshName, name, ShadedMesh::kNameSize - 1);
    mesh->flags = flags;
    mesh->fileName = std::string(name) + ".mesh";
    return mesh;
}

std::uint32_t AddDataAttachment(ShadedMesh& mesh, std::uint32_t type, const void* data, std::uint32_t size) {
    MeshAttachment a;
    a.type = type;
    a.SetData(data, size);
    a.dataSize = size;
    mesh.attachments.push_back(std::move(a));
    return static_cast<std::uint32_t>(mesh.attachments.size() - 1);
}

std::uint32_t AddThreshold(ShadedMesh& mesh, float threshold) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &threshold, 4);
    return AddDataAttachment(mesh, 70, bytes, 4);
}

// A sub-mesh placed at attachment `at`; returns the sub-mesh.
ShadedMesh* AddSubMesh(ShadedMesh& parent, std::unique_ptr<ShadedMesh> sub, std::int32_t at) {
    sub->parent = &parent;
    MeshSubObject entry;
    entry.placementAttachment = at;
    ShadedMesh* raw = sub.get();
    entry.mesh = std::move(sub);
    parent.subObjects.push_back(std::move(entry));
    return raw;
}

std::unique_ptr<CShadedMeshInstance> BindNew(ShadedMesh& mesh) {
    auto instance = std::make_unique<CShadedMeshInstance>();
    EXPECT_TRUE(instance->BindShaded(&mesh, false, false, true, 0.05f, 0.05f, nullptr, true, nullptr));
    return instance;
}

// A mesh with two faces in slot 0 and one in slot 1, one light normal per corner.
std::unique_ptr<ShadedMesh> FacedMesh() {
    auto mesh = NamedMesh("faced");
    mesh->vertexCount = 3;
    mesh->faces.resize(3);
    for (std::uint32_t f = 0; f < 3; ++f) {
        mesh->faces[f].textureIndex = f < 2 ? 0 : 1;
        for (std::uint32_t k = 0; k < 3; ++k) {
            mesh->faces[f].corner[k].word = 0x80102030u + f;
            mesh->faces[f].corner[k].normalIndex = f * 3 + k;
        }
    }
    mesh->lightNormals.Assign(9);
    mesh->faceGroups = std::make_unique<MeshFaceGroupTable>();
    mesh->faceGroups->members = {{0, 1}, {2}};
    mesh->textures = {nullptr, nullptr};
    return mesh;
}

} // namespace

TEST(MeshInstanceLod, ListRunsFromLargestThresholdAndSkipsBadEntries) {
    auto mesh = NamedMesh("top");
    // Children: A 0.5, B 0.25, C 0 (counts as 1.0), D 0.5 (after A), E at a bad attachment, a part.
    const char* names[] = {"A", "B", "C", "D"};
    const float thresholds[] = {0.5f, 0.25f, 0.0f, 0.5f};
    for (int i = 0; i < 4; ++i)
        AddSubMesh(*mesh, NamedMesh(names[i], ShadedMesh::kFlagLod),
                   static_cast<std::int32_t>(AddThreshold(*mesh, thresholds[i])));
    AddSubMesh(*mesh, NamedMesh("E", ShadedMesh::kFlagLod), 99);
    AddSubMesh(*mesh, NamedMesh("part", ShadedMesh::kFlagChildPart), -1);
    auto instance = BindNew(*mesh);

    ASSERT_EQ(instance->GetLodCount(), 5u);
    const char* order[] = {"top", "C", "A", "D", "B"};
    const float expected[] = {3.4028235e38f, 1.0f, 0.5f, 0.5f, 0.25f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(instance->lods[i].instance->GetName(), order[i]) << i;
        EXPECT_EQ(instance->lods[i].threshold, expected[i]) << i;
    }
    EXPECT_EQ(instance->currentLod, instance->lods.back().instance);
    EXPECT_EQ(instance->childLinks.size(), 6u);
    // A level-of-detail child answers for its owner; a part answers for itself.
    CShadedMeshInstance* b = instance->lods[4].instance;
    EXPECT_EQ(b->GetLodOwner(), instance.get());
    EXPECT_EQ(b->GetCurrentLod(), instance->currentLod);
    CShadedMeshInstance* part = instance->FindByMeshName("PAR", true);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetLodOwner(), part);
    EXPECT_EQ(part->GetLodOwnerRootInstance(), instance.get());
    EXPECT_EQ(instance->FindByMeshName("par", false), nullptr);
}

TEST(MeshInstanceLod, SelectionForSizeAndBiasCopiesTheFrame) {
    auto mesh = NamedMesh("self");
    mesh->frameCount = 8;
    ShadedMesh* a =
        AddSubMesh(*mesh, NamedMesh("A", ShadedMesh::kFlagLod), static_cast<std::int32_t>(AddThreshold(*mesh, 0.5f)));
    ShadedMesh* b =
        AddSubMesh(*mesh, NamedMesh("B", ShadedMesh::kFlagLod), static_cast<std::int32_t>(AddThreshold(*mesh, 0.25f)));
    a->frameCount = 4;
    b->frameCount = 2;
    auto instance = BindNew(*mesh);
    struct Case {
        std::int32_t bias;
        float size;
        const char* chosen;
    };
    const Case cases[] = {
        {0, 0.3f, "A"}, {0, 0.1f, "B"}, {0, 0.6f, "self"}, {0, 0.5f, "A"},
        {1, 0.3f, "A"}, {1, 0.1f, "B"}, {1, 0.6f, "self"}, // entry 1 steps back to entry 0
        {2, 0.6f, "A"}, {2, 0.3f, "A"}, {2, 0.1f, "B"},    // the scan starts at A
        {7, 0.6f, "A"},                                    // a bias past the list is clipped
    };
    for (const Case& c : cases) {
        instance->lodBias = c.bias;
        CShadedMeshInstance* chosen = instance->SelectLodForSize(c.size);
        EXPECT_STREQ(chosen->GetName(), c.chosen) << "bias " << c.bias << " size " << c.size;
        EXPECT_EQ(instance->lastSelectedLod, chosen);
    }
    // The frame is copied only to a level that has that frame.
    instance->lodBias = 0;
    instance->SetFrameIndex(3);
    EXPECT_EQ(instance->SelectLodForSize(0.3f)->frameIndex, 3u);
    EXPECT_EQ(instance->SelectLodForSize(0.1f)->frameIndex, 0u);
    instance->SelectFullSizeLod();
    EXPECT_STREQ(instance->currentLod->GetName(), "self");
}

TEST(MeshInstanceAlpha, DivisorRescalesAndCornerAlphaFollows) {
    auto mesh = FacedMesh();
    auto instance = BindNew(*mesh);
    instance->SetAlpha(0.5f, false);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 0.5f);
    EXPECT_EQ(instance->GetCornerColour(2, 1) >> 24, 127u);
    // Divisor 0 to 1 halves, back to 0 restores (no loss to zero from divisor 0).
    instance->SetAlphaDivisor(1, false);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 0.25f);
    instance->SetAlphaDivisor(0, false);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 0.5f);
    instance->SetAlphaDivisor(9, false);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 0.05f);
    instance->SetAlphaDivisor(0, false);
    instance->SetAlpha(1.0f, false);
    instance->SetAlphaDivisor(-1, false); // a non-finite ratio gives no opacity
    EXPECT_EQ(instance->GetAlpha(), 0.0f);
    instance->SetAlphaDivisor(0, false);

    // Under divisor 1 the value set is halved; values are clamped first.
    instance->SetAlphaDivisor(1, false);
    instance->SetAlpha(0.5f, false);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 0.25f);
    instance->SetAlpha(3.0f, false);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 0.5f);
    EXPECT_EQ(instance->GetCornerColour(0, 0), 0x7F102030u);
    EXPECT_FLOAT_EQ(instance->colour[3], 0.5f);
    // Corner alpha bytes stay when trunc(alpha x 255) does not change.
    instance->cornerColours[0] = 0x11223344u;
    instance->SetAlpha(1.001f, false); // clamps to 1.0, stores 0.5 again: no change
    EXPECT_EQ(instance->GetCornerColour(0, 0), 0x11223344u);
}

TEST(MeshInstanceColours, CornerColoursComeThroughTheLightingColourTransform) {
    lightingParameters.colorTransform = [](std::uint32_t c) { return c ^ 0x00FFFFFFu; };
    auto mesh = FacedMesh();
    auto instance = BindNew(*mesh);
    EXPECT_EQ(instance->GetCornerColour(2, 1), 0x80102032u ^ 0x00FFFFFFu);
    instance->cornerColours[0] = 0;
    instance->SetDetailRange(false, 0.0f, 0.0f, false, false); // reloads from the face records
    EXPECT_EQ(instance->GetCornerColour(0, 0), 0x80102030u ^ 0x00FFFFFFu);
    ResetLightingGlobals();
}

TEST(MeshInstanceTextures, UnlitOverrideWhitensAndSwitchingBackRelights) {
    auto mesh = FacedMesh();
    auto instance = BindNew(*mesh);
    EXPECT_EQ(instance->GetTexture(5), nullptr);
    CTexture unlit;
    unlit.flags = texflag::kUnlit;
    std::fill(instance->lightTimes.begin(), instance->lightTimes.end(), 2.0f);

    instance->SetTextureOverride(0, &unlit);
    EXPECT_EQ(instance->GetTexture(0), &unlit);
    EXPECT_EQ(instance->GetTexture(2), nullptr); // an override slot past the count
    for (std::uint32_t f = 0; f < 2; ++f)
        for (std::uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(instance->GetCornerColour(f, k), 0xFFFFFFFFu);
    EXPECT_EQ(instance->GetCornerColour(2, 0), 0x80102032u);

    instance->SetTextureOverride(0, nullptr);
    for (std::uint32_t n = 0; n < 9; ++n)
        EXPECT_EQ(instance->lightTimes[n], n < 6 ? CShadedMeshInstance::kNeverLit : 2.0f) << n;
    instance->SetTextureOverride(7, &unlit); // out of range: nothing happens
    EXPECT_EQ(instance->GetTexture(7), nullptr);
}

TEST(MeshInstanceBones, ChildrenHangOnTheirNamedBones) {
    const std::string longName(59, 'k');
    auto mesh = NamedMesh("body");
    mesh->skin = std::make_unique<SkinData>();
    const char* boneNames[] = {"root", "hand", longName.c_str()};
    for (int b = 0; b < 3; ++b) {
        SkinBone bone;
        bone.parent = b - 1;
        bone.position = TVector{1.0f, 0.0f, 0.0f};
        std::strncpy(bone.name, boneNames[b], 63);
        mesh->skin->bones.push_back(bone);
    }
    ComputeBindMatrices(*mesh->skin);
    // "hand" in a short block; the long name in a 70-byte block that runs on without a NUL; a 64-byte
    // field; a name no bone has.
    std::vector<std::uint8_t> shortBlock(8, 0);
    std::memcpy(shortBlock.data(), "hand", 4);
    std::vector<std::uint8_t> longBlock(70, 'k');
    std::vector<std::uint8_t> fieldBlock(64, 0);
    std::memcpy(fieldBlock.data(), "root", 4);
    std::vector<std::uint8_t> missing(8, 0);
    std::memcpy(missing.data(), "foot", 4);
    const std::vector<std::uint8_t>* blocks[] = {&shortBlock, &longBlock, &fieldBlock, &missing};
    for (const auto* block : blocks) {
        const std::uint32_t at = AddDataAttachment(*mesh, 1, block->data(), static_cast<std::uint32_t>(block->size()));
        AddSubMesh(*mesh, NamedMesh("gear", ShadedMesh::kFlagChildPart), static_cast<std::int32_t>(at));
    }
    auto instance = BindNew(*mesh);
    ASSERT_EQ(instance->skeletonCount, 3u);
    ASSERT_EQ(instance->childLinks.size(), 4u);
    CXFormNode* expectedHooks[] = {&instance->skeleton[1], &instance->skeleton[2], &instance->skeleton[0],
                                   instance.get()};
    for (int i = 0; i < 4; ++i) {
        CShadedMeshInstance* child = instance->childLinks[i].instance;
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->CXFormNode::parent, expectedHooks[i]) << i;
        // The part shares the body's bones, so it is skinned with them.
        EXPECT_EQ(child->skeleton, instance->skeleton);
        EXPECT_NE(dynamic_cast<CBlendedVertexFetchInterface*>(child->vertexFetch.get()), nullptr);
    }
    // The hand's world place follows the bone chain: two bones along x.
    const COrientation& world = instance->childLinks[0].instance->GetWorldTransform();
    EXPECT_FLOAT_EQ(world.position[0], 2.0f);
    EXPECT_EQ(instance->GetSkeletonNode(1), &instance->skeleton[1]);
    EXPECT_EQ(instance->GetSkeletonNode(3), nullptr);
}

// A part whose own skin names more bones than the body's skeleton holds is not blended through
// the shared nodes (its weights would reach past them): it is drawn rigid.
TEST(MeshInstanceBones, APartWithMoreBonesThanTheBodyIsNotSkinned) {
    const auto skinOf = [](int bones) {
        auto skin = std::make_unique<SkinData>();
        for (int b = 0; b < bones; ++b) {
            SkinBone bone;
            bone.parent = b - 1;
            skin->bones.push_back(bone);
        }
        ComputeBindMatrices(*skin);
        return skin;
    };
    auto mesh = NamedMesh("body");
    mesh->skin = skinOf(1);
    auto part = NamedMesh("gear", ShadedMesh::kFlagChildPart);
    part->vertexCount = 1;
    part->allPositions.Assign(1, TVector{1.0f, 2.0f, 3.0f});
    part->PointCurrentFrame();
    part->skin = skinOf(3);
    part->skin->weightStart = {0, 1};
    SkinWeight w;
    w.bone = 2;
    w.weight = 1.0f;
    part->skin->weights = {w};
    AddSubMesh(*mesh, std::move(part), -1);

    platform::DebugCapture capture;
    auto instance = BindNew(*mesh);
    ASSERT_EQ(instance->childLinks.size(), 1u);
    CShadedMeshInstance* child = instance->childLinks[0].instance;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->skeleton, nullptr);
    EXPECT_EQ(child->skeletonCount, 0u);
    EXPECT_TRUE(capture.Contains("it is not skinned")) << capture.Text();
    TVector p;
    child->vertexFetch->GetPosition(0, &p);
    EXPECT_EQ(p, (TVector{1.0f, 2.0f, 3.0f}));
}

TEST(MeshInstanceSequences, PlayByNameWithAndWithoutRestart) {
    auto mesh = NamedMesh("walker");
    AnimSequenceTable table;
    for (const char* name : {"idle", "Walk"}) {
        AnimSequence s;
        std::strncpy(s.name, name, 67);
        s.kind = AnimSequence::kTransformClip;
        s.frameCount = 30;
        s.frameRate = 30.0f;
        s.length = 1.0f;
        table.records.push_back(s);
    }
    std::vector<std::uint8_t> bytes(table.GetSerializedSize());
    table.Write(bytes.data());
    AddDataAttachment(*mesh, kAttachSequenceTable, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    auto instance = BindNew(*mesh);
    const AnimSequence* idle = instance->sequenceTable->Find("idle");
    const AnimSequence* walk = instance->sequenceTable->Find("walk");
    ASSERT_TRUE(idle && walk);
    EXPECT_EQ(instance->GetCurrentSequence(), idle); // played on binding

    instance->AdvanceOperations(0.25f);
    EXPECT_FLOAT_EQ(instance->GetCurrentSequenceTime(), 0.25f);
    // Without restart the new sequence starts at the current time; the same one keeps running.
    EXPECT_EQ(instance->PlaySequenceByName("WALK", false), walk);
    EXPECT_EQ(instance->GetCurrentSequence(), walk);
    EXPECT_FLOAT_EQ(instance->GetCurrentSequenceTime(), 0.25f);
    instance->AdvanceOperations(0.25f);
    EXPECT_EQ(instance->PlaySequenceByName("walk", false), walk);
    EXPECT_FLOAT_EQ(instance->GetCurrentSequenceTime(), 0.5f);
    EXPECT_EQ(instance->PlaySequenceByName("walk", true), walk);
    EXPECT_FLOAT_EQ(instance->GetCurrentSequenceTime(), 0.0f);
    EXPECT_EQ(instance->PlaySequenceByName("run", false), nullptr);
    EXPECT_EQ(instance->GetCurrentSequence(), walk);

    auto plain = NamedMesh("plain");
    auto still = BindNew(*plain);
    EXPECT_EQ(still->PlaySequenceByName("idle", false), nullptr);
}

TEST(MeshInstanceCreator, LevelInstancesAreShadedInstances) {
    const LevelServiceCreators saved = GetLevelServiceCreators();
    InstallMeshInstanceCreator();
    std::unique_ptr<CMeshInstance> instance(NewMeshInstance());
    auto* shaded = dynamic_cast<CShadedMeshInstance*>(instance.get());
    ASSERT_NE(shaded, nullptr);
    // Through the core binding: the transform and the core child list.
    auto mesh = NamedMesh("core");
    AddSubMesh(*mesh, NamedMesh("part", ShadedMesh::kFlagChildPart), -1);
    COrientation at;
    at.position = TVector{5.0f, 6.0f, 7.0f};
    ASSERT_TRUE(instance->Bind(mesh.get(), false, 0, true, 1e6f, 1e6f, &at, true, nullptr));
    EXPECT_EQ(instance->GetWorldTransform().position[1], 6.0f);
    ASSERT_EQ(instance->children.size(), 1u);
    EXPECT_EQ(instance->children[0]->GetWorldTransform().position[2], 7.0f);
    // A core mesh that is no shaded mesh binds the plain way.
    CMeshResource plainMesh;
    std::unique_ptr<CMeshInstance> other(NewMeshInstance());
    EXPECT_TRUE(other->Bind(&plainMesh, false, 0, true, 0.0f, 0.0f, nullptr, false, nullptr));
    SetLevelServiceCreators(saved);
}

// ---- texture animations and texture transforms ----

namespace {

std::vector<std::uint8_t> TextureAnimationBlock(std::uint32_t slot, std::uint32_t flags,
                                                std::vector<std::uint32_t> frames, std::uint32_t claimedFrames) {
    ByteWriter w;
    w.Zeros(64);
    w.U32(claimedFrames);
    w.U32(slot);
    w.U32(flags);
    for (std::uint32_t f : frames)
        w.U32(f);
    return w.Buffer();
}

AnimSequence Record(const char* name, std::uint32_t kind, std::uint32_t word) {
    AnimSequence s;
    std::strncpy(s.name, name, 67);
    s.kind = kind;
    s.childCount = word;
    return s;
}

// A looping clip of one second that runs once through its frames.
AnimSequence TextureClip(std::uint32_t state, std::uint32_t frames, std::uint32_t start) {
    AnimSequence s = Record("", 2, state);
    s.mode = 1;
    s.frameCount = frames;
    s.startFrame = start;
    s.length = 1.0f;
    s.repeatFrequency = 1.0f;
    s.frameRate = static_cast<float>(frames);
    return s;
}

// Six slots; slot 0's texture slides along x over key time 0..10. States: 0 flips slot 1 through
// textures 2, 3, 4; 1 flips slot 2 through 5 and a texture past the list and keeps its frame; 2
// claims ten frames but holds two; 3 names a slot past the count.
// Sequences: "idle" plays no texture clip; "flip" drives state 0 (plus clips for the damaged
// state, a state past the list, none, and the bad slot); "both" drives states 0 (from frame 1)
// and 1; "slide" has a transform clip starting at frame 3, two frames per second.
struct FlipBook {
    std::vector<std::unique_ptr<CTexture>> textures;
    std::unique_ptr<ShadedMesh> mesh = NamedMesh("flipbook");

    FlipBook() {
        for (int i = 0; i < 6; ++i) {
            textures.push_back(std::make_unique<CTexture>());
            mesh->textures.push_back(textures.back().get());
        }
        auto track = std::make_unique<KeySequence>();
        track->timeScale = 0.5f;
        track->positionKeys = {{0.0f, 0.1f, TVector{0.0f, 0.0f, 0.0f}}, {10.0f, 0.0f, TVector{10.0f, 0.0f, 0.0f}}};
        textures[0]->animation = std::move(track);

        const std::vector<std::vector<std::uint8_t>> blocks = {
            TextureAnimationBlock(1, 0, {2, 3, 4}, 3), TextureAnimationBlock(2, 0x1, {5, 9}, 2),
            TextureAnimationBlock(3, 0, {1, 1}, 10), TextureAnimationBlock(8, 0, {0}, 1)};
        for (const auto& b : blocks)
            AddDataAttachment(*mesh, kAttachTextureAnimation, b.data(), static_cast<std::uint32_t>(b.size()));

        AnimSequence slide = Record("slide", AnimSequence::kGroup, 1);
        AnimSequence move = Record("", AnimSequence::kTransformClip, 0);
        move.startFrame = 3;
        move.frameRate = 2.0f;
        move.length = 4.0f;
        AnimSequenceTable table;
        table.records = {Record("idle", AnimSequence::kTransformClip, 0),
                         Record("flip", AnimSequence::kGroup, 5),
                         TextureClip(0, 4, 0),
                         TextureClip(2, 4, 0),
                         TextureClip(7, 4, 0),
                         TextureClip(0xFFFFFFFFu, 4, 0),
                         TextureClip(3, 4, 0),
                         Record("both", AnimSequence::kGroup, 2),
                         TextureClip(0, 4, 1),
                         TextureClip(1, 2, 0),
                         slide,
                         move};
        std::vector<std::uint8_t> bytes(table.GetSerializedSize());
        table.Write(bytes.data());
        AddDataAttachment(*mesh, kAttachSequenceTable, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    // Plays the sequence at time t and lets the lazy frame update run.
    static void Show(CShadedMeshInstance& instance, const char* sequence, float t) {
        ASSERT_NE(instance.PlaySequenceByName(sequence, true), nullptr) << sequence;
        instance.SetCurrentSequenceTime(t);
        instance.GetAnimatedTransform();
    }
    CTexture* Texture(int i) const { return i < 0 ? nullptr : textures[static_cast<std::size_t>(i)].get(); }
};

} // namespace

TEST(MeshInstanceTextureAnimation, BindingReadsStatesAndAnimatedSlots) {
    FlipBook book;
    auto instance = BindNew(*book.mesh);
    ASSERT_EQ(instance->textureAnimations.size(), 4u); // the damaged block keeps its number
    const bool hasData[] = {true, true, false, true};
    for (std::size_t i = 0; i < 4; ++i) {
        const TextureAnimationState& s = instance->textureAnimations[i];
        EXPECT_EQ(s.hasData, hasData[i]) << i;
        EXPECT_EQ(s.currentFrame, 0u);
        EXPECT_EQ(s.active, 0u);
    }
    EXPECT_EQ(instance->textureAnimations[1].data.slot, 2u);
    EXPECT_EQ(instance->textureAnimations[1].data.flags, 0x1u);
    EXPECT_EQ(instance->textureAnimations[1].data.FrameCount(), 2u);
    EXPECT_EQ(instance->animatedTextureSlots, std::vector<std::uint32_t>{0});
    ASSERT_EQ(instance->textureTransforms.size(), 6u);
    EXPECT_TRUE(instance->textureAnimations[0].active == 0 && instance->textureOverrides.empty());
}

TEST(MeshInstanceTextureAnimation, FramesFollowTheClipTimeAndClampAtTheEnd) {
    struct Case {
        const char* sequence;
        float t;
        std::uint32_t frame0;
        int slot1; // texture expected in slot 1
        std::uint32_t frame1;
        int slot2; // -1: none
    };
    const Case cases[] = {
        {"flip", 0.1f, 0, 2, 0, 2},   {"flip", 0.3f, 1, 3, 0, 2},
        {"flip", 0.55f, 2, 4, 0, 2},  {"flip", 0.8f, 2, 4, 0, 2}, // the clip's fourth frame is past the state's
        {"flip", 1.3f, 1, 3, 0, 2},                               // looped
        {"both", 0.1f, 1, 3, 0, 5},   {"both", 0.3f, 2, 4, 0, 5},
        {"both", 0.55f, 2, 4, 1, -1}, // the frame names a texture past the list
    };
    FlipBook book;
    for (const Case& c : cases) {
        auto instance = BindNew(*book.mesh);
        FlipBook::Show(*instance, c.sequence, c.t);
        const std::string at = std::string(c.sequence) + " at " + std::to_string(c.t);
        EXPECT_EQ(instance->textureAnimations[0].active, 1u) << at;
        EXPECT_EQ(instance->textureAnimations[0].currentFrame, c.frame0) << at;
        EXPECT_EQ(instance->textureAnimations[1].currentFrame, c.frame1) << at;
        EXPECT_EQ(instance->GetTexture(1), book.Texture(c.slot1)) << at;
        EXPECT_EQ(instance->GetTexture(2), book.Texture(c.slot2)) << at;
        // The damaged state never plays; the bad slot and the bad state index change nothing.
        EXPECT_EQ(instance->textureAnimations[2].active, 0u) << at;
        EXPECT_EQ(instance->GetTexture(3), book.Texture(3)) << at;
        EXPECT_EQ(instance->GetTexture(0), book.Texture(0)) << at;
        EXPECT_EQ(instance->GetTexture(8), nullptr) << at;
    }
}

TEST(MeshInstanceTextureAnimation, StoppedAnimationsResetUnlessTheyKeepTheirFrame) {
    FlipBook book;
    auto instance = BindNew(*book.mesh);
    FlipBook::Show(*instance, "both", 0.55f);
    ASSERT_EQ(instance->GetTexture(1), book.Texture(4));
    ASSERT_EQ(instance->GetTexture(2), nullptr);
    FlipBook::Show(*instance, "idle", 0.0f);
    EXPECT_EQ(instance->textureAnimations[0].active, 0u);
    EXPECT_EQ(instance->textureAnimations[0].currentFrame, 0u);
    EXPECT_EQ(instance->GetTexture(1), book.Texture(1)); // back to the slot's own texture
    EXPECT_EQ(instance->textureAnimations[1].currentFrame, 1u);
    EXPECT_EQ(instance->GetTexture(2), nullptr); // kept
}

TEST(MeshInstanceTextureAnimation, TrackedTexturesMoveTheirSlotTransform) {
    // Without a transform clip the key time is the sequence time; with one it is the clip's frame
    // (start 3 + 0.5 s x 2 frames per second) times the track's 0.5 per frame.
    struct Case {
        const char* sequence;
        float t;
        float x;
    };
    const Case cases[] = {{"flip", 0.5f, 0.5f}, {"flip", 4.0f, 4.0f}, {"slide", 0.5f, 2.0f}, {"slide", 1.0f, 2.5f}};
    FlipBook book;
    for (const Case& c : cases) {
        auto instance = BindNew(*book.mesh);
        FlipBook::Show(*instance, c.sequence, c.t);
        EXPECT_NEAR(instance->textureTransforms[0].position.x, c.x, 1e-5f) << c.sequence << " at " << c.t;
        EXPECT_EQ(instance->textureTransforms[1].position.x, 0.0f); // no track
    }
}

// ---- the generated unit models ----

namespace {

class GeneratedUnits : public GeneratedDataTest {};

bool Finite(const COrientation& m) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(m.position[i]))
            return false;
    return true;
}

} // namespace

TEST_F(GeneratedUnits, EveryUnitBindsPlaysIdleAndSwitchesSequences) {
    const char* const units[] = {
        "union_soldier1",       "union_soldier2",      "union_soldier3",       "union_cavalry",
        "union_cannon",         "union_mortar",        "confederate_soldier1", "confederate_soldier2",
        "confederate_soldier3", "confederate_cavalry", "confederate_cannon",   "confederate_mortar",
    };
    for (const char* unit : units) {
        SCOPED_TRACE(unit);
        ShadedMesh mesh;
        const std::string path = Folder() + "/data/models/units/" + unit + ".mesh";
        ASSERT_TRUE(mesh.Load(path.c_str(), nullptr, 0.0f, false, true, false));
        auto instance = BindNew(mesh);

        // Bones, children and levels of detail as the mesh has them.
        EXPECT_EQ(instance->skeletonCount, mesh.skin ? mesh.skin->bones.size() : 0u);
        ASSERT_EQ(instance->childLinks.size(), mesh.GetSubMeshCount());
        std::uint32_t lodMeshes = 0;
        for (std::uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i) {
            EXPECT_NE(instance->childLinks[i].instance, nullptr) << i;
            lodMeshes += (mesh.GetSubMesh(i)->flags & ShadedMesh::kFlagLod) ? 1 : 0;
        }
        EXPECT_EQ(instance->GetLodCount(), 1 + lodMeshes);
        EXPECT_EQ(instance->CRenderInstance::children.size(), mesh.GetSubMeshCount());

        ASSERT_NE(instance->sequenceTable, nullptr);
        const AnimSequence* idle = instance->sequenceTable->Find("idle");
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(instance->GetCurrentSequence(), idle);
        instance->AdvanceOperations(0.1f);

        // By name without blend, then with a blend into another one.
        ASSERT_NE(instance->PlaySequenceByName("Move", true), nullptr);
        EXPECT_STREQ(instance->GetCurrentSequence()->name, "Move");
        instance->AdvanceOperations(0.1f);
        const AnimSequence* fire = instance->sequenceTable->Find("Fire");
        ASSERT_NE(fire, nullptr);
        instance->PlaySequence(fire, 0.0f, 0.2f, true, nullptr, 1.0f);
        instance->AdvanceOperations(0.1f);
        EXPECT_EQ(instance->GetCurrentSequence(), fire);
        instance->AdvanceOperations(0.2f);
        ASSERT_NE(instance->PlaySequenceByName("idle", false), nullptr);
        EXPECT_EQ(instance->GetCurrentSequence(), idle);
        instance->AdvanceOperations(0.1f);

        EXPECT_TRUE(Finite(instance->GetWorldTransform()));
        for (std::uint32_t b = 0; b < instance->skeletonCount; ++b) {
            instance->skeleton[b].UpdateBoneMatrix();
            EXPECT_TRUE(Finite(instance->skeleton[b].SkinningTransform())) << b;
        }
        for (const ChildInstanceLink& link : instance->childLinks) {
            if (link.instance) {
                EXPECT_TRUE(Finite(link.instance->GetWorldTransform()));
            }
        }

        // A skinned light normal is the skinned normal of its vertex.
        if (instance->skeleton) {
            mesh.SetFrame(0);
            for (std::uint32_t n = 0; n < std::min<std::uint32_t>(mesh.LightNormalCount(), 16); ++n) {
                TVector a, b;
                instance->vertexFetch->GetLightNormal(n, &a);
                instance->vertexFetch->GetVertexNormal(mesh.lightNormals[n].vertex, &b);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(a[k], b[k]);
            }
        }
    }
}

TEST_F(GeneratedUnits, TheGroundsLightAttachmentsRegisterAtTheirWorldPlaces) {
    ShadedMesh ground;
    const std::string path = Folder() + "/data/levels/testlevel/ground.mesh";
    ASSERT_TRUE(ground.Load(path.c_str(), nullptr, 0.0f, false, true, false));
    COrientation at;
    at.position = TVector{100.0f, 200.0f, 0.0f};
    auto instance = std::make_unique<CShadedMeshInstance>();
    ASSERT_TRUE(instance->BindShaded(&ground, false, false, true, 1e6f, 1e6f, &at, true, nullptr));
    CSceneLightManager lights(nullptr);
    const std::size_t before = lights.LightCount();
    instance->CreateLightsFromAttachments(&lights, true);
    ASSERT_EQ(lights.LightCount(), before + 3);
    std::vector<std::uint32_t> attachments;
    ground.FindAttachments(kAttachLight, attachments);
    ASSERT_EQ(attachments.size(), 3u);
    // Every light with a place stands at its attachment's world place.
    std::size_t placed = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        CSceneLight* l = lights.Entries()[lights.LightCount() - 3 + k].light;
        ASSERT_NE(l, nullptr);
        if (l->kind == CRenderLight::kAmbient)
            continue;
        ++placed;
        const TVector& p = l->frame.position;
        bool found = false;
        for (std::uint32_t i : attachments) {
            TVector expected;
            at.TransformPoint(ground.GetAttachment(i)->frame.position, expected);
            found |= std::fabs(p.x - expected.x) < 1e-3f && std::fabs(p.y - expected.y) < 1e-3f &&
                     std::fabs(p.z - expected.z) < 1e-3f;
        }
        EXPECT_TRUE(found) << k;
    }
    EXPECT_GE(placed, 2u);
}
