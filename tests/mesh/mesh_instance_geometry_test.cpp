// Mesh instance geometry: world bounds and rays on a moved, turned and scaled instance against
// brute force, children in both, the surface colour and its byte modulation, attachment frames,
// the lights a mesh carries, light-map pages, sections and layers; and on the generated level a
// downward ray at every navigation node finds the terrain through the octree and the instance.
#include "engine/core/byte_io.h"
#include "engine/core/demo_level.h"
#include "engine/core/demo_terrain.h"
#include "engine/core/engine_services.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/intersection.h"
#include "engine/core/level_services.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/core/terrain_polygon.h"
#include "engine/mesh/light.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/texture.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/mesh/demo_level_world.h"
#include "tests/mesh/generated_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A 4 x 4 grid of cells, 2 m each, with uneven heights, faces wound so that their normals face up.
std::unique_ptr<ShadedMesh> GridMesh(const char* name, const TVector& origin = TVector(0.0f, 0.0f, 0.0f)) {
    auto mesh = std::make_unique<ShadedMesh>();
    std::strncpy(mesh->meshName, name, ShadedMesh::kNameSize - 1);
    mesh->fileName = std::string(name) + ".mesh";
    constexpr int n = 5;
    std::vector<TVector> positions;
    // Row by row, so vertex (i, j) has index j * 5 + i and the 25 vertices span 0 to 8 m in x and
    // y. The term (i * 7 + j * 3) % 5 runs from 0 to 4, which keeps heights between 0 and 1.2 m;
    // the rays in the tests start and end outside that range.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            positions.push_back(origin + TVector(2.0f * i, 2.0f * j, 0.3f * static_cast<float>((i * 7 + j * 3) % 5)));
    // The count has to be taken before the next line moves the vector's contents into the mesh.
    mesh->vertexCount = static_cast<std::uint32_t>(positions.size());
    mesh->allPositions.Assign(std::move(positions));
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const std::uint16_t v00 = static_cast<std::uint16_t>(j * n + i), v10 = v00 + 1;
            const std::uint16_t v01 = static_cast<std::uint16_t>(v00 + n), v11 = v01 + 1;
            // Two triangles share the diagonal from v00 to v11. The first cell gives 0, 6, 1 and
            // then 0, 5, 6, so face 0 is the half with x greater than y. Several tests aim at face
            // 0 by this order, and corner k of face f stays at index f * 3 + k.
            for (std::uint16_t v : {v00, v11, v10, v00, v01, v11})
                mesh->cornerPositions.push_back(v);
        }
    mesh->faces.resize(mesh->cornerPositions.size() / 3);
    for (MeshFace& f : mesh->faces) {
        f.textureIndex = -1;
        for (auto& c : f.corner)
            c.word = 0xFFFFFFFFu;
    }
    // Only allPositions has been filled so far, while the tests read positions, so the current
    // frame must be pointed at the data before the normals are worked out from it.
    mesh->PointCurrentFrame();
    mesh->ComputeAllFaceNormals();
    return mesh;
}

// The instance refers to the mesh without owning it, so a caller must keep the mesh alive longer;
// the tests do so by declaring the mesh first. A failed bind is recorded but does not stop the
// test, and the instance is returned all the same.
std::unique_ptr<CShadedMeshInstance> Bind(ShadedMesh& mesh, const COrientation* at = nullptr) {
    auto instance = std::make_unique<CShadedMeshInstance>();
    EXPECT_TRUE(instance->BindShaded(&mesh, false, false, false, 1e7f, 1e7f, at, true, nullptr));
    return instance;
}

// Turned about a slanted axis, scaled by 1.5 and moved.
COrientation TurnedScaledFrame() {
    COrientation frame;
    TVector axis(0.3f, -0.5f, 0.8f);
    axis.Normalize();
    BuildAxisAngleMatrix(frame, axis, 0.7f);
    // Scaling all three rows alike keeps angles intact, so a rotated normal still points the right
    // way, but its length becomes 1.5 and has to be normalized before it is compared.
    for (TVector& row : frame.row)
        row *= 1.5f;
    frame.position = TVector(100.0f, -40.0f, 7.0f);
    return frame;
}

// Compares component by component, so the tolerance bounds the error on each axis and not the
// length of the difference.
void ExpectNear(const TVector& a, const TVector& b, float tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// The nearest one-sided hit over the mesh's faces with their corners taken to the world first.
struct BruteHit {
    bool hit = false;
    std::uint32_t face = 0;
    IntersectionResult result;
};
// Works in world space throughout, which makes it independent of any change of ray into mesh
// space. One ray is carried over the faces and holds the best hit so far; the face number is
// overwritten whenever the triangle test accepts, so this relies on acceptance meaning a nearer
// hit. The result has meaning only when hit is set.
BruteHit BruteForceRay(const ShadedMesh& mesh, const COrientation& frame, const TVector& a, const TVector& b) {
    RayInfo ray(a, b);
    BruteHit out;
    for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f) {
        TVector p[3];
        for (int k = 0; k < 3; ++k)
            frame.TransformPoint(mesh.positions[mesh.cornerPositions[f * 3 + k]], p[k]);
        // The normal is rebuilt from the transformed corners, with the second edge crossed into
        // the first to suit the winding of GridMesh. For corners 0, 6, 1 that gives a positive z
        // before the frame is applied.
        TVector n;
        (p[2] - p[0]).Cross(p[1] - p[0], n);
        n.Normalize();
        if (ray.IntersectTriangle(p[0], p[1], p[2], n, 0, 0)) {
            out.hit = true;
            out.face = f;
        }
    }
    out.result = ray.result;
    return out;
}

// A point light description; where the light stands is the attachment's frame.
std::vector<std::uint8_t> LightBytes(std::uint32_t flags, std::size_t size) {
    LightDescription d;
    d.type = CRenderLight::kPoint;
    d.flags = flags;
    d.colour = TVector(0.5f, 0.5f, 0.5f);
    d.frame.position = TVector(-30.0f, -30.0f, -30.0f); // replaced by the attachment's
    d.radius = 5.0f;
    d.inner = 1.0f;
    d.falloff = 2;
    std::uint8_t image[kLightDescriptionSize];
    WriteLightDescription(d, image);
    std::vector<std::uint8_t> bytes(image, image + kLightDescriptionSize);
    // Resizing cuts the description short or pads it with zeros. The light test passes 120 as the
    // size it expects to be accepted, and 119 and 121 to get one byte too few and one too many.
    bytes.resize(size, 0);
    return bytes;
}

COrientation At(const TVector& position) {
    COrientation o;
    o.position = position;
    return o;
}

// Returns the index of the new entry, which is how the tests and the sub-objects name an
// attachment. Entries are appended, so indices handed out earlier stay valid. The data may be
// empty, as it is for the placement of a child mesh.
std::uint32_t AddAttachment(ShadedMesh& mesh, std::uint32_t type, const std::vector<std::uint8_t>& data,
                            const COrientation& frame = COrientation()) {
    MeshAttachment a;
    a.frame = frame;
    a.type = type;
    a.SetData(data.data(), static_cast<std::uint32_t>(data.size()));
    a.dataSize = static_cast<std::uint32_t>(data.size());
    mesh.attachments.push_back(std::move(a));
    return static_cast<std::uint32_t>(mesh.attachments.size() - 1);
}

// Hangs a child below the parent and returns a plain pointer to it. The parent owns the child from
// then on, and the pointer stays good because only ownership moves, not the object. Call this
// before Bind: the tests expect the child instances to exist as soon as the parent is bound.
ShadedMesh* AddChildMesh(ShadedMesh& parent, std::unique_ptr<ShadedMesh> child, const COrientation& place,
                         std::uint32_t flags) {
    child->flags |= flags;
    child->parent = &parent;
    MeshSubObject sub;
    // The child's place is not kept in the sub-object itself but in an attachment of the parent,
    // and the sub-object records that attachment's index.
    sub.placementAttachment = static_cast<std::int32_t>(AddAttachment(parent, 50, {}, place));
    ShadedMesh* raw = child.get();
    sub.mesh = std::move(child);
    parent.subObjects.push_back(std::move(sub));
    return raw;
}

} // namespace

// Compares the bounds with boxes built by taking vertices to the world one at a time. Transforming
// the corners of a mesh-space box instead would give a looser box under this slanted turn, and the
// comparison would show it.
TEST(MeshInstanceGeometry, BoundsOfATurnedScaledTreeAreThoseOfItsWorldVertices) {
    CShadedMeshInstance unbound;
    TBox box(TVector(1, 2, 3), TVector(4, 5, 6));
    // With no mesh bound the box is overwritten with an empty one at the origin; the caller's old
    // values must not survive.
    unbound.ComputeWorldBounds(&box, true);
    EXPECT_EQ(box, TBox(TVector(0, 0, 0), TVector(0, 0, 0)));

    auto mesh = GridMesh("top");
    COrientation place;
    place.position = TVector(20.0f, 0.0f, 5.0f);
    ShadedMesh* part = AddChildMesh(*mesh, GridMesh("part"), place, ShadedMesh::kFlagChildPart);
    const COrientation frame = TurnedScaledFrame();
    auto instance = Bind(*mesh, &frame);
    ASSERT_EQ(instance->childLinks.size(), 1u);
    ASSERT_NE(instance->childLinks[0].instance, nullptr);
    EXPECT_FALSE(instance->IsWorldTransformIdentity());

    TBox own, brute, withPart;
    // Both corners start at the first world vertex, so the box never takes in a point that is not
    // part of the mesh, such as the origin.
    own.min = own.max = frame.TransformPoint(mesh->positions[0], own.min);
    for (const TVector& p : mesh->positions) {
        TVector w;
        own.ExtendByPoint(frame.TransformPoint(p, w));
    }
    withPart = own;
    COrientation partFrame;
    // The parent's frame comes first and the placement second, so the part's offset is turned and
    // scaled along with the parent: (20, 0, 5), about 20.6 long, ends up about 30.9 long in the
    // world.
    ComposeOrientations(frame, place, partFrame);
    for (const TVector& p : part->positions) {
        TVector w;
        withPart.ExtendByPoint(partFrame.TransformPoint(p, w));
    }
    // The uncached pass has to run first, because nothing here drops the cache once it is made.
    // The second pass must give the same boxes from the cached vertices, and the normals checked
    // after the loop also come from that cache.
    for (bool cached : {false, true}) {
        if (cached)
            instance->CacheWorldVertices();
        instance->ComputeWorldBounds(&brute, false);
        ExpectNear(brute.min, own.min, 1e-4f, "own min");
        ExpectNear(brute.max, own.max, 1e-4f, "own max");
        instance->ComputeWorldBounds(&brute, true);
        ExpectNear(brute.min, withPart.min, 1e-4f, "tree min");
        ExpectNear(brute.max, withPart.max, 1e-4f, "tree max");
    }
    // The cache's normals follow the scaled frame from the world corners, still unit and upward.
    ASSERT_EQ(instance->worldFaceNormals.size(), mesh->FaceCount());
    for (std::uint32_t f = 0; f < mesh->FaceCount(); ++f) {
        TVector expected;
        frame.RotateVector(mesh->faceNormals[f], expected);
        expected.Normalize();
        ExpectNear(instance->worldFaceNormals[f], expected, 1e-4f, "face normal");
    }
    // The cube: centred on the world position, half size the world scale times the radius.
    mesh->radius = 4.0f;
    TBox cube;
    instance->GetWorldCube(&cube);
    // The cube is checked tightly against the scale the node itself reports, whereas that scale is
    // held only to within a tenth of the true one: 1.5 times the radius 4 gives 6, plus or minus
    // 0.6.
    const float half = instance->CXFormNode::GetWorldScale() * 4.0f; // the node's estimate of 1.5
    EXPECT_NEAR(half, 6.0f, 0.6f);
    ExpectNear(cube.min, frame.position - TVector(half, half, half), 1e-4f, "cube");
    ExpectNear(cube.max, frame.position + TVector(half, half, half), 1e-4f, "cube");
}

// The instance stands 0.25 above the start of a band from 0 to 1. A factor is the remaining share
// of the band, (end - height) / (end - start), so 1 means no fog and 0 means full fog.
TEST(MeshInstanceFog, HeightFogIsKeptPerVertexOrForTheWholeInstanceAndRedoneOnlyOnChange) {
    auto mesh = GridMesh("fogged");
    COrientation at;
    at.position = TVector(0.0f, 0.0f, 0.25f);
    auto instance = Bind(*mesh, &at);
    FogParameters band;
    band.constantFog = false;
    band.fogStartElevation = 0.0f;
    band.fogEndElevation = 1.0f;
    FogSettings fog;
    fog.Set(band);
    const std::size_t n = mesh->positions.size();

    // One factor at the instance's position, copied to every vertex; 0.25 into a band of 1.
    instance->UpdateFogFactors(&fog);
    ASSERT_EQ(instance->vertexRecords.size(), n);
    for (const InstanceVertexRecord& r : instance->vertexRecords)
        EXPECT_FLOAT_EQ(r.fogFactor, 0.75f);

    // Per vertex: each world height on its own, clamped to the band.
    instance->fogPerVertex = true;
    instance->UpdateFogFactors(&fog);
    // The five grid heights 0, 0.3, 0.6, 0.9 and 1.2 stand 0.25 higher in the world, giving 0.75,
    // 0.45, 0.15 and then 0 twice, because 1.15 and 1.45 lie above the band. Both the plain range
    // and the clamp are covered.
    for (std::size_t v = 0; v < n; ++v)
        EXPECT_FLOAT_EQ(instance->vertexRecords[v].fogFactor,
                        std::clamp(1.0f - (mesh->positions[v].z + 0.25f), 0.0f, 1.0f))
            << v;
    // Fog switched off, then on again with the same band: both redo the factors.
    fog.enabled = false;
    // Disabled fog must write 1 over the old factors and not merely skip the update, or vertices
    // would keep the fog of the last enabled state.
    instance->UpdateFogFactors(&fog);
    EXPECT_EQ(instance->vertexRecords[0].fogFactor, 1.0f);
    fog.enabled = true;
    instance->UpdateFogFactors(&fog);
    EXPECT_FLOAT_EQ(instance->vertexRecords[0].fogFactor,
                    std::clamp(1.0f - (mesh->positions[0].z + 0.25f), 0.0f, 1.0f));
    // The same fog again changes nothing; another band redoes them; constant fog gives 1.
    instance->vertexRecords[0].fogFactor = 7.0f;
    // The factor 7 planted above lies outside the range 0 to 1, so no computation could produce
    // it. If it is still there after the call, the update was skipped.
    instance->UpdateFogFactors(&fog);
    EXPECT_EQ(instance->vertexRecords[0].fogFactor, 7.0f);
    band.fogEndElevation = 2.0f;
    fog.Set(band);
    instance->UpdateFogFactors(&fog);
    // The band is now 2 high, so the first vertex at world height 0.25 gets (2 - 0.25) / 2 =
    // 0.875. The planted 7 being gone shows that the changed band was noticed.
    EXPECT_FLOAT_EQ(instance->vertexRecords[0].fogFactor, 0.5f * (2.0f - (mesh->positions[0].z + 0.25f)));
    band.constantFog = true;
    fog.Set(band);
    instance->UpdateFogFactors(&fog);
    for (const InstanceVertexRecord& r : instance->vertexRecords)
        EXPECT_EQ(r.fogFactor, 1.0f);
    instance->UpdateFogFactors(nullptr);
    EXPECT_EQ(instance->vertexRecords[0].fogFactor, 1.0f);
}

TEST(MeshInstanceGeometry, LightingRaysStartJustOutsideTheWorldVertex) {
    auto mesh = GridMesh("offset");
    // GridMesh works out face normals only; the vertex normals read through GetVertexNormal below
    // need this call first.
    mesh->ComputeVertexNormals();
    auto still = Bind(*mesh);
    EXPECT_TRUE(still->IsWorldTransformIdentity());
    COrientation turned;
    turned.RotateLocalZ(0.9f);
    turned.RotateLocalX(0.4f);
    turned.position = TVector(3.0f, -8.0f, 1.0f);
    auto moved = Bind(*mesh, &turned);
    // A grid corner, an inner vertex and the last vertex. The expected point lies 0.06 along the
    // vertex normal; the turned frame has no scale, so its rotated normal is still of unit length
    // and the distance is the same in the world.
    for (std::uint32_t v : {0u, 7u, 24u}) {
        const TVector& p = mesh->positions[v];
        const TVector n = *mesh->GetVertexNormal(v);
        TVector out;
        still->GetOffsetWorldVertex(&out, v);
        ExpectNear(out, p + n * 0.06f, 1e-6f, "identity");
        TVector wp, wn;
        turned.TransformPoint(p, wp);
        turned.RotateVector(n, wn);
        moved->GetOffsetWorldVertex(&out, v);
        ExpectNear(out, wp + wn * 0.06f, 1e-5f, "turned");
    }
    platform::DebugCapture capture;
    TVector out;
    // The mesh has vertices 0 to 24, so 25 is the first bad index. It yields the instance's own
    // position and a message, which is why the capture is set up before the call.
    moved->GetOffsetWorldVertex(&out, 25);
    ExpectNear(out, turned.position, 1e-6f, "past the vertices");
    EXPECT_TRUE(capture.Contains("vertex 25 is past the mesh's vertices.")) << capture.Text();
}

// Compares the instance's ray test with brute force on 300 random segments, demanding the same
// outcome, face, distance, point and normal for each. The frame is scaled, so a distance or normal
// left in mesh space would not match.
TEST(MeshInstanceGeometry, RaysOnATurnedScaledInstanceMatchBruteForce) {
    auto mesh = GridMesh("grid");
    const COrientation frame = TurnedScaledFrame();
    auto instance = Bind(*mesh, &frame);
    TVector up;
    frame.RotateVector(TVector(0.0f, 0.0f, 1.0f), up);
    std::mt19937 random(21);
    // The range reaches 1 m beyond the grid's 0 to 8 on both sides, so some segments miss it
    // altogether. The fixed seed makes a run repeatable, and brute force gets the same segments,
    // so no particular values are needed.
    std::uniform_real_distribution<float> spread(-1.0f, 9.0f);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        TVector a, b;
        frame.TransformPoint(TVector(spread(random), spread(random), 6.0f), a);
        frame.TransformPoint(TVector(spread(random), spread(random), -3.0f), b);
        if (i % 5 == 0)
            std::swap(a, b); // from below: one-sided faces let it through
        RayInfo ray(a, b);
        const bool hit = instance->IntersectRay(ray);
        const BruteHit expected = BruteForceRay(*mesh, frame, a, b);
        // A disagreement on hit or miss ends the test, since the comparisons further down have
        // meaning only when both found a face.
        ASSERT_EQ(hit, expected.hit) << i;
        if (!hit)
            continue;
        ++hits;
        EXPECT_EQ(ray.result.hitIndex, static_cast<std::int32_t>(expected.face)) << i;
        EXPECT_EQ(ray.result.hitObject, static_cast<CMeshInstance*>(instance.get())) << i;
        EXPECT_NEAR(ray.result.distance, expected.result.distance, 1e-4f) << i;
        ExpectNear(ray.result.point, expected.result.point, 2e-3f, "point");
        ExpectNear(ray.result.normal, expected.result.normal, 1e-3f, "normal");
    }
    // Guards against an empty comparison. A fifth of the 300 segments run from below and are meant
    // to miss, which leaves 240 that can hit.
    EXPECT_GT(hits, 150);

    // A two-sided texture takes the same faces from below.
    CTexture twoSided;
    twoSided.flags = texflag::kTwoSided;
    mesh->textures = {&twoSided};
    for (MeshFace& f : mesh->faces)
        f.textureIndex = 0;
    TVector a, b;
    frame.TransformPoint(TVector(3.1f, 2.7f, -3.0f), a);
    frame.TransformPoint(TVector(3.1f, 2.7f, 6.0f), b);
    RayInfo below(a, b);
    EXPECT_TRUE(instance->IntersectRay(below));
    // The flag is cleared on the texture after the instance was bound, and the next ray must
    // already miss, so the ray test has to look at the texture's flags at the time of the cast and
    // not at a copy made in Bind.
    twoSided.flags = 0;
    RayInfo oneSided(a, b);
    EXPECT_FALSE(instance->IntersectRay(oneSided));
}

TEST(MeshInstanceGeometry, AlphaTestedFacesLetRaysThroughWhereTheSurfaceIsClearAndHitsCarryTheColour) {
    auto mesh = GridMesh("alpha");
    CTexture cutout;
    cutout.flags = bmpflag::kAlphaZero;
    mesh->textures = {&cutout};
    for (MeshFace& f : mesh->faces)
        f.textureIndex = 0;
    // The instance keeps one colour per face corner, at face * 3 + k, so entries 0 to 2 belong to
    // face 0. All three get the same value, so the blended colour does not depend on where in the
    // triangle the ray lands.
    auto instance = Bind(*mesh);
    // Face 0 (the first cell's lower triangle) is clear at its corners.
    for (int k = 0; k < 3; ++k)
        instance->cornerColours[k] = 0x40102030u;
    struct Case {
        std::uint32_t flags;
        bool hit;
        std::uint32_t colour;
    } cases[] = {{1, true, 0xFFFFFFFFu}, {0x80, false, 0}, {0x400, true, 0x40102030u}, {0x480, false, 0}};
    // A ray with 0x80 passes through the clear face, and one with 0x400 brings back the blended
    // colour of the point it hit. Without 0x400 the colour stays white, and with both bits the
    // face is passed, so there is no colour to compare.
    for (const Case& c : cases) {
        RayInfo ray(TVector(1.5f, 0.5f, 9.0f), TVector(1.5f, 0.5f, -9.0f));
        ray.flags = c.flags;
        EXPECT_EQ(instance->IntersectRay(ray), c.hit) << c.flags;
        if (c.hit) {
            EXPECT_EQ(ray.result.hitIndex, 0) << c.flags;
            EXPECT_EQ(ray.result.color.Packed(), c.colour) << c.flags;
        }
    }
    // An opaque corner colour keeps the face for alpha-tested rays.
    for (int k = 0; k < 3; ++k)
        instance->cornerColours[k] = 0x80102030u;
    RayInfo ray(TVector(1.5f, 0.5f, 9.0f), TVector(1.5f, 0.5f, -9.0f));
    // Alpha 0x40 let this ray through and 0x80 stops it, so the limit lies above the first and no
    // higher than the second.
    ray.flags = 0x80;
    EXPECT_TRUE(instance->IntersectRay(ray));
}

TEST(MeshInstanceGeometry, ASegmentThroughAnEdgeTwoSteepFacesShareHitsOneOfThem) {
    // Two faces of a steep slope far from the origin meet along their diagonal; a downward probe
    // through the diagonal must not slip between them on the rounding of its hit point.
    const TVector base(1021.0f, 1034.0f, 1002.0f);
    const TVector p00 = base, p10 = base + TVector(1.0f, 0.0f, 0.0f), p11 = base + TVector(1.0f, 1.0f, 1.04f),
                  p01 = base + TVector(0.0f, 1.0f, 1.04f);
    // These fractions are sums of powers of two, so the probe's x and y are exact floats even near
    // 1000 and lie exactly on the diagonal. Any rounding then comes from the height and the hit
    // point, which is what the test is after.
    for (float f : {0.5f, 0.25f, 0.125f, 0.8125f}) {
        const TVector at = base + TVector(f, f, 0.0f);
        for (std::uint32_t twoSided : {0u, 1u}) {
            RayInfo ray(at + TVector(0.0f, 0.0f, 20.0f), at - TVector(0.0f, 0.0f, 20.0f));
            const TVector n1 = Cross(p10 - p00, p11 - p00), n2 = Cross(p11 - p00, p01 - p00);
            // Both triangles are tested in turn on the same ray, so the second sees whatever hit
            // the first has left. It may rightly refuse an equal distance, which is why only one
            // of the two has to accept.
            const bool a = ray.IntersectTriangle(p00, p10, p11, n1 * (1.0f / n1.Length()), twoSided, 1);
            const bool b = ray.IntersectTriangle(p00, p11, p01, n2 * (1.0f / n2.Length()), twoSided, 2);
            EXPECT_TRUE(a || b) << f << " " << twoSided;
            // Along the diagonal x and y rise together and the slope climbs 1.04 per metre, so the
            // point at f = 0.5 is 0.52 above the base.
            EXPECT_NEAR(ray.result.point.z, base.z + 1.04f * f, 1e-3f) << f;
        }
    }
}

// With the parent at x = 5 the grids cover 5 to 13, 25 to 33 for the part and 45 to 53 for the
// level of detail. The four rays at 6, 26, 46 and 15 therefore meet the parent, the part, the
// level of detail and the gap, and the last two must report nothing.
TEST(MeshInstanceGeometry, ARayMissingTheParentReportsTheNearestPartButNoLevelOfDetail) {
    auto mesh = GridMesh("top");
    COrientation place;
    place.position = TVector(20.0f, 0.0f, 0.0f);
    AddChildMesh(*mesh, GridMesh("part"), place, ShadedMesh::kFlagChildPart);
    COrientation lodPlace;
    lodPlace.position = TVector(40.0f, 0.0f, 0.0f);
    AddChildMesh(*mesh, GridMesh("far"), lodPlace, ShadedMesh::kFlagLod);
    COrientation at;
    at.position = TVector(5.0f, 5.0f, 5.0f);
    auto instance = Bind(*mesh, &at);
    CShadedMeshInstance* part = instance->FindByMeshName("part", false);
    ASSERT_NE(part, nullptr);

    struct Case {
        float x, y;
        CMeshInstance* expected;
    } cases[] = {{6.0f, 6.0f, instance.get()}, {26.0f, 6.0f, part}, {46.0f, 6.0f, nullptr}, {15.0f, 6.0f, nullptr}};
    for (const Case& c : cases) {
        RayInfo ray(TVector(c.x, c.y, 30.0f), TVector(c.x, c.y, -30.0f));
        const bool hit = instance->IntersectRay(ray);
        EXPECT_EQ(hit, c.expected != nullptr) << c.x;
        if (hit) {
            EXPECT_EQ(ray.result.hitObject, c.expected) << c.x;
            EXPECT_GE(ray.result.hitIndex, 0);
        }
    }
    // Where parent and part overlap the nearer wins, whichever it is.
    place.position = TVector(0.0f, 0.0f, 2.0f);
    // Moves the part directly over the parent and 2 higher. The part then spans heights 7 to 8.2
    // and the parent 5 to 6.2, so the ray from above must name the part although the parent is hit
    // as well.
    part->SetLocalTransform(place, true);
    RayInfo ray(TVector(8.0f, 8.0f, 30.0f), TVector(8.0f, 8.0f, -30.0f));
    ASSERT_TRUE(instance->IntersectRay(ray));
    EXPECT_EQ(ray.result.hitObject, static_cast<CMeshInstance*>(part));
}

TEST(MeshInstanceGeometry, SurfaceColourBlendsCornersScalesAndRefusesBadFaces) {
    auto mesh = GridMesh("colour");
    auto instance = Bind(*mesh);
    instance->cornerColours[0] = 0x80FF0000u; // red, half alpha
    instance->cornerColours[1] = 0xFF00FF00u; // green
    instance->cornerColours[2] = 0xFF0000FFu; // blue
    TColor out;
    instance->SampleSurfaceColor(&out, 0, 0.0f, 0.0f, false, false);
    EXPECT_EQ(out.Packed(), 0xFFFFFFFFu);
    // The face count is the first index past the end; such a face gives white instead of reading
    // beyond the corner colours.
    instance->SampleSurfaceColor(&out, mesh->FaceCount(), 0.0f, 0.0f, false, true);
    EXPECT_EQ(out.Packed(), 0xFFFFFFFFu);
    struct Case {
        float u, v;
        std::uint32_t expected;
    } cases[] = {
        {0.0f, 0.0f, 0x80FF0000u}, {1.0f, 0.0f, 0xFF00FF00u}, {0.0f, 1.0f, 0xFF0000FFu}, {0.5f, 0.0f, 0xBF807F00u}};
    // The weights are 1 - u - v, u and v, so the first three cases return the corners themselves.
    // Halfway from red to green the expected bytes fit a step from the first corner with its
    // fraction dropped: alpha 128 + 63 = 191, red 255 - 127 = 128, green 0 + 127 = 127.
    for (const Case& c : cases) {
        instance->SampleSurfaceColor(&out, 0, c.u, c.v, true, true);
        EXPECT_EQ(out.Packed(), c.expected) << c.u << " " << c.v;
    }
    // The light scale lifts red, green and blue, clamped; alpha stays.
    lightingParameters.lightScale = 1.5f;
    // Continues from the halfway colour: red 128 x 1.5 = 192 (0xC0), green 127 x 1.5 = 190.5, cut
    // to 190 (0xBE), and alpha stays at 0xBF.
    instance->SampleSurfaceColor(&out, 0, 0.5f, 0.0f, true, true);
    // The light scale is global, so it is put back straight after the sample; otherwise later
    // samples and other tests would be brightened too.
    ResetLightingGlobals();
    EXPECT_EQ(out.Packed(), 0xBFC0BE00u);

    // Light-map records: a face whose page has no texture stays white; the texel otherwise.
    instance->lightMapFaces.resize(mesh->FaceCount());
    instance->lightMapFaces[1].page = 0xFFFFFFFFu;
    instance->SampleSurfaceColor(&out, 1, 0.2f, 0.2f, false, true);
    EXPECT_EQ(out.Packed(), 0xFFFFFFFFu);
    EXPECT_EQ(instance->GetFaceLightMap(1), nullptr);
    EXPECT_EQ(instance->GetFaceLightMap(mesh->FaceCount()), nullptr);
    CTexture page;
    instance->CRenderInstance::lightMapPages = {&page};
    instance->lightMapFaces[1].page = 0;
    EXPECT_EQ(instance->GetFaceLightMap(1), &page);
    float m[16];
    instance->GetLightMapMatrix(3, m);
    // In a 4 x 4 matrix stored as 16 floats the diagonal sits at 0, 5, 10 and 15, so this expects
    // the identity for an index that has no page here.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    // Light-map coordinates: corner weights 1 - u - v, u, v.
    instance->lightMapFaces[1].uv[0][0] = 0.0f, instance->lightMapFaces[1].uv[1][0] = 1.0f;
    instance->lightMapFaces[1].uv[2][0] = 0.5f;
    instance->lightMapFaces[1].uv[2][1] = 1.0f;
    float uv[2];
    // With u = 0.25 and v = 0.5 the corners weigh 0.25, 0.25 and 0.5. The first coordinate is 0 +
    // 1 x 0.25 + 0.5 x 0.5 = 0.5, and the second comes from the last corner alone, 1 x 0.5.
    instance->GetLightMapUV(uv, 1, 0.25f, 0.5f);
    EXPECT_FLOAT_EQ(uv[0], 0.25f + 0.25f);
    EXPECT_FLOAT_EQ(uv[1], 0.5f);
}

TEST(MeshInstanceGeometry, ModulateColorBytesTruncatesAndClamps) {
    struct Case {
        std::uint8_t in;
        float factor;
        std::uint8_t out;
    } cases[] = {
        {255, 255.0f / 256.0f, 254}, {200, 1.5f, 255}, {101, 0.5f, 50}, {10, -1.0f, 0}, {10, NAN, 0}, {7, 1e30f, 255}};
    // The products are 254.004, 300, 50.5, -10, not a number and 7e30. Fractions are dropped, not
    // rounded, and the clamp has to come before the conversion, because turning a float outside
    // the byte's range into a byte is undefined in C++.
    for (const Case& c : cases) {
        std::uint8_t bytes[4] = {c.in, 1, 1, 1}; // blue first
        // The factors are passed as red, green, blue, alpha while the bytes lie as blue, green,
        // red, alpha, so the third factor acts on the first byte.
        ModulateColorBytes(bytes, 1.0f, 1.0f, c.factor, 1.0f);
        EXPECT_EQ(bytes[0], c.out) << int(c.in) << " x " << c.factor;
        EXPECT_EQ(bytes[1], 1);
    }
    std::uint8_t bgra[4] = {10, 20, 30, 40};
    ModulateColorBytes(bgra, 2.0f, 3.0f, 4.0f, 5.0f);
    EXPECT_EQ(bgra[0], 40);  // blue x b
    EXPECT_EQ(bgra[1], 60);  // green x g
    EXPECT_EQ(bgra[2], 60);  // red x r
    EXPECT_EQ(bgra[3], 200); // alpha x a
}

// The instance turns the stored or animated frame of an attachment into a world frame. A frame
// index outside the mesh's frames is clamped, and an attachment index outside the list falls back
// to the instance itself.
TEST(MeshInstanceGeometry, AttachmentFramesFollowTheFrameIndexAndRefuseBadIndices) {
    auto mesh = GridMesh("frames");
    mesh->frameCount = 3;
    COrientation stored;
    stored.position = TVector(1.0f, 2.0f, 3.0f);
    const std::uint32_t a = AddAttachment(*mesh, 70, {1, 2, 3, 4}, stored);
    // The outer list is indexed by attachment and the inner one by frame, so the outer size has to
    // follow the attachments. Only frame 2 gets a position of its own here.
    mesh->animatedTransforms.resize(mesh->attachments.size());
    mesh->animatedTransforms[a].resize(3);
    mesh->animatedTransforms[a][2].position = TVector(0.0f, 0.0f, 9.0f);
    COrientation at;
    at.RotateLocalZ(1.5707964f);
    at.position = TVector(10.0f, 0.0f, 0.0f);
    auto instance = Bind(*mesh, &at);

    // With three frames, -4 becomes 0 and 99 becomes 2. At frame 0 the attachment's stored frame
    // is expected and not the animated entry, which sits at the origin and would give a different
    // place.
    instance->SetFrameIndex(-4);
    EXPECT_EQ(instance->frameIndex, 0u);
    TVector p;
    instance->GetAttachmentWorldPosition(a, &p);
    TVector expected;
    ExpectNear(p, at.TransformPoint(stored.position, expected), 1e-5f, "stored");
    instance->SetFrameIndex(99);
    EXPECT_EQ(instance->frameIndex, 2u);
    COrientation world;
    instance->GetAttachmentWorldTransform(a, &world);
    ExpectNear(world.position, at.TransformPoint(TVector(0.0f, 0.0f, 9.0f), expected), 1e-5f, "animated");
    EXPECT_EQ(instance->GetAttachmentNode(a), static_cast<CXFormNode*>(instance.get()));

    platform::DebugCapture capture;
    // A bad index still gives a usable frame, the instance's own, together with a message.
    // Creating a light from the same index gives null instead, since there is no description to
    // read.
    instance->GetAttachmentWorldTransform(57, &world);
    ExpectNear(world.position, at.position, 1e-5f, "past the list");
    EXPECT_TRUE(capture.Contains("attachment 57 is past the mesh's")) << capture.Text();
    EXPECT_EQ(instance->CreateLightFromAttachment(57, false), nullptr);
}

// Follows light attachments from bytes to device: which of them make a light, where scene lights
// and the instance's own lights end up, and which of them are handed to the device. Attachments 0
// to 3 are a whole scene light, one a byte short, one a byte long, and a light belonging to the
// instance.
TEST(MeshInstanceGeometry, LightAttachmentsMakeLightsOnlyFromWholeDescriptionsOfTheirKind) {
    auto mesh = GridMesh("lights");
    const TVector p1(1.0f, 1.0f, 1.0f), p2(2.0f, 2.0f, 2.0f);
    const std::uint32_t scene = AddAttachment(*mesh, kAttachLight, LightBytes(kLightOn, 120), At(p1));
    const std::uint32_t shortOne = AddAttachment(*mesh, kAttachLight, LightBytes(kLightOn, 119), At(p1));
    const std::uint32_t longOne = AddAttachment(*mesh, kAttachLight, LightBytes(kLightOn, 121), At(p1));
    const std::uint32_t own = AddAttachment(*mesh, kAttachLight, LightBytes(kLightOn | kLightInstance, 120), At(p2));
    COrientation at;
    at.position = TVector(50.0f, 60.0f, 70.0f);
    auto instance = Bind(*mesh, &at);

    EXPECT_EQ(instance->CreateLightFromAttachment(shortOne, false), nullptr);
    EXPECT_EQ(instance->CreateLightFromAttachment(longOne, false), nullptr);
    // This description and the next are whole; they are refused because the second argument asks
    // for the other kind, false for scene lights and true for the instance's own.
    EXPECT_EQ(instance->CreateLightFromAttachment(own, false), nullptr);
    EXPECT_EQ(instance->CreateLightFromAttachment(scene, true), nullptr);
    // In mesh space, a point light of outer radius 5 at (1, 1, 1) has its box raised to 0.
    std::unique_ptr<CSceneLight> light(instance->CreateLightFromAttachment(scene, false));
    ASSERT_NE(light, nullptr);
    // The centre less the radius is 1 - 5 = -4 on each axis, which is raised to 0, while the far
    // side stays at 1 + 5 = 6.
    EXPECT_EQ(light->box.min, TVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(light->box.max, TVector(6.0f, 6.0f, 6.0f));

    // The manager gets the scene light at its world place; the short and long ones give a line.
    CSceneLightManager lights(nullptr);
    platform::DebugCapture capture;
    instance->CreateLightsFromAttachments(&lights, true);
    // One light out of four attachments: two have a wrong size, and the instance's own light is
    // left for CreateStoredLights below.
    ASSERT_EQ(lights.LightCount(), 1u);
    ExpectNear(lights.Entries()[0].light->frame.position, TVector(51.0f, 61.0f, 71.0f), 1e-5f, "world place");
    EXPECT_TRUE(capture.Contains("light attachment 1 of 'lights.mesh' gives no light.")) << capture.Text();
    EXPECT_TRUE(capture.Contains("light attachment 2 of 'lights.mesh' gives no light.")) << capture.Text();

    // The instance's own light hangs below it and is collected from the root.
    instance->CreateStoredLights();
    ASSERT_EQ(instance->storedLights.size(), 1u);
    CSceneLight* stored = instance->storedLights[0].light;
    EXPECT_EQ(stored->CXFormNode::parent, static_cast<CXFormNode*>(instance.get()));
    ExpectNear(stored->CXFormNode::GetWorldTransform().position, TVector(52.0f, 62.0f, 72.0f), 1e-5f, "stored light");
    std::vector<CSceneLight*> collected;
    EXPECT_EQ(instance->CollectLights(collected), instance.get());
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0], stored);

    // The device gets the linked lights at the strength linked here, then the stored ones; a
    // light switched off is left out. Only a relit instance takes lights on the device.
    instance->SetDetailRange(true, 0.1f, 0.1f, false, false);
    EXPECT_EQ(instance->receivesLights, 1);
    CSceneLight* linked = lights.Entries()[0].light;
    // With no flags set this light lacks kLightOn, so its link must be passed over even though its
    // strength is 1.
    CPointLight off;
    off.flags = 0;
    LightLinkRecord& record = *instance->GetLightList();
    record.links = {{0, linked, 0.25f, 0, 0}, {1, &off, 1.0f, 0, 0}};
    // Links hold plain pointers to lights, so they are followed only while this stamp matches the
    // current light generation. Records filled by hand, as here, have to be stamped or the linked
    // light would be ignored.
    record.generation = CurrentLightGeneration();
    std::vector<CRenderLight*> device;
    instance->CollectLights(device);
    ASSERT_EQ(device.size(), 2u);
    EXPECT_EQ(device[0], static_cast<CRenderLight*>(linked));
    EXPECT_EQ(device[0]->intensity, 0.25f);
    EXPECT_EQ(device[1], static_cast<CRenderLight*>(stored));
    // Once a light is freed the links are not followed until a selection has checked them.
    std::make_unique<CPointLight>().reset();
    // The throwaway light destroyed above makes the record's stamp stale. The linked light still
    // exists, yet it is dropped, because a stale record cannot tell which of its pointers are
    // still good. The stored light does not go through the links and remains.
    device.clear();
    instance->CollectLights(device);
    EXPECT_EQ(device, (std::vector<CRenderLight*>{stored}));
    // The links point at lights that are destroyed before the instance, because they were declared
    // after it; clearing them leaves no dangling pointers in the record.
    record.links.clear();
    instance->SetDetailRange(false, 0.0f, 0.0f, false, false);
    EXPECT_EQ(instance->receivesLights, 0);
}

TEST(MeshInstanceGeometry, SectionsLayersAndEdgeTables) {
    auto mesh = GridMesh("sections");
    // Section k covers the faces from entry k up to but not including entry k + 1. Section 1 is
    // therefore empty and face 10 falls to section 2, while faces from 20 on belong to none,
    // although the mesh has 32.
    mesh->sections.faceStart = {0, 10, 10, 20};
    auto instance = Bind(*mesh);
    struct Case {
        std::uint32_t face;
        std::int32_t section;
    } cases[] = {{0, 0}, {9, 0}, {10, 2}, {19, 2}, {20, -1}, {1000, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(instance->FindSectionIndexOfFace(c.face), c.section) << c.face;
    EXPECT_EQ(instance->FindSectionOfFace(3), nullptr); // no section objects built
    EXPECT_EQ(instance->FindPatchSectionIndexOfFace(3), -1);
    EXPECT_EQ(instance->FindPatchSectionOfFace(3), nullptr);

    // The two integers serve only as distinct addresses. The layer list is compared by pointer,
    // and these pointers must not be dereferenced.
    int a = 0, b = 0;
    auto* la = reinterpret_cast<CMeshLayer*>(&a);
    auto* lb = reinterpret_cast<CMeshLayer*>(&b);
    instance->AddLayer(la);
    instance->AddLayer(lb);
    // Adding a layer that is already listed moves it to the end instead of listing it twice, so
    // the order becomes lb, la.
    instance->AddLayer(la);
    EXPECT_EQ(instance->layers, (std::list<CMeshLayer*>{lb, la}));
    instance->RemoveLayer(la);
    EXPECT_EQ(instance->layers, (std::list<CMeshLayer*>{lb}));

    EXPECT_TRUE(instance->BuildEdgeConnectivity());
    ASSERT_NE(instance->edgeConnectivity, nullptr);
    // Index 4 is the second corner of face 1, so face 0 is still whole when the build reaches the
    // bad vertex. The build must then fail as a whole and leave no half-filled tables behind.
    mesh->cornerPositions[4] = 200; // past the vertices: refused, never read
    platform::DebugCapture capture;
    EXPECT_FALSE(instance->BuildEdgeConnectivity());
    EXPECT_EQ(instance->edgeConnectivity, nullptr); // the earlier faces' tables are gone
    RayInfo ray(TVector(1.0f, 1.0f, 9.0f), TVector(1.0f, 1.0f, -9.0f));
    // The ray falls on the diagonal shared by faces 0 and 1. What it hits is of no interest here;
    // the point is that the damaged face is left out with a message.
    instance->IntersectRay(ray);
    EXPECT_TRUE(capture.Contains("name vertices past 25; they are not tested.")) << capture.Text();
}

// ---- generated models ----

namespace {

class GeneratedModelRays : public GeneratedDataTest {};

// The nearest hit over an instance and its parts that are not levels of detail, from corners
// fetched as the instance reads them and taken to the world, tested there.
void BruteForceTree(CShadedMeshInstance& instance, RayInfo& ray, CMeshInstance** hitObject) {
    ShadedMesh& mesh = *instance.shadedMesh;
    // The mesh holds one current frame, so it has to be set to this instance's frame before any
    // corner is fetched.
    mesh.SetFrame(instance.frameIndex);
    const COrientation& w = instance.CXFormNode::GetWorldTransform();
    for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f) {
        TVector p[3];
        for (int k = 0; k < 3; ++k) {
            TVector local;
            instance.vertexFetch->GetPosition(mesh.cornerPositions[f * 3 + k], &local);
            w.TransformPoint(local, p[k]);
        }
        TVector n;
        (p[2] - p[0]).Cross(p[1] - p[0], n);
        n.Normalize();
        const std::int32_t slot = mesh.faces[f].textureIndex;
        // Face slots index the texture list of the mesh's texture owner, which need not be the
        // mesh itself. A negative slot means no texture, and such a face counts as one-sided.
        CTexture* texture = slot >= 0 ? mesh.GetTextureOwner()->textures[static_cast<std::size_t>(slot)] : nullptr;
        const bool twoSided = texture && (texture->flags & texflag::kTwoSided);
        if (twoSided ? ray.IntersectTriangleBarycentric(p[0], p[1], p[2], n, 0, f)
                     : ray.IntersectTriangle(p[0], p[1], p[2], n, 0, f))
            *hitObject = &instance;
    }
    for (const ChildInstanceLink& link : instance.childLinks)
        if (link.instance && !(link.instance->shadedMesh->flags & ShadedMesh::kFlagLod))
            BruteForceTree(*link.instance, ray, hitObject);
}

} // namespace

TEST_F(GeneratedModelRays, RaysOnAPosedSkinnedUnitMatchItsFetchedCornersInTheWorld) {
    for (const char* unit : {"union_soldier1", "confederate_cannon"}) {
        SCOPED_TRACE(unit);
        ShadedMesh mesh;
        const std::string path = Folder() + "/data/models/units/" + unit + ".mesh";
        ASSERT_TRUE(mesh.Load(path.c_str(), nullptr, 0.0f, false, true, false));
        COrientation at;
        at.RotateLocalZ(2.2f);
        at.position = TVector(1200.0f, 1100.0f, 1003.0f);
        auto instance = Bind(mesh, &at);
        ASSERT_NE(instance->PlaySequenceByName("idle", true), nullptr);
        // The pose has to be advanced before the bounds are taken, because the rays below are laid
        // out from the box of the posed model.
        instance->AdvanceOperations(0.37f);
        TBox box;
        instance->ComputeWorldBounds(&box, true);
        int hits = 0;
        for (int i = 0; i <= 12; ++i)
            for (int j = 0; j <= 12; ++j) {
                // Casts 13 x 13 vertical rays over the box. The offsets 0.37 and 0.61 keep them
                // strictly inside it, from about 3 to 95 percent in x, and off its centre lines,
                // where a symmetric model is likely to have edges.
                const float x = box.min.x + (box.max.x - box.min.x) * (static_cast<float>(i) + 0.37f) / 13.0f;
                const float y = box.min.y + (box.max.y - box.min.y) * (static_cast<float>(j) + 0.61f) / 13.0f;
                const TVector a(x, y, box.max.z + 1.0f), b(x, y, box.min.z - 1.0f);
                RayInfo ray(a, b), brute(a, b);
                CMeshInstance* expectedObject = nullptr;
                BruteForceTree(*instance, brute, &expectedObject);
                ASSERT_EQ(instance->IntersectRay(ray), expectedObject != nullptr) << i << " " << j;
                if (!expectedObject)
                    continue;
                ++hits;
                // A face met at a grazing angle places the hit loosely: widen by its slant.
                const float cosine = std::fabs(brute.result.normal.z);
                // The allowed error is 1e-4 for a face met head on and grows as the face turns
                // away, up to 2e-3 once the cosine falls to 0.05. The absolute value is needed
                // because two-sided faces can be hit from behind.
                EXPECT_NEAR(ray.result.distance, brute.result.distance, 1e-4f / std::max(cosine, 0.05f))
                    << i << " " << j;
                EXPECT_EQ(ray.result.hitIndex, brute.result.hitIndex) << i << " " << j;
                EXPECT_EQ(ray.result.hitObject, expectedObject) << i << " " << j;
            }
        EXPECT_GT(hits, 10);
    }
}

// ---- the generated level ----

namespace {

class GeneratedLevelRays : public DemoLevelWorld<GeneratedDataTest> {};

// The highest face of the description straight above or below (x, y), through its plane; with
// groundOnly the height-field faces alone.
bool DescriptionHeight(const demo_terrain::Terrain& terrain, float x, float y, bool groundOnly, float* out) {
    bool found = false;
    // The height field contributes two triangles per cell, and groundOnly relies on those standing
    // first in the list, ahead of everything placed on the ground.
    const std::size_t count =
        groundOnly ? std::size_t{2} * demo_terrain::kCellsX * demo_terrain::kCellsY : terrain.triangles.size();
    for (std::size_t i = 0; i < count; ++i) {
        const demo_terrain::Triangle& t = terrain.triangles[i];
        const demo_terrain::Vertex& a = terrain.vertices[t.v[0]];
        const demo_terrain::Vertex& b = terrain.vertices[t.v[1]];
        const demo_terrain::Vertex& c = terrain.vertices[t.v[2]];
        const double d = (double(b.y) - c.y) * (double(a.x) - c.x) + (double(c.x) - b.x) * (double(a.y) - c.y);
        if (std::fabs(d) < 1e-9)
            continue; // upright face
        const double l0 = ((double(b.y) - c.y) * (x - c.x) + (double(c.x) - b.x) * (y - c.y)) / d;
        const double l1 = ((double(c.y) - a.y) * (x - c.x) + (double(a.x) - c.x) * (y - c.y)) / d;
        const double l2 = 1.0 - l0 - l1;
        // The small negative margin accepts points that rounding puts just outside an edge, so a
        // node on the line between two triangles is found in at least one of them.
        if (l0 < -1e-7 || l1 < -1e-7 || l2 < -1e-7)
            continue;
        const float z = static_cast<float>(l0 * a.z + l1 * b.z + l2 * c.z);
        if (!found || z > *out)
            *out = z;
        found = true;
    }
    return found;
}

} // namespace

// Checks one height in three ways at each node: from the terrain description, through the octree's
// polygons and through the mesh instance. The level has to be loaded first, since the instance,
// the octree and the offset all come from it.
TEST_F(GeneratedLevelRays, ADownwardRayAtEveryNavigationNodeHitsTheTerrainAtItsDescribedHeight) {
    ASSERT_TRUE(world->LoadLevelFile(demo_level::kDescriptionPath, 0));
    CGameLevel* level = world->GetLevel();
    ASSERT_EQ(level->GetTerrainInstances().size(), 1u);
    auto* terrain = dynamic_cast<CShadedMeshInstance*>(level->GetTerrainInstances()[0]);
    ASSERT_NE(terrain, nullptr);
    COctree* octree = level->GetOctree();
    ASSERT_NE(octree, nullptr);
    C3DPath graph;
    ASSERT_TRUE(graph.LoadFromFile("data/levels/testlevel/nav_graph.bin"));
    ASSERT_GT(graph.GetNodeCount(), 100u);

    const demo_terrain::Terrain description = demo_terrain::BattleTerrain();
    const TVector& offset = level->GetTerrainOffset(); // description = world + offset
    // The ground fronts upwards: a downward ray meets the instance where it meets the octree's
    // polygons, at the top of whatever stands there; an upward one passes the ground from behind
    // and meets at most the underside of a box below it.
    for (std::uint32_t i = 0; i < graph.GetNodeCount(); ++i) {
        const TVector& node = graph.GetNode(i)->position;
        float top = 0.0f, ground = 0.0f;
        // The ground faces are a subset of all faces, so top is never below ground; the two differ
        // where something stands on the ground. Nodes are in world space and need the offset
        // before they are looked up in the description.
        ASSERT_TRUE(DescriptionHeight(description, node.x + offset.x, node.y + offset.y, false, &top)) << i;
        ASSERT_TRUE(DescriptionHeight(description, node.x + offset.x, node.y + offset.y, true, &ground)) << i;
        const TVector above(node.x, node.y, node.z + 20.0f), below(node.x, node.y, node.z - 20.0f);
        SCOPED_TRACE(::testing::Message() << "node " << node.x + offset.x << ", " << node.y + offset.y << ", "
                                          << node.z + offset.z << " top " << top << " ground " << ground);

        // Each cast gets a fresh RayInfo, because a ray keeps its nearest hit and an earlier
        // result would limit the next test.
        RayInfo byTree(above, below);
        CBoundedObject* hit = nullptr;
        const bool treeHit = octree->CastRay(byTree, &hit, CTerrainPolygon::kCategory, true);
        EXPECT_TRUE(treeHit) << i;
        if (treeHit) {
            EXPECT_NE(dynamic_cast<CTerrainPolygon*>(hit), nullptr) << i;
            EXPECT_NEAR(byTree.result.point.z + offset.z, top, 2e-3f) << "octree, node " << i;
        }

        RayInfo down(above, below);
        ASSERT_TRUE(terrain->IntersectRay(down)) << i;
        EXPECT_EQ(down.result.hitObject, static_cast<CMeshInstance*>(terrain)) << i;
        EXPECT_NEAR(down.result.point.z + offset.z, top, 2e-3f) << "instance, node " << i;
        EXPECT_GT(down.result.normal.z, 0.0f) << i;

        RayInfo up(below, above);
        // Missing is fine, and so is a hit more than 0.01 below the ground, such as the underside
        // of a box. The test fails only if the upward ray stops at the ground or above it, which
        // would mean that a ground face was taken from behind.
        EXPECT_FALSE(terrain->IntersectRay(up) && up.result.point.z + offset.z > ground - 0.01f) << i;
    }
}
