// The demo meshes the data generator writes: each loads without anything left to compute or
// rewrite and saves back to the same bytes; the ground is the battle terrain description face
// for face with the level's markers and lights; the units and the hut carry the parts, levels of
// detail, sequences and bone palettes the game plays; MilitaryUnits.ini names files that exist.
#include "engine/core/byte_io.h"
#include "engine/core/demo_level.h"
#include "engine/core/demo_terrain.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/intersection.h"
#include "engine/core/level_contents.h"
#include "engine/core/level_services.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/core/spline.h"
#include "engine/core/terrain_polygon.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/mesh/section_table.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/mesh/demo_level_world.h"
#include "tests/mesh/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kCurrentFlags = 0x400 | 0x200000 | 0x1000 | 0x2000 | 0x20000 | 0x40000;

const char* const kUnitFiles[] = {
    "union_soldier1",       "union_soldier2",      "union_soldier3",       "union_cavalry",
    "union_cannon",         "union_mortar",        "confederate_soldier1", "confederate_soldier2",
    "confederate_soldier3", "confederate_cavalry", "confederate_cannon",   "confederate_mortar",
};

class GeneratedModels : public GeneratedDataTest {
protected:
    static std::string Data(const std::string& relative) { return Folder() + "/data/" + relative; }

    // Every top mesh the generator wrote (sub-mesh files are loaded by their parents).
    static std::vector<std::string> TopMeshes() {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(Folder() + "/data"))
            if (entry.path().extension() == ".mesh" && !IsSubMeshFileName(entry.path().filename().string()))
                out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<ShadedMesh> Load(const std::string& path, bool mapped = false) {
        auto mesh = std::make_unique<ShadedMesh>();
        EXPECT_TRUE(mesh->Load(path.c_str(), nullptr, 0.0f, mapped, true, false)) << path;
        return mesh;
    }

    static std::vector<std::uint8_t> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// What every mesh of a tree carries so that no load computes or splits anything.
void ExpectComplete(ShadedMesh& mesh, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(mesh.version, 52u);
    EXPECT_EQ(mesh.flags & kCurrentFlags, kCurrentFlags);
    EXPECT_EQ(mesh.flags & 0x800u, 0u);
    EXPECT_FALSE(mesh.allFaceNormals.empty());
    EXPECT_NE(mesh.LightNormalCount(), 0u);
    EXPECT_NE(mesh.faceGroups, nullptr);
    const MeshSectionTable& table = mesh.sections;
    ASSERT_GE(table.SectionCount(), 1u);
    EXPECT_TRUE(CheckSectionTable(table, mesh.FaceCount()));
    EXPECT_LT(table.sourceCorner.size(), 65536u);
    if (mesh.skin) {
        // Palettes are built when a skinned mesh is bound to the device.
        mesh.BuildSectionBonePalettes(12);
        EXPECT_NE(mesh.skin->countWord, 0u);
        ASSERT_EQ(mesh.skin->sectionPalette.size(), table.SectionCount());
        EXPECT_LE(mesh.skin->paletteSize, 12u);
        for (std::uint32_t p = 0; p < mesh.skin->PaletteCount(); ++p)
            EXPECT_LE(mesh.skin->GetPaletteSize(p), 12u);
    }
    if (mesh.keySequences) {
        for (const KeySequence& track : mesh.keySequences->tracks)
            for (std::size_t i = 0; i + 1 < track.rotationKeys.size(); ++i)
                EXPECT_FLOAT_EQ(track.rotationKeys[i].inverseInterval,
                                1.0f / (track.rotationKeys[i + 1].time - track.rotationKeys[i].time));
    }
    for (std::uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i) {
        ShadedMesh* sub = mesh.GetSubMesh(i);
        ASSERT_NE(sub, nullptr) << "sub-mesh " << i;
        ExpectComplete(*sub, what + MakeSubMeshSuffix(i));
    }
}

// The header of a written file: run-time slots 0, presence slots non-zero exactly when their
// block follows (face groups at 140, smoothing masks at 144, face normals at 208).
void ExpectHeaderSlots(const std::vector<std::uint8_t>& image, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_GE(image.size(), 240u);
    ByteReader r(image.data(), image.size());
    const auto word = [&](std::size_t at) {
        r.Seek(at);
        return r.U32();
    };
    for (std::size_t at : {12,  16,  20,  24,  28,  112, 120, 128, 132, 136, 152, 156, 160, 164,
                           168, 172, 180, 184, 188, 192, 200, 204, 212, 216, 224, 228, 236})
        EXPECT_EQ(word(at), 0u) << "offset " << at;
    EXPECT_NE(word(140), 0u);
    EXPECT_EQ(word(144), 0u);
    EXPECT_NE(word(208), 0u);
}

TEST_F(GeneratedModels, EveryMeshLoadsSilentlyCompleteAndSavesToTheSameBytes) {
    const std::vector<std::string> meshes = TopMeshes();
    ASSERT_GE(meshes.size(), 18u);
    testsupport::TempDir copy;
    for (const std::string& path : meshes) {
        SCOPED_TRACE(path);
        platform::DebugCapture capture;
        std::unique_ptr<ShadedMesh> mesh = Load(path);
        EXPECT_FALSE(capture.Contains("Updating Mesh")) << capture.Text();
        EXPECT_FALSE(capture.Contains("Optimizing Mesh")) << capture.Text();
        EXPECT_FALSE(capture.Contains("Warning")) << capture.Text();
        ExpectComplete(*mesh, path);
        EXPECT_EQ(mesh->texturesMissing, 0u);

        // Saved elsewhere, the mesh, its sub-meshes and its bundle come out byte for byte.
        const std::string name = fs::path(path).filename().string();
        const std::string saved = copy.File(name);
        ASSERT_TRUE(mesh->Save(saved.c_str(), nullptr));
        std::vector<std::string> files = {name, ShadedMesh::MakeMobFileName(name)};
        for (std::uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
            files.push_back(MakeSubMeshFileName(name, i));
        for (const std::string& file : files) {
            const std::vector<std::uint8_t> original = Bytes((fs::path(path).parent_path() / file).string());
            EXPECT_FALSE(original.empty()) << file;
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".mesh") == 0)
                ExpectHeaderSlots(original, file);
            EXPECT_EQ(Bytes(copy.File(file)), original) << file;
        }

        // A mapped load reads the same.
        std::unique_ptr<ShadedMesh> mapped = Load(path, true);
        EXPECT_EQ(mapped->Serialize(), mesh->Serialize());
    }
}

// A second run writes every mesh and bundle byte for byte again (the path marker's identity
// included, which a path image otherwise makes afresh).
TEST_F(GeneratedModels, EveryRunWritesTheSameMeshesAndBundles) {
    testsupport::TempDir again;
    const std::string command = std::string("'") + BREVOLT_DATAGEN + "' '" + BREVOLT_SOURCE_DATA + "' '" +
                                again.Path() + "/data' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::size_t compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Folder() + "/data")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".mesh" && ext != ".mob")
            continue;
        const std::string relative = fs::relative(entry.path(), Folder()).string();
        EXPECT_EQ(Bytes(again.File(relative)), Bytes(entry.path().string())) << relative;
        ++compared;
    }
    EXPECT_GE(compared, 40u);
}

// Cut short anywhere, a generated file is refused without reading past its end: every prefix
// of a small mesh and of a track-carrying part, and of a skinned soldier every prefix within its
// last four kilobytes (skin and section table) and one every 61 bytes before them.
TEST_F(GeneratedModels, EveryPrefixOfAGeneratedMeshIsRefused) {
    for (const char* file :
         {"levels/testlevel/door.mesh", "models/units/union_cannon-a.mesh", "models/units/union_soldier2.mesh"}) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> image = Bytes(Data(file));
        ASSERT_GT(image.size(), 240u);
        {
            ShadedMesh whole;
            EXPECT_TRUE(whole.Parse(image.data(), image.size()));
        }
        platform::DebugCapture quiet;
        const std::size_t dense = image.size() > 8192 ? image.size() - 4096 : 0;
        for (std::size_t n = 0; n < image.size(); n += n < dense ? 61 : 1) {
            // A buffer of exactly n bytes, so that a read past it is caught.
            std::vector<std::uint8_t> prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
            ShadedMesh mesh;
            ASSERT_FALSE(mesh.Parse(prefix.data(), prefix.size())) << n << " bytes";
        }
    }
}

// A triangle as its corners in running order, started at the least corner so that the same
// triangle with the same winding reads the same.
using Corner = std::array<float, 3>;
using Face = std::tuple<std::array<Corner, 3>, std::uint32_t>;

Face MakeFace(const Corner& a, const Corner& b, const Corner& c, std::uint32_t surface) {
    std::array<Corner, 3> p = {a, b, c};
    std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
    return {p, surface};
}

// The ground's faces, as (corner positions, surface material), against the description's: the
// same triangles, their corners the other way round, as a mesh face fronts the side its corners
// run clockwise from and a description triangle the side they run counter-clockwise from.
TEST_F(GeneratedModels, TheGroundIsTheTerrainDescriptionFaceForFace) {
    std::unique_ptr<ShadedMesh> ground = Load(Data("levels/testlevel/ground.mesh"));
    const demo_terrain::Terrain terrain = demo_terrain::BattleTerrain();
    std::vector<Face> expected, actual;
    for (const demo_terrain::Triangle& t : terrain.triangles) {
        const auto at = [&](int k) {
            const demo_terrain::Vertex& v = terrain.vertices[t.v[k]];
            return Corner{v.x, v.y, v.z};
        };
        expected.push_back(MakeFace(at(0), at(2), at(1), t.surface));
    }
    ASSERT_EQ(ground->FaceCount(), expected.size());
    for (std::uint32_t f = 0; f < ground->FaceCount(); ++f) {
        const auto at = [&](int k) {
            const TVector& v = ground->positions[ground->cornerPositions[f * 3 + k]];
            return Corner{v.x, v.y, v.z};
        };
        CTexture* texture = ground->GetTexture(static_cast<std::uint32_t>(ground->faces[f].textureIndex));
        ASSERT_NE(texture, nullptr);
        actual.push_back(MakeFace(at(0), at(1), at(2), texture->flags >> 24));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);

    // Each section lies in one 8 x 8 tile of cells and uses one texture.
    const MeshSectionTable& table = ground->sections;
    for (std::uint32_t s = 0; s < table.SectionCount(); ++s) {
        std::set<std::pair<int, int>> tiles;
        std::set<std::int32_t> materials;
        for (std::uint32_t f = table.faceStart[s]; f < table.faceStart[s + 1]; ++f) {
            float cx = 0, cy = 0;
            for (int k = 0; k < 3; ++k) {
                cx += ground->positions[ground->cornerPositions[f * 3 + k]].x / 3.0f;
                cy += ground->positions[ground->cornerPositions[f * 3 + k]].y / 3.0f;
            }
            tiles.insert({int(cx / 16.0f), int(cy / 16.0f)});
            materials.insert(ground->faces[f].textureIndex);
        }
        EXPECT_EQ(tiles.size(), 1u) << "section " << s;
        EXPECT_EQ(materials.size(), 1u) << "section " << s;
    }
}

// The face of the mesh a segment meets first, from either side or from the front only; -1 for
// none.
std::int32_t FirstFace(const ShadedMesh& mesh, const TVector& from, const TVector& to, bool frontOnly) {
    RayInfo ray(from, to);
    for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f) {
        TVector p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = mesh.positions[mesh.cornerPositions[f * 3 + k]];
        ray.IntersectTriangle(p[0], p[1], p[2], mesh.faceNormals[f], frontOnly ? 0 : 1, f);
    }
    return ray.result.IsHit() ? ray.result.hitIndex : -1;
}

// Whatever a segment from where a mesh is seen meets first, it meets from the front: models and
// their parts from outside, the sky from within its dome, the ground from above.
TEST_F(GeneratedModels, EveryMeshFrontsWhereItIsSeenFrom) {
    std::vector<TVector> directions;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z)
                if (x || y || z) {
                    // Tilted off the axes, so that no segment runs along a box's side.
                    const TVector d(float(x) + 0.13f, float(y) + 0.07f, float(z) + 0.05f);
                    directions.push_back(d * (1.0f / d.Length()));
                }
    for (const std::string& path : TopMeshes()) {
        std::unique_ptr<ShadedMesh> top = Load(path);
        const std::string name = fs::path(path).filename().string();
        std::vector<std::pair<ShadedMesh*, std::string>> meshes = {{top.get(), name}};
        for (std::size_t i = 0; i < meshes.size(); ++i)
            for (std::uint32_t s = 0; s < meshes[i].first->GetSubMeshCount(); ++s)
                meshes.push_back({meshes[i].first->GetSubMesh(s), meshes[i].second + MakeSubMeshSuffix(s)});
        for (const auto& [mesh, what] : meshes) {
            SCOPED_TRACE(what);
            ASSERT_NE(mesh, nullptr);
            const TBox& box = mesh->boundingBox;
            const TVector centre = (box.min + box.max) * 0.5f;
            const float reach = (box.max - box.min).Length() + 1.0f;
            const bool inside = name == "sky.mesh", fromAbove = name == "ground.mesh";
            int hits = 0;
            for (const TVector& d : directions) {
                if (fromAbove && d.z < 0.3f)
                    continue;
                const TVector far = centre + d * reach;
                const TVector from = inside ? centre : far, to = inside ? far : centre;
                const std::int32_t first = FirstFace(*mesh, from, to, false);
                EXPECT_EQ(FirstFace(*mesh, from, to, true), first) << d.x << ", " << d.y << ", " << d.z;
                hits += first >= 0;
            }
            EXPECT_GT(hits, 0);
        }
    }
}

TEST_F(GeneratedModels, TheGroundCarriesTheLevelsMarkersSpawnsAndLights) {
    std::unique_ptr<ShadedMesh> ground = Load(Data("levels/testlevel/ground.mesh"));
    // The level's markers, data and all, in order at the start of the list.
    const std::vector<MeshAttachment> markers = demo_level::TerrainAttachments();
    ASSERT_GE(ground->GetAttachmentCount(), markers.size());
    for (std::uint32_t i = 0; i < markers.size(); ++i) {
        const MeshAttachment* a = ground->GetAttachment(i);
        EXPECT_EQ(a->type, markers[i].type) << i;
        std::vector<std::uint8_t> data = markers[i].data;
        // A path's identity (bytes 20 to 35) is fixed in the file, fresh in every image made.
        if (a->type == kAttachPath && data.size() >= 36 && a->data.size() == data.size())
            std::copy(a->data.begin() + 20, a->data.begin() + 36, data.begin() + 20);
        EXPECT_EQ(a->data, data) << i;
        EXPECT_FLOAT_EQ(a->frame.position.z, markers[i].frame.position.z) << i;
    }
    std::uint32_t id[4];
    ground->GetMeshId(id);
    EXPECT_TRUE(std::equal(id, id + 4, demo_level::kIdentity));

    // Spawn markers: every slot of both sides finds one with its unit type's attach_name.
    std::map<std::string, int> spawns;
    std::vector<std::uint32_t> texts;
    ground->FindAttachments(kAttachPropertyText, texts);
    for (std::uint32_t i : texts) {
        const std::string text = ground->GetAttachmentText(i) ? ground->GetAttachmentText(i) : "";
        for (const char* side : {"North", "South"})
            for (const char* kind : {"Musketeer", "Riflemen", "Cavalry", "Mortar", "Cannon"})
                if (text.find(std::string(side) + kind) != std::string::npos)
                    ++spawns[std::string(side) + kind];
    }
    for (const char* side : {"North", "South"}) {
        EXPECT_EQ(spawns[std::string(side) + "Musketeer"], 3) << side;
        EXPECT_EQ(spawns[std::string(side) + "Riflemen"], 2) << side;
        EXPECT_EQ(spawns[std::string(side) + "Cavalry"], 2) << side;
        EXPECT_EQ(spawns[std::string(side) + "Mortar"], 1) << side;
        EXPECT_EQ(spawns[std::string(side) + "Cannon"], 2) << side;
    }

    // Lights: a shadow-casting sun, a point light with its own extent, an exclusive ambient whose
    // box, which moves with its attachment, covers the whole field; every position positive.
    std::vector<std::uint32_t> lights;
    ground->FindAttachments(kAttachLight, lights);
    ASSERT_EQ(lights.size(), 3u);
    std::map<std::uint32_t, std::uint32_t> flagsByType;
    for (std::uint32_t i : lights) {
        const MeshAttachment* a = ground->GetAttachment(i);
        ASSERT_EQ(a->dataSize, 120u);
        ByteReader r(a->Data(), a->dataSize);
        const std::uint32_t type = r.U32(), flags = r.U32();
        ASSERT_TRUE(r.Ok());
        flagsByType[type] = flags;
        for (int k = 0; k < 3; ++k)
            EXPECT_GT(a->frame.position[k], 0.0f) << "light " << type;
        if (type == 1) {
            ASSERT_TRUE(r.Seek(76));
            float box[6];
            for (float& v : box)
                v = r.F32();
            const float field[3] = {float(demo_terrain::kCellsX) * demo_terrain::kCell,
                                    float(demo_terrain::kCellsY) * demo_terrain::kCell, 0.0f};
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(a->frame.position[k] + box[k], 0.0f) << k;
                EXPECT_GE(a->frame.position[k] + box[k + 3], std::max(field[k], 10.0f)) << k;
            }
        }
    }
    // The sun and the ambient light also reach vertex-lit and light-mapped objects.
    EXPECT_EQ(flagsByType[2] & 0x07u, 0x07u);
    EXPECT_EQ(flagsByType[3] & 0x41u, 0x41u);
    EXPECT_EQ(flagsByType[1] & 0x23u, 0x23u);
}

TEST_F(GeneratedModels, UnitsCarryTheirSequencesSkinsPartsAndLevelsOfDetail) {
    const char* const names[] = {"idle", "Move", "PreMove", "PickUp", "PutDown", "PostMove", "Hit", "Die", "Fire"};
    for (const char* unit : kUnitFiles) {
        SCOPED_TRACE(unit);
        std::unique_ptr<ShadedMesh> mesh = Load(Data(std::string("models/units/") + unit + ".mesh"));
        const std::int32_t at = mesh->FindAttachment(63);
        ASSERT_GE(at, 0);
        AnimSequenceTable table;
        ASSERT_TRUE(table.Read(mesh->GetAttachment(at)->Data(), mesh->GetAttachment(at)->dataSize));
        for (const char* name : names)
            EXPECT_NE(table.Find(name), nullptr) << name;
        const AnimSequence* fire = table.Find("Fire");
        ASSERT_NE(fire, nullptr);
        const AnimSequence* clip = fire->FindChild(AnimSequence::kTransformClip, 0);
        const AnimSequence* window = fire->FindChild(AnimSequence::kEventWindow, 0);
        ASSERT_NE(clip, nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_GE(window->startFrame, clip->startFrame);
        EXPECT_LE(window->startFrame + window->frameCount, clip->startFrame + clip->frameCount);

        const std::string name(unit);
        if (name.find("soldier") != std::string::npos || name.find("cavalry") != std::string::npos) {
            ASSERT_NE(mesh->skin, nullptr);
            ASSERT_NE(mesh->keySequences, nullptr);
            // One track per bone, found by the bone's name; every key time within the table.
            EXPECT_EQ(mesh->keySequences->tracks.size(), mesh->skin->bones.size());
            for (const SkinBone& bone : mesh->skin->bones)
                EXPECT_TRUE(std::any_of(mesh->keySequences->tracks.begin(), mesh->keySequences->tracks.end(),
                                        [&](const KeySequence& t) { return std::string(t.name) == bone.name; }))
                    << bone.name;
            // The cavalry's horse and rider need two palettes of at most 12 bones.
            mesh->BuildSectionBonePalettes(12);
            EXPECT_EQ(mesh->skin->PaletteCount(), name.find("cavalry") != std::string::npos ? 2u : 1u);
        }
        if (name.find("cannon") != std::string::npos) {
            // The barrel is a child part on its own track; the distant form is a level of detail
            // placed at a threshold attachment.
            ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
            ShadedMesh* barrel = mesh->GetSubMesh(0);
            ShadedMesh* far = mesh->GetSubMesh(1);
            ASSERT_TRUE(barrel && far);
            EXPECT_EQ(barrel->flags & 0x3u, 0x2u);
            ASSERT_NE(barrel->keySequences, nullptr);
            EXPECT_FALSE(barrel->keySequences->tracks.front().positionKeys.empty());
            EXPECT_EQ(far->flags & 0x3u, 0x1u);
            const MeshAttachment* threshold = mesh->GetAttachment(mesh->subObjects[1].placementAttachment);
            EXPECT_EQ(threshold->type, 70u);
            ASSERT_GE(threshold->dataSize, 4u);
            // A size in pixels above the smallest size an instance is drawn at, or it never switches.
            EXPECT_GT(ByteReader(threshold->Data(), 4).F32(), float(CShadedMeshInstance().minimumDrawnSize));
        }
    }
}

TEST_F(GeneratedModels, TheHutHasItsPartsWindowVineAndHearthAnimation) {
    for (const char* file : {"levels/testlevel/models/hut.mesh", "levels/testlevel/hut.mesh"}) {
        SCOPED_TRACE(file);
        std::unique_ptr<ShadedMesh> hut = Load(Data(file));
        ASSERT_EQ(hut->GetSubMeshCount(), 2u);
        ASSERT_TRUE(hut->GetSubMesh(0) && hut->GetSubMesh(1));
        EXPECT_EQ(hut->GetSubMesh(0)->flags & 0x3u, 0x2u);
        EXPECT_EQ(hut->GetSubMesh(1)->flags & 0x3u, 0x1u);
        EXPECT_EQ(hut->GetAttachment(hut->subObjects[1].placementAttachment)->type, 70u);
        // An alpha-blended window marks the mesh; the vine's texture is two-sided.
        EXPECT_NE(hut->flags & 0x400000u, 0u);
        bool twoSided = false;
        for (std::uint32_t slot = 0; slot < hut->SlotCount(); ++slot)
            if (CTexture* t = hut->GetTexture(slot))
                twoSided |= (t->flags & texflag::kTwoSided) != 0;
        EXPECT_TRUE(twoSided);
        // The hearth's four-frame texture animation, and "idle" plays four frames.
        const std::int32_t anim = hut->FindAttachment(50001);
        ASSERT_GE(anim, 0);
        const MeshAttachment* a = hut->GetAttachment(anim);
        ASSERT_GE(a->dataSize, 76u + 16u);
        ByteReader r(a->Data() + 64, a->dataSize - 64);
        const std::uint32_t frames = r.U32(), slot = r.U32();
        EXPECT_EQ(frames, 4u);
        std::vector<CTexture*> variants;
        hut->LoadTextureVariant(slot, variants);
        ASSERT_EQ(variants.size(), 5u); // the four frames, then the slot's own texture
        for (CTexture* t : variants)
            EXPECT_NE(t, nullptr);
        AnimSequenceTable table;
        const MeshAttachment* sequences = hut->GetAttachment(hut->FindAttachment(63));
        ASSERT_TRUE(table.Read(sequences->Data(), sequences->dataSize));
        ASSERT_NE(table.Find("idle"), nullptr);
        EXPECT_EQ(table.Find("idle")->frameCount, 4u);
    }
}

TEST_F(GeneratedModels, MilitaryUnitsNamesGeneratedMeshes) {
    std::ifstream in(std::string(BREVOLT_SOURCE_DATA) + "/ini/MilitaryUnits.ini");
    std::string line;
    std::set<std::string> named;
    while (std::getline(in, line))
        if (line.rfind("mesh_name", 0) == 0)
            named.insert(line.substr(line.find('=') + 1));
    EXPECT_EQ(named.size(), std::size(kUnitFiles));
    for (const std::string& path : named) {
        ASSERT_EQ(path.rfind("data/", 0), 0u) << path;
        EXPECT_TRUE(fs::exists(Data(path.substr(5)))) << path;
    }
}

// The demo level loaded from the generated files, through the real mesh resource: the terrain
// moved so that its box starts at 1000, its identity stamp, the sky moved with it, the terrain's
// collision polygons, and the objects its markers make.
class GeneratedLevel : public DemoLevelWorld<GeneratedModels> {
protected:
    template <typename T>
    std::size_t OctreeMembers(const CGameLevel* level) const {
        std::size_t n = 0;
        for (CBoundedObject* member : level->GetOctree()->Members())
            if (dynamic_cast<T*>(member))
                ++n;
        return n;
    }
    template <typename T>
    std::vector<T*> Objects() const {
        std::vector<T*> out;
        CGameLevel* level = world->GetLevel();
        for (const auto* list : {&level->GetUpdatedObjects(), &level->GetStaticObjects()})
            for (CGameObject* object : *list)
                if (auto* t = dynamic_cast<T*>(object))
                    out.push_back(t);
        for (auto& [id, object] : *level->GetObjectTable())
            if (auto* t = dynamic_cast<T*>(object))
                out.push_back(t);
        return out;
    }
};

TEST_F(GeneratedLevel, TheDemoLevelLoadsOnTheGeneratedMeshes) {
    platform::DebugCapture capture;
    ASSERT_TRUE(world->LoadLevelFile(demo_level::kDescriptionPath, 0));
    CGameLevel* level = world->GetLevel();
    EXPECT_FALSE(capture.Contains("Updating Mesh")) << capture.Text();
    ASSERT_EQ(level->GetTerrainInstances().size(), 1u);
    const TBox& box = level->GetTerrainBox();
    EXPECT_FLOAT_EQ(box.min.x, 1000.0f);
    EXPECT_FLOAT_EQ(box.min.y, 1000.0f);
    EXPECT_FLOAT_EQ(box.min.z, 1000.0f);
    EXPECT_FLOAT_EQ(box.max.x, 1000.0f + demo_terrain::kCellsX * demo_terrain::kCell);
    const TVector& o = level->GetTerrainOffset();
    EXPECT_FLOAT_EQ(o.x, -1000.0f);
    EXPECT_NEAR(o.z, demo_terrain::kWall.min[2] - 1000.0f, 1e-3f);
    EXPECT_EQ(std::vector<std::uint32_t>(level->GetTerrainStamp(), level->GetTerrainStamp() + 4),
              std::vector<std::uint32_t>(std::begin(demo_level::kIdentity), std::end(demo_level::kIdentity)));
    ASSERT_NE(level->GetSkyInstance(), nullptr);
    EXPECT_FLOAT_EQ(level->GetSkyInstance()->mesh->boundingBox.min.x, -400.0f - o.x);
    // One collision polygon per ground face, fronting where the face does: up on the height
    // field and the tops of the wall and the hurdle, as the navigation graph needs.
    EXPECT_EQ(OctreeMembers<CTerrainPolygon>(level), demo_terrain::BattleTerrain().triangles.size());
    auto* ground = dynamic_cast<CShadedMeshInstance*>(level->GetTerrainInstances()[0]);
    ASSERT_NE(ground, nullptr);
    std::size_t up = 0;
    for (CBoundedObject* member : level->GetOctree()->Members())
        if (auto* polygon = dynamic_cast<CTerrainPolygon*>(member)) {
            const std::uint32_t f = polygon->GetFaceIndex();
            ASSERT_LT(f, ground->shadedMesh->FaceCount());
            EXPECT_GT(polygon->GetNormal().Dot(ground->shadedMesh->faceNormals[f]), 0.999f) << f;
            up += polygon->GetNormal().z > 0.0f;
        }
    EXPECT_EQ(up, std::size_t{2} * demo_terrain::kCellsX * demo_terrain::kCellsY + 4);

    // The markers' objects: the door with its number; the hut, the door and the crate as
    // structures (rigid bodies are not read yet: the crate's description leaves it a plain
    // mesh, with a line saying so); the glow points of the terrain and the hut, the path, the
    // spline, both pickups, the starts.
    std::vector<CDoor*> doors = Objects<CDoor>();
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_EQ(doors[0]->doorNumber, demo_level::kDoorNumber);
    EXPECT_EQ(Objects<CStructureBody>().size(), 3u);
    EXPECT_TRUE(Objects<CBody>().empty());
    EXPECT_TRUE(capture.Contains("crate.mesh' describes a rigid body; it loads as a plain mesh.")) << capture.Text();
    EXPECT_EQ(OctreeMembers<CGlowEmitter>(level), 2u);
    EXPECT_EQ(OctreeMembers<C3DPath>(level), 1u);
    EXPECT_EQ(OctreeMembers<CBezierSpline>(level), 1u);
    EXPECT_EQ(Objects<CPickupItem>().size(), 2u);
    CSessionManagerBase* session = world->GetSessionManager();
    ASSERT_EQ(session->GetTeam(1)->startPositions.size(), 2u);
    EXPECT_EQ(session->GetTeam(2)->startPositions.size(), 1u);
    EXPECT_FLOAT_EQ(session->GetTeam(1)->startPositions[0].transform[9], 6.0f - o.x);
}

} // namespace
