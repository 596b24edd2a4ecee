/*
 * Checks the skin block of a mesh all the way from bytes to blended vertices. The helpers build a
 * three-bone skin in memory and, by hand, a block in the earlier layout; the tests write, read
 * back, cut short and damage such blocks, and expect a refused read to leave the target skin as it
 * was. Later tests bind skeleton nodes to the same skin and compare the lazily refreshed matrices,
 * and the positions and normals blended from them, with values composed step by step. Messages are
 * caught with a DebugCapture, which has to exist before the call it listens to.
 */
#include "engine/mesh/skin.h"

#include "engine/core/byte_io.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/skeleton_node.h"
#include "platform/debug/debug.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A turn about z with the same scale on all three rows, so the matrix can be inverted for any
// scale but 0. The singular test therefore has to blank a row itself.
COrientation Frame(float yaw, float scale, const TVector& p) {
    COrientation o(p);
    const float c = std::cos(yaw), s = std::sin(yaw);
    o.row[0].Set(c * scale, s * scale, 0.0f);
    o.row[1].Set(-s * scale, c * scale, 0.0f);
    o.row[2].Set(0.0f, 0.0f, scale);
    return o;
}

// A tolerance of 0 asks for equal values; the tests pass it where the result should be a plain
// copy or the very same computation.
void ExpectNear(const TVector& a, const TVector& b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectNear(const COrientation& a, const COrientation& b, float tol = 1e-4f) {
    for (int i = 0; i < 3; ++i)
        ExpectNear(a.row[i], b.row[i], tol);
    ExpectNear(a.position, b.position, tol);
}

SkinBone Bone(const char* name, std::int32_t parent, const COrientation& frame) {
    SkinBone b;
    // strncpy fills the rest of the copied range with zeros, which matters because SameBones and
    // FindBone also look at the bytes behind the terminator. The last byte is not written here and
    // stays as SkinBone starts it.
    std::strncpy(b.name, name, sizeof b.name - 1);
    b.parent = parent;
    // The bone keeps its matrix and its position apart, so the frame is split here and has to be
    // put together again wherever a whole COrientation is needed.
    b.rotation = frame;
    b.position = frame.position;
    return b;
}

SkinWeight Weight(std::uint16_t bone, float w, const TVector& normal) {
    SkinWeight s;
    s.bone = bone;
    s.weight = w;
    s.normal = normal;
    // One offset for every weight is enough for the byte comparisons. The expected blends further
    // down start from the rest positions and do not use it.
    s.offset.Set(0.5f, -1.0f, 2.0f);
    return s;
}

// Three bones in a chain (root, arm, hand) and four vertices: none, one, two and three weights.
SkinData MakeSkin() {
    SkinData s;
    s.countWord = 7;
    s.bones = {Bone("root", -1, Frame(0.3f, 1.0f, {1, 2, 3})), Bone("arm", 0, Frame(-0.7f, 1.0f, {0, 4, 0})),
               Bone("hand", 1, Frame(1.1f, 2.0f, {2, 0, 1}))};
    // Vertex v owns the weights from weightStart[v] up to, not including, weightStart[v + 1], so
    // four vertices need five entries. Vertex 2, for example, owns weights 1 and 2.
    s.weightStart = {0, 0, 1, 3, 6};
    // The weights of each vertex that has some add up to 1. The first normal has length 2 on
    // purpose, so that a blend which normalizes it would be noticed.
    s.weights = {Weight(2, 1.0f, {0, 2, 0}), Weight(0, 0.25f, {1, 0, 0}), Weight(1, 0.75f, {0, 1, 0}),
                 Weight(0, 0.2f, {0, 0, 1}), Weight(1, 0.3f, {1, 0, 0}),  Weight(2, 0.5f, {0, 1, 0})};
    // Has to follow the bones, since the inverse bind frames are derived from them. The skeleton
    // tests need the result.
    ComputeBindMatrices(s);
    return s;
}

// Takes the skin by non-const reference because writing changes it: a skin read from the earlier
// layout carries the current version afterwards.
std::vector<std::uint8_t> Written(SkinData& s) {
    ByteWriter w;
    EXPECT_TRUE(WriteSkinData(s, w));
    return w.Buffer();
}

// The earlier layout, by hand: 20-byte weights with a unit-vector index for the normal.
std::vector<std::uint8_t> OldBlob(std::uint32_t boneCount, const std::vector<std::uint16_t>& starts,
                                  const std::vector<std::uint16_t>& normalIndex) {
    // The header has four words and no version in front: bone count, the count word (5 here),
    // vertex count and weight count. The first word a reader meets is thus the bone count.
    ByteWriter w;
    w.U32(boneCount);
    w.U32(5);
    w.U32(static_cast<std::uint32_t>(starts.size() - 1));
    w.U32(static_cast<std::uint32_t>(normalIndex.size()));
    for (std::uint32_t b = 0; b < boneCount; ++b) {
        const COrientation f = Frame(0.1f * static_cast<float>(b), 1.0f, {static_cast<float>(b), 0, 0});
        for (const TVector& r : f.row) {
            w.F32(r.x);
            w.F32(r.y);
            w.F32(r.z);
        }
        w.F32(f.position.x);
        w.F32(f.position.y);
        w.F32(f.position.z);
        // Each bone hangs under the one before it; bone 0 gets -1, which marks a root.
        w.I32(static_cast<std::int32_t>(b) - 1);
        w.FixedString("bone" + std::to_string(b), 64);
    }
    for (std::uint16_t s : starts)
        w.U16(s);
    // A record is 2 bytes of bone, 2 of normal index, 12 of offset and 4 of weight, 20 in all. The
    // modulo spreads the weights over the bones and keeps each index in range.
    for (std::size_t i = 0; i < normalIndex.size(); ++i) {
        w.U16(static_cast<std::uint16_t>(i % boneCount));
        w.U16(normalIndex[i]);
        w.F32(1.0f);
        w.F32(2.0f);
        w.F32(3.0f);
        w.F32(0.5f);
    }
    return w.Buffer();
}

// Compares raw bytes rather than values, so it is stricter than ExpectNear: a last-bit difference
// in a float or a stray byte behind a name counts as a change.
bool SameBones(const SkinData& a, const SkinData& b) {
    if (a.bones.size() != b.bones.size())
        return false;
    for (std::size_t i = 0; i < a.bones.size(); ++i)
        if (std::memcmp(&a.bones[i], &b.bones[i], sizeof(SkinBone)) != 0)
            return false;
    return true;
}

} // namespace

TEST(Skin, CurrentLayoutRoundTripsAndBindFramesInvert) {
    SkinData s = MakeSkin();
    const std::vector<std::uint8_t> bytes = Written(s);
    // 20 bytes of header, 116 per bone, 2 for each of the five start entries and 32 per weight.
    // The 22 already holds the first start entry, leaving 2 x 4 for the vertices: 22 + 348 + 8 +
    // 192 = 570.
    EXPECT_EQ(bytes.size(), 22u + 116u * 3 + 2u * 4 + 32u * 6);
    EXPECT_EQ(GetSkinSerializedSize(s), bytes.size());

    SkinData r;
    ASSERT_TRUE(ReadSkinData(r, bytes.data(), bytes.size(), "a.mesh"));
    EXPECT_EQ(r.version, SkinData::kVersion);
    EXPECT_EQ(r.countWord, 7u);
    EXPECT_EQ(r.VertexCount(), 4u);
    EXPECT_EQ(r.weightStart, s.weightStart);
    EXPECT_TRUE(SameBones(r, s));
    ASSERT_EQ(r.weights.size(), s.weights.size());
    EXPECT_EQ(std::memcmp(r.weights.data(), s.weights.data(), r.weights.size() * sizeof(SkinWeight)), 0);
    EXPECT_TRUE(r.palettes.empty());
    EXPECT_EQ(GetSkinSerializedSize(r), bytes.size());
    // Writing what was read must give the same bytes, so nothing is lost or reordered on the way
    // through memory.
    EXPECT_EQ(Written(r), bytes);

    // The bind frame of each bone in mesh space, composed down the chain, undone by its inverse.
    ASSERT_EQ(r.inverseBind.size(), 3u);
    COrientation meshSpace;
    for (std::size_t i = 0; i < 3; ++i) {
        COrientation own;
        // Assigning through the TMatrix base replaces only the three rows; the position is set
        // separately on the next line.
        static_cast<TMatrix&>(own) = r.bones[i].rotation;
        own.position = r.bones[i].position;
        COrientation next;
        // The parent frame is the first argument and the bone's own the second. The result goes to
        // a separate variable so that meshSpace is not written while it is still an operand.
        // Carrying one frame along works only because bone i is the child of bone i - 1.
        next.SetComposition(meshSpace, own);
        meshSpace = next;
        COrientation product;
        product.SetComposition(meshSpace, r.inverseBind[i]);
        ExpectNear(product, COrientation());
    }
}

// With no vertices there is still the closing start entry, so the block is 20 + 2 = 22 bytes.
TEST(Skin, EmptySkinWritesOneStartEntry) {
    SkinData s;
    const std::vector<std::uint8_t> bytes = Written(s);
    EXPECT_EQ(bytes.size(), 22u);
    EXPECT_EQ(GetSkinSerializedSize(s), 22u);
    SkinData r;
    ASSERT_TRUE(ReadSkinData(r, bytes.data(), bytes.size()));
    EXPECT_EQ(r.VertexCount(), 0u);
}

TEST(Skin, OldLayoutConvertsNormalsAndGrowsWhenRewritten) {
    // The third weight's stored index lies past the table and reads as the fixed entry.
    const std::vector<std::uint16_t> normals = {10, 4000, 6000, 5119};
    const std::vector<std::uint8_t> old = OldBlob(3, {0, 1, 1, 4}, normals);
    ASSERT_EQ(old.size(), 18u + 116u * 3 + 2u * 3 + 20u * 4);

    platform::DebugCapture capture;
    SkinData r;
    ASSERT_TRUE(ReadSkinData(r, old.data(), old.size(), "old.mesh"));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_NE(r.version, SkinData::kVersion);
    // The size follows the version the skin carries. Until it is rewritten, a skin from the
    // earlier layout reports the earlier size, here 18 + 348 + 6 + 80 = 452.
    EXPECT_EQ(GetSkinSerializedSize(r), old.size());
    EXPECT_EQ(r.countWord, 5u);
    ASSERT_EQ(r.weights.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const TVector& want = UnitVectorTable[i == 2 ? kFallbackUnitVector : normals[i]];
        EXPECT_EQ(r.weights[i].normal.x, want.x);
        EXPECT_EQ(r.weights[i].normal.y, want.y);
        EXPECT_EQ(r.weights[i].normal.z, want.z);
        EXPECT_EQ(r.weights[i].bone, i % 3);
        EXPECT_EQ(r.weights[i].weight, 0.5f);
        ExpectNear(r.weights[i].offset, {1, 2, 3}, 0.0f);
    }
    EXPECT_STREQ(r.bones[2].name, "bone2");
    EXPECT_EQ(r.bones[2].parent, 1);

    const std::vector<std::uint8_t> rewritten = Written(r);
    // The version word adds 4 bytes, and a full normal in place of an index adds 12 for each of
    // the four weights: 452 + 52 = 504.
    EXPECT_EQ(rewritten.size(), old.size() + 4 + 12 * 4);
    EXPECT_EQ(r.version, SkinData::kVersion);
    SkinData again;
    ASSERT_TRUE(ReadSkinData(again, rewritten.data(), rewritten.size()));
    EXPECT_TRUE(SameBones(again, r));
    EXPECT_EQ(std::memcmp(again.weights.data(), r.weights.data(), 4 * sizeof(SkinWeight)), 0);
}

// Cuts both layouts at each length short of the full one. The target starts out as a filled skin,
// so a reader that stored bones or weights before it had checked everything would be caught.
TEST(Skin, EveryTruncationIsRefusedAndLeavesTheSkinAlone) {
    SkinData s = MakeSkin();
    const std::vector<std::vector<std::uint8_t>> blobs = {Written(s), OldBlob(2, {0, 2, 3}, {1, 2, 3})};
    for (const std::vector<std::uint8_t>& blob : blobs) {
        for (std::size_t n = 0; n < blob.size(); ++n) {
            platform::DebugCapture capture;
            SkinData r = MakeSkin();
            // The last argument is the base of the offsets in the message. With 1000 passed in,
            // the text searched for below matches 1000 to 1099, which shows that the base was
            // added without pinning the exact spot.
            EXPECT_FALSE(ReadSkinData(r, blob.data(), n, "cut.mesh", 1000)) << n;
            EXPECT_TRUE(capture.Contains("Mesh \"cut.mesh\": skin block: ")) << capture.Text();
            EXPECT_TRUE(capture.Contains(" at offset 10")) << capture.Text();
            EXPECT_TRUE(SameBones(r, s));
            EXPECT_EQ(r.weights.size(), 6u);
        }
        // The uncut block has to be accepted, otherwise the refusals above could have some other
        // cause than the missing bytes.
        SkinData r;
        EXPECT_TRUE(ReadSkinData(r, blob.data(), blob.size()));
    }
}

TEST(Skin, DamagedCountsAndIndicesAreRefused) {
    SkinData s = MakeSkin();
    const std::vector<std::uint8_t> good = Written(s);
    // Each patch works on a fresh copy of the good block, so a case carries exactly one damaged
    // field.
    auto patch32 = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto patch16 = [&](std::size_t at, std::uint16_t v) {
        std::vector<std::uint8_t> b = good;
        std::memcpy(b.data() + at, &v, 2);
        return b;
    };
    // Offsets into the written block: the header ends at 20, the bones take 116 bytes each and the
    // five start entries 2 each. A bone's parent lies 48 bytes into its record, behind nine matrix
    // and three position floats. These numbers must follow any change of the layout.
    const std::size_t bones = 20, starts = 20 + 116 * 3, weights = starts + 2 * 5;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* line;
    } cases[] = {
        {"huge bone count", patch32(4, 0xFFFFFFFFu), "counts past the end"},
        {"huge vertex count", patch32(12, 0x7FFFFFFFu), "counts past the end"},
        {"huge weight count", patch32(16, 0x08000000u), "counts past the end"},
        {"parent after the bone", patch32(bones + 116 + 48, 2), "bone parent"},
        {"parent below -1", patch32(bones + 48, static_cast<std::uint32_t>(-2)), "bone parent"},
        {"start past the weights", patch16(starts + 8, 7), "weight start"},
        {"start going back", patch16(starts + 6, 0), "weight start"},
        {"weight on no bone", patch16(weights + 32, 3), "weight names no bone"},
    };
    for (const Case& c : cases) {
        platform::DebugCapture capture;
        SkinData r;
        EXPECT_FALSE(ReadSkinData(r, c.bytes.data(), c.bytes.size(), "bad.mesh")) << c.what;
        EXPECT_TRUE(capture.Contains(c.line)) << c.what << ": " << capture.Text();
        EXPECT_TRUE(r.bones.empty()) << c.what;
    }
    SkinData r;
    // A null pointer is refused even when the length claims there are bytes.
    EXPECT_FALSE(ReadSkinData(r, nullptr, 100));
}

TEST(Skin, ABoneChainPastTheDepthLimitIsRefused) {
    // Each bone the child of the one before, as deep as allowed, and one more bone standing alone.
    const std::uint32_t deepest = SkinData::kMaxBoneDepth;
    SkinData s;
    s.bones.resize(deepest + 1);
    for (std::uint32_t i = 0; i < deepest; ++i)
        s.bones[i].parent = static_cast<std::int32_t>(i) - 1;
    s.bones[deepest].parent = -1;
    s.weightStart.assign(1, 0);
    const std::vector<std::uint8_t> allowed = Written(s);
    SkinData r;
    EXPECT_TRUE(ReadSkinData(r, allowed.data(), allowed.size(), "deep.mesh"));
    // Hung under the deepest bone, the last one is one too many, for the reader and the writer.
    std::vector<std::uint8_t> tooDeep = allowed;
    const std::int32_t parent = static_cast<std::int32_t>(deepest) - 1;
    // Patches the parent of the last bone, at 20 + 116 x 1024 + 48 = 118852, from -1 to 1023. The
    // chain then has 1025 bones, one above the limit.
    std::memcpy(tooDeep.data() + 20 + 116 * deepest + 48, &parent, 4);
    platform::DebugCapture capture;
    EXPECT_FALSE(ReadSkinData(r, tooDeep.data(), tooDeep.size(), "deep.mesh"));
    EXPECT_TRUE(capture.Contains("bone chain deeper than 1024 bones")) << capture.Text();
    s.bones[deepest].parent = parent;
    ByteWriter w;
    EXPECT_FALSE(WriteSkinData(s, w));
    EXPECT_TRUE(capture.Contains("not written"));
}

// Each case spoils a good skin in one place. The writer has to check before it emits its first
// byte, because the buffer must still be empty after a refusal.
TEST(Skin, WriterRefusesWhatTheReaderWould) {
    struct Case {
        const char* what;
        void (*spoil)(SkinData&);
    } cases[] = {
        {"start past 16 bits",
         [](SkinData& s) {
             // The weights grow along with the start entry, so 70000 is a valid index and only the
             // 16-bit limit of 65535 can refuse it. Stored unchecked, it would come out as 70000 -
             // 65536 = 4464.
             s.weights.resize(70000);
             s.weightStart.back() = 70000;
         }},
        {"start past the weights", [](SkinData& s) { s.weightStart.back() = 7; }},
        {"start going back", [](SkinData& s) { s.weightStart[3] = 0; }},
        {"weight on no bone", [](SkinData& s) { s.weights[1].bone = 3; }},
        {"parent after the bone", [](SkinData& s) { s.bones[1].parent = 2; }},
    };
    for (const Case& c : cases) {
        SkinData s = MakeSkin();
        c.spoil(s);
        platform::DebugCapture capture;
        ByteWriter w;
        EXPECT_FALSE(WriteSkinData(s, w)) << c.what;
        EXPECT_EQ(w.Size(), 0u) << c.what;
        EXPECT_TRUE(capture.Contains("not written")) << c.what;
    }
}

// The two layouts are told apart by the first word, so an earlier block of 100 bones looks like
// the current version. Its words then shift by one: 5 is taken as the bone count, and the first
// matrix float, 1.0, as a weight count of 0x3F800000, far past the end. The read fails, and the
// warning names the likely reason.
TEST(Skin, OldSkinOfHundredBonesReadsAsCurrentWithAWarning) {
    std::vector<std::uint16_t> starts(11);
    for (std::size_t i = 0; i < starts.size(); ++i)
        starts[i] = static_cast<std::uint16_t>(i);
    const std::vector<std::uint8_t> old = OldBlob(100, starts, std::vector<std::uint16_t>(10, 3));
    platform::DebugCapture capture;
    SkinData r;
    EXPECT_FALSE(ReadSkinData(r, old.data(), old.size(), "hundred.mesh"));
    EXPECT_TRUE(capture.Contains("earlier skin of 100 bones, read as version 100")) << capture.Text();
    EXPECT_TRUE(r.bones.empty());
}

TEST(Skin, SingularBindFrameIsKeptUninverted) {
    SkinData s;
    COrientation flat = Frame(0.4f, 1.0f, {3, 4, 5});
    // An all-zero row makes the determinant 0, so this bone has no inverse.
    flat.row[2].Set(0, 0, 0);
    s.bones = {Bone("root", -1, Frame(0.2f, 1.0f, {0, 0, 1})), Bone("flat", 0, flat)};
    platform::DebugCapture capture;
    ComputeBindMatrices(s);
    EXPECT_TRUE(capture.Contains("bone 1 (\"flat\") is near singular")) << capture.Text();
    ASSERT_EQ(s.inverseBind.size(), 2u);
    COrientation parent = Frame(0.2f, 1.0f, {0, 0, 1}), expected;
    // The slot holds the mesh-space bind frame itself, parent composed with own, so inverseBind
    // keeps one entry per bone.
    expected.SetComposition(parent, flat);
    ExpectNear(s.inverseBind[1], expected, 1e-6f);
}

TEST(Skin, FindBoneComparesWholeBuffers) {
    SkinData s = MakeSkin();
    // The search compares all 64 bytes, so a name has to sit in a zeroed buffer. The copies below
    // never get shorter, so no byte of an earlier name is left behind the terminator.
    char name[64] = {};
    std::strcpy(name, "arm");
    EXPECT_EQ(FindBone(s, name), 1);
    std::strcpy(name, "Arm");
    EXPECT_EQ(FindBone(s, name), -1);
    std::strcpy(name, "hand");
    name[62] = 'x'; // past the NUL: the visible name still matches
    EXPECT_EQ(FindBone(s, name), -1);
    s.bones[2].name[62] = 'x';
    EXPECT_EQ(FindBone(s, name), 2);
}

TEST(Skin, VertexWeightAccessorsStayInsideTheTables) {
    const SkinData s = MakeSkin();
    EXPECT_EQ(s.GetVertexWeightCount(0), 0u);
    EXPECT_EQ(s.GetVertexWeightCount(3), 3u);
    EXPECT_EQ(s.GetVertexWeight(3, 2), &s.weights[5]);
    EXPECT_EQ(s.GetVertexWeight(3, 3), nullptr);
    // Past the last vertex, including the index whose successor wraps to 0.
    for (std::uint32_t v : {4u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(s.GetVertexWeightCount(v), 0u) << v;
        EXPECT_EQ(s.GetVertexWeight(v, 0), nullptr) << v;
    }
}

TEST(Skin, PaletteAccessors) {
    SkinData s;
    EXPECT_EQ(s.GetPaletteCount(), 0u);
    EXPECT_EQ(s.GetPalette(0), nullptr);
    EXPECT_EQ(s.GetPaletteSize(0), 0u);
    EXPECT_EQ(s.FindBoneInPalette(0, 0), -1);
    s.paletteSize = 3;
    // One flat table cut into rows of paletteSize slots: {4, 7, 9} and {2, -1, -1}. A -1 marks an
    // unused slot, so the second palette counts one bone. Its size comes from the slots, not from
    // the row length.
    s.palettes = {4, 7, 9, 2, -1, -1};
    EXPECT_EQ(s.GetPaletteCount(), 2u);
    EXPECT_EQ(s.GetPaletteSize(0), 3u);
    EXPECT_EQ(s.GetPaletteSize(1), 1u);
    EXPECT_EQ(s.GetPalette(1)[0], 2);
    EXPECT_EQ(s.FindBoneInPalette(9, 0), 2);
    EXPECT_EQ(s.FindBoneInPalette(9, 1), -1);
    // Bone 2 is in palette 1, but palette 2 does not exist, so the answer is -1 instead of a read
    // past the table.
    EXPECT_EQ(s.FindBoneInPalette(2, 2), -1);
}

namespace {

// The skeleton of MakeSkin's bones, bound and posed: each node's local frame is its bone's bind
// frame and its animated frame a turn of its own.
struct Skeleton {
    // Declared before the nodes, which are bound to its address; members are destroyed in reverse
    // order, so the skin outlives them. A copied Skeleton would hold nodes bound to the skin of
    // the original.
    SkinData skin = MakeSkin();
    CSkeletonNodeInstance nodes[3];

    Skeleton() {
        for (std::uint32_t i = 0; i < 3; ++i) {
            COrientation bind;
            static_cast<TMatrix&>(bind) = skin.bones[i].rotation;
            bind.position = skin.bones[i].position;
            nodes[i].Bind(nullptr, i, &skin);
            // The root has no parent to be added to, so it takes its local frame directly; the
            // others receive theirs through AddChild.
            if (i == 0)
                nodes[0].SetLocalTransform(bind, true);
            else
                nodes[i - 1].AddChild(&nodes[i], &bind);
        }
        Pose(0.0f);
    }
    void Pose(float t) {
        for (std::uint32_t i = 0; i < 3; ++i)
            nodes[i].SetAnimatedTransform(Frame(0.2f * static_cast<float>(i + 1) + t, 1.0f, {0.1f, t, 0}), false);
    }
};

} // namespace

TEST(SkeletonNode, ModelFramesChainAndSkinningUndoesTheBind) {
    Skeleton k;
    EXPECT_STREQ(k.nodes[1].GetName(), "arm");
    CSkeletonNodeInstance unbound;
    EXPECT_EQ(unbound.GetName(), nullptr);
    ExpectNear(unbound.GetInverseBindFrame(), COrientation());

    // Refreshing the hand refreshes its stale parents first.
    k.nodes[2].UpdateBoneMatrix();
    for (const CSkeletonNodeInstance& n : k.nodes)
        EXPECT_TRUE(n.worldFlags & CXFormNode::FlagSkinningValid);
    COrientation expected;
    for (std::uint32_t i = 0; i < 3; ++i) {
        COrientation t, next;
        // A node's model frame is its parent's model frame, then local, then animated. The
        // skinning matrix appends the inverse bind frame, which takes a rest position into the
        // bone's space first.
        t.SetComposition(k.nodes[i].local, k.nodes[i].animated);
        next.SetComposition(expected, t);
        expected = next;
        ExpectNear(k.nodes[i].model, expected);
        COrientation skinning;
        skinning.SetComposition(expected, k.skin.inverseBind[i]);
        ExpectNear(k.nodes[i].skinning, skinning);
    }

    // With the identity pose the skinning matrices are the identity.
    for (CSkeletonNodeInstance& n : k.nodes)
        n.SetAnimatedTransform(COrientation(), false);
    // Only the hand is looked at, but it goes stale with any change above it in the chain.
    EXPECT_FALSE(k.nodes[2].worldFlags & CXFormNode::FlagSkinningValid);
    k.nodes[2].UpdateBoneMatrix();
    for (const CSkeletonNodeInstance& n : k.nodes)
        ExpectNear(n.skinning, COrientation());
}

TEST(SkeletonNode, BlendsPositionsAndNormals) {
    Skeleton k;
    const TVector rest[4] = {{1, 2, 3}, {-1, 0.5f, 2}, {0, 0, 4}, {3, -2, 1}};
    // 6000 lies past the table, but vertex 3 has weights, so its index is not what its normal is
    // made from.
    const std::uint16_t normalIndex[4] = {17, 18, 19, 6000};
    TVector out;

    // No weights: the rest position and the table normal.
    BlendPosition(k.skin, 0, k.nodes, rest, &out);
    ExpectNear(out, rest[0], 0.0f);
    BlendNormal(k.skin, 0, k.nodes, normalIndex, &out);
    ExpectNear(out, UnitVectorTable[17], 0.0f);

    // One weight of 1 on bone 2: exactly its skinning matrix; the normal (length 2) unscaled.
    BlendPosition(k.skin, 1, k.nodes, rest, &out);
    TVector want;
    k.nodes[2].skinning.TransformPoint(rest[1], want);
    ExpectNear(out, want, 0.0f);
    BlendNormal(k.skin, 1, k.nodes, normalIndex, &out);
    // Normals turn with the model frame, not the skinning matrix: a weight's normal is already in
    // its bone's space and needs no inverse bind.
    k.nodes[2].model.RotateVector({0, 2, 0}, want);
    ExpectNear(out, want, 0.0f);

    // Three weights: the weighted sum, and the normal sum over the length estimate.
    const int start = 3;
    TVector sum, nsum;
    for (int i = 0; i < 3; ++i) {
        const SkinWeight& w = k.skin.weights[static_cast<std::size_t>(start + i)];
        TVector p, n;
        k.nodes[w.bone].skinning.TransformPoint(rest[3], p);
        k.nodes[w.bone].model.RotateVector(w.normal, n);
        sum.Set(sum.x + w.weight * p.x, sum.y + w.weight * p.y, sum.z + w.weight * p.z);
        // The turned normals are added without their weights, unlike the positions above, and the
        // sum is scaled afterwards.
        nsum.Set(nsum.x + n.x, nsum.y + n.y, nsum.z + n.z);
    }
    BlendPosition(k.skin, 3, k.nodes, rest, &out);
    ExpectNear(out, sum, 1e-5f);
    BlendNormal(k.skin, 3, k.nodes, normalIndex, &out);
    const float ax = std::fabs(nsum.x), ay = std::fabs(nsum.y), az = std::fabs(nsum.z);
    const float m = std::max(ax, std::max(ay, az));
    // The largest component plus a quarter of the other two, with no square root. For (0, 3, 4) it
    // gives 4 + 0.75 = 4.75 instead of 5, so a blended normal is only roughly of unit length.
    const float len = m + 0.25f * (ax + ay + az - m);
    ExpectNear(out, {nsum.x / len, nsum.y / len, nsum.z / len}, 1e-5f);

    // A new pose clears the bits; blending refreshes the stale bones by itself.
    k.Pose(0.5f);
    EXPECT_FALSE(k.nodes[0].worldFlags & CXFormNode::FlagSkinningValid);
    BlendPosition(k.skin, 1, k.nodes, rest, &out);
    EXPECT_TRUE(k.nodes[2].worldFlags & CXFormNode::FlagSkinningValid);
    k.nodes[2].UpdateBoneMatrix();
    k.nodes[2].skinning.TransformPoint(rest[1], want);
    ExpectNear(out, want, 0.0f);
}
