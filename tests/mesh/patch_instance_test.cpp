// Curved patches: tessellation counts, vertex order and a sound triangulation for every mix of
// edge counts; edge segments from levels and neighbours (file exponents clamped); surface points;
// levels following the camera near and far; bounds; the alpha test of a patch's textures; and a
// bound instance carrying its patch instance.
#include "engine/core/view_parameters.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

struct Tessellation {
    PatchLodState state;
    std::vector<float> uv;              // two per vertex
    std::vector<std::uint16_t> indices; // three per triangle
};

// Tessellates into arrays one entry longer than the counts, checking the tail stays untouched.
Tessellation Tessellate(std::uint8_t e0, std::uint8_t e1, std::uint8_t e2, std::uint8_t e3) {
    Tessellation t;
    t.state.segments[0] = e0;
    t.state.segments[1] = e1;
    t.state.segments[2] = e2;
    t.state.segments[3] = e3;
    TessellatePatch(&t.state, nullptr, 0, nullptr, 0);
    t.uv.assign((t.state.vertexCount + 1) * 2u, -7.0f);
    t.indices.assign((t.state.triangleCount + 1) * 3u, 0xBEEF);
    PatchLodState again = t.state;
    TessellatePatch(&again, t.indices.data(), 3, t.uv.data(), 2);
    EXPECT_EQ(again.vertexCount, t.state.vertexCount);
    EXPECT_EQ(again.triangleCount, t.state.triangleCount);
    EXPECT_EQ(t.uv.back(), -7.0f) << "written past the vertices";
    EXPECT_EQ(t.indices.back(), 0xBEEF) << "written past the triangles";
    t.uv.resize(t.state.vertexCount * 2u);
    t.indices.resize(t.state.triangleCount * 3u);
    return t;
}

float Cross(const Tessellation& t, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    const float* pa = &t.uv[a * 2u];
    const float* pb = &t.uv[b * 2u];
    const float* pc = &t.uv[c * 2u];
    return (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0]);
}

// The triangles cover the unit square once: all turn the same way, every inner edge is shared by
// exactly two triangles in opposite directions, and the open edges are exactly the border cut into
// each edge's segment count at k / count. That last point is what keeps neighbours crack-free.
void ExpectSoundTriangulation(const Tessellation& t, const std::uint32_t e[4]) {
    const std::size_t vertices = t.uv.size() / 2;
    std::map<std::pair<std::uint16_t, std::uint16_t>, int> directed;
    float area = 0.0f;
    for (std::size_t i = 0; i < t.indices.size(); i += 3) {
        const std::uint16_t a = t.indices[i], b = t.indices[i + 1], c = t.indices[i + 2];
        ASSERT_LT(a, vertices);
        ASSERT_LT(b, vertices);
        ASSERT_LT(c, vertices);
        const float twice = Cross(t, a, b, c);
        EXPECT_GT(twice, 0.0f) << "triangle " << i / 3;
        area += 0.5f * twice;
        for (auto edge : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
            EXPECT_EQ(++directed[edge], 1) << "edge used twice the same way";
    }
    EXPECT_NEAR(area, 1.0f, 1e-4f);
    // Open edges, sorted per border by their parameter.
    std::vector<std::vector<std::pair<float, float>>> open(4);
    for (const auto& [edge, n] : directed) {
        if (directed.count({edge.second, edge.first}))
            continue;
        const float* p = &t.uv[edge.first * 2u];
        const float* q = &t.uv[edge.second * 2u];
        int border = -1;
        if (p[1] == 0.0f && q[1] == 0.0f)
            border = 0;
        else if (p[0] == 1.0f && q[0] == 1.0f)
            border = 1;
        else if (p[1] == 1.0f && q[1] == 1.0f)
            border = 2;
        else if (p[0] == 0.0f && q[0] == 0.0f)
            border = 3;
        ASSERT_GE(border, 0) << "an open edge inside the square";
        const int along = border == 0 || border == 2 ? 0 : 1;
        open[border].push_back(std::minmax(p[along], q[along]));
    }
    for (int k = 0; k < 4; ++k) {
        std::sort(open[k].begin(), open[k].end());
        ASSERT_EQ(open[k].size(), e[k]) << "border " << k;
        for (std::uint32_t s = 0; s < e[k]; ++s) {
            EXPECT_FLOAT_EQ(open[k][s].first, static_cast<float>(s) / static_cast<float>(e[k]));
            EXPECT_FLOAT_EQ(open[k][s].second, static_cast<float>(s + 1) / static_cast<float>(e[k]));
        }
    }
}

TEST(PatchTessellation, CountsForEqualEdges) {
    struct Case {
        std::uint8_t segments;
        std::uint16_t vertices, triangles;
    };
    for (const Case& c : {Case{1, 4, 2}, Case{2, 9, 8}, Case{4, 25, 32}, Case{16, 289, 512}}) {
        PatchLodState state;
        state.segments[0] = state.segments[1] = state.segments[2] = state.segments[3] = c.segments;
        TessellatePatch(&state, nullptr, 0, nullptr, 0);
        EXPECT_EQ(state.vertexCount, c.vertices) << int(c.segments);
        EXPECT_EQ(state.triangleCount, c.triangles) << int(c.segments);
    }
}

TEST(PatchTessellation, EveryMixOfEdgeCountsCoversTheSquareAndMeetsItsBorders) {
    const std::uint8_t counts[] = {1, 2, 3, 4, 7, 8, 16};
    for (std::uint8_t e0 : counts)
        for (std::uint8_t e1 : counts)
            for (std::uint8_t e2 : counts)
                for (std::uint8_t e3 : counts) {
                    SCOPED_TRACE(::testing::Message() << int(e0) << " " << int(e1) << " " << int(e2) << " " << int(e3));
                    const Tessellation t = Tessellate(e0, e1, e2, e3);
                    const std::uint32_t e[4] = {e0, e1, e2, e3};
                    ExpectSoundTriangulation(t, e);
                    if (::testing::Test::HasFailure())
                        return;
                }
}

TEST(PatchTessellation, VertexAndTriangleOrderOfTwoSegmentsPerEdge) {
    const Tessellation t = Tessellate(2, 2, 2, 2);
    // Edge 0, the interior, edge 2, then the inner vertices of edges 3 and 1.
    const std::vector<float> uv = {0, 0, 0.5f, 0, 1, 0, 0.5f, 0.5f, 0, 1, 0.5f, 1, 1, 1, 0, 0.5f, 1, 0.5f};
    EXPECT_EQ(t.uv, uv);
    // Bottom, top, left and right zippers around the one interior vertex.
    const std::vector<std::uint16_t> triangles = {3, 0, 1, 3, 1, 2, 4, 3, 5, 5, 3, 6,
                                                  0, 3, 7, 7, 3, 4, 3, 2, 8, 3, 8, 6};
    EXPECT_EQ(t.indices, triangles);
}

// At equal distances each zipper advances the chain it names: the interior row at the bottom,
// the border on top and on the left, the interior column on the right.
TEST(PatchTessellation, ZipperTiesAdvanceTheNamedChain) {
    const Tessellation t = Tessellate(3, 3, 3, 3);
    auto has = [&](std::initializer_list<std::pair<float, float>> corners) {
        const std::vector<std::pair<float, float>> want(corners);
        for (std::size_t i = 0; i < t.indices.size(); i += 3) {
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                const float* p = &t.uv[t.indices[i + c] * 2u];
                same = same && std::fabs(p[0] - want[c].first) < 1e-6f && std::fabs(p[1] - want[c].second) < 1e-6f;
            }
            if (same)
                return true;
        }
        return false;
    };
    const float a = 1.0f / 3.0f, b = 2.0f / 3.0f;
    EXPECT_TRUE(has({{a, a}, {a, 0}, {b, a}})) << "bottom";
    EXPECT_TRUE(has({{a, 1}, {a, b}, {b, 1}})) << "top";
    EXPECT_TRUE(has({{0, a}, {a, a}, {0, b}})) << "left";
    EXPECT_TRUE(has({{b, a}, {1, a}, {b, b}})) << "right";
}

TEST(PatchTessellation, StripOrderAndStrides) {
    // Edge 2 has one segment and edge 0 two: the strip starts on edge 0 and climbs edges 1 and 3.
    PatchLodState state;
    state.segments[0] = 2;
    state.segments[1] = 2;
    state.segments[2] = 1;
    state.segments[3] = 1;
    TessellatePatch(&state, nullptr, 0, nullptr, 0);
    ASSERT_EQ(state.vertexCount, 6);
    ASSERT_EQ(state.triangleCount, 4);
    // Wider strides leave the gaps alone.
    std::vector<float> uv(6 * 3, -1.0f);
    std::vector<std::uint16_t> indices(4 * 4, 99);
    TessellatePatch(&state, indices.data(), 4, uv.data(), 3);
    const std::vector<float> expectedUv = {0, 0, -1, 0.5f, 0, -1, 1, 0, -1, 0, 1, -1, 1, 0.5f, -1, 1, 1, -1};
    EXPECT_EQ(uv, expectedUv);
    const std::vector<std::uint16_t> expected = {0, 1, 3, 99, 1, 2, 4, 99, 1, 4, 3, 99, 3, 4, 5, 99};
    EXPECT_EQ(indices, expected);
}

TEST(PatchTessellation, CountsOutsideTheRangeAreBroughtInside) {
    const Tessellation t = Tessellate(0, 255, 1, 200);
    EXPECT_EQ(t.state.segments[0], 1);
    EXPECT_EQ(t.state.segments[1], kMaxPatchSegments);
    EXPECT_EQ(t.state.segments[3], kMaxPatchSegments);
    const std::uint32_t e[4] = {1, kMaxPatchSegments, 1, kMaxPatchSegments};
    ExpectSoundTriangulation(t, e);
}

// Control point (i, j) of patch p at (i + 3p, j) with an uneven height; patches share a column.
std::unique_ptr<CPatchMesh> Strip(std::uint32_t patchCount, float spacing = 10.0f) {
    auto set = std::make_unique<CPatchMesh>();
    const std::uint32_t columns = 3 * patchCount + 1;
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < columns; ++i) {
            PatchControlPoint p;
            p.position = TVector(spacing * static_cast<float>(i), spacing * static_cast<float>(j),
                                 static_cast<float>((i * 5 + j * 3) % 7) - 3.0f);
            set->controlPoints.push_back(p);
        }
    set->patches.resize(patchCount);
    set->textures.resize(patchCount);
    for (std::uint32_t p = 0; p < patchCount; ++p) {
        PatchRecord& r = set->patches[p];
        r.firstPoint = 3 * p;
        r.rowStride = static_cast<std::uint16_t>(columns);
        r.size[0] = 128;
        if (p + 1 < patchCount) {
            r.neighbour[1] = static_cast<std::uint16_t>(p + 1);
            r.neighbourEdges |= 3 << 2; // edge 1 meets the next patch's edge 3
        }
        if (p > 0) {
            r.neighbour[3] = static_cast<std::uint16_t>(p - 1);
            r.neighbourEdges |= 1 << 6;
        }
    }
    return set;
}

float Bernstein(int i, float t) {
    const float s = 1.0f - t;
    const float w[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
    return w[i];
}

TEST(PatchSurface, CornersAreControlPointsAndInsideIsTheWeightedSum) {
    auto set = Strip(2);
    set->patches[1].flags = PatchRecord::kNoSurface;
    struct Corner {
        float u, v;
        std::uint32_t i, j;
    };
    for (const Corner& c : {Corner{0, 0, 0, 0}, Corner{1, 0, 3, 0}, Corner{1, 1, 3, 3}, Corner{0, 1, 0, 3}}) {
        TVector p;
        set->EvaluatePoint(&p, 0, c.u, c.v);
        EXPECT_EQ(p, set->GetControlPoint(0, c.i, c.j)->position) << c.u << " " << c.v;
    }
    for (auto [u, v] : {std::pair{0.5f, 0.5f}, std::pair{0.2f, 0.9f}, std::pair{1.0f, 0.3f}}) {
        TVector expected(0, 0, 0);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                expected += set->GetControlPoint(0, i, j)->position * (Bernstein(i, u) * Bernstein(j, v));
        TVector p;
        set->EvaluatePoint(&p, 0, u, v);
        EXPECT_NEAR(p.x, expected.x, 1e-4f);
        EXPECT_NEAR(p.y, expected.y, 1e-4f);
        EXPECT_NEAR(p.z, expected.z, 1e-4f);
    }
    // No surface, no such patch, a grid past the points: the origin.
    set->patches.push_back(set->patches[0]);
    set->patches.back().firstPoint = 100;
    for (std::uint32_t patch : {1u, 2u, 7u}) {
        TVector p(5, 5, 5);
        set->EvaluatePoint(&p, patch, 0.5f, 0.5f);
        EXPECT_EQ(p, TVector(0, 0, 0)) << patch;
    }
}

TEST(PatchLevels, EdgeSegmentsFromLevelsAndNeighbours) {
    struct Case {
        const char* what;
        std::uint16_t neighbour; // on edge 1 of patch 0
        std::uint8_t ownByte;    // edge level byte 1 of patch 0
        std::uint8_t theirByte;  // edge level byte 3 of patch 1 (the edge that meets it)
        std::uint16_t ownLevel, theirLevel;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"no neighbour", PatchRecord::kNoNeighbour, 6, 0, 2, 4, 4},
        {"fixed level below", PatchRecord::kFixedLevel, 1, 0, 2, 4, 4},
        {"fixed level above", PatchRecord::kFixedLevel, 5, 0, 2, 4, 32},
        {"fixed level from a file past 7", PatchRecord::kFixedLevel, 9, 0, 2, 4, 128},
        {"neighbour at level 4, byte 0", 1, 0, 0, 2, 4, 8},
        {"odd sum halves down", 1, 0, 0, 1, 4, 4},
        {"byte against the neighbour's level", 1, 1, 0, 2, 4, 8},
        {"byte against the neighbour's byte", 1, 1, 6, 2, 4, 32},
        {"byte above the neighbour's level", 1, 5, 0, 2, 3, 1},
        {"neighbour the set lacks", 9, 0, 0, 2, 4, 4},
    };
    for (const Case& c : cases) {
        auto set = Strip(2);
        set->patches[0].neighbour[1] = c.neighbour;
        set->patches[0].edgeLevel[1] = c.ownByte;
        set->patches[1].edgeLevel[3] = c.theirByte;
        CPatchInstance patches;
        patches.Init(set.get(), nullptr, 0.0f, false);
        patches.lodStates[0].level = c.ownLevel;
        patches.lodStates[1].level = c.theirLevel;
        patches.ComputeEdgeSegments();
        const PatchLodState& s = patches.lodStates[0];
        EXPECT_EQ(s.segments[1], c.expected) << c.what;
        EXPECT_EQ(s.segments[0], 1u << c.ownLevel) << c.what;
        PatchLodState counted = s;
        TessellatePatch(&counted, nullptr, 0, nullptr, 0);
        EXPECT_EQ(s.vertexCount, counted.vertexCount) << c.what;
        EXPECT_EQ(s.triangleCount, counted.triangleCount) << c.what;
    }
}

TEST(PatchLevels, InitStartsEveryPatchAtLevelThreeAndKeepsTheStartOnRequest) {
    auto set = Strip(3);
    CPatchInstance kept;
    kept.Init(set.get(), nullptr, 0.5f, true);
    ASSERT_EQ(kept.lodStates.size(), 3u);
    for (const PatchLodState& s : kept.lodStates) {
        EXPECT_EQ(s.level, 3);
        for (std::uint8_t e : s.segments)
            EXPECT_EQ(e, 8);
        EXPECT_EQ(s.vertexCount, 81);
    }
    ASSERT_EQ(kept.initialStates.size(), 3u);
    EXPECT_EQ(kept.initialStates[2].triangleCount, kept.lodStates[2].triangleCount);
    EXPECT_EQ(kept.initialMarks, std::vector<std::uint16_t>(3, 0xFFFF));
    CPatchInstance plain;
    plain.Init(set.get(), nullptr, 0.5f, false);
    EXPECT_TRUE(plain.initialStates.empty());
    EXPECT_TRUE(plain.initialMarks.empty());
}

// Neighbouring patches at different levels cut their shared edge alike and put the same points
// on it, to the bit.
TEST(PatchLevels, SharedEdgesAreCrackFree) {
    auto set = Strip(2);
    CPatchInstance patches;
    patches.Init(set.get(), nullptr, 0.0f, false);
    patches.lodStates[0].level = 2;
    patches.lodStates[1].level = 4;
    patches.ComputeEdgeSegments();
    ASSERT_EQ(patches.lodStates[0].segments[1], patches.lodStates[1].segments[3]);
    auto edgePoints = [&](std::uint32_t patch, float u) {
        PatchLodState state = patches.lodStates[patch];
        std::vector<float> uv(state.vertexCount * 2u);
        TessellatePatch(&state, nullptr, 0, uv.data(), 2);
        std::set<std::tuple<float, float, float>> points;
        for (std::size_t k = 0; k < uv.size(); k += 2)
            if (uv[k] == u) {
                TVector p;
                set->EvaluatePoint(&p, patch, uv[k], uv[k + 1]);
                points.insert({p.x, p.y, p.z});
            }
        return points;
    };
    const auto left = edgePoints(0, 1.0f);
    EXPECT_EQ(left.size(), patches.lodStates[0].segments[1] + 1u);
    EXPECT_EQ(left, edgePoints(1, 0.0f));
}

// A bound instance of a mesh that has nothing but a patch set, with the radius chosen by the test.
struct PatchedInstance {
    explicit PatchedInstance(float radius, const COrientation* at = nullptr, std::uint32_t patchCount = 1) {
        mesh.fileName = "patched.mesh";
        mesh.boundingRadius = radius;
        mesh.SetPatchSet(Strip(patchCount));
        EXPECT_TRUE(instance.BindShaded(&mesh, false, false, false, 1e7f, 1e7f, at, true, nullptr));
    }
    CPatchInstance& Patches() { return *instance.patchInstance; }
    ShadedMesh mesh;
    CShadedMeshInstance instance;
};

CViewParameters CameraAt(const TVector& eye) {
    CViewParameters view;
    view.SetFieldOfView(1.5707964f); // tan of the half angle is 1
    view.orientation.position = eye;
    return view;
}

TEST(PatchLevels, BindingAMeshWithPatchesMakesTheInstance) {
    PatchedInstance patched(100.0f);
    ASSERT_NE(patched.instance.patchInstance, nullptr);
    EXPECT_EQ(patched.Patches().owner, static_cast<CXFormNode*>(&patched.instance));
    EXPECT_EQ(patched.Patches().patchMesh, patched.mesh.patchSet.get());
    EXPECT_EQ(patched.Patches().lodStates[0].level, 3);
    EXPECT_EQ(patched.Patches().initialStates.size(), 1u);
    ShadedMesh plain;
    CShadedMeshInstance instance;
    ASSERT_TRUE(instance.BindShaded(&plain, false, false, false, 1e7f, 1e7f, nullptr, true, nullptr));
    EXPECT_EQ(instance.patchInstance, nullptr);
}

// The patch's corners lie 30, 30 and 3 units apart (fast length 38.25) and its size byte is 128
// (pi/2): about 60 over the distance, halved once per level above 0 until it is 0.1 or less.
TEST(PatchLevels, NearTheObjectLevelsFollowCameraMovesOfMoreThan32Units) {
    PatchedInstance patched(1000.0f);
    CPatchInstance& patches = patched.Patches();
    platform::DebugCapture capture;
    patches.UpdateLOD(CameraAt(TVector(0, 0, 200)));
    EXPECT_TRUE(capture.Contains("Patch Updating Face-Level LOD: CamFOV = 1.570796\n"));
    EXPECT_EQ(patches.lodStates[0].level, 2); // 60 / 203 halves twice
    EXPECT_EQ(patches.lodStates[0].segments[0], 4);

    struct Move {
        TVector eye;
        bool updates;
        std::uint16_t level;
    };
    const Move moves[] = {
        {TVector(0, 0, 170), false, 2},    // 30 units: kept
        {TVector(0, 0, 167), true, 2},     // 33 units from the last update
        {TVector(0, 30, 167), false, 2},   // 30 units across
        {TVector(0, 30, 10), true, 4},     // close: the distance stops at 32
        {TVector(0, 30, -22.5f), true, 4}, // 32.5 units
        {TVector(0, 30, 300), true, 1},    // 60 / 310.5
    };
    for (const Move& m : moves) {
        capture.Clear();
        patches.UpdateLOD(CameraAt(m.eye));
        EXPECT_EQ(capture.Contains("Face-Level"), m.updates) << m.eye.y << " " << m.eye.z;
        EXPECT_EQ(patches.lodStates[0].level, m.level) << m.eye.y << " " << m.eye.z;
    }
}

TEST(PatchLevels, FarFromTheObjectLevelsFollowItsProjectedSize) {
    PatchedInstance patched(100.0f);
    CPatchInstance& patches = patched.Patches();
    platform::DebugCapture capture;
    // 1000 away: q = 100 / 900 = 0.111, and 60 / 900 keeps level 3.
    patches.UpdateLOD(CameraAt(TVector(1000, 0, 0)));
    EXPECT_TRUE(capture.Contains("Patch Updating Object-Level LOD: CamFOV = 1.570796\n"
                                 "Patch Updating Mesh-Level LOD\n"));
    EXPECT_FLOAT_EQ(patches.lastObjectLevel, 100.0f / 900.0f);
    EXPECT_EQ(patches.lodStates[0].level, 3);

    struct Move {
        TVector eye;
        bool updates;
        std::uint16_t level;
    };
    const Move moves[] = {
        {TVector(0, 650, 0), false, 3}, // q = 0.182 is within 0.1, though 60 / 550 would mean level 4
        {TVector(0, 0, 500), true, 4},  // q = 0.25
        {TVector(0, 0, 300), true, 4},  // exactly 3R is still far: q = 0.5
    };
    for (const Move& m : moves) {
        capture.Clear();
        patches.UpdateLOD(CameraAt(m.eye));
        EXPECT_EQ(capture.Contains("Object-Level"), m.updates) << m.eye.x << " " << m.eye.y << " " << m.eye.z;
        EXPECT_EQ(patches.lodStates[0].level, m.level) << m.eye.x << " " << m.eye.y << " " << m.eye.z;
    }
}

// A quarter turn about z, scale 2, moved by (100, 0, 0): local (x, y, z) lands at (100 - 2y, 2x, 2z).
TEST(PatchBounds, WorldBoxesOfTheSetAndOfOnePatch) {
    COrientation frame;
    frame.row[0] = TVector(0, 2, 0);
    frame.row[1] = TVector(-2, 0, 0);
    frame.row[2] = TVector(0, 0, 2);
    frame.position = TVector(100, 0, 0);
    PatchedInstance patched(10.0f, &frame, 2); // points 0..60 by 0..30 by -3..3
    CPatchInstance& patches = patched.Patches();
    TBox box;
    EXPECT_EQ(*patches.GetWorldBounds(&box), TBox(TVector(40, 0, -6), TVector(100, 120, 6)));
    EXPECT_EQ(*patches.GetPatchWorldBounds(&box, 1), TBox(TVector(40, 60, -6), TVector(100, 120, 6)));
    EXPECT_EQ(*patches.GetPatchWorldBounds(&box, 2), TBox(TVector(0, 0, 0), TVector(0, 0, 0)));

    // Joining a box: the first replaces it, later ones extend it, nothing comes of no points.
    TBox joined(TVector(-5, -5, -5), TVector(-4, -4, -4));
    bool started = false;
    ExtendByPatchWorldBounds(&patches, &joined, &started);
    EXPECT_TRUE(started);
    EXPECT_EQ(joined, TBox(TVector(40, 0, -6), TVector(100, 120, 6)));
    joined = TBox(TVector(-5, -5, -5), TVector(-4, -4, -4));
    ExtendByPatchWorldBounds(&patches, &joined, &started);
    EXPECT_EQ(joined, TBox(TVector(-5, -5, -6), TVector(100, 120, 6)));
    ExtendByPatchWorldBounds(nullptr, &joined, &started);
    patched.mesh.patchSet->controlPoints.clear();
    EXPECT_EQ(*patches.GetWorldBounds(&box), TBox(TVector(0, 0, 0), TVector(0, 0, 0)));
    ExtendByPatchWorldBounds(&patches, &joined, &started);
    EXPECT_EQ(joined, TBox(TVector(-5, -5, -6), TVector(100, 120, 6)));
}

// The instance's world box takes in its patches, with faces or without.
TEST(PatchBounds, TheInstanceBoxHoldsThePatches) {
    COrientation frame;
    frame.position = TVector(0, 0, 50);
    PatchedInstance faceless(10.0f, &frame, 2);
    TBox box;
    EXPECT_EQ(*faceless.instance.ComputeWorldBounds(&box, true), TBox(TVector(0, 0, 47), TVector(60, 30, 53)));

    ShadedMesh mesh;
    mesh.fileName = "faced.mesh";
    mesh.vertexCount = 3;
    mesh.allPositions.Assign({TVector(-20, 5, 0), TVector(-10, 5, 0), TVector(-20, 6, 1)});
    mesh.cornerPositions = {0, 2, 1};
    mesh.faces.resize(1);
    mesh.faces[0].textureIndex = -1;
    mesh.PointCurrentFrame();
    mesh.SetPatchSet(Strip(1));
    CShadedMeshInstance instance;
    ASSERT_TRUE(instance.BindShaded(&mesh, false, false, false, 1e7f, 1e7f, &frame, true, nullptr));
    EXPECT_EQ(*instance.ComputeWorldBounds(&box, true), TBox(TVector(-20, 0, 47), TVector(30, 30, 53)));
}

TEST(PatchTextures, APatchShowsAlphaWhenAnyOfItsTexturesHasClearOrTranslucentTexels) {
    auto make = [](std::uint32_t secondPixel, const char* name) {
        auto t = std::make_unique<CTexture>();
        const std::uint32_t pixels[4] = {0xFF102030, secondPixel, 0xFF102030, 0xFF102030};
        EXPECT_TRUE(t->CreateFromPixels(reinterpret_cast<const std::uint8_t*>(pixels), 4, 2, 2, 0xFF0000, 0xFF00, 0xFF,
                                        0xFF000000, 0, name));
        return t;
    };
    const auto opaque = make(0xFF405060, "opaque"), clear = make(0x00405060, "clear"),
               translucent = make(0x80405060, "translucent");
    PatchedInstance patched(10.0f);
    patched.mesh.textures = {opaque.get(), clear.get(), nullptr, translucent.get()};
    constexpr std::uint16_t none = PatchTextureRecord::kNone;
    struct Case {
        std::uint16_t slots[3];
        bool alpha;
    };
    const Case cases[] = {
        {{none, none, none}, false}, {{0, none, none}, false}, {{0, none, 1}, true},
        {{none, 3, none}, true},     {{2, 0, none}, false},    {{9, 0, 0}, false}, // past the slots
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 3; ++k)
            patched.mesh.patchSet->textures[0].slot[k] = c.slots[k];
        EXPECT_EQ(patched.Patches().GetPatchTexture(0), c.alpha)
            << c.slots[0] << " " << c.slots[1] << " " << c.slots[2];
    }
    EXPECT_FALSE(patched.Patches().GetPatchTexture(1)); // no such patch
}

} // namespace
