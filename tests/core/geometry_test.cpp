/*
 * Checks the geometry helpers against hand-computed results: a segment meeting a sphere, nearest
 * points and projections on lines, triangle containment, normals and frames, the UV mapping and
 * wrapping into a range. Each test builds its own inputs and shares no state with the others.
 * Degenerate input, such as a zero-length segment or three collinear corners, sits beside the
 * ordinary cases because its exact result is pinned as well.
 */
#include "engine/core/geometry.h"

#include <cfloat>
#include <gtest/gtest.h>

TEST(Geometry, SegmentSphereEntry) {
    struct Case {
        TVector centre;
        float radius;
        // A fraction of the way from start to end, not a distance: entry at x = 4 on a segment 10
        // long gives 0.4.
        float expected;
    } cases[] = {
        {{5, 0, 0}, 1, 0.4f},    // entered at x = 4
        {{-5, 0, 0}, 1, 0.0f},   // behind the start, still reported
        {{15, 0, 0}, 1, 1.0f},   // beyond the end
        {{5, 3, 0}, 1, FLT_MAX}, // the line misses
        {{0, 0.5f, 0}, 1, 0.0f}, // starts inside
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(IntersectSegmentSphere(TVector(0, 0, 0), TVector(10, 0, 0), c.centre, c.radius), c.expected)
            << c.centre.x << "," << c.centre.y;
    // A point segment: inside or on the sphere gives 0, outside FLT_MAX.
    EXPECT_EQ(IntersectSegmentSphere(TVector(1, 0, 0), TVector(1, 0, 0), TVector(0, 0, 0), 1), 0.0f);
    EXPECT_EQ(IntersectSegmentSphere(TVector(2, 0, 0), TVector(2, 0, 0), TVector(0, 0, 0), 1), FLT_MAX);
}

TEST(Geometry, LinesAndSegments) {
    TVector a(0, 0, 0), b(10, 0, 0), out;
    EXPECT_EQ(ClosestPointOnSegment(out, a, b, TVector(20, 5, 0)), b);
    EXPECT_EQ(ClosestPointOnSegment(out, a, b, TVector(0, 7, 0)), a);
    EXPECT_EQ(ClosestPointOnSegment(out, a, b, TVector(4, 7, -1)), TVector(4, 0, 0));
    EXPECT_EQ(ClosestPointOnLine(out, a, b, TVector(-4, 7, -1)), TVector(-4, 0, 0));
    EXPECT_EQ(ProjectPointOnLine(a, a, TVector(3, 3, 3)), 0.0f);
    // The parameter is not clamped to the two points: x = 25 on a line with points 10 apart gives
    // 2.5.
    EXPECT_FLOAT_EQ(ProjectPointOnLine(a, b, TVector(25, 1, 0)), 2.5f);
    EXPECT_EQ(ProjectOntoVector(TVector(), TVector(1, 1, 1)), 0.0f);
    // The result is a multiple of the first vector: dot product 6 over squared length 4 gives 1.5.
    EXPECT_FLOAT_EQ(ProjectOntoVector(TVector(2, 0, 0), TVector(3, 1, 0)), 1.5f);

    TVector v(0.1f, 0.7f, 0.3f);
    EXPECT_EQ(AngleBetweenVectors(v, v), 0.0f); // cosine may round above 1
    EXPECT_EQ(AngleBetweenVectors(v, TVector()), 0.0f);
    EXPECT_FLOAT_EQ(AngleBetweenVectors(TVector(1, 0, 0), TVector(0, 0, 3)), 1.5707964f);

    const float plane[4] = {0, 0, 1, -2};
    EXPECT_EQ(PlaneDistance(TVector(5, 5, 5), plane), 3.0f);
    const float uv[2] = {0.25f, 0.5f};
    // u and v weigh the edges from the first point: x = 1 + 0.25 * 4 = 2 and y = 1 + 0.5 * 2 = 2.
    EXPECT_EQ(PlanePointFromUV(out, uv, TVector(1, 1, 1), TVector(5, 1, 1), TVector(1, 3, 1)), TVector(2, 2, 1));
}

TEST(Geometry, Triangles) {
    TVector a(0, 0, 0), b(4, 0, 0), c(0, 4, 0), n(0, 0, 1), out;
    EXPECT_TRUE(PointInTriangle(a, a, b, c, n));
    EXPECT_TRUE(PointInTriangle(TVector(2, 2, 0), a, b, c, n)); // edge midpoint
    EXPECT_TRUE(PointInTriangle(TVector(1, 1, 0), a, c, b, n)); // either winding
    EXPECT_TRUE(PointInTriangle(TVector(1, 1, 0), a, b, c, -n));
    EXPECT_FALSE(PointInTriangle(TVector(3, 3, 0), a, b, c, n));

    EXPECT_EQ(ComputeTriangleNormal(out, a, b, c), TVector(0, 0, 1));
    EXPECT_EQ(ComputeTriangleNormal(out, a, b, TVector(8, 0, 0)), TVector(0, 0, 0));

    // Offsets from p0 come out as (s, t, h) along the edges and the normal.
    TVector p0(1, 1, 1), p1(3, 1, 1), p2(1, 1, 5);
    TMatrix frame;
    ComputeTriangleFrame(frame, p0, p1, p2);
    // Half of the first edge (2, 0, 0) plus a quarter of the second (0, 0, 4), so s = 0.5 and t =
    // 0.25.
    TVector x = TVector(0.5f * 2, 0, 0.25f * 4), coords;
    frame.RotateVector(x, coords);
    EXPECT_NEAR(coords.x, 0.5f, 1e-6f);
    EXPECT_NEAR(coords.y, 0.25f, 1e-6f);
    EXPECT_NEAR(coords.z, 0.0f, 1e-6f);
    // Degenerate: the rows themselves.
    ComputeTriangleFrame(frame, p0, p1, TVector(5, 1, 1));
    EXPECT_EQ(frame.row[0], TVector(2, 0, 0));
    EXPECT_EQ(frame.row[1], TVector(4, 0, 0));
    EXPECT_EQ(frame.row[2], TVector(0, 0, 0));

    const float uvA[2] = {0, 0}, uvB[2] = {1, 0}, uvC[2] = {0, 1};
    TMatrix m;
    ComputeUVToPositionMapping(m, uvA, uvB, uvC, TVector(1, 2, 3), TVector(5, 2, 3), TVector(1, 2, 9));
    TVector point;
    // The third component must be 1, since it brings in the offset: x = 1 + 0.5 * 4 = 3 and z = 3
    // + 0.5 * 6 = 6.
    m.RotateVector(TVector(0.5f, 0.5f, 1), point);
    EXPECT_EQ(point, TVector(3, 2, 6));
}

TEST(Geometry, WrapToRangeIsClosedAtTheTop) {
    struct Case {
        // Whole spans above the range land on the top and those below on the bottom: 20 gives 10,
        // -10 gives 0.
        float v, expected;
    } cases[] = {{10, 10}, {15, 5}, {-10, 0}, {20, 10}, {-3, 7}, {4, 4}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(WrapToRange(c.v, 0, 10), c.expected) << c.v;
}
