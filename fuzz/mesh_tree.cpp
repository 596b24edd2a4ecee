// libs: brevolt_mesh
// Mesh images bound as a tree: the input is a run of images, each after its u32 length; the
// first is the root and the others fill the sub-mesh slots breadth first. Whatever parses binds
// with its children and levels of detail, plays "idle" and advances; then its world bounds, rays
// through them and the surface colour at each hit. A hit must name a drawn instance of the tree
// and one of its faces.
#include "engine/core/byte_io.h"
#include "engine/core/intersection.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/mesh_tree_build.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kMaxMeshes = 8;

// A square of two faces, coloured per corner, with UVs.
void FillSquare(ShadedMesh& m, const char* name, float size) {
    m.name = m.fileName = std::string(name) + ".mesh";
    std::strncpy(m.meshName, name, sizeof m.meshName - 1);
    m.vertexCount = 4;
    m.allPositions.Assign({TVector(0, 0, 0), TVector(size, 0, 0), TVector(size, size, 0), TVector(0, size, 0)});
    const std::uint16_t tris[2][3] = {{0, 2, 1}, {0, 3, 2}};
    for (const auto& tri : tris) {
        MeshFace face;
        face.textureIndex = -1;
        for (int c = 0; c < 3; ++c) {
            m.cornerPositions.push_back(tri[c]);
            face.corner[c] = {0xFF000000u | (0x203040u << c), tri[c], 0xFFFFFFFFu};
        }
        m.faces.push_back(face);
    }
    m.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    fuzzmesh::FinishMesh(m);
}

std::uint32_t AddData(ShadedMesh& m, std::uint32_t type, const void* data, std::uint32_t size,
                      const TVector& at = TVector(0.5f, 0.5f, 0)) {
    return m.AddAttachment(TMatrix(), at, type, size, data, false, 0xFFFFFFFFu);
}

// A skinned square with two bones and "idle", a level of detail and a part hung on the bone "arm".
std::vector<std::uint8_t> Tree(bool skinned) {
    ShadedMesh root;
    FillSquare(root, "root", 2.0f);
    if (skinned) {
        root.skin = fuzzmesh::TwoBoneSkin(1.0f, {0, 1, 1, 0});
        root.flags |= ShadedMesh::kFlagSkin;
    }
    const std::vector<std::uint8_t> bytes = fuzzmesh::IdleSequenceTable();
    AddData(root, kAttachSequenceTable, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const float threshold = 0.5f;
    const std::uint32_t lodAt = AddData(root, 70, &threshold, 4);
    // The part hovers over the root, so rays down through the middle meet it first.
    const std::uint32_t armAt = AddData(root, 71, "arm", 4, TVector(0.8f, 0.8f, 0.5f));
    root.subObjects.resize(2);
    root.subObjects[0].placementAttachment = static_cast<std::int32_t>(lodAt);
    root.subObjects[1].placementAttachment = static_cast<std::int32_t>(armAt);

    ShadedMesh lod, part;
    FillSquare(lod, "root_lod", 2.0f);
    lod.flags |= ShadedMesh::kFlagLod;
    FillSquare(part, "part", 0.5f);
    part.flags |= ShadedMesh::kFlagChildPart;

    ByteWriter w;
    for (ShadedMesh* m : {&root, &lod, &part}) {
        const std::vector<std::uint8_t> image = m->Serialize();
        w.U32(static_cast<std::uint32_t>(image.size()));
        w.Bytes(image.data(), image.size());
    }
    return std::move(w.Buffer());
}

fuzzseeds::Seeds MakeSeeds() {
    return {Tree(true), Tree(false)};
}

void Fail(const char* what) {
    std::fprintf(stderr, "mesh_tree: %s\n", what);
    std::abort();
}

// The instances of the tree a ray may hit: the root and its children that are not levels of
// detail, recursively.
void Drawn(CShadedMeshInstance* instance, std::vector<CShadedMeshInstance*>& out) {
    out.push_back(instance);
    for (const ChildInstanceLink& link : instance->childLinks)
        if (link.instance && !(link.instance->shadedMesh && (link.instance->shadedMesh->flags & ShadedMesh::kFlagLod)))
            Drawn(link.instance, out);
}

void Probe(CShadedMeshInstance& instance) {
    TBox bounds, own;
    instance.ComputeWorldBounds(&bounds, true);
    instance.ComputeWorldBounds(&own, false);
    if (!bounds.min.IsFinite() || !bounds.max.IsFinite())
        return;
    std::vector<CShadedMeshInstance*> drawn;
    Drawn(&instance, drawn);
    const TVector centre = bounds.min + (bounds.max - bounds.min) * 0.5f;
    const TVector reach = bounds.max - bounds.min + TVector(1, 1, 1);
    const TVector directions[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.0f, 0.8f}, {-0.48f, 0.6f, 0.64f}};
    for (const TVector& d : directions) {
        const TVector span(d.x * reach.x, d.y * reach.y, d.z * reach.z);
        RayInfo ray(centre + span, centre - span);
        if (!instance.IntersectRay(ray))
            continue;
        const auto* named = static_cast<CMeshInstance*>(ray.result.hitObject);
        CShadedMeshInstance* hit = nullptr;
        for (CShadedMeshInstance* i : drawn)
            if (static_cast<CMeshInstance*>(i) == named)
                hit = i;
        if (!hit)
            Fail("a hit names no drawn instance of the tree");
        if (ray.result.hitIndex < 0 || !hit->shadedMesh ||
            static_cast<std::uint32_t>(ray.result.hitIndex) >= hit->shadedMesh->FaceCount())
            Fail("a hit names a face past the mesh");
        TColor colour;
        hit->SampleSurfaceColor(&colour, static_cast<std::uint32_t>(ray.result.hitIndex), ray.result.u, ray.result.v,
                                true, true);
    }
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    ByteReader r(data, size);
    std::vector<std::unique_ptr<ShadedMesh>> images;
    while (images.size() < kMaxMeshes) {
        const std::uint32_t length = r.U32();
        if (!r.Ok() || length > r.Remaining())
            break;
        auto mesh = std::make_unique<ShadedMesh>();
        const std::uint8_t* at = data + (size - r.Remaining());
        r.Skip(length);
        if (mesh->Parse(at, length))
            mesh->SetFrame(0);
        else
            mesh.reset();
        images.push_back(std::move(mesh));
    }
    if (images.empty() || !images[0])
        return 0;
    ShadedMesh* root = images[0].get();
    // Breadth first: each image after the root takes the next open sub-mesh slot.
    std::deque<ShadedMesh*> open{root};
    std::size_t next = 1;
    while (!open.empty() && next < images.size()) {
        ShadedMesh* parent = open.front();
        open.pop_front();
        for (MeshSubObject& sub : parent->subObjects) {
            if (next >= images.size())
                break;
            std::unique_ptr<ShadedMesh> child = std::move(images[next++]);
            if (!child)
                continue;
            child->parent = parent;
            open.push_back(child.get());
            sub.mesh = std::move(child);
        }
    }
    CShadedMeshInstance instance;
    if (!instance.BindShaded(root, false, false, true, 0.05f, 0.05f, nullptr, true, nullptr))
        return 0;
    Probe(instance);
    instance.PlaySequenceByName("idle", false);
    instance.AdvanceOperations(0.25f);
    instance.SelectLodForSize(0.3f);
    Probe(instance);
    return 0;
}
