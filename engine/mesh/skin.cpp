/*
 * Turns stored skin blocks into SkinData and back, and deforms vertices with the result. Reading
 * checks counts, parents, weight starts and bone indices on a local copy, builds the inverse bind
 * frames and only then replaces the caller's skin. Writing applies the same limits and emits the
 * current layout. Blending finds a vertex's run of weights through weightStart and refreshes stale
 * skeleton nodes as it meets them, so it changes the nodes it is given.
 */
#include "engine/mesh/skin.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/unit_vector_table.h"
#include "engine/core/vector_io.h"
#include "engine/mesh/skeleton_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// A bone is 36 bytes of rotation, 12 of position, 4 of parent and 64 of name. A weight is 2 + 2 +
// 12 + 12 + 4 = 32 bytes, or 2 + 2 + 12 + 4 = 20 in the earlier layout, where a 16-bit index
// stands for the normal. These sizes must stay in step with the reads and writes below.
constexpr std::size_t kBoneSize = 116;
constexpr std::size_t kWeightSize = 32;
constexpr std::size_t kOldWeightSize = 20;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kOldHeaderSize = 16;

// The bytes the arrays after the header need, in 64 bits so no count can wrap it.
std::uint64_t ArraysSize(std::uint64_t bones, std::uint64_t vertices, std::uint64_t weights, std::size_t weightSize) {
    // There is one more weight start than there are vertices, at 2 bytes each. Two bones, three
    // vertices and four current weights need 232 + 8 + 128 = 368 bytes.
    return bones * kBoneSize + 2 * (vertices + 1) + weights * weightSize;
}

bool Fail(const char* fileName, std::size_t at, const char* what) {
    DebugPrintf("Mesh \"%s\": skin block: %s at offset %zu\n", fileName ? fileName : "", what, at);
    return false;
}

// The vertex's weights, [first, first + count); inline here, since blending runs per vertex.
std::uint32_t WeightRange(const SkinData& skin, std::uint32_t vertex, const SkinWeight*& first) {
    // Starts of {0, 2, 2, 5} give vertex 0 two weights, vertex 1 none and vertex 2 the three from
    // index 2 on. first is left untouched when the result is 0, so callers test the count before
    // using it.
    const std::size_t starts = skin.weightStart.size();
    if (static_cast<std::size_t>(vertex) + 1 >= starts)
        return 0;
    const std::uint32_t begin = skin.weightStart[vertex];
    const std::uint32_t end = std::min(skin.weightStart[vertex + 1], static_cast<std::uint32_t>(skin.weights.size()));
    if (end <= begin)
        return 0;
    first = skin.weights.data() + begin;
    return end - begin;
}

typedef float Lanes __attribute__((vector_size(16)));

Lanes ToLanes(const TVector& v) {
    return Lanes{v.x, v.y, v.z, 0.0f};
}

} // namespace

bool ReadSkinData(SkinData& skin, const std::uint8_t* in, std::size_t size, const char* fileName,
                  std::size_t blockOffset) {
    ByteReader r(in, in ? size : 0);
    if (r.Remaining() < 4)
        return Fail(fileName, blockOffset, "no version word");
    const std::uint32_t first = r.U32();
    const bool current = first == SkinData::kVersion;
    // The earlier layout has no version word; its first word is already the bone count.
    std::uint32_t boneCount = first;
    if (current) {
        if (r.Remaining() < kHeaderSize - 4)
            return Fail(fileName, blockOffset, "header past the end");
        boneCount = r.U32();
    } else if (r.Remaining() < kOldHeaderSize - 4) {
        return Fail(fileName, blockOffset, "header past the end");
    }
    const std::uint32_t countWord = r.U32();
    const std::uint32_t vertexCount = r.U32();
    const std::uint32_t weightCount = r.U32();
    const std::size_t weightSize = current ? kWeightSize : kOldWeightSize;
    // This has to come before the resizes below, or a damaged count could ask for a huge
    // allocation.
    if (ArraysSize(boneCount, vertexCount, weightCount, weightSize) > r.Remaining()) {
        // An earlier skin of exactly 100 bones starts with the same word as the current layout.
        if (current) {
            ByteReader old(in, size);
            old.Skip(8); // the first word and the count word
            const std::uint32_t ov = old.U32(), ow = old.U32();
            if (kOldHeaderSize + ArraysSize(100, ov, ow, kOldWeightSize) <= size)
                DebugPrintf("Mesh \"%s\": skin block: looks like an earlier skin of 100 bones, read as version 100\n",
                            fileName ? fileName : "");
        }
        return Fail(fileName, blockOffset + r.Position(), "counts past the end of the bytes");
    }

    SkinData s;
    s.version = current ? SkinData::kVersion : SkinData::kVersionOld;
    s.countWord = countWord;
    s.bones.resize(boneCount);
    std::vector<std::uint32_t> depth(boneCount); // bones from the root, the root being 1
    for (std::uint32_t i = 0; i < boneCount; ++i) {
        const std::size_t at = blockOffset + r.Position();
        SkinBone& b = s.bones[i];
        for (TVector& row : b.rotation.row)
            row = ReadVector(r);
        b.position = ReadVector(r);
        b.parent = r.I32();
        r.Bytes(b.name, sizeof b.name);
        // Bone 3 may name -1 to 2, bone 0 only -1. With parents first, a single forward pass is
        // enough for the depths here and for the frames in ComputeBindMatrices.
        if (b.parent < -1 || b.parent >= static_cast<std::int32_t>(i))
            return Fail(fileName, at, "bone parent not before the bone");
        depth[i] = b.parent < 0 ? 1 : depth[static_cast<std::size_t>(b.parent)] + 1;
        // The limit also bounds the recursion in CSkeletonNodeInstance::UpdateBoneMatrix when the
        // nodes are parented as the bones are.
        if (depth[i] > SkinData::kMaxBoneDepth)
            return Fail(fileName, at, "bone chain deeper than 1024 bones");
    }
    s.weightStart.resize(static_cast<std::size_t>(vertexCount) + 1);
    for (std::uint32_t& e : s.weightStart) {
        const std::size_t at = blockOffset + r.Position();
        e = r.U16();
        // The first start has no predecessor, hence the address test before (&e)[-1]. Equal
        // neighbours are accepted and mean a vertex without weights.
        if (e > weightCount || (&e != s.weightStart.data() && e < (&e)[-1]))
            return Fail(fileName, at, "weight start out of order or past the weights");
    }
    s.weights.resize(weightCount);
    for (SkinWeight& w : s.weights) {
        const std::size_t at = blockOffset + r.Position();
        w.bone = r.U16();
        if (current) {
            w.reserved = r.U16();
            w.normal = ReadVector(r);
        } else {
            w.normal = UnitVectorTable[ValidUnitVectorIndex(r.U16())];
        }
        w.offset = ReadVector(r);
        w.weight = r.F32();
        if (w.bone >= boneCount)
            return Fail(fileName, at, "weight names no bone");
    }
    if (!r.Ok())
        return Fail(fileName, blockOffset + r.Position(), "read past the end");
    ComputeBindMatrices(s);
    skin = std::move(s);
    return true;
}

bool WriteSkinData(SkinData& skin, ByteWriter& out) {
    // Write nothing the reader would refuse.
    for (std::size_t v = 0; v < skin.weightStart.size(); ++v) {
        const std::uint32_t e = skin.weightStart[v];
        // Starts are stored in 16 bits, so 70000 would be cut to 4464 and point at another
        // vertex's weights. The checks all run before the first byte goes out.
        if (e > 0xFFFFu || e > skin.weights.size() || (v && e < skin.weightStart[v - 1])) {
            DebugPrintf("Skin: weight start %u of vertex %zu does not fit the stored table; not written\n", e, v);
            return false;
        }
    }
    for (const SkinWeight& w : skin.weights)
        if (w.bone >= skin.bones.size()) {
            DebugPrintf("Skin: a weight names bone %u of %zu; not written\n", w.bone, skin.bones.size());
            return false;
        }
    std::vector<std::uint32_t> depth(skin.bones.size());
    for (std::size_t i = 0; i < skin.bones.size(); ++i) {
        const std::int32_t parent = skin.bones[i].parent;
        if (parent < -1 || parent >= static_cast<std::int32_t>(i)) {
            DebugPrintf("Skin: bone %zu has parent %d, not before it; not written\n", i, parent);
            return false;
        }
        depth[i] = parent < 0 ? 1 : depth[static_cast<std::size_t>(parent)] + 1;
        if (depth[i] > SkinData::kMaxBoneDepth) {
            DebugPrintf("Skin: bone %zu lies deeper than %u bones; not written\n", i, SkinData::kMaxBoneDepth);
            return false;
        }
    }
    // Set only after the checks, so a refused skin keeps its version.
    skin.version = SkinData::kVersion;
    out.U32(skin.version);
    out.U32(static_cast<std::uint32_t>(skin.bones.size()));
    out.U32(skin.countWord);
    out.U32(skin.VertexCount());
    out.U32(static_cast<std::uint32_t>(skin.weights.size()));
    for (const SkinBone& b : skin.bones) {
        for (const TVector& row : b.rotation.row)
            WriteVector(out, row);
        WriteVector(out, b.position);
        out.I32(b.parent);
        out.Bytes(b.name, sizeof b.name);
    }
    // The layout holds one start more than there are vertices, so a skin without a table still
    // needs a single zero.
    if (skin.weightStart.empty())
        out.U16(0);
    for (std::uint32_t e : skin.weightStart)
        out.U16(static_cast<std::uint16_t>(e));
    for (const SkinWeight& w : skin.weights) {
        out.U16(w.bone);
        out.U16(w.reserved);
        WriteVector(out, w.normal);
        WriteVector(out, w.offset);
        out.F32(w.weight);
    }
    return true;
}

// One bone, one vertex and two weights measure 16 + 116 + 4 + 40 = 176 bytes in the earlier layout
// and 20 + 116 + 4 + 64 = 204 in the current one. WriteSkinData changes the version, so for the
// size of what it writes, ask after the write.
std::size_t GetSkinSerializedSize(const SkinData& skin) {
    const bool current = skin.version == SkinData::kVersion;
    return (current ? kHeaderSize : kOldHeaderSize) +
           static_cast<std::size_t>(ArraysSize(skin.bones.size(), skin.VertexCount(), skin.weights.size(),
                                               current ? kWeightSize : kOldWeightSize));
}

void ComputeBindMatrices(SkinData& skin) {
    skin.inverseBind.clear();
    skin.inverseBind.reserve(skin.bones.size());
    for (std::size_t i = 0; i < skin.bones.size(); ++i) {
        const SkinBone& bone = skin.bones[i];
        COrientation parentFrame;
        // Undoing the parent's inverse bind on an identity frame gives back the parent's bind
        // frame in mesh space; a root starts from the identity. The parent's entry must already
        // have been pushed, which is why its index has to be below i.
        if (bone.parent >= 0 && static_cast<std::size_t>(bone.parent) < i)
            skin.inverseBind[static_cast<std::size_t>(bone.parent)].InverseTransformOrientation(COrientation(),
                                                                                                parentFrame);
        COrientation own;
        static_cast<TMatrix&>(own) = bone.rotation;
        own.position = bone.position;
        COrientation bind;
        bind.SetComposition(parentFrame, own);
        TMatrix4 m;
        bind.GetMatrix4(m);
        if (GuardedInvert(m))
            bind.SetFromMatrix4(m);
        else
            DebugPrintf("Skin: bind frame of bone %zu (\"%.64s\") is near singular; kept un-inverted\n", i, bone.name);
        // Pushed even when the inversion failed, so inverseBind stays index for index with bones.
        skin.inverseBind.push_back(bind);
    }
}

std::int32_t FindBone(const SkinData& skin, const char name[64]) {
    for (std::size_t i = 0; i < skin.bones.size(); ++i) {
        const char* own = skin.bones[i].name;
        // The tail bytes are compared first, as a cheap rejection before the text. They are read
        // whatever the length of the name, so the caller must pass a full 64-byte buffer and not a
        // short literal.
        if (std::memcmp(own + 60, name + 60, 4) == 0 && std::strncmp(own, name, 64) == 0)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void BlendPosition(const SkinData& skin, std::uint32_t vertex, CSkeletonNodeInstance* nodes,
                   const TVector* restPositions, TVector* out) {
    const SkinWeight* w = nullptr;
    const std::uint32_t n = WeightRange(skin, vertex, w);
    // Taken as a copy, so out may point at the rest position itself.
    const TVector rest = restPositions[vertex];
    if (n == 0) {
        *out = rest;
        return;
    }
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t i = 0; i < n; ++i) {
        CSkeletonNodeInstance& node = nodes[w[i].bone];
        if (!(node.worldFlags & CXFormNode::FlagSkinningValid))
            node.UpdateBoneMatrix();
        const COrientation& m = node.skinning;
        // The same sums, in the same order, as COrientation::TransformPoint, three lanes at once.
        const Lanes p =
            rest.x * ToLanes(m.row[0]) + rest.y * ToLanes(m.row[1]) + rest.z * ToLanes(m.row[2]) + ToLanes(m.position);
        // Weights are used as stored and not rescaled: 0.75 and 0.25 on x values of 4 and 8 give 3
        // + 2 = 5.
        sum += w[i].weight * p;
    }
    out->Set(sum[0], sum[1], sum[2]);
}

void BlendNormal(const SkinData& skin, std::uint32_t vertex, CSkeletonNodeInstance* nodes,
                 const std::uint16_t* normalIndices, TVector* out) {
    const SkinWeight* w = nullptr;
    const std::uint32_t n = WeightRange(skin, vertex, w);
    if (n == 0) {
        *out = UnitVectorTable[ValidUnitVectorIndex(normalIndices[vertex])];
        return;
    }
    Lanes lanes = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t i = 0; i < n; ++i) {
        CSkeletonNodeInstance& node = nodes[w[i].bone];
        if (!(node.worldFlags & CXFormNode::FlagSkinningValid))
            node.UpdateBoneMatrix();
        // The stored normal is turned by the model rows and not by the skinning matrix, so it has
        // to be in the bone's own space. The frame's position is left out because a normal is a
        // direction.
        const TMatrix& m = node.model;
        const TVector& v = w[i].normal;
        lanes += v.x * ToLanes(m.row[0]) + v.y * ToLanes(m.row[1]) + v.z * ToLanes(m.row[2]);
    }
    TVector sum(lanes[0], lanes[1], lanes[2]);
    // A single turned normal goes out as it is. A sum of several is scaled back to about unit
    // length, unless they cancelled to zero, where the division would give no usable vector.
    if (n >= 2) {
        const float length = sum.ApproxLength();
        if (length != 0.0f) {
            const float inv = 1.0f / length;
            sum.Set(sum.x * inv, sum.y * inv, sum.z * inv);
        }
    }
    *out = sum;
}
