// Mesh sections: one per face run of the section table (none for a single start entry) with
// world boxes over their faces, one per patch group with the stored box, none for levels of
// detail; the texture bits that hide or depth-sort a section; stamping or handing over on
// render; the lights of the box; sections leaving the octree with their instance, and the
// generated level's terrain split into sections and torn down with them.
#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/level_services.h"
#include "engine/core/octree.h"
#include "engine/core/view_parameters.h"
#include "engine/mesh/light.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"
#include "tests/mesh/demo_level_world.h"
#include "tests/mesh/generated_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A strip of n unit cells along x (two faces each) at height z, every face in slot 0.
std::unique_ptr<ShadedMesh> StripMesh(const char* name, std::uint32_t cells, std::uint32_t flags = 0) {
    auto mesh = std::make_unique<ShadedMesh>();
    std::strncpy(mesh->meshName, name, ShadedMesh::kNameSize - 1);
    mesh->fileName = std::string(name) + ".mesh";
    mesh->flags = flags;
    std::vector<TVector> positions;
    // Column i holds vertex 2i at y = 0 and 2i + 1 at y = 1, so cells + 1 columns are needed. The
    // height climbs 0.1 per column: 8 cells give 18 vertices ending at x = 8, z = 0.8.
    for (std::uint32_t i = 0; i <= cells; ++i) {
        positions.emplace_back(float(i), 0.0f, 0.1f * float(i));
        positions.emplace_back(float(i), 1.0f, 0.1f * float(i));
    }
    // The count has to be read before the next line, which moves the vector away.
    mesh->vertexCount = static_cast<std::uint32_t>(positions.size());
    mesh->allPositions.Assign(std::move(positions));
    for (std::uint16_t i = 0; i < cells; ++i) {
        // Neighbouring cells share a column. Cell 1 has a = 2, b = 3, c = 4, d = 5 and yields
        // faces (2, 3, 4) and (3, 5, 4), so cell i always owns faces 2i and 2i + 1.
        const std::uint16_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        for (std::uint16_t v : {a, b, c, b, d, c})
            mesh->cornerPositions.push_back(v);
    }
    mesh->faces.resize(mesh->cornerPositions.size() / 3);
    for (MeshFace& f : mesh->faces)
        f.textureIndex = 0;
    // One slot without a texture, so textureIndex 0 stays in range. Tests that need texture bits
    // replace this list before binding.
    mesh->textures = {nullptr};
    mesh->PointCurrentFrame();
    return mesh;
}

// The instance is given the address of the mesh, so the mesh must outlive it. The tests declare
// the mesh first and locals are destroyed in reverse order.
std::unique_ptr<CShadedMeshInstance> Bind(ShadedMesh& mesh, const COrientation* at = nullptr) {
    auto instance = std::make_unique<CShadedMeshInstance>();
    EXPECT_TRUE(instance->BindShaded(&mesh, false, false, false, 1e7f, 1e7f, at, true, nullptr));
    return instance;
}

ShadedMesh* AddSubMesh(ShadedMesh& parent, std::unique_ptr<ShadedMesh> sub) {
    sub->parent = &parent;
    MeshSubObject entry;
    // The plain pointer is taken before ownership moves into the entry. It stays usable for as
    // long as the parent keeps that sub-mesh.
    ShadedMesh* raw = sub.get();
    entry.mesh = std::move(sub);
    parent.subObjects.push_back(std::move(entry));
    return raw;
}

COrientation MovedFrame() {
    COrientation frame;
    BuildAxisAngleMatrix(frame, TVector(0.0f, 0.0f, 1.0f), 0.5f);
    // Set after the rotation is built, so building the matrix cannot overwrite it.
    frame.position = TVector(40.0f, 30.0f, 5.0f);
    return frame;
}

// The world box of the corners of faces [first, end), by brute force; with firstCornerOnly the
// point of the first corner of face first.
TBox CornerBox(CShadedMeshInstance& instance, std::uint32_t first, std::uint32_t end, bool firstCornerOnly = false) {
    const ShadedMesh& m = *instance.shadedMesh;
    const COrientation& w = instance.CXFormNode::GetWorldTransform();
    TBox box;
    // Corners are counted three per face. Faces 6 to 16 read corners 18 to 47, while the
    // one-corner form with first = 6 reads corner 18 alone.
    const std::uint32_t last = firstCornerOnly ? first * 3 + 1 : end * 3;
    for (std::uint32_t c = first * 3; c < last; ++c) {
        TVector p;
        w.TransformPoint(m.positions[m.cornerPositions[c]], p);
        // The first point sets both ends of the box, so the origin is not pulled into it. An empty
        // range without firstCornerOnly would skip the loop and return the box as constructed.
        if (c == first * 3)
            box.min = box.max = p;
        else
            box.ExtendByPoint(p);
    }
    return box;
}

void ExpectBoxNear(const TBox& a, const TBox& b) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.min[i], b.min[i], 1e-4f) << i;
        EXPECT_NEAR(a.max[i], b.max[i], 1e-4f) << i;
    }
}

// What the renderer side of a section sees: the sections handed to DrawSection.
class PassRecorder : public CSceneRendererInterface, public CSceneRenderPass {
public:
    // The other overrides do nothing or return fixed members, so DrawSection is the one call that
    // leaves a trace.
    void SetLightManager(CLightManager*) override {}
    bool BeginRender(const float*, CRasterizerInterface*, bool) override { return true; }
    void EndRender() override {}
    void Clear(bool, bool, std::uint32_t) override {}
    void SetMainPass(bool) override {}
    void FlushQueue(bool) override {}
    void DrawMesh(CMeshInstance*) override {}
    void SetCamera(const CViewParameters&, const float*) override {}
    CViewParameters& Camera() override { return camera; }
    float* ViewBox() override { return box; }
    // Only the pointer is kept, so the section must still be alive when a test compares the list.
    void DrawSection(CMeshSection* section) override { handed.push_back(section); }

    CViewParameters camera;
    float box[6] = {};
    std::vector<CMeshSection*> handed;
};

} // namespace

TEST(MeshSections, OnePerFaceRunWithWorldBoxesAndTheyLeaveWithTheInstance) {
    auto mesh = StripMesh("strip", 8); // 16 faces
    // Four entries bound three half-open runs: faces 0 to 5, an empty run at 6, and faces 6 to 15.
    // The last entry is the face count, not the start of another run.
    mesh->sections.faceStart = {0, 6, 6, 16};
    const COrientation at = MovedFrame();
    // Declared outside the block so that it outlives the instance and can be checked once the
    // sections are gone.
    COctree octree;
    {
        auto instance = Bind(*mesh, &at);
        BuildMeshSections(instance.get(), nullptr, &octree, 6, 1500, 200);
        // Has to stop the test on failure, because the loop below indexes three sections.
        ASSERT_EQ(instance->sections.size(), 3u);
        EXPECT_TRUE(instance->patchSections.empty());
        EXPECT_EQ(instance->SectionObjectCount(), 3u);
        EXPECT_EQ(octree.Members().size(), 3u);
        const std::uint32_t ranges[3][2] = {{0, 6}, {6, 6}, {6, 16}};
        for (std::uint32_t i = 0; i < 3; ++i) {
            CMeshSection* s = instance->sections[i];
            EXPECT_EQ(s->SectionIndex(), i);
            EXPECT_EQ(s->GetMeshInstance(), instance.get());
            EXPECT_EQ(s->instance, static_cast<CRenderInstance*>(instance.get()));
            // The mask looks at four bits: 0x80000000, 0x200 and 0x2 must be set and 0x20000000
            // must be clear. Differences in other bits are ignored.
            EXPECT_EQ(s->categoryFlags & 0xA0000202u, 0x80000202u) << i;
            EXPECT_EQ(s->octree, &octree) << i;
            // The empty section is the point where the next one starts.
            const TBox expected = ranges[i][0] == ranges[i][1] ? CornerBox(*instance, ranges[i][0], ranges[i][0], true)
                                                               : CornerBox(*instance, ranges[i][0], ranges[i][1]);
            ExpectBoxNear(s->box, expected);
        }
        // Faces find the section objects of their runs.
        EXPECT_EQ(instance->FindSectionOfFace(5), instance->sections[0]);
        // Face 6 is the start of both run 1 and run 2. Run 1 is empty and holds no face, so the
        // lookup must pass over it.
        EXPECT_EQ(instance->FindSectionOfFace(6), instance->sections[2]);
        EXPECT_EQ(instance->FindSectionOfFace(16), nullptr);

        // Building again replaces the sections instead of adding to them.
        BuildMeshSections(instance.get(), nullptr, &octree, 6, 1500, 200);
        EXPECT_EQ(instance->sections.size(), 3u);
        // Still 3 and not 6, so the replaced sections also left the octree.
        EXPECT_EQ(octree.Members().size(), 3u);
    }
    EXPECT_TRUE(octree.Members().empty());
}

TEST(MeshSections, ASingleStartEntryOrNoTableMakesNoSectionsAndIndicesPastTheTableStayEmpty) {
    struct Case {
        std::vector<std::uint32_t> starts;
        std::size_t sections;
    };
    // A run needs a start and an end, so no entry or one entry makes none, and {0, 4} makes one
    // run over all four faces of the two cells.
    const Case cases[] = {{{}, 0}, {{0}, 0}, {{0, 4}, 1}};
    for (const Case& c : cases) {
        auto mesh = StripMesh("whole", 2);
        mesh->sections.faceStart = c.starts;
        COctree octree;
        auto instance = Bind(*mesh);
        BuildMeshSections(instance.get(), nullptr, &octree, 6, 1500, 200);
        EXPECT_EQ(instance->sections.size(), c.sections) << c.starts.size();
        EXPECT_EQ(octree.Members().size(), c.sections) << c.starts.size();
    }
    // An index past the table's runs leaves the section an empty box at the origin.
    auto mesh = StripMesh("short", 2);
    mesh->sections.faceStart = {0, 4};
    auto instance = Bind(*mesh);
    // The table has one run, so 1 is the first index past it. 0xFFFFFFFF is the wrapping case:
    // adding one in 32 bits gives 0, which would slip through a check of index + 1 against the
    // table size.
    for (std::uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
        CMeshSection section;
        section.Init(instance.get(), false, index);
        EXPECT_EQ(section.box.min, TVector(0, 0, 0)) << index;
        EXPECT_EQ(section.box.max, TVector(0, 0, 0)) << index;
    }
}

TEST(MeshSections, PartsGetTheirOwnSectionsAndLevelsOfDetailNone) {
    auto mesh = StripMesh("top", 2);
    mesh->sections.faceStart = {0, 4};
    ShadedMesh* part = AddSubMesh(*mesh, StripMesh("part", 3, ShadedMesh::kFlagChildPart));
    part->sections.faceStart = {0, 2, 6};
    ShadedMesh* lod = AddSubMesh(*mesh, StripMesh("lod", 1, ShadedMesh::kFlagLod));
    // The level of detail has a valid table of two runs, so its empty section list below comes
    // from its flag and not from missing data.
    lod->sections.faceStart = {0, 1, 2};
    COctree octree;
    auto instance = Bind(*mesh);
    CShadedMeshInstance* partInstance = instance->FindByMeshName("part", false);
    CShadedMeshInstance* lodInstance = instance->FindByMeshName("lod", false);
    ASSERT_NE(partInstance, nullptr);
    ASSERT_NE(lodInstance, nullptr);
    // Called once on the top instance; the build reaches the part by itself.
    BuildMeshSections(instance.get(), nullptr, &octree, 6, 1500, 200);
    EXPECT_EQ(instance->sections.size(), 1u);
    ASSERT_EQ(partInstance->sections.size(), 2u);
    EXPECT_EQ(partInstance->sections[1]->GetMeshInstance(), partInstance);
    EXPECT_TRUE(lodInstance->sections.empty());
    // One section from the top mesh and two from the part. Sections for the level of detail would
    // have raised this to 5.
    EXPECT_EQ(octree.Members().size(), 3u);
}

TEST(MeshSections, TextureBitsHideOrDepthSortASection) {
    struct Case {
        std::uint32_t flags, renderWord;
        bool inRenderPass, depthSorted;
    };
    // Hiding and sorting are independent, as the last row shows. For sorting, 0x3FF without its
    // low byte is 0x300 and counts, but 0x700 also contains the 0x300 bits and must not, so
    // testing those two bits alone is not enough.
    const Case cases[] = {
        {0, 0, true, false},         {texflag::kTwoSided, 0, true, false}, // two-sided faces are still drawn
        {0x400, 0, false, false},    {0x800000, 0, false, false},
        {0, 0x300, true, true},      {0, 0x3FF, true, true}, // the alpha reference byte does not count
        {0, 0x100, true, false},                             // alpha test only
        {0, 0x700, true, false},                             // another mode that shares the bits
        {0x400, 0x300, false, true},
    };
    for (const Case& c : cases) {
        CTexture texture;
        texture.flags = c.flags;
        texture.renderWord = c.renderWord;
        auto mesh = StripMesh("textured", 2);
        mesh->textures = {&texture};
        mesh->sections.faceStart = {0, 4};
        // Blended sections go to the renderer; the others only carry the pass.
        auto instance = Bind(*mesh);
        // The texture bits must be in place by now, since the section's flags are checked right
        // after the build. With a null octree the sections are still made.
        BuildMeshSections(instance.get(), nullptr, nullptr, 6, 1500, 200);
        ASSERT_EQ(instance->sections.size(), 1u);
        CMeshSection* s = instance->sections[0];
        EXPECT_EQ((s->categoryFlags & CBoundedObject::kRenderPass) != 0, c.inRenderPass) << std::hex << c.flags;
        EXPECT_EQ(s->depthSorted, c.depthSorted) << std::hex << c.renderWord;

        PassRecorder renderer;
        // A value other than 0, so a fresh stamp can be told from a section that was never
        // stamped.
        renderer.passCounter = 1234;
        BoundedObjectHandle handle;
        s->AddHandle(&handle, 0);
        // Called directly on hidden sections too. The row with 0x400 and no blending still ends
        // with stamp 1234, so Render does not itself look at kRenderPass.
        s->Render(&renderer);
        EXPECT_EQ(handle.value, 1234);
        EXPECT_EQ(renderer.handed, c.depthSorted ? std::vector<CMeshSection*>{s} : std::vector<CMeshSection*>{});
        // A section handed to the renderer keeps stamp 0; one that is not handed over takes the
        // pass number. The handle above gets the number either way.
        EXPECT_EQ(s->drawnFrameStamp, c.depthSorted ? 0u : 1234u);
        EXPECT_EQ(instance->SectionObjectPass(0), c.depthSorted ? 0 : 1234);
        // The handle is a local that is destroyed before the instance, so it must be detached or
        // the section would keep a link to a dead object.
        CBoundedObject::UnhookHandle(&handle);
    }
}

TEST(MeshSections, LightsOfTheBoxWithVertexLightingAskingForSelectableOnes) {
    auto mesh = StripMesh("lit", 4);
    mesh->sections.faceStart = {0, 8};
    auto instance = Bind(*mesh);
    BuildMeshSections(instance.get(), nullptr, nullptr, 6, 1500, 200);
    CMeshSection* s = instance->sections[0];

    CSceneLightManager manager(nullptr);
    auto near = std::make_unique<CPointLight>();
    // The strip's points reach x = 4, y = 1 and z = 0.4, so this light sits 0.6 above the box,
    // well within its extent of 3. It lacks kLightSelect, which the second query depends on.
    near->Setup(TVector(1, 1, 1), TVector(2, 0.5f, 1), kLightOn | kLightExplicitExtent, 3.0f, 3.0f, 2);
    auto selectable = std::make_unique<CPointLight>();
    selectable->Setup(TVector(1, 1, 1), TVector(1, 0.5f, 0), kLightOn | kLightSelect | kLightExplicitExtent, 3.0f, 3.0f,
                      2);
    auto far = std::make_unique<CPointLight>();
    // Has kLightSelect as well, so only its distance can keep it out of both lists.
    far->Setup(TVector(1, 1, 1), TVector(100, 100, 100), kLightOn | kLightSelect | kLightExplicitExtent, 3.0f, 3.0f, 2);
    manager.AddLight(near.get());
    manager.AddLight(selectable.get());
    manager.AddLight(far.get());

    s->CollectLights(&manager);
    // The lights are expected in the order they were added.
    EXPECT_EQ(s->lights, (std::vector<CSceneLight*>{near.get(), selectable.get()}));
    // Changed without rebuilding the sections: the next CollectLights must read the setting again
    // and replace the old list, dropping the light that cannot be selected.
    instance->litPerVertex = true;
    s->CollectLights(&manager);
    EXPECT_EQ(s->lights, (std::vector<CSceneLight*>{selectable.get()}));
    // Without a scene light manager the list is empty rather than stale.
    s->CollectLights(nullptr);
    EXPECT_TRUE(s->lights.empty());
}

TEST(MeshSections, PatchGroupsGetSectionsWithTheirStoredBoxes) {
    auto mesh = StripMesh("patched", 4); // 8 faces
    auto set = std::make_unique<CPatchMesh>();
    set->groups.resize(2);
    set->groups[0].box = TBox(TVector(1, 2, 3), TVector(4, 5, 6));
    set->groups[0].firstFace = 0;
    set->groups[0].endFace = 3;
    set->groups[1].box = TBox(TVector(-1, -1, -1), TVector(0, 0, 0));
    set->groups[1].firstFace = 5;
    // The groups cover faces 0 to 2 and 5 to 7, leaving 3 and 4 in no group for the lookup of face
    // 4 below.
    set->groups[1].endFace = 8;
    // Must come before Bind, which creates the patch instance. The set now belongs to the mesh, so
    // the test reads it back through mesh->patchSet.
    mesh->SetPatchSet(std::move(set));
    // A turned and shifted frame makes a box that was wrongly moved to world space differ from the
    // stored one.
    const COrientation at = MovedFrame();
    COctree octree;
    auto instance = Bind(*mesh, &at);
    ASSERT_NE(instance->patchInstance, nullptr); // patch sections follow the patch instance
    BuildMeshSections(instance.get(), nullptr, &octree, 6, 1500, 200);
    // The strip has faces but no section table, so it makes no face sections.
    EXPECT_TRUE(instance->sections.empty());
    ASSERT_EQ(instance->patchSections.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        CMeshSection* s = instance->patchSections[i];
        EXPECT_TRUE(s->IsPatchSection());
        EXPECT_EQ(s->SectionIndex(), i);
        ExpectBoxNear(s->box, mesh->patchSet->groups[i].box); // as stored, not moved
    }
    EXPECT_EQ(octree.Members().size(), 2u);
    EXPECT_EQ(instance->FindPatchSectionOfFace(2), instance->patchSections[0]);
    EXPECT_EQ(instance->FindPatchSectionOfFace(4), nullptr);
    EXPECT_EQ(instance->FindPatchSectionOfFace(7), instance->patchSections[1]);
    // Face sections and the device's stamps count only the face runs.
    EXPECT_EQ(instance->SectionObjectCount(), 0u);
}

class GeneratedLevelSections : public DemoLevelWorld<GeneratedDataTest> {};

TEST_F(GeneratedLevelSections, TheTerrainSplitsAlongItsTableAndItsSectionsGoWithTheLevel) {
    ASSERT_TRUE(world->LoadLevelFile(demo_level::kDescriptionPath, 0));
    CGameLevel* level = world->GetLevel();
    // A missing terrain throws in at(), and an instance of another type gives null, which the next
    // line catches.
    auto* ground = dynamic_cast<CShadedMeshInstance*>(level->GetTerrainInstances().at(0));
    ASSERT_NE(ground, nullptr);
    // Taken from the table, so the test follows the generated data. Zero is rejected because the
    // checks below would then pass without testing anything.
    const std::uint32_t count = ground->shadedMesh->sections.SectionCount();
    ASSERT_GT(count, 0u);
    // The octree may already hold other objects of the level, so only the growth is compared.
    const std::size_t before = level->GetOctree()->Members().size();
    // What the level does for a terrain mesh the device cannot bind.
    BuildMeshSections(static_cast<CMeshInstance*>(ground), nullptr, level->GetOctree(), 6, 1500, 200);
    ASSERT_EQ(ground->sections.size(), count);
    EXPECT_EQ(level->GetOctree()->Members().size(), before + count);
    TBox bounds;
    // The whole terrain's box is the outer limit for each section's box; the small margin below
    // allows for rounding.
    ground->ComputeWorldBounds(&bounds, false);
    for (CMeshSection* s : ground->sections) {
        EXPECT_EQ(s->octree, level->GetOctree());
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(s->box.min[i], bounds.min[i] - 1e-3f);
            EXPECT_LE(s->box.max[i], bounds.max[i] + 1e-3f);
        }
    }
    // Must exist before the unload to catch what is printed during it.
    platform::DebugCapture capture;
    // The level, the ground and its sections are not to be used after this; the last check reads
    // only the captured text.
    world->UnloadLevel(false);
    EXPECT_FALSE(capture.Contains("objects remaining")) << capture.Text();
}
