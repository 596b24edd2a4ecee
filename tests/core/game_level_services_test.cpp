/*
 * Exercises the parts a level is assembled from, one concern per test: trigger records read from
 * bytes, cull volumes, meshes with their attachments and instances, installable creators, convex
 * hulls and occlusion volumes. Geometry inputs are small cubes and boxes whose results can be
 * worked out by hand. Results often feed later steps inside a test, such as a mesh that is moved,
 * moved back and then bound to an instance, so the statements depend on their order. The creators,
 * the instance and glow emitter lists and the diagnostics flag are process-wide, so tests restore
 * them or count relative to a starting value.
 */
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/intersection.h"
#include "engine/core/level_services.h"
#include "engine/core/octree.h"
#include "engine/core/polyhedron.h"
#include "engine/core/view_parameters.h"
#include "platform/debug/debug.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The size assertion comes first because the cursor arithmetic further down assumes that the
// fields written here add up to exactly kTriggerBoxRecordSize per record.
TEST(TriggerRecords, RecordsAreReadWholeAndShortDataIsRefused) {
    ByteWriter w;
    for (std::int32_t id : {5, 6}) {
        w.U32(0);
        w.I32(id);
        // Scaling by the ID gives the two records different boxes. For ID 5 the six floats are 5,
        // 10, 15, 20, 25 and 30, hence a min.x of 5 and a max.z of 30.
        for (float f : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
            w.F32(f * static_cast<float>(id));
        w.Zeros(32);
    }
    const std::vector<std::uint8_t>& bytes = w.Buffer();
    ASSERT_EQ(bytes.size(), 2 * kTriggerBoxRecordSize);
    const std::uint8_t* cursor = bytes.data();
    const std::uint8_t* end = bytes.data() + bytes.size() - 1; // the last record is a byte short
    TriggerBoxRecord record;
    ASSERT_TRUE(ReadTriggerBoxRecord(cursor, end, &record));
    EXPECT_EQ(record.id, 5);
    EXPECT_EQ(record.box.min.x, 5.0f);
    EXPECT_EQ(record.box.max.z, 30.0f);
    EXPECT_EQ(cursor, bytes.data() + kTriggerBoxRecordSize);
    // A refused read moves nothing: the cursor stays at the start of the short record. The ID in
    // the output record also stays 5, which the HasTrigger(5) check below relies on.
    EXPECT_FALSE(ReadTriggerBoxRecord(cursor, end, &record));
    EXPECT_EQ(cursor, bytes.data() + kTriggerBoxRecordSize); // kept

    CTriggerManager triggers;
    triggers.AddGameWorldTrigger();
    EXPECT_NE(triggers.AddBoxTrigger(0, record), nullptr);
    EXPECT_EQ(triggers.AddBoxTrigger(1, record), nullptr); // only version 0 makes a box trigger
    // The world trigger and the accepted box make two; the refused version 1 call must not leave a
    // trigger behind.
    EXPECT_EQ(triggers.TriggerCount(), 2u);
    EXPECT_TRUE(triggers.HasTrigger(5));
    triggers.EvaluateTriggers(); // no world: no avatar in any box, no level for the world trigger
    EXPECT_EQ(triggers.GetTriggerValue(5), 0.0f);
    EXPECT_EQ(triggers.GetTriggerValue(kWorldTriggerId), 0.0f);
    triggers.DeleteAllTriggers();
    EXPECT_EQ(triggers.TriggerCount(), 0u);
}

TEST(CullVolumes, BoxesAgainstAConvexSolidAndTheExpressionKinds) {
    std::vector<TVector> corners(8);
    TBox solid({0, 0, 0}, {10, 10, 10});
    for (std::uint8_t i = 0; i < 8; ++i)
        solid.GetCorner(corners[i], i);
    CPolyhedron cube;
    // A face is the four corners that share one bit of the corner index, walked so that neighbours
    // differ in a single bit. The list is not consistently wound: the first and third faces both
    // run from corner 0 to corner 1, so the builder cannot take the outward side from the order
    // alone.
    ASSERT_TRUE(cube.BuildFromFaces(
        corners, {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}}));
    const TBox inside({2, 2, 2}, {3, 3, 3}), straddling({8, 8, 8}, {12, 12, 12}), outside({20, 0, 0}, {21, 1, 1});
    // The answer is 1 for a box wholly in the solid, 0 for one that crosses its surface and -1 for
    // one wholly out of it.
    EXPECT_EQ(ClassifyBox(cube, inside), 1);
    EXPECT_EQ(ClassifyBox(cube, straddling), 0);
    EXPECT_EQ(ClassifyBox(cube, outside), -1);

    OctreeCullVolume notOutside, notInside, both;
    notOutside.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, &cube, 0);
    notInside.Set(OctreeCullVolume::kNotInside, nullptr, nullptr, &cube, 1);
    // The And node takes a box when both of its children do. With these two children that leaves
    // just the boxes crossing the surface: the inner one fails notInside and the outer one fails
    // notOutside.
    both.Set(OctreeCullVolume::kAnd, &notOutside, &notInside, nullptr, 0);
    EXPECT_TRUE(notOutside.Accepts(inside));
    EXPECT_FALSE(notOutside.Accepts(outside));
    EXPECT_FALSE(notInside.Accepts(inside));
    EXPECT_TRUE(notInside.Accepts(straddling));
    EXPECT_TRUE(both.Accepts(straddling));
    EXPECT_FALSE(both.Accepts(inside));
    EXPECT_FALSE(both.Accepts(outside));
}

TEST(LeastMeshes, AttachmentsBoundsAndTransformsAsTheLevelReadsThem) {
    CMeshResource mesh;
    mesh.collision.AddVertex({1000, 2000, 3000});
    mesh.collision.AddVertex({1010, 2020, 3030});
    mesh.boundingBox = TBox({1000, 2000, 3000}, {1010, 2020, 3030});
    MeshAttachment a;
    a.type = kAttachPlayerStart;
    a.frame.position = TVector(1005, 2005, 3005);
    const std::uint32_t team = 1;
    a.SetData(&team, 4);
    mesh.AddAttachmentAt(a, 0, -1);
    a.type = kAttachPickup;
    // The same local attachment is used again for the pickups, so its data has to go first. The
    // entry already in the mesh keeps its dataSize of 4, which shows that it does not depend on
    // the local one.
    a.FreeData();
    mesh.AddAttachmentAt(a, 0, -1);
    mesh.AddAttachmentAt(a, 0, -1);
    // The search returns the index of the first match and -1 when there is none. The player start
    // holds index 0, so the two pickups are 1 and 2.
    EXPECT_EQ(mesh.FindAttachment(kAttachPickup), 1);
    EXPECT_EQ(mesh.FindAttachment(kAttachCrossReference), -1);
    std::vector<std::uint32_t> pickups;
    mesh.FindAttachments(kAttachPickup, pickups);
    EXPECT_EQ(pickups, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(mesh.attachments[0].dataSize, 4u);
    EXPECT_EQ(mesh.attachments[1].Data(), nullptr);

    TBox box;
    mesh.ComputeBoundingBox(&box);
    // The vertices and the stored bounding box agree on 2020, so this holds before any bounding
    // box attachment exists.
    EXPECT_EQ(box.max.y, 2020.0f);
    // An attachment 1019 with a whole box wins.
    MeshAttachment bounds;
    bounds.type = kAttachBoundingBox;
    const float b[6] = {1, 2, 3, 4, 5, 6};
    bounds.SetData(b, sizeof b);
    mesh.AddAttachmentAt(bounds, 0, -1);
    mesh.ComputeBoundingBox(&box);
    EXPECT_EQ(box.max.z, 6.0f);
    // Drops the bounding box attachment again so that the transforms below work on the original
    // three entries.
    mesh.attachments.pop_back();

    // The identity rotation with the offset o moves everything by -o.
    COrientation offset(TVector(1000, 2000, 3000));
    mesh.ApplyTransform(offset);
    // Vertices, bounding box and attachment frames have to move together: 2020 - 2000 = 20, 1000 -
    // 1000 = 0 and 3005 - 3000 = 5.
    EXPECT_EQ(mesh.collision.positions[1].y, 20.0f);
    EXPECT_EQ(mesh.boundingBox.min.x, 0.0f);
    EXPECT_EQ(mesh.attachments[0].frame.position.z, 5.0f);
    // Collision polygons built before the move (a mesh the registry kept) move with it.
    mesh.collision.AddVertex({0, 10, 0});
    mesh.collision.AddFace(0, 1, 2, 0);
    BuildTerrainPolygons(nullptr, &mesh.collision);
    ASSERT_EQ(mesh.collision.polygons.size(), 1u);
    mesh.ApplyTransform(COrientation(TVector(-100, 0, 0)));
    // An offset of -100 moves by +100. The triangle's x values were 0, 10 and 0, so its polygon
    // box now runs from 100 to 110. The opposite move afterwards puts the mesh back, because the
    // instance checks below count on the player start being at x = 5.
    EXPECT_EQ(mesh.collision.polygons[0]->box.min.x, 100.0f);
    EXPECT_EQ(mesh.collision.polygons[0]->box.max.x, 110.0f);
    mesh.ApplyTransform(COrientation(TVector(100, 0, 0)));

    CMeshInstance instance;
    COrientation at(TVector(1, 1, 1));
    instance.Bind(&mesh, true, 0, true, 0, 0, &at, true, nullptr);
    COrientation world;
    instance.GetAttachmentWorldTransform(0, &world);
    // Attachment x 5 plus instance x 1.
    EXPECT_EQ(world.position.x, 6.0f);
    instance.GetAttachmentWorldTransform(99, &world); // none: the instance's own frame
    EXPECT_EQ(world.position.x, 1.0f);
    EXPECT_EQ(instance.PlaySequenceByName("Idle", true), nullptr);
    EXPECT_EQ(instance.GetLodOwnerRoot(), &instance);
}

TEST(LeastMeshes, InstancesAreListedWithTheirLightSlotsAndStayWholeWithoutASectionBuilder) {
    CMeshResource parentMesh;
    parentMesh.lightCount = 3;
    MeshSubObject sub;
    sub.mesh = std::make_unique<CMeshResource>();
    sub.placement.position = TVector(0, 0, 2);
    parentMesh.subObjects.push_back(std::move(sub));
    // The instance list is shared by the whole process, so the counts are taken relative to what
    // it held before.
    std::size_t before = GetMeshInstanceList().size();
    COctree octree;
    {
        // The inner scope ends the root's life before the last check. Bind creates a child for the
        // sub-object, so two entries join the list, and destroying the root has to take both out
        // again.
        CMeshInstance root;
        root.Bind(&parentMesh, true, 0, true, 0, 0, nullptr, true, nullptr);
        ASSERT_EQ(root.children.size(), 1u);
        EXPECT_EQ(root.children[0]->GetLodOwnerRoot(), &root);
        EXPECT_EQ(root.children[0]->GetWorldTransform().position.z, 2.0f);
        EXPECT_EQ(GetMeshInstanceList().size(), before + 2);
        root.lightSlots = {7, 8, 9};
        ClearInstanceLightSlots();
        // Clearing zeroes the slots but keeps their number, which here matches the mesh's
        // lightCount of 3.
        EXPECT_EQ(root.lightSlots, (std::vector<std::uint32_t>{0, 0, 0}));
        // Sections come from the mesh library's builder; without one the instance stays whole.
        BuildMeshSections(&root, nullptr, &octree, 6, 1500, 200);
        EXPECT_TRUE(octree.Members().empty());
    }
    EXPECT_EQ(GetMeshInstanceList().size(), before);
}

TEST(LevelCreators, InstalledCreatorsAreUsedAndUnsetOnesGiveTheLeastForms) {
    struct MyWeather : CWeatherController {};
    LevelServiceCreators creators;
    creators.weather = [] { return static_cast<CWeatherController*>(new MyWeather); };
    SetLevelServiceCreators(creators);
    std::unique_ptr<CWeatherController> weather(NewWeatherController());
    EXPECT_NE(dynamic_cast<MyWeather*>(weather.get()), nullptr);
    std::unique_ptr<CDoor> door(NewDoor(4));
    EXPECT_EQ(door->doorNumber, 4);
    std::unique_ptr<CCutScene> scene(NewCutScene("intro", 3));
    EXPECT_EQ(scene->sceneName, "intro");
    EXPECT_EQ(scene->number, 3);
    platform::DebugCapture capture;
    EXPECT_EQ(NewScriptCam(nullptr, 0), nullptr); // says it cannot rather than pretending
    EXPECT_TRUE(capture.Contains("No script cameras"));
    // An empty set brings the default forms back. The creators are global, so without this reset
    // later tests would still get MyWeather.
    SetLevelServiceCreators({});
    weather.reset(NewWeatherController());
    EXPECT_EQ(dynamic_cast<MyWeather*>(weather.get()), nullptr);

    std::unique_ptr<CGlowEmitter> glow(NewGlowEmitter());
    RayInfo ray;
    EXPECT_FALSE(glow->Intersect(ray));
    // An emitter enters the global list when it is created and leaves it when destroyed. The
    // absolute count of 1 presumes that no other emitter is alive at this point.
    EXPECT_EQ(GetGlowEmitters().size(), 1u);
    glow.reset();
    EXPECT_TRUE(GetGlowEmitters().empty());
    CharacterDefinition character;
    EXPECT_EQ(character.name, "Anonymous Character");
    // With no reader installed the load reports failure instead of leaving the caller to think the
    // defaults came from the named source.
    EXPECT_FALSE(LoadCharacterDefinition(&character, "soldier.ini"));
    LevelServiceCreators reader;
    reader.characterDefinition = [](CharacterDefinition* r, const char* name) {
        r->source = name;
        return true;
    };
    SetLevelServiceCreators(reader);
    EXPECT_TRUE(LoadCharacterDefinition(&character, "soldier.ini"));
    EXPECT_EQ(character.source, "soldier.ini");
    SetLevelServiceCreators({});
}

} // namespace

namespace {

std::vector<TVector> CubeCorners(float lo, float hi) {
    std::vector<TVector> corners(8);
    TBox box({lo, lo, lo}, {hi, hi, hi});
    for (std::uint8_t i = 0; i < 8; ++i)
        box.GetCorner(corners[i], i);
    return corners;
}

TEST(ConvexHulls, HullsOfPointsAndOfOccluderAttachments) {
    std::vector<TVector> points = CubeCorners(0, 10);
    points.push_back({5, 5, 5});  // inside
    points.push_back({0, 0, 0});  // twice
    points.push_back({5, 0, 10}); // on an edge
    CPolyhedron hull;
    ASSERT_TRUE(BuildConvexHull(points, &hull));
    // Eleven points go in and the eight cube corners remain. Six faces rather than twelve
    // triangles means that coplanar triangles are merged.
    EXPECT_EQ(hull.Vertices().size(), 8u);
    EXPECT_EQ(hull.Faces().size(), 6u);
    EXPECT_TRUE(hull.ContainsPoint({5, 5, 5}));
    EXPECT_FALSE(hull.ContainsPoint({11, 5, 5}));
    // Four points in one plane, or three points, enclose no volume and are refused.
    EXPECT_FALSE(BuildConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, &hull)); // flat
    EXPECT_FALSE(BuildConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, &hull));

    // An attachment: point count, offset 8, the points; carried by the instance's frame.
    CMeshResource mesh;
    MeshAttachment a;
    a.type = kAttachOccluderHull;
    ByteWriter w;
    w.U32(8);
    w.U32(8);
    for (const TVector& p : CubeCorners(-1, 1))
        for (float f : {p.x, p.y, p.z})
            w.F32(f);
    // Two 4-byte header words and eight points of 12 bytes make 104 bytes. The second attachment
    // has 103, so its header still promises eight points that the data cannot hold.
    a.SetData(w.Buffer().data(), static_cast<std::uint32_t>(w.Size()));
    mesh.AddAttachmentAt(a, 0, -1);
    a.SetData(w.Buffer().data(), static_cast<std::uint32_t>(w.Size() - 1)); // a byte short
    mesh.AddAttachmentAt(a, 0, -1);
    CMeshInstance instance;
    COrientation at(TVector(100, 0, 0));
    instance.Bind(&mesh, true, 0, true, 0, 0, &at, false, nullptr);
    ASSERT_TRUE(BuildHullFromAttachment(&hull, &instance, 0));
    EXPECT_EQ(hull.Bounds().min.x, 99.0f);
    platform::DebugCapture capture;
    EXPECT_FALSE(BuildHullFromAttachment(&hull, &instance, 1));
    EXPECT_TRUE(capture.Contains("too few for 8 points"));
    // A refused build empties the output hull, even though it held the good hull of the previous
    // call.
    EXPECT_TRUE(hull.IsEmpty());
    EXPECT_FALSE(BuildHullFromAttachment(&hull, &instance, 2));
}

TEST(OcclusionVolumes, ACubeSeenFaceOnHidesWhatIsBehindIt) {
    auto hull = std::make_unique<CPolyhedron>();
    ASSERT_TRUE(BuildConvexHull(CubeCorners(0, 10), hull.get()));
    COccluder occluder;
    occluder.SetHull(std::move(hull));
    EXPECT_EQ(occluder.categoryFlags & (CBoundedObject::kOccluder | CBoundedObject::kRenderPass),
              CBoundedObject::kOccluder | CBoundedObject::kRenderPass);
    // The margin is 0.01 + 0.005, so the box starts at about -0.015 instead of 0.
    EXPECT_FLOAT_EQ(occluder.box.min.x, -(0.001f * 10 + 0.00025f * 20)); // the bounds and a margin

    CViewParameters camera;
    camera.farDistance = 1000.0f;
    camera.orientation.position = TVector(-20, 5, 5);
    ASSERT_TRUE(occluder.UpdateOcclusionVolume(camera));
    // One near face, four sides and the far cap.
    EXPECT_EQ(occluder.OcclusionVolume().Faces().size(), 6u);
    // Seen from x = -20 the near face spans 5 units either side of the centre at distance 20. At x
    // = 20 the distance is 40, so the shadow spans 10 and reaches y = 15. That puts 4 to 6 inside,
    // 30 to 32 outside, and 12 to 20 across the edge.
    EXPECT_EQ(ClassifyBox(occluder.OcclusionVolume(), TBox({20, 4, 4}, {25, 6, 6})), 1);     // behind it
    EXPECT_EQ(ClassifyBox(occluder.OcclusionVolume(), TBox({20, 30, 4}, {25, 32, 6})), -1);  // beside it
    EXPECT_EQ(ClassifyBox(occluder.OcclusionVolume(), TBox({-15, 4, 4}, {-12, 6, 6})), -1);  // in front
    EXPECT_EQ(ClassifyBox(occluder.OcclusionVolume(), TBox({20, 12, 12}, {25, 20, 20})), 0); // half hidden

    // Drawn in the debug view only, one line per half-edge of the volume.
    struct LineCounter : CSceneRendererInterface {
        void DrawLine(const TVector&, const TVector&, TColor) override { ++lines; }
        int lines = 0;
    } lines;
    occluder.Render(&lines);
    EXPECT_EQ(lines.lines, 0);
    EngineDiagnosticsFlag = true;
    occluder.Render(&lines);
    EngineDiagnosticsFlag = false;
    EXPECT_EQ(lines.lines, static_cast<int>(occluder.OcclusionVolume().HalfEdges().size()));

    // From inside the hull no face looks at the camera; touching it disables the occluder.
    camera.orientation.position = TVector(5, 5, 5);
    EXPECT_FALSE(occluder.UpdateOcclusionVolume(camera));
    // The volume of the earlier successful update must not survive a failed one, or the occluder
    // would go on hiding things from an old camera position.
    EXPECT_TRUE(occluder.OcclusionVolume().IsEmpty());
    platform::DebugCapture capture;
    // This camera is 0.05 in front of the near face, so it is outside the hull and still refused.
    camera.orientation.position = TVector(-0.05f, 5, 5);
    EXPECT_FALSE(occluder.UpdateOcclusionVolume(camera));
    EXPECT_TRUE(capture.Contains("CPolyhyedron: Disabling Occluder - Camera is Too Close!\n"));
    // Seen across a corner the silhouette has six edges.
    camera.orientation.position = TVector(-20, -20, -20);
    ASSERT_TRUE(occluder.UpdateOcclusionVolume(camera));
    // Three faces look at the camera, the six silhouette edges give one side each, and the far cap
    // closes the volume.
    EXPECT_EQ(occluder.OcclusionVolume().Faces().size(), 3u + 6u + 1u);
    EXPECT_EQ(ClassifyBox(occluder.OcclusionVolume(), TBox({30, 30, 30}, {31, 31, 31})), 1);
}

} // namespace
