// Whole loads of the demo level from its generated description, with the ".mesh" type serving
// the demo meshes: the terrain moved to 1000, its stamp and skeleton, and everything its
// attachments make.
#include "engine/core/byte_io.h"
#include "engine/core/fog_settings.h"
#include "engine/core/generic_cam.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/resource_registry.h"
#include "engine/core/spline.h"
#include "tests/core/level_load_fixture.h"

#include <cmath>
#include <filesystem>

namespace {

template <typename T>
std::size_t OctreeMembers(const CGameLevel* level) {
    std::size_t n = 0;
    for (CBoundedObject* member : level->GetOctree()->Members())
        if (dynamic_cast<T*>(member))
            ++n;
    return n;
}

class DemoLevelTest : public LevelLoadTest {
protected:
    void SetUp() override {
        LevelLoadTest::SetUp();
        WriteDemoLevel();
    }
    CGameLevel* LoadDemo() { return LoadFile(demo_level::kDescriptionPath); }
    std::string SkeletonPath() const { return std::string(demo_level::kFolder) + "skeleton.bin"; }
};

TEST_F(DemoLevelTest, TheTerrainIsMovedSoItsBoxStartsAt1000) {
    CGameLevel* level = LoadDemo();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(level->GetTerrainInstances().size(), 1u);
    const TBox& box = level->GetTerrainBox();
    EXPECT_FLOAT_EQ(box.min.x, 1000.0f);
    EXPECT_FLOAT_EQ(box.min.y, 1000.0f);
    EXPECT_FLOAT_EQ(box.min.z, 1000.0f);
    EXPECT_FLOAT_EQ(box.max.x, 1000.0f + demo_terrain::kCellsX * demo_terrain::kCell);
    const TVector& o = level->GetTerrainOffset();
    EXPECT_FLOAT_EQ(o.x, -1000.0f);
    EXPECT_NEAR(o.z, demo_terrain::kWall.min[2] - 1000.0f, 1e-3f);
    // The mesh itself moved: its collision positions start at 1000 too.
    const CMeshResource* mesh = level->GetTerrainInstances()[0]->mesh;
    EXPECT_FLOAT_EQ(mesh->collision.positions[0].x, 1000.0f);
    EXPECT_EQ(std::vector<std::uint32_t>(level->GetTerrainStamp(), level->GetTerrainStamp() + 4),
              std::vector<std::uint32_t>(std::begin(demo_level::kIdentity), std::end(demo_level::kIdentity)));
    // The fog band is lowered by the offset like the terrain.
    EXPECT_TRUE(level->GetFog()->enabled);
    EXPECT_FLOAT_EQ(level->GetFog()->params.fogStartElevation, 1.0f - o.z);
    EXPECT_FLOAT_EQ(level->GetFog()->params.fogEndElevation, 18.0f - o.z);
    // The sky moved with it, and the terrain's collision polygons are in the octree.
    ASSERT_NE(level->GetSkyInstance(), nullptr);
    EXPECT_FLOAT_EQ(level->GetSkyInstance()->mesh->boundingBox.min.x, -400.0f - o.x);
    EXPECT_GT(OctreeMembers<CTerrainPolygon>(level), 1000u);

    // Loaded again, the registry's meshes are moved already: the level keeps the same offset,
    // fog band and sky, and moves nothing twice.
    const TVector first = o;
    level = LoadDemo();
    ASSERT_TRUE(loaded);
    EXPECT_FLOAT_EQ(level->GetTerrainOffset().x, first.x);
    EXPECT_FLOAT_EQ(level->GetTerrainOffset().z, first.z);
    EXPECT_FLOAT_EQ(level->GetTerrainBox().min.z, 1000.0f);
    EXPECT_FLOAT_EQ(level->GetTerrainInstances()[0]->mesh->collision.positions[0].x, 1000.0f);
    EXPECT_FLOAT_EQ(level->GetFog()->params.fogStartElevation, 1.0f - first.z);
    ASSERT_NE(level->GetSkyInstance(), nullptr);
    EXPECT_FLOAT_EQ(level->GetSkyInstance()->mesh->boundingBox.min.x, -400.0f - first.x);
}

TEST_F(DemoLevelTest, TheTerrainAttachmentsBecomeTheLevelsObjects) {
    CGameLevel* level = LoadDemo();
    ASSERT_TRUE(loaded);

    // Cross references: the door with its number, the hut as a structure, the crate as a body.
    std::vector<CDoor*> doors = Objects<CDoor>();
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_EQ(doors[0]->doorNumber, demo_level::kDoorNumber);
    std::vector<CStructureBody*> structures = Objects<CStructureBody>();
    ASSERT_EQ(structures.size(), 2u); // the hut, and the door is one too
    std::vector<CBody*> bodies = Objects<CBody>();
    ASSERT_EQ(bodies.size(), 1u);
    ResourceRegistry* registry = world->GetResourceRegistry();
    const std::int32_t hut = registry->Register("data/levels/testlevel/hut.mesh");
    EXPECT_TRUE(registry->IsLoaded(hut));
    EXPECT_EQ(registry->GetType(registry->Register("data/levels/testlevel/crate.mesh")), kResourceRigidBody);

    // The terrain's glow point and the hut's.
    EXPECT_EQ(OctreeMembers<CGlowEmitter>(level), 2u);
    // Path, spline; the occluder hull has no reader yet and is dropped.
    EXPECT_EQ(OctreeMembers<C3DPath>(level), 1u);
    EXPECT_EQ(OctreeMembers<CBezierSpline>(level), 1u);
    EXPECT_EQ(OctreeMembers<COccluder>(level), 0u);
    EXPECT_EQ(CountOf("Warning! Degenerate Occluder!\n"), 1u);

    // Pickups: the one with data and the one with the defaults.
    std::vector<CPickupItem*> pickups = Objects<CPickupItem>();
    ASSERT_EQ(pickups.size(), 2u);
    const CPickupItem* withData = pickups[0]->w0 == 1 ? pickups[0] : pickups[1];
    const CPickupItem* plain = withData == pickups[0] ? pickups[1] : pickups[0];
    EXPECT_FLOAT_EQ(withData->respawnSeconds, 30.0f);
    EXPECT_EQ(withData->itemType, 0u); // no item types: type 0
    EXPECT_EQ(withData->w2, 3);
    EXPECT_FLOAT_EQ(withData->w3, 0.25f);
    EXPECT_FLOAT_EQ(plain->respawnSeconds, 20.0f);
    EXPECT_EQ(plain->w2, -1);
    EXPECT_FLOAT_EQ(plain->w3, 0.5f);

    // Starts: two for team 1, one for team 2; the cameras moved to the first of team 1.
    CSessionManagerBase* session = world->GetSessionManager();
    ASSERT_EQ(session->GetTeam(1)->startPositions.size(), 2u);
    EXPECT_EQ(session->GetTeam(2)->startPositions.size(), 1u);
    const float* first = session->GetTeam(1)->startPositions[0].transform;
    EXPECT_FLOAT_EQ(first[9], 6.0f - level->GetTerrainOffset().x);
    ASSERT_EQ(level->Cameras().size(), 1u);
    EXPECT_FLOAT_EQ(level->Cameras()[0]->GetPosition().x, first[9]);
    EXPECT_FLOAT_EQ(level->Cameras()[0]->GetPosition().y, first[10]);
    EXPECT_FLOAT_EQ(level->Cameras()[0]->GetPosition().z, first[11]);

    // Cut scenes, triggers from the file beside the description.
    EXPECT_EQ(Objects<CCutScene>().size(), 2u);
    EXPECT_EQ(level->GetTriggerManager()->TriggerCount(), 1u + demo_level::TriggerBoxes().size());
    EXPECT_TRUE(level->GetTriggerManager()->HasTrigger(3));
    EXPECT_EQ(level->GetSideFileFolder(), demo_level::kFolder);
}

TEST_F(DemoLevelTest, WithoutCrossReferencesNoStructureDoorOrBodyIsMade) {
    std::string text = demo_level::DescriptionText();
    const std::string key = "LoadTerrainXRefs = true";
    ASSERT_NE(text.find(key), std::string::npos);
    text.replace(text.find(key), key.size(), "LoadTerrainXRefs = false");
    dir.Write(demo_level::kDescriptionPath, text);
    LoadDemo();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(Objects<CStructureBody>().empty());
    EXPECT_TRUE(Objects<CBody>().empty());
    EXPECT_EQ(Objects<CPickupItem>().size(), 2u);
}

TEST_F(DemoLevelTest, TheSkeletonIsWrittenReusedAndIgnoredForAnotherTerrain) {
    ASSERT_FALSE(platform::FileExists(SkeletonPath()));
    CGameLevel* level = LoadDemo();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(level->SkeletonLoaded());
    EXPECT_EQ(CountOf(" Nodes.\n"), 1u);
    auto written = platform::ReadWholeFile(SkeletonPath());
    ASSERT_TRUE(written);
    // 52 bytes and 8 for each node of the pruned tree.
    ASSERT_GT(written->size(), 52u + 8u);
    ASSERT_EQ((written->size() - 52u) % 8u, 0u);
    const std::size_t nodes = (written->size() - 52u) / 8u;
    EXPECT_GE(level->GetOctree()->CountNodes(0), nodes); // objects added later may make more
    EXPECT_TRUE(CheckOctreeSkeleton(written->data(), written->size(), demo_level::kIdentity));

    capture.Clear();
    level = LoadDemo();
    EXPECT_TRUE(level->SkeletonLoaded());
    EXPECT_EQ(CountOf("Nodes.\n"), 0u);
    EXPECT_EQ(level->GetOctree()->CountNodes(COctreeNode::kSkeleton), nodes); // the same shape

    // A skeleton of another terrain stamp is not used, and the right one replaces it.
    std::vector<std::uint8_t> other = *written;
    other[4] ^= 0xFF;
    ASSERT_TRUE(platform::WriteFileAtomic(SkeletonPath(), other.data(), other.size()));
    capture.Clear();
    level = LoadDemo();
    EXPECT_FALSE(level->SkeletonLoaded());
    EXPECT_EQ(CountOf("Nodes.\n"), 1u);
    EXPECT_EQ(*platform::ReadWholeFile(SkeletonPath()), *written);

    // A skeleton one byte too long is not used either.
    std::vector<std::uint8_t> longer = *written;
    longer.push_back(0);
    ASSERT_TRUE(platform::WriteFileAtomic(SkeletonPath(), longer.data(), longer.size()));
    EXPECT_FALSE(LoadDemo()->SkeletonLoaded());
}

TEST_F(DemoLevelTest, SideFilesAreWrittenWholeAndOnlyUnderTheProgramFolder) {
    LoadDemo();
    ASSERT_TRUE(loaded);
    auto written = platform::ReadWholeFile(SkeletonPath());
    ASSERT_TRUE(written);
    // A skeleton of another terrain is replaced, but a replacement that fails keeps it whole.
    std::vector<std::uint8_t> other = *written;
    other[8] ^= 0x55;
    ASSERT_TRUE(platform::WriteFileAtomic(SkeletonPath(), other.data(), other.size()));
    capture.Clear();
    platform::FailNextFileStep(platform::FileStep::Write);
    LoadDemo();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(capture.Contains("Error Creating File: 'data/levels/testlevel/skeleton.bin'"));
    EXPECT_EQ(*platform::ReadWholeFile(SkeletonPath()), other);

    // A folder outside the program folder counts as absent: the bare name, in the working folder.
    testsupport::TempDir outside;
    std::string text = demo_level::DescriptionText();
    const std::string key = std::string("AuxillaryFolder = ") + demo_level::kFolder;
    text.replace(text.find(key), key.size(), "AuxillaryFolder = " + outside.Path() + "/");
    dir.Write(demo_level::kDescriptionPath, text);
    LoadDemo();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(platform::FileExists("skeleton.bin"));
    EXPECT_FALSE(std::filesystem::exists(outside.File("skeleton.bin")));
}

TEST_F(DemoLevelTest, AMissingTerrainShowsItsMessageAndEndsTheProgramWithAFailure) {
    platform::RemoveFile(demo_level::kTerrainPath);
    CGameLevel* level = LoadDemo();
    EXPECT_FALSE(loaded);
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(level->GetTerrainInstances().empty());
    EXPECT_EQ(MissingTerrainCode(), kMissingTerrainExitCode);
    EXPECT_TRUE(capture.Contains("Environment not found - data/levels/testlevel/ground.mesh\n"));
    EXPECT_TRUE(capture.Contains("Error: Environment not found"));

    // The message went to the debug output above; here the program ends with a failure.
    SetMissingTerrainHandler(nullptr);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(LoadDemo(), ::testing::ExitedWithCode(kMissingTerrainExitCode), "");
}

TEST_F(DemoLevelTest, ANetworkClientLoadsTheTerrainButMakesNoLevelObjects) {
    world->SetNetworkMode(NET_CLIENT);
    CGameLevel* level = LoadDemo();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(level->GetTerrainInstances().size(), 1u);
    EXPECT_TRUE(Objects<CPickupItem>().empty());
    EXPECT_TRUE(Objects<CBody>().empty());
    EXPECT_EQ(OctreeMembers<C3DPath>(level), 1u);
}

// Flat terrain meshes carrying identity words by file name: a (1, 2, 3, 4), b (10, 20, 30, 40),
// c none.
void* LoadStampedMesh(const char* path, std::uint16_t&) {
    const std::string name(path);
    const bool a = name.find("/a.mesh") != std::string::npos, b = name.find("/b.mesh") != std::string::npos;
    CMeshResource* mesh = NewShadedMesh();
    mesh->name = name;
    // b lies beside a, 50 m along x.
    const float x = b ? 50.0f : 0.0f;
    mesh->boundingBox = TBox(TVector(x, 0, -2), TVector(x + 40, 40, 3));
    if (!a && !b)
        return mesh;
    ByteWriter w;
    for (std::uint32_t v : {1u, 2u, 3u, 4u})
        w.U32(b ? v * 10 : v);
    MeshAttachment identity;
    identity.type = kAttachMeshIdentity;
    identity.SetData(w.Buffer().data(), static_cast<std::uint32_t>(w.Size()));
    mesh->attachments.push_back(identity);
    return mesh;
}

void DestroyStampedMesh(void* object, std::uint16_t) {
    delete static_cast<CMeshResource*>(object);
}

TEST_F(LevelLoadTest, TheStampSumsTheTerrainMeshesIdentitiesAndKeysTheSkeleton) {
    for (const char* name : {"data/t/a.mesh", "data/t/b.mesh", "data/t/c.mesh"})
        dir.Write(name, "mesh");
    SetResourceLoader(kResourceMesh, LoadStampedMesh, DestroyStampedMesh);
    const std::string head = "AuxillaryFolder = data/t/\nUseOctreeSkeleton = true\n";
    auto stamp = [](CGameLevel* level) {
        return std::vector<std::uint32_t>(level->GetTerrainStamp(), level->GetTerrainStamp() + 4);
    };

    CGameLevel* level = LoadText(head + "NumTerrainMeshes = 1\nTerrainMesh0 = data/t/a.mesh\n");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(stamp(level), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_FALSE(level->SkeletonLoaded());
    ASSERT_TRUE(platform::FileExists("data/t/skeleton.bin"));

    // Both meshes: another stamp, so the first mesh's skeleton is not used. (The meshes load
    // afresh: a loaded terrain mesh stays where its level moved it.)
    world->GetResourceRegistry()->Mininuke();
    level = LoadText(head + "NumTerrainMeshes = 2\nTerrainMesh0 = data/t/a.mesh\nTerrainMesh1 = data/t/b.mesh\n");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(stamp(level), (std::vector<std::uint32_t>{11, 22, 33, 44}));
    EXPECT_FALSE(level->SkeletonLoaded());
    EXPECT_EQ(level->GetTerrainInstances().size(), 2u);
    EXPECT_FLOAT_EQ(level->GetTerrainBox().max.x, 1090.0f); // the union of both boxes, moved
    world->GetResourceRegistry()->Mininuke();
    level = LoadText(head + "NumTerrainMeshes = 2\nTerrainMesh0 = data/t/a.mesh\nTerrainMesh1 = data/t/b.mesh\n");
    EXPECT_TRUE(level->SkeletonLoaded());

    level = LoadText(head + "NumTerrainMeshes = 1\nTerrainMesh0 = data/t/c.mesh\n");
    EXPECT_EQ(stamp(level), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    SetResourceLoader(kResourceMesh, nullptr, nullptr);
}

} // namespace
