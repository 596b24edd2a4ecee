// libs: brevolt_mesh
// Skin blocks from mesh files, in either stored layout: reading, blending every vertex through a
// bound skeleton, then writing and reading the result again.
#include "engine/core/byte_io.h"
#include "engine/mesh/skeleton_node.h"
#include "engine/mesh/skin.h"

#include "fuzz/fuzz_seeds.h"

#include <string>
#include <vector>

namespace {

// Reads a skin block, looks up bones by name, blends each vertex through a skeleton built from the
// block's own parent links, then writes the skin and reads it back. The reload must use the whole
// written buffer and keep the bone and weight counts, or the run traps. The seeds are assembled
// field by field, with WriteBone shared by both layouts, so a change to the stored format has to
// be repeated here.
void WriteBone(ByteWriter& w, std::int32_t parent, const std::string& name) {
    const float frame[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 1.0f, -2.0f};
    for (float f : frame)
        w.F32(f);
    w.I32(parent);
    w.FixedString(name, 64);
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    // The current layout: two bones, three vertices with zero, one and two weights.
    {
        ByteWriter w;
        w.U32(100);
        w.U32(2);
        w.U32(4);
        w.U32(3);
        w.U32(3);
        WriteBone(w, -1, "root");
        WriteBone(w, 0, "arm");
        // Running starts into the weight list: vertex v owns the entries from start v up to start
        // v + 1. Here 0-0, 0-1 and 1-3 give zero, one and two weights, and the last start equals
        // the three weights written below.
        for (std::uint16_t s : {0, 0, 1, 3})
            w.U16(s);
        for (std::uint16_t b : {1, 0, 1}) {
            w.U16(b);
            w.U16(0);
            for (float f : {0.0f, 1.0f, 0.0f, 0.1f, 0.2f, 0.3f, 0.5f})
                w.F32(f);
        }
        seeds.push_back(w.Buffer());
    }
    // The earlier layout: packed normals, one of them past the table.
    {
        ByteWriter w;
        w.U32(2);
        w.U32(4);
        w.U32(2);
        w.U32(2);
        WriteBone(w, -1, "root");
        WriteBone(w, 0, "arm");
        // One weight for each of the two vertices: 0-1 and 1-2.
        for (std::uint16_t s : {0, 1, 2})
            w.U16(s);
        for (std::uint16_t n : {17, 6000}) {
            // The first weight goes to bone 0 and the second, with normal 6000, to bone 1.
            w.U16(n == 17 ? 0 : 1);
            w.U16(n);
            for (float f : {0.1f, 0.2f, 0.3f, 1.0f})
                w.F32(f);
        }
        seeds.push_back(w.Buffer());
    }
    return seeds;
}

void Blend(const SkinData& skin) {
    // Sized once and never grown, because AddChild is handed pointers into this vector.
    std::vector<CSkeletonNodeInstance> nodes(skin.bones.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].Bind(nullptr, static_cast<std::uint32_t>(i), &skin);
        const std::int32_t parent = skin.bones[i].parent;
        // A negative parent marks a root, which stays unattached. Other values index the vector
        // directly, so this relies on ReadSkinData accepting only parents within the bone list.
        if (parent >= 0)
            nodes[static_cast<std::size_t>(parent)].AddChild(&nodes[i], nullptr);
    }
    const std::uint32_t vertices = skin.VertexCount();
    std::vector<TVector> rest(vertices, TVector(1, 2, 3));
    std::vector<std::uint16_t> normals(vertices, 0xFFFF);
    TVector out;
    for (std::uint32_t v = 0; v < vertices; ++v) {
        BlendPosition(skin, v, nodes.data(), rest.data(), &out);
        BlendNormal(skin, v, nodes.data(), normals.data(), &out);
    }
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SkinData skin;
    if (!ReadSkinData(skin, data, size, "fuzz.mesh"))
        return 0;
    // The block may be followed by spare bytes, so smaller is fine; larger would mean more was
    // taken than the input held.
    if (GetSkinSerializedSize(skin) > size)
        __builtin_trap();
    const char missing[64] = "no such bone";
    FindBone(skin, missing);
    if (!skin.bones.empty())
        FindBone(skin, skin.bones.back().name);
    Blend(skin);
    ByteWriter w;
    if (!WriteSkinData(skin, w))
        return 0;
    SkinData again;
    // Unlike the first read, the size must match exactly here, since the buffer holds nothing but
    // this block.
    if (!ReadSkinData(again, w.Buffer().data(), w.Buffer().size(), "fuzz.mesh") ||
        GetSkinSerializedSize(again) != w.Buffer().size() || again.bones.size() != skin.bones.size() ||
        again.weights.size() != skin.weights.size())
        __builtin_trap();
    return 0;
}
