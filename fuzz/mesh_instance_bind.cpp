// libs: brevolt_mesh
// Mesh images bound as instances: whatever the parse accepted binds, plays "idle", advances, picks
// a level of detail, reads every position and normal through the vertex fetch, and takes opacity,
// divisor and texture-override changes.
#include "engine/mesh/animation_table.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/mesh_tree_build.h"

#include <cstring>
#include <vector>

namespace {

// A skinned triangle with two bones, a bone track and a sequence table naming "idle".
std::vector<std::uint8_t> SkinnedTriangle() {
    ShadedMesh m;
    m.name = m.fileName = "fuzz.mesh";
    std::strncpy(m.meshName, "fuzz", sizeof m.meshName - 1);
    m.vertexCount = 3;
    m.allPositions.Assign({TVector(0, 0, 0), TVector(1, 0, 0), TVector(0, 1, 0)});
    MeshFace face;
    face.textureIndex = -1;
    for (std::uint32_t c = 0; c < 3; ++c) {
        m.cornerPositions.push_back(static_cast<std::uint16_t>(c));
        face.corner[c] = {0xFF808080u, 0u, 0xFFFFFFFFu};
    }
    m.faces.push_back(face);
    m.uvs = {0, 0};
    fuzzmesh::FinishMesh(m);
    // The third corner follows no bone.
    m.skin = fuzzmesh::TwoBoneSkin(0.5f, {0, 1, -1});
    m.flags |= ShadedMesh::kFlagSkin;
    const std::vector<std::uint8_t> bytes = fuzzmesh::IdleSequenceTable();
    m.AddAttachment(TMatrix(), TVector(0, 0, 0), kAttachSequenceTable, static_cast<std::uint32_t>(bytes.size()),
                    bytes.data(), false, 0xFFFFFFFFu);
    return m.Serialize();
}

fuzzseeds::Seeds MakeSeeds() {
    return {SkinnedTriangle()};
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    ShadedMesh mesh;
    if (!mesh.Parse(data, size))
        return 0;
    mesh.SetFrame(0);
    CShadedMeshInstance instance;
    if (!instance.BindShaded(&mesh, false, false, true, 0.05f, 0.05f, nullptr, true, nullptr))
        return 0;
    instance.PlaySequenceByName("idle", false);
    instance.AdvanceOperations(0.1f);
    instance.SelectLodForSize(0.5f);
    (void)instance.GetWorldTransform();
    for (std::uint32_t b = 0; b < instance.skeletonCount; ++b)
        instance.skeleton[b].UpdateBoneMatrix();
    TVector out;
    for (std::uint32_t v = 0; v < mesh.VertexCount() && v < mesh.positions.size(); ++v) {
        instance.vertexFetch->GetPosition(v, &out);
        if (v < mesh.vertexNormals.size())
            instance.vertexFetch->GetVertexNormal(v, &out);
    }
    for (std::uint32_t n = 0; n < mesh.LightNormalCount() && n < mesh.normals.size(); ++n)
        if (mesh.lightNormals[n].vertex < mesh.vertexNormals.size())
            instance.vertexFetch->GetLightNormal(n, &out);
    instance.SetAlpha(0.5f, true);
    instance.SetAlphaDivisor(1, true);
    instance.SetTextureOverride(0, nullptr);
    return 0;
}
