#pragma once
// libs: brevolt_mesh
// Pieces the mesh fuzz seeds are built from.

#include "engine/mesh/animation_table.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace fuzzmesh {

// Derives what a saved mesh carries besides its faces: frame, normals, groups and bounds.
inline void FinishMesh(ShadedMesh& m, bool textureCoverage = false) {
    m.PointCurrentFrame();
    m.ComputeAllFaceNormals();
    m.ComputeVertexNormals();
    m.ComputeLightNormals(1.0471976f);
    if (textureCoverage)
        m.ComputeTextureCoverage();
    m.BuildFaceGroups();
    m.RecomputeBounds();
}

// Bones "root" and "arm", `spacing` apart along x; vertex v follows bone `follows[v]` alone, or
// nothing where that is negative.
inline std::unique_ptr<SkinData> TwoBoneSkin(float spacing, std::initializer_list<int> follows) {
    auto skin = std::make_unique<SkinData>();
    for (int b = 0; b < 2; ++b) {
        SkinBone bone;
        bone.parent = b - 1;
        bone.position = TVector(spacing * static_cast<float>(b), 0, 0);
        std::strncpy(bone.name, b ? "arm" : "root", 63);
        skin->bones.push_back(bone);
    }
    for (const int bone : follows) {
        skin->weightStart.push_back(static_cast<std::uint32_t>(skin->weights.size()));
        if (bone < 0)
            continue;
        SkinWeight w;
        w.weight = 1.0f;
        w.bone = static_cast<std::uint16_t>(bone);
        skin->weights.push_back(w);
    }
    skin->weightStart.push_back(static_cast<std::uint32_t>(skin->weights.size()));
    ComputeBindMatrices(*skin);
    return skin;
}

// A sequence table holding the one clip "idle", as stored in an attachment.
inline std::vector<std::uint8_t> IdleSequenceTable() {
    AnimSequenceTable table;
    AnimSequence idle;
    std::strncpy(idle.name, "idle", sizeof idle.name - 1);
    idle.kind = AnimSequence::kTransformClip;
    idle.frameCount = 10;
    idle.frameRate = 10.0f;
    idle.length = 1.0f;
    table.records.push_back(idle);
    std::vector<std::uint8_t> bytes(table.GetSerializedSize());
    table.Write(bytes.data());
    return bytes;
}

} // namespace fuzzmesh
