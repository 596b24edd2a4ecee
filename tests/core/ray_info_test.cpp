#include "engine/core/intersection.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

TEST(RayInfo, ResetClearsTheResult) {
    IntersectionResult r;
    r.hit = true;
    r.distance = 2;
    r.point.Set(1, 2, 3);
    r.hitData = 7;
    r.objectId = 4;
    r.Reset();
    EXPECT_FALSE(r.hit);
    EXPECT_EQ(r.distance, FLT_MAX);
    EXPECT_TRUE(r.point == TVector(0, 0, 0));
    EXPECT_EQ(r.hitData, 0u);
    EXPECT_EQ(r.objectId, -1);
}

TEST(RayInfo, SlabTestAgainstABox) {
    const TBox box(TVector(0, 0, 0), TVector(2, 2, 2));
    struct Case {
        const char* what;
        TVector a, b;
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {"straight through", {-1, 1, 1}, {3, 1, 1}, true, 1.0f},
        {"from the far side", {3, 1, 1}, {-1, 1, 1}, true, 1.0f},
        {"diagonal through a corner region", {-1, -1, -1}, {3, 3, 3}, true, 1.7320508f},
        {"starts inside", {1, 1, 1}, {5, 1, 1}, true, 0.0f},
        {"wholly inside", {0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}, true, 0.0f},
        {"ends on the face", {-1, 1, 1}, {0, 1, 1}, true, 1.0f},
        {"stops short", {-1, 1, 1}, {-0.01f, 1, 1}, false, 0},
        {"parallel along a face", {-1, 2, 1}, {3, 2, 1}, true, 1.0f},
        {"parallel outside", {-1, 2.01f, 1}, {3, 2.01f, 1}, false, 0},
        {"passes a corner", {-1, 1.5f, 1}, {1.5f, 4, 1}, false, 0},
        {"a point inside", {1, 1, 1}, {1, 1, 1}, true, 0.0f},
        {"a point outside", {3, 1, 1}, {3, 1, 1}, false, 0},
        {"an end not a number", {1, 1, 1}, {1, std::nanf(""), 1}, false, 0},
        {"an end at infinity", {-1, 1, 1}, {INFINITY, 1, 1}, false, 0},
    };
    for (const Case& c : cases) {
        RayInfo ray(c.a, c.b);
        EXPECT_EQ(ray.IntersectBox(box), c.hit) << c.what;
        if (c.hit) {
            EXPECT_NEAR(ray.result.distance, c.distance, 1e-5f) << c.what;
            EXPECT_TRUE(ray.result.hit) << c.what;
        }
    }
}

TEST(RayInfo, ADenormalStepAlongAFlatBoxStillTouchesIt) {
    // The step in z is so small that its reciprocal is infinite.
    const TBox flat(TVector(0, 0, 0), TVector(2.5f, 0, 2.4e-41f));
    RayInfo ray(TVector(0, 0, 2.4e-41f), TVector(1, 0, 0));
    EXPECT_TRUE(ray.IntersectBox(flat));
}

TEST(RayInfo, SegmentAgainstATriangle) {
    const TVector a(0, 0, 0), b(4, 0, 0), c(0, 4, 0), up(0, 0, 1);
    struct Case {
        const char* what;
        TVector from, to;
        bool hit;
        TVector point;
    };
    const Case cases[] = {
        {"down through the inside", {1, 1, 1}, {1, 1, -1}, true, {1, 1, 0}},
        {"up through the back", {1, 1, -1}, {1, 1, 3}, true, {1, 1, 0}},
        {"slanted", {0, 0, 2}, {2, 2, -2}, true, {1, 1, 0}},
        {"on an edge", {2, 0, 1}, {2, 0, -1}, true, {2, 0, 0}},
        {"on the long edge", {2, 2, 1}, {2, 2, -1}, true, {2, 2, 0}},
        {"on a vertex", {4, 0, 1}, {4, 0, -1}, true, {4, 0, 0}},
        {"ends on the plane", {1, 1, 1}, {1, 1, 0}, true, {1, 1, 0}},
        {"outside the long edge", {2.1f, 2.1f, 1}, {2.1f, 2.1f, -1}, false, {}},
        {"stops above", {1, 1, 1}, {1, 1, 0.01f}, false, {}},
        {"parallel above", {-1, 1, 1}, {5, 1, 1}, false, {}},
        {"in the plane", {-1, 1, 0}, {5, 1, 0}, false, {}},
        {"behind the start", {1, 1, -1}, {1, 1, -3}, false, {}},
    };
    for (const Case& k : cases) {
        RayInfo ray(k.from, k.to);
        ray.result.Reset();
        EXPECT_EQ(ray.IntersectTriangle(a, b, c, up, 0), k.hit) << k.what;
        if (k.hit) {
            EXPECT_NEAR(ray.result.point.x, k.point.x, 1e-5f) << k.what;
            EXPECT_NEAR(ray.result.point.y, k.point.y, 1e-5f) << k.what;
            EXPECT_NEAR(ray.result.point.z, k.point.z, 1e-5f) << k.what;
            EXPECT_NEAR(ray.result.distance, (k.point - k.from).Length(), 1e-5f) << k.what;
        }
    }
    // The winding of the triangle and the sign of the normal do not matter.
    RayInfo ray(TVector(1, 1, 1), TVector(1, 1, -1));
    EXPECT_TRUE(ray.IntersectTriangle(a, c, b, TVector(0, 0, -1), 0));
}

TEST(RayInfo, TheNearestTriangleHitStays) {
    RayInfo ray(TVector(0.5f, 0.5f, 10), TVector(0.5f, 0.5f, -10));
    ray.result.Reset();
    const TVector up(0, 0, 1);
    ASSERT_TRUE(ray.IntersectTriangle(TVector(0, 0, 2), TVector(2, 0, 2), TVector(0, 2, 2), up, 0));
    ASSERT_TRUE(ray.IntersectTriangle(TVector(0, 0, 5), TVector(2, 0, 5), TVector(0, 2, 5), up, 0));
    EXPECT_FLOAT_EQ(ray.result.point.z, 5.0f);
    ASSERT_TRUE(ray.IntersectTriangle(TVector(0, 0, -3), TVector(2, 0, -3), TVector(0, 2, -3), up, 0));
    EXPECT_FLOAT_EQ(ray.result.point.z, 5.0f);
    EXPECT_FLOAT_EQ(ray.result.distance, 5.0f);
}
