// The scene renderer's depth-sorted queue and its immediate primitives, against a recording
// rasterizer.
#include "engine/render/lighting_parameters.h"
#include "engine/render/render_mesh.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/scene/scene_renderer.h"
#include "tests/scene/recording_rasterizer.h"
#include "tests/scene/scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace {

using Call = CRecordingRasterizer::Call;
// NaN compares false with everything, itself included, so a plain greater-than gives it no place
// in an order. The queue tests use it as a depth to pin down where it goes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Google Test builds a new fixture for each test, so queues, camera and records start afresh.
// Tests may therefore count store vertices from index 0. Global state such as lightingParameters
// is not covered by this and has to be put back by the test that changes it.
class SceneQueueTest : public ::testing::Test {
protected:
    // Camera at the origin looking along +x, near 1, far 101; tan(fov/2) = 0.5 over 640 x 480
    // pixels gives S = 640 and 64 pixels per unit at depth 10.
    void SetUp() override {
        // The rasterizer is attached before the camera is set and the pass is begun, since both
        // may need the 640 x 480 buffer size it reports.
        renderer.AttachRasterizer(&device, 0, 0);
        camera.SetFieldOfView(2.0f * std::atan(0.5f));
        camera.nearDistance = 1.0f;
        camera.farDistance = 101.0f;
        renderer.SetCamera(camera, nullptr);
        renderer.BeginRender(nullptr, nullptr, true);
        // Drops whatever the set-up calls recorded, so that a test counts its own draws from zero.
        device.ResetRecords();
    }
    // The sort list holds indices into the record array, not records. Use this before a flush,
    // which empties the list, and with at least one entry queued, because back() on an empty list
    // is undefined.
    const QueueRecord& Last() const { return renderer.queueRecords[renderer.sortList.back()]; }
    const TLVertex& Store(std::uint32_t i) const { return renderer.queueVertices[i]; }
    // A kind-1 record over four fresh store vertices.
    void QueueQuad(float depth, CTexture* texture) {
        // Read before the four vertices are taken, so it is the index of the first of them. The
        // quad needs just this one index because its vertices are consecutive.
        const std::uint32_t first = renderer.queueVertexCount;
        for (int i = 0; i < 4; ++i)
            renderer.NewVertex();
        QueueRecord& r = renderer.queueRecords[renderer.NewQueueEntry()];
        // A slot may be reused from an earlier pass, so it is reset before the few fields that
        // matter here are set. The vertices are left unfilled, as the tests using this look at
        // order and texture, not position.
        r = QueueRecord{};
        r.kind = QueueRecord::kQuad;
        r.depth = depth;
        r.index[0] = first;
        r.texture = texture;
    }

    // Declared before the renderer, so it is destroyed after it: the renderer was given this
    // object's address.
    CRecordingRasterizer device{640, 480};
    CSceneRenderer renderer;
    CViewParameters camera;
};

TEST_F(SceneQueueTest, BillboardIsASquareOfItsProjectedSize) {
    ResidentTexture t;
    renderer.AddBillboard(TVector(10, 1, 0), 1.0f, &t.texture, 0xFF102030);
    ASSERT_EQ(renderer.sortList.size(), 1u);
    EXPECT_EQ(Last().kind, QueueRecord::kQuad);
    EXPECT_FLOAT_EQ(Last().depth, 10.0f);
    // World +y is to the left on screen, so one unit at depth 10 moves the centre from 320 to 256.
    // The size 1.0 acts as a half side, giving corners 64 pixels either way.
    const float cx = 320.0f - 64.0f, cy = 240.0f;
    const struct {
        float x, y, u, v;
    } corners[4] = {{cx - 64, cy - 64, 0.02f, 0.02f},
                    {cx + 64, cy - 64, 0.98f, 0.02f},
                    {cx - 64, cy + 64, 0.02f, 0.98f},
                    {cx + 64, cy + 64, 0.98f, 0.98f}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const TLVertex& v = Store(Last().index[0] + i);
        EXPECT_FLOAT_EQ(v.x, corners[i].x) << i;
        EXPECT_FLOAT_EQ(v.y, corners[i].y) << i;
        EXPECT_EQ(v.u0, corners[i].u) << i;
        EXPECT_EQ(v.v0, corners[i].v) << i;
        EXPECT_FLOAT_EQ(v.rhw, 0.1f);
        EXPECT_EQ(v.diffuse, 0xFF102030u);
        EXPECT_EQ(v.specular, 0xFF000000u); // no fog block: unfogged
    }
    ASSERT_EQ(t.copy->requests.size(), 1u);
    // The request is the projected side, 2 x 64 pixels. The 0.02 texture inset is not counted in;
    // dividing by the 0.96 that is really shown would give about 133.
    EXPECT_FLOAT_EQ(t.copy->requests[0], 128.0f);
}

// The primitives differ at a depth of exactly 1: a plain billboard is dropped there, a rotated one
// and a world quad are kept. Folding these checks into one shared test would break at least one
// case.
TEST_F(SceneQueueTest, NearPlaneRulesOfEachPrimitive) {
    const float a[2] = {0.5f, 0.0f}, b[2] = {0.0f, 0.5f};
    // World quad corners are centre plus or minus A plus or minus B. Around centre depth 1.2 with
    // an A depth of 0.3 they lie at 1.5 and 0.9, and 0.9 is behind the plane. With a zero A and
    // this B around depth 1, the four stay exactly on it.
    const TVector halfB(0, 0, 0.5f);
    // For the streaks, 0.1 is a half width. Ends at 1.05 and 1.08 less 0.1 come to 0.95 and 0.98,
    // both short of 1, so nothing is queued. In the crossing case the far end at 10.5 is enough to
    // keep the streak.
    struct Case {
        const char* name;
        std::function<void()> add;
        bool queued;
    } cases[] = {
        {"billboard on the plane", [&] { renderer.AddBillboard(TVector(1, 0, 0), 1, nullptr, 0); }, false},
        {"billboard beyond", [&] { renderer.AddBillboard(TVector(1.01f, 0, 0), 1, nullptr, 0); }, true},
        {"rotated billboard on the plane", [&] { renderer.AddRotatedBillboard(TVector(1, 0, 0), a, b, nullptr, 0); },
         true},
        {"rotated billboard in front of it",
         [&] { renderer.AddRotatedBillboard(TVector(0.9f, 0, 0), a, b, nullptr, 0); }, false},
        {"world quad with a corner behind",
         [&] { renderer.AddWorldQuad(TVector(1.2f, 0, 0), TVector(0.3f, 0.5f, 0), halfB, nullptr, 0); }, false},
        {"world quad centred on the plane",
         [&] { renderer.AddWorldQuad(TVector(1, 0, 0), TVector(), halfB, nullptr, 0); }, true},
        {"corner quad with a corner behind",
         [&] {
             // Just the third corner, at depth 0.5, is behind the plane, and the quad still goes
             // in.
             renderer.AddWorldQuadCorners(TVector(2, -1, 1), TVector(2, 1, 1), TVector(0.5f, 1, -1), TVector(2, -1, -1),
                                          0, 0, nullptr);
         },
         true},
        {"corner quad whose first corner is behind",
         [&] {
             // Here the first corner has the 0.5 instead, and that alone keeps the quad out.
             renderer.AddWorldQuadCorners(TVector(0.5f, -1, 1), TVector(2, 1, 1), TVector(2, 1, -1), TVector(2, -1, -1),
                                          0, 0, nullptr);
         },
         false},
        {"streak within half its width of the plane",
         [&] { renderer.AddStreak(TVector(1.05f, -1, 0), TVector(1.08f, 1, 0), 0.1f, nullptr, 0, 0, 0, 0, 1, 1); },
         false},
        {"streak crossing the plane",
         [&] { renderer.AddStreak(TVector(0.5f, -2, 0), TVector(10.5f, 2, 0), 0.1f, nullptr, 0, 0, 0, 0, 1, 1); },
         true},
    };
    for (const Case& c : cases) {
        // Without this the entries of earlier cases would add up and the expected 0 or 1 would not
        // hold.
        renderer.ResetQueues();
        c.add();
        EXPECT_EQ(renderer.sortList.size(), c.queued ? 1u : 0u) << c.name;
    }
}

TEST_F(SceneQueueTest, RotatedBillboardOnThePlaneHoldsUnprojectedCorners) {
    const float a[2] = {1.0f, 0.0f}, b[2] = {0.0f, 1.0f};
    renderer.AddRotatedBillboard(TVector(1, 0, 0), a, b, nullptr, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Compared exactly, since this is a marker value for a corner that was not projected and
        // not a computed reciprocal depth.
        EXPECT_EQ(Store(i).rhw, kUnprojectedRhw);
        EXPECT_EQ(Store(i).x, 0.0f);
    }
    // Sends the next billboard back to store vertices 0 to 3, which the checks below read.
    renderer.ResetQueues();
    renderer.AddRotatedBillboard(TVector(10, 0, 0), a, b, nullptr, 0);
    // Vertex 0 is +A +B, vertex 3 is -A -B: 64 pixels per unit.
    EXPECT_FLOAT_EQ(Store(0).x, 320.0f + 64.0f);
    // A and B are screen directions, so +B moves down by 64 pixels. World quads differ: there a +z
    // offset moves up.
    EXPECT_FLOAT_EQ(Store(0).y, 240.0f + 64.0f);
    EXPECT_FLOAT_EQ(Store(3).x, 320.0f - 64.0f);
    EXPECT_FLOAT_EQ(Store(3).y, 240.0f - 64.0f);
}

TEST_F(SceneQueueTest, CornerQuadKeepsItsOrderAndDepthOfTheThirdCorner) {
    renderer.AddWorldQuadCorners(TVector(4, 1, 1), TVector(4, -1, 1), TVector(8, -1, -1), TVector(0.5f, 1, -1),
                                 0xFFFFFFFF, 0, nullptr);
    ASSERT_EQ(renderer.sortList.size(), 1u);
    // The corner depths are 4, 4, 8 and 0.5, so 8 can come from the third corner alone; neither
    // the first corner nor the mean of 4.125 would pass.
    EXPECT_FLOAT_EQ(Last().depth, 8.0f);
    // Corners arrive in order around the edge but are stored as first, second, fourth, third. That
    // row order is what the quad's two triangles, 0 2 1 and 1 2 3, expect.
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Store(i).u0, uv[i][0]);
        EXPECT_EQ(Store(i).v0, uv[i][1]);
    }
    EXPECT_EQ(Store(2).rhw, kUnprojectedRhw); // c4, behind the plane
    // The third corner, at depth 8, sits in the last slot.
    EXPECT_FLOAT_EQ(Store(3).rhw, 1.0f / 8.0f);
}

TEST_F(SceneQueueTest, WorldQuadCornersAndTextureCoordinates) {
    renderer.AddWorldQuadUV(TVector(10, 0, 0), TVector(0, 1, 0), TVector(0, 0, 1), nullptr, 0.1f, 0.2f, 0.3f, 0.4f,
                            0xFF00FF00);
    ASSERT_EQ(renderer.sortList.size(), 1u);
    EXPECT_FLOAT_EQ(Last().depth, 10.0f);
    // Vertex 0 = centre + A + B (left and up), vertex 3 = centre - A - B.
    EXPECT_FLOAT_EQ(Store(0).x, 320.0f - 64.0f);
    EXPECT_FLOAT_EQ(Store(0).y, 240.0f - 64.0f);
    EXPECT_FLOAT_EQ(Store(3).x, 320.0f + 64.0f);
    // Vertex 0, upper left, gets (0.1, 0.4) and vertex 3, lower right, gets (0.3, 0.2). So u runs
    // left to right, while the second v goes to the top edge.
    const float uv[4][2] = {{0.1f, 0.4f}, {0.3f, 0.4f}, {0.1f, 0.2f}, {0.3f, 0.2f}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Store(i).u0, uv[i][0]) << i;
        EXPECT_EQ(Store(i).v0, uv[i][1]) << i;
    }
}

TEST_F(SceneQueueTest, CrossingStreakEndIsPulledOntoThePlaneAndKeepsItsColours) {
    renderer.AddStreak(TVector(0.5f, -2, 0), TVector(10.5f, 2, 0), 0.1f, nullptr, 0xFFAA0000, 0xFF0000BB, 0.0f, 0.25f,
                       1.0f, 0.75f);
    ASSERT_EQ(renderer.sortList.size(), 1u);
    // The store holds the second end's two corners first, then those of the first end, which is
    // why the checks switch at i = 2.
    const std::uint32_t first = Last().index[0];
    for (std::uint32_t i = 0; i < 4; ++i) {
        const TLVertex& v = Store(first + i);
        EXPECT_GT(v.rhw, 0.0f) << i; // every corner lies beyond the plane
        // Pulling the end in from depth 0.5 does not blend its colour or coordinate: it keeps
        // 0xFFAA0000 and 0.25 as given.
        EXPECT_EQ(v.diffuse, i < 2 ? 0xFF0000BBu : 0xFFAA0000u) << i;
        EXPECT_EQ(v.v0, i < 2 ? 0.75f : 0.25f) << i;
    }
    // The pulled end sits where its depth less the half width is the near distance.
    const float pulledDepth = 1.0f / ((Store(first + 2).rhw + Store(first + 3).rhw) * 0.5f);
    // Averaging reciprocals does not give the exact middle depth, hence the tolerance. Corners at
    // 1.05 and 1.15, for example, would come out at about 1.098, not 1.1.
    EXPECT_NEAR(pulledDepth, 1.1f, 0.05f);
}

TEST_F(SceneQueueTest, StoredColoursPassThroughTheColourTransform) {
    // Flips the colour bits and leaves alpha alone, so 0xFF000000 turns into 0xFFFFFFFF. A colour
    // transformed twice would be back at its start and fail the checks.
    lightingParameters.colorTransform = [](std::uint32_t c) { return c ^ 0x00FFFFFFu; };
    renderer.AddBillboard(TVector(10, 0, 0), 1.0f, nullptr, 0xFF000000);
    const ScreenVertex three[3] = {{0, 0, 0, 0, 0xFF000000}, {10, 0, 1, 0, 0xFF000000}, {0, 10, 0, 1, 0xFF000000}};
    renderer.AddScreenPolygon(three, nullptr, 3);
    renderer.AddClippedLine(TVector(10, 1, 0), TVector(20, -1, 0), 0xFF000000);
    // The parameters are global and outlive this test. They are restored before the first check
    // because a failing ASSERT leaves the test body at once and would carry the transform into
    // later tests.
    lightingParameters.colorTransform = IdentityColorTransform;
    // The billboard is still waiting in the queue, so it is read from the store; the polygon and
    // the line have already gone to the device.
    EXPECT_EQ(Store(0).diffuse, 0xFFFFFFFFu);
    ASSERT_EQ(device.images.size(), 1u);
    EXPECT_EQ(device.images[0].vertices[0].diffuse, 0xFFFFFFFFu);
    ASSERT_EQ(device.lines.size(), 1u);
    EXPECT_EQ(device.lines[0].vertices[0].diffuse, 0xFFFFFFFFu);
}

// Sorting needs a strict weak order. With a plain greater-than, NaN would tie with both 10 and 5
// although 10 and 5 do not tie with each other, and a sort given such a comparison has undefined
// behaviour.
TEST(QueueOrder, FartherThanIsATotalOrderWithNaNFarthest) {
    const float depths[] = {kNaN, kInf, 10.0f, 5.0f, 0.0f, -0.0f, -3.0f, -kInf};
    auto record = [](float d) {
        QueueRecord r;
        r.depth = d;
        return r;
    };
    for (float a : depths) {
        // A record is never farther than itself. For NaN this is also the check that two NaN
        // depths tie.
        EXPECT_FALSE(QueueRecordFartherThan(record(a), record(a))) << a;
        for (float b : depths) {
            const bool ab = QueueRecordFartherThan(record(a), record(b));
            const bool ba = QueueRecordFartherThan(record(b), record(a));
            EXPECT_FALSE(ab && ba) << a << " " << b;
            const bool aNaN = std::isnan(a), bNaN = std::isnan(b);
            if (aNaN != bNaN) {
                // With exactly one NaN, that one is the farther, even against infinity.
                EXPECT_EQ(ab, aNaN) << a << " " << b;
            } else if (!aNaN) {
                // Ordinary comparison covers 0.0 and -0.0 as well: they are equal, so neither is
                // farther.
                EXPECT_EQ(ab, a > b) << a << " " << b;
            }
        }
    }
}

TEST_F(SceneQueueTest, FlushDrawsFarthestFirstWithEqualDepthsBothDrawn) {
    // Each texture serves as a label that tells which queued item a recorded draw came from.
    CTexture t5a, t5b, tNaN, t10, t6, tInf, tNegative;
    QueueQuad(-2.0f, &tNegative);
    QueueQuad(5.0f, &t5a);
    QueueQuad(kInf, &tInf);
    QueueQuad(kNaN, &tNaN);
    QueueQuad(10.0f, &t10);
    QueueQuad(5.0f, &t5b);
    // A translucent triangle among them sorts by its own depth.
    const std::uint32_t a = renderer.NewVertex(), b = renderer.NewVertex(), c = renderer.NewVertex();
    // Marks the middle vertex, so the check on vertices[1].x below shows that the triangle's own
    // vertices were sent, in index order.
    renderer.queueVertices[b].x = 7.0f;
    QueueRecord& tri = renderer.queueRecords[renderer.NewQueueEntry()];
    tri = QueueRecord{};
    tri.kind = QueueRecord::kTriangle;
    tri.depth = 6.0f;
    tri.index[0] = a;
    tri.index[1] = b;
    tri.index[2] = c;
    tri.texture = &t6;
    tri.texture2 = &t10;
    renderer.FlushQueue(0u);
    // Six quads and one triangle, each drawn by a call of its own.
    ASSERT_EQ(device.images.size(), 7u);
    EXPECT_EQ(device.images[0].texture, &tNaN);
    EXPECT_EQ(device.images[1].texture, &tInf);
    EXPECT_EQ(device.images[2].texture, &t10);
    EXPECT_EQ(device.images[3].texture, &t6);
    // The order of equal depths is left open, so the two are compared as a set.
    const std::set<CTexture*> equal = {device.images[4].texture, device.images[5].texture};
    EXPECT_EQ(equal, (std::set<CTexture*>{&t5a, &t5b}));
    EXPECT_EQ(device.images[6].texture, &tNegative);
    // Indices count from the quad's own first vertex. This quad was the fifth queued and took
    // store vertices 16 to 19, yet the device gets four vertices numbered from 0.
    const std::vector<std::uint16_t> quad = {0, 2, 1, 1, 2, 3};
    EXPECT_EQ(device.images[2].indices, quad);
    EXPECT_EQ(device.images[2].vertices.size(), 4u);
    EXPECT_EQ(device.images[3].indices, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(device.images[3].lightMap, &t10);
    EXPECT_EQ(device.images[3].vertices[1].x, 7.0f);
    // Two triangles for each of the six quads; the translucent triangle is not part of this count.
    EXPECT_EQ(renderer.statistics[CSceneRenderer::kStatQueuedQuadTriangles], 12u);
    EXPECT_TRUE(renderer.sortList.empty());
    EXPECT_EQ(renderer.queueVertexCount, 0u);
    // A flush leaves the queue empty, so a second one must not draw the same items again.
    renderer.FlushQueue(0u); // nothing left
    EXPECT_EQ(device.images.size(), 7u);
}

// Translucent triangles sort on the depth scale of quads: a triangle at depth 10 is farther than
// a billboard at depth 9, in both camera modes, and orthographic triangles keep their own depths.
TEST_F(SceneQueueTest, TranslucentTrianglesSortByTheirMeanDepthAmongQuads) {
    for (const bool ortho : {false, true}) {
        camera.orthographic = ortho;
        camera.orthoWidth = 64.0f;
        // The camera is passed again after the change, and the pass begun anew, so that this round
        // projects in the chosen mode.
        renderer.SetCamera(camera, nullptr);
        renderer.BeginRender(nullptr, nullptr, true);
        device.ResetRecords();
        CTexture near, far, farther, quad;
        renderer.AddBillboard(TVector(9, 0, 0), 1.0f, &quad, 0xFFFFFFFF);
        const struct {
            float depth;
            CTexture* texture;
        } triangles[] = {{10.0f, &far}, {5.0f, &near}, {30.0f, &farther}};
        for (const auto& t : triangles) {
            for (int k = 0; k < 3; ++k) {
                CameraVertex c;
                // The three vertices share one depth, so their mean is exactly t.depth. The
                // sideways offsets (0, -1), (1, 0) and (2, 3) are not in one line, which keeps the
                // triangle from having zero area.
                c.position = TVector(t.depth, float(k), float(k * k) - 1.0f);
                renderer.Project(c);
                TLVertex& v = renderer.batchVertices[renderer.NewBatchVertex()];
                v = TLVertex{};
                v.x = c.sx;
                v.y = c.sy;
                // Only projected values go into the batch, so the sorting depth has to be worked
                // out from these and not from the camera-space position.
                v.z = c.depth;
                v.rhw = c.rhw;
            }
            const std::uint32_t tri = renderer.NewTriangle();
            // Indices 0 to 2 are right for each triangle only because queueing the batch empties
            // it, so that the next one starts at vertex 0 again.
            for (int k = 0; k < 3; ++k)
                renderer.batchIndices[3 * tri + k] = static_cast<std::uint16_t>(k);
            renderer.QueueBatchTriangles(t.texture, nullptr);
        }
        renderer.FlushQueue(0u);
        ASSERT_EQ(device.images.size(), 4u) << ortho;
        EXPECT_EQ(device.images[0].texture, &farther) << ortho;
        EXPECT_EQ(device.images[1].texture, &far) << ortho;
        // The billboard at 9 has to land between the triangles at 10 and 5. If triangles were
        // sorted by a depth scaled to 0..1, the billboard would be drawn before the three of them.
        EXPECT_EQ(device.images[2].texture, &quad) << ortho;
        EXPECT_EQ(device.images[3].texture, &near) << ortho;
        renderer.EndRender();
    }
}

TEST_F(SceneQueueTest, SectionFacesReachTheDeviceByRange) {
    CRenderSection section;
    QueueRecord& r = renderer.queueRecords[renderer.NewQueueEntry()];
    r = QueueRecord{};
    r.kind = QueueRecord::kSectionFace;
    r.depth = 3.0f;
    // For a section face this field carries the face number, not a store vertex, so the entry
    // takes no vertices from the store.
    r.index[0] = 42;
    r.section = &section;
    renderer.FlushQueue(0u);
    ASSERT_EQ(device.rangeDraws.size(), 1u);
    EXPECT_EQ(device.rangeDraws[0].section, &section);
    EXPECT_EQ(device.rangeDraws[0].face, 42u);
}

TEST_F(SceneQueueTest, ScreenPolygonIsAFanAroundItsLastVertex) {
    const ScreenVertex three[3] = {{0, 0, 0, 0, 0xFF111111}, {10, 0, 1, 0, 0xFF222222}, {0, 10, 0, 1, 0xFF333333}};
    renderer.AddScreenPolygon(three, nullptr, 3);
    ASSERT_EQ(device.images.size(), 1u);
    EXPECT_EQ(device.images[0].indices, (std::vector<std::uint16_t>{2, 0, 1}));
    const TLVertex& v = device.images[0].vertices[1];
    EXPECT_EQ(v.x, 10.0f);
    EXPECT_EQ(v.z, 1.0f); // the near distance as device depth
    EXPECT_EQ(v.rhw, 1.0f);
    EXPECT_EQ(v.specular, 0xFF000000u);
    EXPECT_EQ(v.diffuse, 0xFF222222u);

    const ScreenVertex five[5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 1, 0, 0, 0}, {1, 2, 0, 0, 0}, {0, 1, 0, 0, 0}};
    renderer.AddScreenPolygon(five, nullptr, 5);
    ASSERT_EQ(device.images.size(), 2u);
    // Five vertices give 5 - 2 = 3 triangles around vertex 4, running from the last edge back to
    // the first.
    EXPECT_EQ(device.images[1].indices, (std::vector<std::uint16_t>{4, 2, 3, 4, 1, 2, 4, 0, 1}));
    // Two vertices make no triangle: nothing is drawn, and the batch must be left empty so that
    // they do not leak into the next draw.
    renderer.AddScreenPolygon(five, nullptr, 2);
    EXPECT_EQ(device.images.size(), 2u);
    EXPECT_EQ(renderer.batchVertexCount, 0u);
}

TEST_F(SceneQueueTest, ScreenPolygonAsksForItsTexelDensity) {
    ResidentTexture t;
    const ScreenVertex quad[4] = {{0, 0, 0, 0, 0}, {128, 0, 0.5f, 0, 0}, {128, 64, 0.5f, 1, 0}, {0, 64, 0, 1, 0}};
    renderer.AddScreenPolygon(quad, &t.texture, 4);
    ASSERT_EQ(t.copy->requests.size(), 1u);
    // Across, 128 pixels show half of the texture, so the whole of it would span 128 / 0.5 = 256.
    // Down, 64 pixels show it in full. The request is the 256, not the 64.
    EXPECT_FLOAT_EQ(t.copy->requests[0], 256.0f);
}

TEST_F(SceneQueueTest, LinesAreClippedAtTheNearPlane) {
    renderer.AddClippedLine(TVector(10, 1, 0), TVector(20, -1, 0), 0xFFFF0000);
    ASSERT_EQ(device.lines.size(), 1u);
    EXPECT_EQ(device.lines[0].indices, (std::vector<std::uint16_t>{0, 1}));
    EXPECT_FLOAT_EQ(device.lines[0].vertices[0].x, 320.0f - 64.0f);
    EXPECT_EQ(device.lines[0].vertices[0].diffuse, 0xFFFF0000u);

    // This line runs from depth 0.5 to 2, so it is cut a third of the way along, (1 - 0.5) / 1.5,
    // and the far end stays as it was.
    renderer.AddClippedLine(TVector(0.5f, 0, 0), TVector(2, 0, 0), 0xFF00FF00);
    ASSERT_EQ(device.lines.size(), 2u);
    const TLVertex& pulled = device.lines[1].vertices[0];
    EXPECT_FLOAT_EQ(pulled.rhw, 1.0f); // on the near plane
    EXPECT_EQ(pulled.z, 0.0f);
    EXPECT_FLOAT_EQ(device.lines[1].vertices[1].rhw, 0.5f);

    // Both ends are behind the plane, so no line is drawn and no vertex may stay in the batch.
    renderer.AddClippedLine(TVector(0.5f, 0, 0), TVector(-2, 0, 0), 0xFF0000FF);
    EXPECT_EQ(device.lines.size(), 2u);
    EXPECT_EQ(renderer.batchVertexCount, 0u);

    // World lines go through the camera frame first.
    renderer.DrawLine(TVector(10, 1, 0), TVector(20, -1, 0), TColor(0xFFFFFFFF));
    ASSERT_EQ(device.lines.size(), 3u);
    // The camera sits at the origin looking along +x, so the world and camera frames agree and the
    // end point matches the first line's: 320 + 640 / 20 = 352.
    EXPECT_FLOAT_EQ(device.lines[2].vertices[1].x, device.lines[0].vertices[1].x);
}

TEST_F(SceneQueueTest, QueueMemoryIsKeptFromPassToPass) {
    auto threePasses = [&] {
        // The first three passes let the storage grow to what this load needs; the same load again
        // must then add nothing.
        for (int frame = 0; frame < 3; ++frame) {
            renderer.BeginRender(nullptr, nullptr, true);
            for (int i = 0; i < 100; ++i)
                renderer.AddBillboard(TVector(10.0f + i, 0, 0), 1.0f, nullptr, 0);
            renderer.FlushQueue(0u);
            renderer.EndRender();
        }
    };
    threePasses();
    const auto records = renderer.queueRecords.size(), store = renderer.queueVertices.size();
    // The flush empties the sort list, so its capacity is compared; the two arrays keep their size
    // and track use by a separate count.
    const auto sortCapacity = renderer.sortList.capacity();
    threePasses();
    EXPECT_EQ(renderer.queueRecords.size(), records);
    EXPECT_EQ(renderer.queueVertices.size(), store);
    EXPECT_EQ(renderer.sortList.capacity(), sortCapacity);
    // Two runs of three passes with 100 billboards each. Depths reach 109, past the far distance
    // of 101, and those billboards are drawn as well.
    EXPECT_EQ(device.images.size(), 600u);
}

} // namespace
