/*
 * Checks segment queries against boxes, triangles and spheres, and the clipping of a segment to
 * the positive octant. Each query goes from a start to an end point, and its answer is written
 * into the query's own result, with distance as a fraction of the segment: 0 at the start, 1 at
 * the end. The triangle and sphere tests keep the nearest hit between calls, while the box test
 * overwrites whatever is stored, so most table rows build a fresh query. Tables of named cases
 * drive the geometry, and SCOPED_TRACE puts the case name into a failure.
 */
#include "engine/core/intersection.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

TEST(RayInfo, ResetClearsTheAnswerButKeepsPointAndNormal) {
    // The fields that Reset must clear first get values unlike their cleared ones, so a field it
    // skipped would show up below.
    IntersectionResult r;
    r.distance = 0.5f;
    r.u = r.v = 0.25f;
    r.point.Set(1, 2, 3);
    r.normal.Set(0, 0, 1);
    r.hitObject = &r;
    r.hitIndex = 4;
    r.color = TColor(0x10203040u);
    r.Reset();
    EXPECT_EQ(r.distance, FLT_MAX);
    EXPECT_FALSE(r.IsHit());
    EXPECT_EQ(r.u, 0.0f);
    EXPECT_EQ(r.v, 0.0f);
    EXPECT_EQ(r.hitObject, nullptr);
    EXPECT_EQ(r.hitIndex, -1);
    EXPECT_EQ(r.color.a, 255);
    EXPECT_EQ(r.color.b, 255);
    EXPECT_TRUE(r.point == TVector(1, 2, 3));
    EXPECT_TRUE(r.normal == TVector(0, 0, 1));

    RayInfo ray(TVector(1, 2, 3), TVector(4, 0, 3));
    EXPECT_EQ(ray.kind, 1u);
    EXPECT_EQ(ray.flags, 1u);
    TBox bounds;
    ray.GetBounds(bounds);
    // The bounds reach 0.1 past the segment on every side, so z, which is 3 at both ends, still
    // spans 2.9 to 3.1 instead of being flat.
    EXPECT_TRUE(bounds == TBox(TVector(0.9f, -0.1f, 2.9f), TVector(4.1f, 2.1f, 3.1f)));
    RayInfo copy = ray;
    copy.result.distance = 0.5f;
    EXPECT_EQ(ray.result.distance, FLT_MAX); // a copy answers on its own
}

TEST(RayInfo, BoxTestGivesTheNearestFaceCrossing) {
    const TBox box(TVector(0, 0, 0), TVector(2, 2, 2));
    struct Case {
        const char* what;
        TVector a, b;
        bool hit;
        float fraction;
        TVector normal;
    };
    // Fractions come from the crossing: from x = -1 to 3 the face x = 0 lies 1 of 4 units along,
    // hence 0.25. A start inside reports the exit, with the normal turned against the direction of
    // travel. On the diagonal three faces tie and x wins. The corner case misses because y leaves
    // the box at 0.2, before x enters it at 0.4.
    const Case cases[] = {
        {"straight through", {-1, 1, 1}, {3, 1, 1}, true, 0.25f, {-1, 0, 0}},
        {"from the far side", {3, 1, 1}, {-1, 1, 1}, true, 0.25f, {1, 0, 0}},
        {"down onto the top", {1, 1, 4}, {1, 1, 0}, true, 0.5f, {0, 0, 1}},
        {"diagonal", {-1, -1, -1}, {3, 3, 3}, true, 0.25f, {-1, 0, 0}},
        {"starts inside: the exit", {1, 1, 1}, {5, 1, 1}, true, 0.25f, {-1, 0, 0}},
        {"wholly inside", {0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}, true, 0.0f, {0, 0, 0}},
        {"ends on the face", {-1, 1, 1}, {0, 1, 1}, true, 1.0f, {-1, 0, 0}},
        {"stops short", {-1, 1, 1}, {-0.01f, 1, 1}, false, 0, {}},
        {"along a face", {-1, 2, 1}, {3, 2, 1}, true, 0.25f, {-1, 0, 0}},
        {"parallel outside", {-1, 2.01f, 1}, {3, 2.01f, 1}, false, 0, {}},
        {"passes a corner", {-1, 1.5f, 1}, {1.5f, 4, 1}, false, 0, {}},
        {"a point inside", {1, 1, 1}, {1, 1, 1}, true, 0.0f, {0, 0, 0}},
        {"a point outside", {3, 1, 1}, {3, 1, 1}, false, 0, {}},
        {"an end not a number", {1, 1, 1}, {1, std::nanf(""), 1}, false, 0, {}},
        {"an end at infinity", {-1, 1, 1}, {INFINITY, 1, 1}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RayInfo ray(c.a, c.b);
        // No fraction from 0 to 1 is nearer than -5, so a box test that kept the smaller distance
        // would leave this value in place.
        ray.result.distance = -5.0f; // overwritten, not compared
        ASSERT_EQ(ray.IntersectBox(box), c.hit);
        if (c.hit) {
            EXPECT_NEAR(ray.result.distance, c.fraction, 1e-6f);
            EXPECT_TRUE(ray.result.normal == c.normal);
            const TVector want = c.a + (c.b - c.a) * c.fraction;
            EXPECT_NEAR((ray.result.point - want).Length(), 0.0f, 1e-5f);
        }
    }
    // Negative boxes order as floats do.
    RayInfo negative(TVector(-10, -5, -5), TVector(0, -5, -5));
    // The segment enters at x = -6, which is 4 of its 10 units, hence 0.4.
    EXPECT_TRUE(negative.IntersectBox(TBox(TVector(-6, -6, -6), TVector(-4, -4, -4))));
    EXPECT_FLOAT_EQ(negative.result.distance, 0.4f);
}

TEST(RayInfo, TrianglesOneSidedTwoSidedAndByBarycentrics) {
    const TVector a(0, 0, 0), b(4, 0, 0), c(0, 4, 0), up(0, 0, 1);
    struct Case {
        const char* what;
        TVector from, to;
        bool oneSided, twoSided;
        TVector point;
    };
    // The triangle's normal is +z, so a query moving up meets the back and counts only when
    // two-sided. Edges, vertices and an end exactly on the plane are hits; a segment lying in the
    // plane is not.
    const Case cases[] = {
        {"down through the inside", {1, 1, 1}, {1, 1, -1}, true, true, {1, 1, 0}},
        {"up through the back", {1, 1, -1}, {1, 1, 3}, false, true, {1, 1, 0}},
        {"slanted", {0, 0, 2}, {2, 2, -2}, true, true, {1, 1, 0}},
        {"on an edge", {2, 0, 1}, {2, 0, -1}, true, true, {2, 0, 0}},
        {"on the long edge", {2, 2, 1}, {2, 2, -1}, true, true, {2, 2, 0}},
        {"on a vertex", {4, 0, 1}, {4, 0, -1}, true, true, {4, 0, 0}},
        {"ends on the plane", {1, 1, 1}, {1, 1, 0}, true, true, {1, 1, 0}},
        {"outside the long edge", {2.1f, 2.1f, 1}, {2.1f, 2.1f, -1}, false, false, {}},
        {"stops above", {1, 1, 1}, {1, 1, 0.01f}, false, false, {}},
        {"in the plane", {-1, 1, 0}, {5, 1, 0}, false, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (std::uint32_t twoSided : {0u, 1u}) {
            RayInfo ray(k.from, k.to);
            const bool want = twoSided ? k.twoSided : k.oneSided;
            ASSERT_EQ(ray.IntersectTriangle(a, b, c, up, twoSided, 17), want);
            RayInfo bary(k.from, k.to);
            // The barycentric test is expected to hit from both sides whatever the flag says.
            ASSERT_EQ(bary.IntersectTriangleBarycentric(a, b, c, up, twoSided, 17), k.twoSided);
            if (!want)
                continue;
            for (const RayInfo* r : {&ray, &bary}) {
                EXPECT_NEAR((r->result.point - k.point).Length(), 0.0f, 1e-5f);
                // u is the weight of b and v that of c, and both legs are 4 long, so the point (1,
                // 1, 0) gives u = v = 0.25.
                EXPECT_NEAR(r->result.u, k.point.x / 4.0f, 1e-5f);
                EXPECT_NEAR(r->result.v, k.point.y / 4.0f, 1e-5f);
                EXPECT_EQ(r->result.hitIndex, 17);
                // The normal faces back towards the query.
                EXPECT_LT(r->result.normal.Dot(k.to - k.from), 0.0f);
            }
        }
    }
    // Only a nearer hit replaces the stored one.
    RayInfo ray(TVector(0.5f, 0.5f, 10), TVector(0.5f, 0.5f, -10));
    // The query runs 20 units down from z = 10: z = 2 is at 0.4, z = 5 at 0.25 and replaces it, z
    // = -3 at 0.65 and is refused.
    ASSERT_TRUE(ray.IntersectTriangle(TVector(0, 0, 2), TVector(2, 0, 2), TVector(0, 2, 2), up, 0));
    ASSERT_TRUE(ray.IntersectTriangle(TVector(0, 0, 5), TVector(2, 0, 5), TVector(0, 2, 5), up, 0));
    EXPECT_FALSE(ray.IntersectTriangle(TVector(0, 0, -3), TVector(2, 0, -3), TVector(0, 2, -3), up, 0));
    EXPECT_FLOAT_EQ(ray.result.point.z, 5.0f);
    EXPECT_FLOAT_EQ(ray.result.distance, 0.25f);
    // The sphere's top at z = 8 is at 0.1, nearer than the triangle's 0.25; the sphere below is
    // entered at 0.8.
    EXPECT_TRUE(ray.IntersectSphere(TVector(0.5f, 0.5f, 7), 1.0f));
    EXPECT_FLOAT_EQ(ray.result.point.z, 8.0f);
    EXPECT_FALSE(ray.IntersectSphere(TVector(0.5f, 0.5f, -7), 1.0f));
}

TEST(RayInfo, ClipToWorldOctantPullsBothEndsToTwo) {
    struct Case {
        const char* what;
        TVector a, b, wantA, wantB;
    };
    // Coordinates of 1 stay although they are below 2, so 2 is where a clipped end lands, not the
    // limit that starts the clipping. From (-2, 0, 4) to (6, 4, 4), x and y both reach 2 halfway,
    // giving (2, 2, 4). The last segment never reaches y = 2, so its end falls back to the start.
    const Case cases[] = {
        {"inside stays", {1, 1, 1}, {5, 5, 5}, {1, 1, 1}, {5, 5, 5}},
        {"a point stays", {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}},
        {"start below on x", {-2, 4, 4}, {6, 4, 4}, {2, 4, 4}, {6, 4, 4}},
        {"end below on z", {4, 4, 10}, {4, 4, -10}, {4, 4, 10}, {4, 4, 2}},
        {"both below on two axes", {-2, 0, 4}, {6, 4, 4}, {2, 2, 4}, {6, 4, 4}},
        {"moving away: the end comes no farther than the start", {1, -1, 4}, {1, -5, 4}, {1, -1, 4}, {1, -1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RayInfo ray(c.a, c.b);
        ray.ClipToWorldOctant();
        EXPECT_NEAR((ray.start - c.wantA).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR((ray.end - c.wantB).Length(), 0.0f, 1e-5f);
    }
}
