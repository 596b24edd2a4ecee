// The models step: every demo model becomes a mesh resource, is processed by the mesh's own
// operations (face and vertex normals, light normals, face groups, coverage, bounds), gets a
// section table of its own (with bone palettes when skinned) and is saved with its texture
// bundle, so that no load has anything left to compute or rewrite.
#include "tools/datagen/models.h"

#include "engine/mesh/section_table.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <system_error>
#include <tuple>

namespace datagen {

namespace fs = std::filesystem;

namespace models {

namespace {

constexpr std::uint32_t kBonePaletteLimit = 12;
constexpr std::uint32_t kWhiteCorner = 0xFFFFFFFFu;

// Returns null when the pixels are refused, which Fill reports and treats as failure of the whole
// model.
std::unique_ptr<CTexture> MakeTexture(const ModelTexture& t) {
    auto texture = std::make_unique<CTexture>();
    // The masks name red, green, blue and alpha in a 32-bit word; read little-endian, the bytes B,
    // G, R, A form 0xAARRGGBB, which is what they pick apart.
    if (!texture->CreateFromPixels(t.bgra.data(), 4, t.width, t.height, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
                                   loadopt::kRegistryTarga, t.name.c_str()))
        return nullptr;
    // Blending wins over the cut-out mode, and a blended texture still passes its two-sidedness
    // along. A texture with neither property keeps the render mode it was created with.
    if (t.alphaBlend)
        texture->SetRenderMode(0x300, 0, 0, t.twoSided);
    else if (t.twoSided)
        texture->SetRenderMode(0x100, 100, 0, true); // cut-out leaves, tested against the alpha
    // Only the top byte is replaced: flags 0x01001234 with surface 5 become 0x05001234. The
    // widening before the shift keeps surfaces of 128 and up out of a signed int's sign bit.
    texture->flags = (texture->flags & 0x00FFFFFFu) | (std::uint32_t(t.surface) << 24);
    return texture;
}

// Faces in drawing order: by group, then by material slot, otherwise as built.
std::vector<std::uint32_t> FaceOrder(const Model& m) {
    std::vector<std::uint32_t> order(m.faces.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stability keeps faces of equal group and material in build order. Faces with (group,
    // material) of (1,0), (0,2), (0,0), (0,2) come out as 2, 1, 3, 0. BuildSections relies on this
    // sorting: it compares neighbours only, so a scattered group would split into several
    // sections.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(m.faces[a].group, m.faces[a].material) < std::tie(m.faces[b].group, m.faces[b].material);
    });
    return order;
}

// One section per run of faces of the same group and material; each section's vertices are its
// distinct corners (position, texture coordinate, light normal and colour).
bool BuildSections(const ShadedMesh& mesh, const std::vector<std::uint32_t>& groups, MeshSectionTable& table) {
    // The groups array must run parallel to mesh.faces, in drawing order, as Fill builds it.
    table = MeshSectionTable();
    const std::uint32_t faceCount = mesh.FaceCount();
    std::map<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> seen;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        // Clearing the map at each start keeps vertices from being shared between sections: a
        // corner used on both sides of a boundary gets an entry in each.
        if (f == 0 || groups[f] != groups[f - 1] || mesh.faces[f].textureIndex != mesh.faces[f - 1].textureIndex) {
            table.faceStart.push_back(f);
            table.vertexStart.push_back(static_cast<std::uint32_t>(table.sourceCorner.size()));
            seen.clear();
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            const MeshFace::Corner& c = mesh.faces[f].corner[k];
            const auto key = std::make_tuple(mesh.cornerPositions[f * 3 + k], c.uvIndex, c.normalIndex, c.word);
            // The candidate index is the next free one; when the key is already known, emplace
            // keeps the old entry and its index is used instead. Two triangles 0,1,2 and 0,2,3
            // with otherwise matching corners give sourceCorner 0,1,2,5 and faceVertices
            // 0,1,2,0,2,3.
            auto [at, added] = seen.emplace(key, static_cast<std::uint32_t>(table.sourceCorner.size()));
            if (added)
                table.sourceCorner.push_back(f * 3 + k);
            table.faceVertices.push_back(static_cast<std::uint16_t>(at->second));
        }
        // Indices count through the whole table, not from each section's start, so the limit
        // applies to the mesh as a whole. Reaching it exactly already fails.
        if (table.sourceCorner.size() >= kSectionVertexLimit)
            return false;
    }
    // Closing entries, so that section s covers faceStart[s] up to faceStart[s + 1], and likewise
    // for vertices. A mesh without faces gets only these.
    table.faceStart.push_back(faceCount);
    table.vertexStart.push_back(static_cast<std::uint32_t>(table.sourceCorner.size()));
    return CheckSectionTable(table, faceCount);
}

std::unique_ptr<SkinData> BuildSkin(const Model& m) {
    auto skin = std::make_unique<SkinData>();
    // Bind positions in mesh space, summed down the parent chain. Plain addition is enough because
    // every bind rotation is the identity: a parent at height 1 and a child offset of 0.5 put the
    // child at 1.5. A parent must precede its children, or its entry is still unset when read.
    std::vector<TVector> at(m.bones.size());
    for (std::size_t b = 0; b < m.bones.size(); ++b) {
        SkinBone bone;
        bone.rotation.SetIdentity();
        bone.position = m.bones[b].offset;
        bone.parent = m.bones[b].parent;
        std::snprintf(bone.name, sizeof bone.name, "%s", m.bones[b].name.c_str());
        skin->bones.push_back(bone);
        const TVector base = bone.parent >= 0 ? at[bone.parent] : TVector(0, 0, 0);
        at[b] = TVector(base.x + bone.position.x, base.y + bone.position.y, base.z + bone.position.z);
    }
    skin->countWord = static_cast<std::uint32_t>(m.bones.size());
    for (std::uint32_t v = 0; v < m.VertexCount(); ++v) {
        // Pushed before the weight check, so a vertex without weights still gets an empty range
        // and the index stays equal to the vertex number.
        skin->weightStart.push_back(static_cast<std::uint32_t>(skin->weights.size()));
        if (v >= m.weights.size())
            continue;
        for (const BoneWeight& w : m.weights[v]) {
            SkinWeight sw;
            sw.bone = w.bone;
            // Offsets are taken from frame 0 as the bind pose: a vertex at height 2 on a bone at
            // height 1.5 is stored as 0.5.
            const TVector& p = m.frames[0][v];
            const TVector& b = at[w.bone];
            sw.offset = TVector(p.x - b.x, p.y - b.y, p.z - b.z);
            sw.weight = w.weight;
            skin->weights.push_back(sw);
        }
    }
    skin->weightStart.push_back(static_cast<std::uint32_t>(skin->weights.size()));
    ComputeBindMatrices(*skin);
    return skin;
}

// Fills mesh from the model; a sub-mesh has its parent and the top mesh's textures (top null
// for the top mesh itself).
bool Fill(ShadedMesh& mesh, const Model& m, ShadedMesh* parent, ShadedMesh* top) {
    std::snprintf(mesh.meshName, sizeof mesh.meshName, "%s", m.name.c_str());
    mesh.flags |= m.flags;
    mesh.parent = parent;
    mesh.textureOwner = top ? top : &mesh;

    // Positions of every frame, faces in drawing order.
    mesh.frameCount = static_cast<std::uint32_t>(m.frames.size());
    // The count comes from the first frame, and the frames are laid end to end, so every frame
    // must hold the same number of vertices.
    mesh.vertexCount = m.VertexCount();
    std::vector<TVector> positions;
    for (const std::vector<TVector>& frame : m.frames)
        positions.insert(positions.end(), frame.begin(), frame.end());
    mesh.allPositions.Assign(std::move(positions));
    // The groups are collected in this same order, which keeps them aligned with mesh.faces.
    const std::vector<std::uint32_t> order = FaceOrder(m);
    std::vector<std::uint32_t> groups;
    for (std::uint32_t f : order) {
        const ModelFace& face = m.faces[f];
        MeshFace record;
        record.textureIndex = face.material;
        for (int k = 0; k < 3; ++k) {
            record.corner[k].uvIndex = face.uv[k];
            record.corner[k].normalIndex = 0xFFFFFFFFu;
            record.corner[k].word = kWhiteCorner;
            mesh.cornerPositions.push_back(face.v[k]);
        }
        mesh.faces.push_back(record);
        groups.push_back(face.group);
    }
    mesh.uvs = m.uvs;
    mesh.PointCurrentFrame();

    for (const ModelAttachment& a : m.attachments) {
        // An owner of -1, meaning no bone, is passed as 0xFFFFFFFF.
        const std::uint32_t index =
            mesh.AddAttachment(a.record.frame, a.record.frame.position, a.record.type, a.record.dataSize,
                               a.record.Data(), !a.frames.empty(), static_cast<std::uint32_t>(a.owner));
        if (!a.frames.empty())
            mesh.animatedTransforms[index] = a.frames;
    }

    // Sub-meshes skip this block and reach textures through textureOwner; textures listed in a
    // sub-model are ignored.
    if (!top) {
        for (const ModelTexture& t : m.textures) {
            std::unique_ptr<CTexture> texture = MakeTexture(t);
            if (!texture) {
                std::fprintf(stderr, "datagen: painting %s of %s failed\n", t.name.c_str(), m.file.c_str());
                return false;
            }
            mesh.textureObjects.push_back(std::move(texture));
        }
        // textureObjects owns every texture, while textures holds plain pointers for the slots
        // only. With five textures and a slotCount of 2, the last three are owned but have no
        // slot. slotCount must not exceed the number of textures.
        const std::size_t slots = m.slotCount ? m.slotCount : m.textures.size();
        for (std::size_t i = 0; i < slots; ++i)
            mesh.textures.push_back(mesh.textureObjects[i].get());
        mesh.texturesLoaded = true;
    }

    if (!m.tracks.empty()) {
        mesh.keySequences = std::make_unique<KeySequenceSet>();
        mesh.keySequences->tracks = m.tracks;
        mesh.flags |= ShadedMesh::kFlagKeySequences;
        mesh.opacityStepMode = mesh.keySequences->HasFractionalScalarTrack() ? 0 : 3;
    }
    if (!m.bones.empty()) {
        mesh.skin = BuildSkin(m);
        mesh.flags |= ShadedMesh::kFlagSkin;
    }

    // Order matters from here on: the skin weights copy the vertex normals, and the section table
    // tells corners apart by light normal index, so both must follow the normals.
    mesh.ComputeAllFaceNormals();
    mesh.ComputeVertexNormals();
    mesh.ComputeLightNormals(m.crease);
    if (mesh.skin) {
        // Rigid bind frames: a weight's normal in its bone's frame is the vertex normal.
        for (std::uint32_t v = 0; v + 1 < mesh.skin->weightStart.size(); ++v)
            for (std::uint32_t w = mesh.skin->weightStart[v]; w < mesh.skin->weightStart[v + 1]; ++w)
                if (const TVector* n = mesh.GetVertexNormal(v))
                    mesh.skin->weights[w].normal = *n;
    }
    if (!mesh.BuildFaceGroups()) {
        std::fprintf(stderr, "datagen: the face groups of %s could not be built\n", m.file.c_str());
        return false;
    }
    MeshSectionTable table;
    if (!BuildSections(mesh, groups, table)) {
        std::fprintf(stderr, "datagen: the sections of %s do not fit 16-bit indices\n", m.file.c_str());
        return false;
    }
    // The bone palettes are built per section, so the table has to be in place first.
    mesh.SetSectionTable(&table);
    if (mesh.skin)
        mesh.BuildSectionBonePalettes(kBonePaletteLimit);
    mesh.RecomputeBounds();
    mesh.ComputeQuantizationScales();

    for (std::size_t i = 0; i < m.subMeshes.size(); ++i) {
        // The child keeps plain pointers to its parent and to the top mesh, so neither may move
        // afterwards. The child itself is on the heap, and handing over its unique_ptr leaves its
        // address unchanged for its own children.
        auto sub = std::make_unique<ShadedMesh>();
        if (!Fill(*sub, m.subMeshes[i], &mesh, top ? top : &mesh))
            return false;
        MeshSubObject object;
        object.name = m.subMeshes[i].name;
        object.placementAttachment = static_cast<std::int32_t>(m.subMeshAttachment[i]);
        // The placement is the attachment's transform at frame 0, so the parent's attachments must
        // already be added. subMeshAttachment needs one entry per sub-mesh.
        object.placement = mesh.GetAttachmentTransform(m.subMeshAttachment[i], 0);
        object.flags = m.subMeshes[i].flags;
        object.mesh = std::move(sub);
        mesh.subObjects.push_back(std::move(object));
    }
    return true;
}

} // namespace

// On failure the mesh is left partly filled and should be discarded.
bool BuildMesh(const Model& model, ShadedMesh& mesh) {
    if (!Fill(mesh, model, nullptr, nullptr))
        return false;
    // Coverage spans the texture owner and all its sub-meshes.
    mesh.ComputeTextureCoverage();
    return true;
}

} // namespace models

bool WriteModels(const fs::path& dataFolder) {
    for (const models::Model& model : models::AllModels()) {
        const fs::path path = dataFolder / model.file;
        std::error_code ec;
        // An existing folder is not an error here, so the step can be run again over earlier
        // output.
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            std::fprintf(stderr, "datagen: creating %s: %s\n", path.parent_path().c_str(), ec.message().c_str());
            return false;
        }
        ShadedMesh mesh;
        // No message is needed, since each failing path in Fill has printed its own. The first
        // failure ends the step, and models saved before it stay on disk.
        if (!models::BuildMesh(model, mesh))
            return false;
        if (!mesh.Save(path.string().c_str(), nullptr)) {
            std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace datagen
