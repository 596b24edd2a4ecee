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
    m.PointCurrentFrame();
    m.ComputeAllFaceNormals();
    m.ComputeVertexNormals();
    m.ComputeLightNormals(1.0471976f);
    m.BuildFaceGroups();
    m.RecomputeBounds();
    auto skin = std::make_unique<SkinData>();
    for (int b = 0; b < 2; ++b) {
        SkinBone bone;
        bone.parent = b - 1;
        bone.position = TVector(0.5f * b, 0, 0);
        std::strncpy(bone.name, b ? "arm" : "root", 63);
        skin->bones.push_back(bone);
    }
    skin->weightStart = {0, 1, 2, 2};
    SkinWeight w;
    w.weight = 1.0f;
    skin->weights = {w, w};
    skin->weights[1].bone = 1;
    ComputeBindMatrices(*skin);
    m.skin = std::move(skin);
    m.flags |= ShadedMesh::kFlagSkin;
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
