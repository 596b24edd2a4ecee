#include "engine/core/byte_io.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_processing.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"

#include "platform/debug/debug.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <set>
#include <vector>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Plain arrays of one frame, with the adjacency built over them.
struct Geometry {
    TriangleMeshBase mesh;
    std::vector<MeshFace> records;
    std::vector<TVector> faceNormals;
    std::vector<std::uint32_t> masks;

    Geometry(std::vector<TVector> positions, std::vector<std::uint16_t> faces) {
        mesh.vertexCount = static_cast<std::uint32_t>(positions.size());
        mesh.faceCount = static_cast<std::uint32_t>(faces.size() / 3);
        mesh.positions = std::move(positions);
        mesh.faces = std::move(faces);
        mesh.ComputeFaceNormals(nullptr);
        faceNormals = mesh.faceNormals;
        records.resize(mesh.faceCount);
        EXPECT_TRUE(mesh.BuildAdjacency());
    }
};

// Unit cube, corners x + 2y + 4z; each side a quad of two triangles, wound alike all round.
Geometry Cube() {
    std::vector<TVector> p;
    for (int i = 0; i < 8; ++i)
        p.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    const std::uint16_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<std::uint16_t> f;
    for (const auto& q : quads)
        f.insert(f.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return Geometry(std::move(p), std::move(f));
}

struct LightNormals {
    std::vector<LightNormalRecord> normals;
    std::vector<std::uint32_t> table;
};

LightNormals Build(Geometry& g, float crease) {
    LightNormals out;
    BuildLightNormals(g.mesh, g.mesh.faces, g.faceNormals, g.masks, crease, g.records, out.normals, out.table);
    return out;
}

// Every corner belongs to exactly one light normal, whose run in the table names it, and whose
// vertex is the corner's.
void ExpectWellFormed(const Geometry& g, const LightNormals& ln) {
    ASSERT_EQ(ln.table.size(), 3 * g.records.size());
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < ln.normals.size(); ++i) {
        const LightNormalRecord& n = ln.normals[i];
        ASSERT_LE(n.first, n.end);
        if (i + 1 < ln.normals.size()) {
            EXPECT_EQ(n.end, ln.normals[i + 1].first);
        }
        for (std::uint32_t e = n.first; e < n.end; ++e) {
            const std::uint32_t face = ln.table[e] / 4, corner = ln.table[e] % 4;
            ASSERT_LT(corner, 3u);
            EXPECT_TRUE(seen.insert(ln.table[e]).second);
            EXPECT_EQ(g.records[face].corner[corner].normalIndex, i);
            EXPECT_EQ(g.mesh.faces[3 * face + corner], n.vertex);
        }
    }
}

TEST(MeshProcessing, LightNormalsSplitAtCreases) {
    struct Case {
        const char* what;
        float crease;
        std::uint32_t sidesShareMask; // 0: each side its own smoothing bit
        std::size_t expected;
    } cases[] = {
        {"pi/3 keeps the cube's edges sharp", kPi / 3, 0, 24},
        {"pi joins every face at a vertex", kPi, 0, 8},
        {"a mask bit per side keeps sides apart", -1.0f, 0, 24},
        {"one bit for all joins them", -1.0f, 1, 8},
    };
    for (const Case& c : cases) {
        Geometry g = Cube();
        for (std::uint32_t f = 0; f < g.mesh.faceCount; ++f)
            g.masks.push_back(c.sidesShareMask ? c.sidesShareMask : 1u << (f / 2));
        const LightNormals ln = Build(g, c.crease);
        EXPECT_EQ(ln.normals.size(), c.expected) << c.what;
        ExpectWellFormed(g, ln);
    }
}

TEST(MeshProcessing, LightNormalWalksBothWaysFromABorder) {
    // A flat fan of four triangles round vertex 0, open on one side, listed from the middle: the
    // walk from the first face reaches two faces going one way and the third going back.
    Geometry g({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}},
               {0, 2, 3, 0, 1, 2, 0, 3, 4, 0, 4, 5});
    const LightNormals ln = Build(g, kPi / 3);
    EXPECT_EQ(ln.normals.size(), 6u);
    ExpectWellFormed(g, ln);
    EXPECT_EQ(ln.normals[0].end - ln.normals[0].first, 4u);
}

TEST(MeshProcessing, PackedNormalsFollowTheAngleWeightedFaces) {
    Geometry g = Cube();
    const LightNormals sharp = Build(g, kPi / 3);
    std::vector<std::uint16_t> packed(sharp.normals.size());
    ComputePackedLightNormals(g.mesh.faces, g.mesh.positions, g.faceNormals, sharp.normals, sharp.table, packed);
    // With sharp edges each light normal is the normal of its side.
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const std::uint32_t face = sharp.table[sharp.normals[i].first] / 4;
        EXPECT_EQ(packed[i], NearestUnitVectorIndex(&g.faceNormals[face])) << i;
    }

    // A cube corner's vertex normal is its diagonal: the three sides it touches each add a right
    // angle, whatever their triangulation.
    std::vector<std::uint16_t> vertex(8);
    ComputePackedVertexNormals(g.mesh.faces, g.mesh.positions, g.faceNormals, vertex);
    const TVector centre(0.5f, 0.5f, 0.5f);
    const TVector faceCentre =
        (g.mesh.positions[g.mesh.faces[0]] + g.mesh.positions[g.mesh.faces[1]] + g.mesh.positions[g.mesh.faces[2]]) *
        (1.0f / 3.0f);
    const float outward = g.faceNormals[0].Dot(faceCentre - centre) > 0 ? 1.0f : -1.0f;
    for (std::uint16_t v = 0; v < 8; ++v) {
        TVector diagonal = (g.mesh.positions[v] - centre) * outward;
        diagonal.Normalize();
        EXPECT_EQ(vertex[v], NearestUnitVectorIndex(&diagonal)) << v;
    }
    // The smooth light normals agree with the vertex normals.
    const LightNormals smooth = Build(g, kPi);
    std::vector<std::uint16_t> smoothPacked(smooth.normals.size());
    ComputePackedLightNormals(g.mesh.faces, g.mesh.positions, g.faceNormals, smooth.normals, smooth.table,
                              smoothPacked);
    for (std::size_t i = 0; i < smoothPacked.size(); ++i)
        EXPECT_EQ(smoothPacked[i], vertex[smooth.normals[i].vertex]) << i;
}

TEST(MeshProcessing, SmoothEdgeNeedsATwin) {
    Geometry g({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    g.masks = {1, 1};
    // Half-edge 2 of face 0 runs 2 -> 0, the shared diagonal; half-edge 0 runs 0 -> 1, a border.
    EXPECT_TRUE(IsSmoothEdge(g.mesh, g.faceNormals, g.masks, g.mesh.GetCornerHalfEdge(0, 2), kPi / 3));
    EXPECT_TRUE(IsSmoothEdge(g.mesh, g.faceNormals, g.masks, g.mesh.GetCornerHalfEdge(0, 2), -1.0f));
    EXPECT_FALSE(IsSmoothEdge(g.mesh, g.faceNormals, g.masks, g.mesh.GetCornerHalfEdge(0, 0), kPi));
    EXPECT_FALSE(IsSmoothEdge(g.mesh, g.faceNormals, g.masks, nullptr, kPi));
    // An angle of 0 is not below a crease of 0; masks without a common bit are not smooth.
    EXPECT_FALSE(IsSmoothEdge(g.mesh, g.faceNormals, g.masks, g.mesh.GetCornerHalfEdge(0, 2), 0.0f));
    g.masks = {1, 2};
    EXPECT_FALSE(IsSmoothEdge(g.mesh, g.faceNormals, g.masks, g.mesh.GetCornerHalfEdge(0, 2), -1.0f));
}

MeshFace Face(std::int32_t slot, std::uint32_t uv0, std::uint32_t uv1, std::uint32_t uv2) {
    MeshFace f;
    f.textureIndex = slot;
    f.corner[0].uvIndex = uv0;
    f.corner[1].uvIndex = uv1;
    f.corner[2].uvIndex = uv2;
    return f;
}

TEST(MeshProcessing, CoverageIsTheLargestWorldToUvRatio) {
    // A right triangle of legs 2 mapped onto legs 1 (ratio 2), another stretched to legs 0.5
    // (ratio 4), one whose UV corners coincide and one without material.
    const std::vector<TVector> positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const std::vector<std::uint16_t> faces = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    const std::vector<float> uvs = {0, 0, 1, 0, 0, 1, 0.5f, 0, 0, 0.5f};
    const std::vector<MeshFace> records = {Face(0, 0, 1, 2), Face(1, 0, 3, 4), Face(2, 1, 1, 1), Face(-1, 0, 3, 4)};
    std::vector<float> coverage(4, 0.0f);
    AccumulateTextureCoverage(faces, positions, records, uvs, 1.5f, coverage);
    EXPECT_FLOAT_EQ(coverage[0], 3.0f);
    EXPECT_FLOAT_EQ(coverage[1], 6.0f);
    EXPECT_EQ(coverage[2], 0.0f);
    EXPECT_EQ(coverage[3], 0.0f);

    platform::DebugCapture capture;
    WarnSuspiciousCoverage(std::vector<float>{3.0f, 0.0f, 1001.0f, 1000.0f});
    EXPECT_FALSE(capture.Contains("#0 "));
    EXPECT_TRUE(capture.Contains("Warning: Texture Coverage Suspicious Value (#1 = 0.000000)"));
    EXPECT_TRUE(capture.Contains("(#2 = 1001.000000)"));
    EXPECT_FALSE(capture.Contains("#3 "));
}

TEST(MeshProcessing, QuantizationRanges) {
    const MeshQuantization q = ComputeQuantization(std::vector<float>{0.5f, -2.0f, 1.0f, 0.25f}, 257.0f);
    EXPECT_EQ(q.uvRange, 2.0f);
    EXPECT_EQ(q.inverseUvRange, 0.5f);
    EXPECT_NEAR(q.positionStep, 2.0f, 1e-5f);
    EXPECT_EQ(q.positionRange, 257.0f);
    EXPECT_NEAR(q.uvStep, 4.0f / 257.0f, 1e-7f);
    EXPECT_EQ(q.uvRangeAgain, 2.0f);
    const MeshQuantization none = ComputeQuantization({}, 0.0f);
    EXPECT_EQ(none.uvRange, 0.0f);
    EXPECT_EQ(none.inverseUvRange, 0.0f);
    EXPECT_EQ(none.positionStep, 0.0f);
}

TEST(MeshProcessing, BakeMatricesInvertOrKeepANearSingularFrame) {
    COrientation moved(TVector(3, -4, 5));
    MeshBakeMatrices bake;
    ASSERT_TRUE(ComputeBakeMatrices(moved, bake));
    EXPECT_FALSE(bake.rotates);
    EXPECT_EQ(TransformByMatrix4(bake.points, TVector(3, -4, 5)), TVector(0, 0, 0));
    EXPECT_EQ(TransformByMatrix4(bake.normals, TVector(0, 0, 1)), TVector(0, 0, 1));

    // The determinant bounds differ: s^3 = 1e-6 inverts, -1e-6 is kept.
    struct Case {
        float scale;
        bool inverted;
    } cases[] = {{0.01f, true}, {-0.01f, false}, {0.005f, false}, {-0.02f, true}};
    for (const Case& c : cases) {
        COrientation m;
        m.row[0] = TVector(c.scale, 0, 0);
        m.row[1] = TVector(0, c.scale, 0);
        m.row[2] = TVector(0, 0, c.scale);
        m.position = TVector(1, 1, 1);
        platform::DebugCapture capture;
        EXPECT_EQ(ComputeBakeMatrices(m, bake), c.inverted) << c.scale;
        EXPECT_TRUE(bake.rotates);
        EXPECT_EQ(capture.Contains("near singular"), !c.inverted) << c.scale;
        TMatrix4 raw;
        m.GetMatrix4(raw);
        if (c.inverted) {
            const TVector p = TransformByMatrix4(bake.points, TVector(1 + c.scale, 1, 1));
            EXPECT_NEAR(p.x, 1.0f, 1e-3f) << c.scale;
        } else {
            EXPECT_TRUE(bake.points == raw) << c.scale;
        }
        EXPECT_EQ(bake.normals.m[3][0], 0.0f);
        EXPECT_EQ(bake.normals.m[3][3], bake.points.m[3][3]);
    }
}

// ---- over the mesh resource ----

// A mesh of the given frames (each V positions), triangles and records, slotCount empty texture
// slots, current frame 0.
std::unique_ptr<ShadedMesh> MakeMesh(const std::vector<std::vector<TVector>>& frames,
                                     const std::vector<std::uint16_t>& corners, std::vector<MeshFace> records = {},
                                     std::vector<float> uvs = {0, 0}, std::uint32_t slotCount = 1) {
    auto m = std::make_unique<ShadedMesh>();
    m->vertexCount = static_cast<std::uint32_t>(frames.front().size());
    m->frameCount = static_cast<std::uint32_t>(frames.size());
    std::vector<TVector> all;
    for (const auto& f : frames)
        all.insert(all.end(), f.begin(), f.end());
    m->allPositions.Assign(std::move(all));
    m->cornerPositions = corners;
    if (records.empty())
        records.assign(corners.size() / 3, Face(0, 0, 0, 0));
    m->faces = std::move(records);
    m->uvs = std::move(uvs);
    m->textures.assign(slotCount, nullptr);
    m->PointCurrentFrame();
    return m;
}

std::unique_ptr<ShadedMesh> CubeMesh(std::uint32_t frames = 1) {
    const Geometry g = Cube();
    std::vector<std::vector<TVector>> f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Each later frame is the cube sheared along x by its height, so its normals differ.
        std::vector<TVector> p = g.mesh.positions;
        for (TVector& v : p)
            v.x += 0.5f * float(i) * v.z;
        f.push_back(p);
    }
    return MakeMesh(f, g.mesh.faces);
}

MeshAttachment BoxAttachment(const TBox& box) {
    ByteWriter w;
    for (int k = 0; k < 3; ++k)
        w.F32(box.min[k]);
    for (int k = 0; k < 3; ++k)
        w.F32(box.max[k]);
    MeshAttachment a;
    a.type = 1019;
    a.SetData(w.Buffer().data(), static_cast<std::uint32_t>(w.Size()));
    return a;
}

TEST(ShadedMeshProcessing, NormalsOfEveryFrame) {
    auto m = CubeMesh(2);
    m->ComputeLightNormals(kPi / 3);
    EXPECT_EQ(m->flags & 0x200400u, 0x200400u);
    EXPECT_EQ(m->LightNormalCount(), 24u);
    ASSERT_EQ(m->allLightNormals.size(), 48u);
    // Face normals computed for the purpose are not kept.
    EXPECT_TRUE(m->allFaceNormals.empty());
    // The sheared frame turns the x sides' normals: frame 1's packed normals differ there.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 24; ++i)
        differing += m->allLightNormals[i] != m->allLightNormals[24 + i];
    EXPECT_GT(differing, 0u);
    EXPECT_LT(differing, 24u);
    m->SetFrame(1);
    ASSERT_EQ(m->normals.size(), 24u);
    EXPECT_EQ(m->normals[0], m->allLightNormals[24]);

    m->ComputeVertexNormals();
    EXPECT_NE(m->flags & 0x1000u, 0u);
    ASSERT_EQ(m->allVertexNormals.size(), 16u);
    ASSERT_EQ(m->allFaceNormals.size(), 24u); // these are kept
    ASSERT_EQ(m->vertexNormals.size(), 8u);
    EXPECT_EQ(m->vertexNormals[0], m->allVertexNormals[8]); // frame 1 stays current
}

TEST(ShadedMeshProcessing, LightNormalsOfDetachedFacesNameTheMeshsVertices) {
    // Three faces on the edge 0-1: the adjacency detaches the third onto copies of 0 and 1, which
    // the mesh itself does not have.
    auto m = MakeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 1, 2, 1, 0, 3, 0, 1, 4});
    m->ComputeLightNormals(kPi);
    ASSERT_EQ(m->cornerTable.size(), 9u);
    for (std::size_t i = 0; i < m->lightNormals.size(); ++i) {
        const LightNormalRecord& n = m->lightNormals[i];
        ASSERT_LT(n.vertex, m->vertexCount);
        for (std::uint32_t e = n.first; e < n.end; ++e) {
            const std::uint32_t face = m->cornerTable[e] / 4, corner = m->cornerTable[e] % 4;
            EXPECT_EQ(m->cornerPositions[3 * face + corner], n.vertex);
            EXPECT_EQ(m->faces[face].corner[corner].normalIndex, i);
        }
    }
    // Vertices 0 and 1 each carry the joined pair and the detached face apart.
    EXPECT_EQ(m->LightNormalCount(), 7u);
}

TEST(ShadedMeshProcessing, PerFrameArraysBeyondAnyRealMeshAreNotMade) {
    // A damaged file may claim many frames of many faces: 4097 x 4096 face normals would be the
    // first step towards gigabytes for a mesh of a few bytes per frame.
    std::vector<std::uint16_t> corners;
    for (int f = 0; f < 4096; ++f)
        corners.insert(corners.end(), {0, 1, 2});
    auto m = MakeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, corners);
    m->frameCount = 4097;
    platform::DebugCapture capture;
    m->ComputeAllFaceNormals();
    EXPECT_TRUE(m->allFaceNormals.empty());
    EXPECT_TRUE(capture.Contains("4097 frames of 4096 faces are too many to compute face normals"));
    m->ComputeLightNormals(kPi);
    EXPECT_TRUE(m->allLightNormals.empty());
    EXPECT_TRUE(capture.Contains("too many to compute light normals"));
}

TEST(ShadedMeshProcessing, CoverageOfOwnerAndSubMeshes) {
    // Top: one face of legs 2 mapped onto legs 1 in slot 0. Sub-mesh: legs 1 onto 1 in slot 1,
    // under a key track whose largest matrix entry is 3, so its ratio is 3. Slot 2 is unused.
    auto top = MakeMesh({{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {0, 1, 2}, {Face(0, 0, 1, 2)}, {0, 0, 1, 0, 0, 1}, 3);
    auto sub = MakeMesh({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {0, 1, 2}, {Face(1, 0, 1, 2)}, {0, 0, 1, 0, 0, 1}, 0);
    sub->keySequences = std::make_unique<KeySequenceSet>();
    sub->keySequences->tracks.resize(1);
    MatrixKey key;
    key.matrix.row[1] = TVector(0, -3, 0);
    sub->keySequences->tracks[0].matrixKeys.push_back(key);
    sub->parent = top.get();
    sub->textureOwner = top.get();
    ShadedMesh* subMesh = sub.get();
    top->subObjects.emplace_back();
    top->subObjects.back().mesh = std::move(sub);

    platform::DebugCapture capture;
    subMesh->ComputeTextureCoverage(); // runs on the owner
    ASSERT_EQ(top->coverage.size(), 3u);
    EXPECT_FLOAT_EQ(top->coverage[0], 2.0f);
    EXPECT_FLOAT_EQ(top->coverage[1], 3.0f);
    EXPECT_EQ(top->coverage[2], 0.0f);
    EXPECT_TRUE(subMesh->coverage.empty());
    EXPECT_NE(top->flags & 0x2000u, 0u);
    EXPECT_NE(subMesh->flags & 0x2000u, 0u);
    EXPECT_TRUE(capture.Contains("Suspicious Value (#2 = 0.000000)"));
    EXPECT_FALSE(capture.Contains("(#0 ="));

    // A sub-mesh being read is not in its parent's table yet: it still adds its faces and gets
    // its flag, so that its rewritten file carries the coverage.
    const std::unique_ptr<CMeshResource> reading = std::move(top->subObjects.back().mesh);
    subMesh->flags = 0;
    top->flags = 0;
    subMesh->ComputeTextureCoverage();
    EXPECT_FLOAT_EQ(top->coverage[1], 3.0f);
    EXPECT_NE(subMesh->flags & 0x2000u, 0u);
    EXPECT_NE(top->flags & 0x2000u, 0u);
}

TEST(ShadedMeshProcessing, PatchBoundariesAddToCoverage) {
    auto m = MakeMesh({{{0, 0, 0}}}, {}, {}, {}, 2);
    auto set = std::make_unique<CPatchMesh>();
    set->controlPoints.resize(16);
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i) {
            PatchControlPoint& p = set->controlPoints[j * 4 + i];
            p.position = TVector(float(i) * 4, float(j) * 2, 0); // 12 x 6 in the world
            p.extra[0] = float(i) / 3;                           // 1 x 1 in UV space
            p.extra[1] = float(j) / 3;
        }
    set->patches.resize(1);
    set->textures.resize(1);
    set->textures[0].slot[0] = 1;
    set->textures[0].slot[1] = 7; // past the slots
    m->SetPatchSet(std::move(set));
    platform::DebugCapture capture;
    m->ComputeTextureCoverage();
    EXPECT_FLOAT_EQ(m->coverage[1], 12.0f);
    EXPECT_TRUE(capture.Contains("(#0 = 0.000000)"));
}

TEST(ShadedMeshProcessing, BoundsOverrideAndPoints) {
    auto m = MakeMesh({{{1, 2, 3}, {-1, 0, 5}}, {{4, 2, 3}, {-1, 0, 5}}}, {0, 1, 1});
    TBox box;
    m->ComputeBoundingBox(&box);
    EXPECT_EQ(box.min, TVector(-1, 0, 3));
    EXPECT_EQ(box.max, TVector(4, 2, 5));

    m->RecomputeBounds();
    EXPECT_EQ(m->sphereCentre, TVector(0.75f, 1, 4));
    EXPECT_FLOAT_EQ(m->radius, std::sqrt(29.0f));
    EXPECT_FLOAT_EQ(m->invRadius, 1 / std::sqrt(29.0f));
    EXPECT_FLOAT_EQ(m->boundingRadius, (TVector(4, 2, 3) - TVector(0.75f, 1, 4)).Length());

    // A single track scales the bounding radius by its largest matrix entry, even below 1.
    m->keySequences = std::make_unique<KeySequenceSet>();
    m->keySequences->tracks.resize(1);
    MatrixKey half;
    half.matrix.row[0] = TVector(0.5f, 0, 0);
    half.matrix.row[1] = TVector(0, 0.5f, 0);
    half.matrix.row[2] = TVector(0, 0, -0.5f);
    m->keySequences->tracks[0].matrixKeys.push_back(half);
    const float unscaled = m->boundingRadius;
    m->RecomputeBounds();
    EXPECT_FLOAT_EQ(m->boundingRadius, 0.5f * unscaled);

    // The first whole override wins over the vertices; a short one does not count.
    MeshAttachment shortBox = BoxAttachment(TBox(TVector(9, 9, 9), TVector(9, 9, 9)));
    shortBox.dataSize = 20;
    m->attachments.push_back(shortBox);
    m->attachments.push_back(BoxAttachment(TBox(TVector(-7, -7, -7), TVector(7, 7, 7))));
    m->attachments.push_back(BoxAttachment(TBox(TVector(0, 0, 0), TVector(1, 1, 1))));
    m->RecomputeBounds();
    EXPECT_EQ(m->boundingBox.min, TVector(-7, -7, -7));
    EXPECT_EQ(m->boundingBox.max, TVector(7, 7, 7));
    EXPECT_FLOAT_EQ(m->radius, std::sqrt(29.0f)); // the radii still come from the points

    TBox transformed;
    COrientation at(TVector(1, 0, 0));
    m->GetTransformedBounds(at, &transformed, false);
    EXPECT_EQ(transformed.min, TVector(-2, 0, 3));
    EXPECT_EQ(transformed.max, TVector(3, 2, 5));
    m->GetTransformedBounds(at, &transformed, true);
    EXPECT_EQ(transformed.min, TVector(-2, 0, 0));

    auto empty = std::make_unique<ShadedMesh>();
    empty->GetTransformedBounds(at, &transformed, true);
    EXPECT_EQ(transformed.min, TVector(0, 0, 0));
    EXPECT_EQ(transformed.max, TVector(0, 0, 0));
}

TEST(ShadedMeshProcessing, QuantizationFromRadiusAndUvs) {
    auto m = MakeMesh({{{0, 0, 0}}}, {}, {}, {0.25f, -4.0f});
    m->radius = 2.0f;
    m->ComputeQuantizationScales();
    EXPECT_EQ(m->uvExtent, 4.0f);
    EXPECT_EQ(m->invUvExtent, 0.25f);
    EXPECT_NEAR(m->decompressScale[0], 4.0f / 257, 1e-7f);
    EXPECT_EQ(m->decompressScale[1], 2.0f);
    EXPECT_NEAR(m->decompressScale[2], 8.0f / 257, 1e-7f);
    EXPECT_EQ(m->decompressScale[3], 4.0f);
}

// A cube with every kind of data that ApplyTransform moves: light, face and vertex normals, an
// attachment with per-frame transforms, a box override, a skin weight and a patch point.
std::unique_ptr<ShadedMesh> LoadedCube() {
    auto m = CubeMesh();
    m->ComputeAllFaceNormals();
    m->ComputeVertexNormals();
    m->ComputeLightNormals(kPi / 3);
    const std::uint32_t a = m->AddAttachment(TMatrix(), TVector(1, 1, 1), 4, 0, nullptr, true, 0xFFFFFFFFu);
    EXPECT_EQ(a, 0u);
    m->attachments.push_back(BoxAttachment(TBox(TVector(0, 0, 0), TVector(2, 2, 2))));
    m->animatedTransforms.emplace_back();
    m->attachmentOwners.push_back(0xFFFFFFFFu);
    m->skin = std::make_unique<SkinData>();
    SkinWeight w;
    w.offset = TVector(1, 2, 3);
    w.normal = TVector(1, 0, 0);
    m->skin->weights.push_back(w);
    auto set = std::make_unique<CPatchMesh>();
    set->controlPoints.resize(1);
    set->controlPoints[0].position = TVector(2, 2, 2);
    m->SetPatchSet(std::move(set));
    return m;
}

TEST(ShadedMeshProcessing, ApplyTranslationMovesPointsOnly) {
    auto m = LoadedCube();
    const auto before = LoadedCube();
    m->FillCollision();
    const TVector t(3, -4, 5);
    m->ApplyTransform(COrientation(t));
    ASSERT_EQ(m->collision.positions.size(), 8u);
    EXPECT_EQ(m->collision.positions[7], TVector(1, 1, 1) - t);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(m->allPositions[i], before->allPositions[i] - t) << i;
    for (std::size_t i = 0; i < m->allLightNormals.size(); ++i)
        EXPECT_EQ(m->allLightNormals[i], before->allLightNormals[i]);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(m->allVertexNormals[i], before->allVertexNormals[i]);
    for (std::size_t i = 0; i < m->allFaceNormals.size(); ++i)
        EXPECT_EQ(m->allFaceNormals[i], before->allFaceNormals[i]);
    EXPECT_EQ(m->attachments[0].frame.position, TVector(1, 1, 1) - t);
    EXPECT_EQ(m->animatedTransforms[0][0].position, TVector(1, 1, 1) - t);
    TBox box;
    ASSERT_TRUE(ReadBoundsOverride(m->attachments[1], box));
    EXPECT_EQ(box.min, TVector(0, 0, 0) - t);
    EXPECT_EQ(box.max, TVector(2, 2, 2) - t);
    EXPECT_EQ(m->boundingBox.min, box.min); // bounds recomputed, the override kept
    EXPECT_EQ(m->skin->weights[0].offset, TVector(1, 2, 3) - t);
    EXPECT_EQ(m->skin->weights[0].normal, TVector(1, 0, 0));
    EXPECT_EQ(m->patchSet->controlPoints[0].position, TVector(2, 2, 2) - t);
    float farthest = (TVector(2, 2, 2) - t).Length();
    for (std::size_t i = 0; i < 8; ++i)
        farthest = std::max(farthest, (before->allPositions[i] - t).Length());
    EXPECT_FLOAT_EQ(m->radius, farthest);
}

TEST(ShadedMeshProcessing, ApplyRotationTurnsNormalsIntoTheFrame) {
    auto m = LoadedCube();
    const auto before = LoadedCube();
    // A quarter turn about z, placed at (1, 0, 0): the frame's x axis is the world's y.
    COrientation frame(TVector(1, 0, 0));
    frame.row[0] = TVector(0, 1, 0);
    frame.row[1] = TVector(-1, 0, 0);
    m->ApplyTransform(frame);
    for (std::size_t i = 0; i < 8; ++i) {
        TVector expected;
        frame.InverseTransformPoint(before->allPositions[i], expected);
        EXPECT_NEAR((m->allPositions[i] - expected).Length(), 0.0f, 1e-6f) << i;
    }
    const auto turned = [&](std::uint16_t packed) {
        TVector local;
        frame.InverseRotateVector(UnitVectorTable[packed], local);
        return NearestUnitVectorIndex(&local);
    };
    for (std::size_t i = 0; i < m->allLightNormals.size(); ++i)
        EXPECT_EQ(m->allLightNormals[i], turned(before->allLightNormals[i])) << i;
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(m->allVertexNormals[i], turned(before->allVertexNormals[i])) << i;
    EXPECT_NEAR((m->skin->weights[0].normal - TVector(0, -1, 0)).Length(), 0.0f, 1e-6f);
    // The attachment turns with the mesh; the box override only moves.
    EXPECT_NEAR((m->attachments[0].frame.row[0] - TVector(0, -1, 0)).Length(), 0.0f, 1e-6f);
    TBox box;
    ASSERT_TRUE(ReadBoundsOverride(m->attachments[1], box));
    EXPECT_EQ(box.min, TVector(-1, 0, 0));
    EXPECT_EQ(box.max, TVector(1, 2, 2));
}

TEST(ShadedMeshProcessing, ApplyNearSingularFrameKeepsItWithAWarning) {
    auto m = MakeMesh({{{1, 2, 3}}}, {});
    COrientation flat;
    flat.row[2] = TVector(0, 0, 0); // determinant 0
    platform::DebugCapture capture;
    m->ApplyTransform(flat);
    EXPECT_TRUE(capture.Contains("near singular"));
    // Applied as it stands: z is flattened, nothing is divided by zero.
    EXPECT_EQ(m->allPositions[0], TVector(1, 2, 0));
}

} // namespace
