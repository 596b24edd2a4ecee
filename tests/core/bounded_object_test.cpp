#include "engine/core/bounded_object.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/spline.h"

#include <gtest/gtest.h>

TEST(BoundedObject, StartsZeroedAndFlagsFollowTheirArguments) {
    CBoundedObject o;
    EXPECT_TRUE(o.box == TBox());
    EXPECT_EQ(o.categoryFlags, 0u);
    EXPECT_EQ(o.queryStamp, 0u);
    EXPECT_TRUE(o.octreeMembership.empty());
    EXPECT_EQ(o.linkChain, nullptr);

    struct Case {
        bool on[5];
        std::uint32_t flags;
    };
    const Case cases[] = {
        {{true, false, false, false, false}, 0x200}, {{false, true, false, false, false}, 0x2000},
        {{false, false, true, false, false}, 0x400}, {{false, false, false, true, false}, 0x1000},
        {{false, false, false, false, true}, 0x800}, {{true, true, true, true, true}, 0x3e00},
        {{false, false, false, false, false}, 0},
    };
    for (const Case& c : cases) {
        // Bits outside the five stay as they are.
        o.categoryFlags = 0x80100004u;
        o.SetCategoryFlags(c.on[0], c.on[1], c.on[2], c.on[3], c.on[4]);
        EXPECT_EQ(o.categoryFlags, 0x80100004u | c.flags);
        o.categoryFlags = 0xffffffffu;
        o.SetCategoryFlags(c.on[0], c.on[1], c.on[2], c.on[3], c.on[4]);
        EXPECT_EQ(o.categoryFlags, (0xffffffffu & ~0x3e00u) | c.flags);
    }
}

TEST(BoundedObject, BaseIntersectIsTheQueryBoxTest) {
    CBoundedObject o;
    o.box = TBox(TVector(0, 0, 0), TVector(1, 1, 1));
    RayInfo through(TVector(-1, 0.5f, 0.5f), TVector(2, 0.5f, 0.5f));
    EXPECT_TRUE(o.Intersect(through));
    EXPECT_FLOAT_EQ(through.result.distance, 1.0f);
    RayInfo past(TVector(-1, 2, 0.5f), TVector(2, 2, 0.5f));
    EXPECT_FALSE(o.Intersect(past));
}

TEST(BoundedObject, DyingLeavesItsOctreesAndClearsItsLinks) {
    COctree a, b;
    BoundedObjectLink l1, l2;
    {
        CBoundedObject o;
        o.categoryFlags = 1;
        a.InsertObject(&o, 7, 3);
        b.InsertObject(&o, 7, 3);
        a.InsertObject(&o, 7, 3); // once only
        EXPECT_EQ(a.Members().size(), 1u);
        EXPECT_EQ(o.octreeMembership.size(), 2u);
        o.AddLink(&l1);
        o.AddLink(&l2);
        EXPECT_EQ(l1.target, &o);
        a.CollectAll(nullptr, 1);
        EXPECT_EQ(a.ResultList().size(), 1u);
    }
    EXPECT_TRUE(a.Members().empty());
    EXPECT_TRUE(a.ResultList().empty());
    EXPECT_TRUE(b.Members().empty());
    EXPECT_EQ(l1.target, nullptr);
    EXPECT_EQ(l2.target, nullptr);
    EXPECT_EQ(l1.next, nullptr);
}

TEST(BoundedObject, AnOctreeDyingFirstLeavesNoMembershipBehind) {
    CBoundedObject o;
    {
        COctree tree;
        tree.InsertObject(&o, 7, 3);
        EXPECT_EQ(o.octreeMembership.size(), 1u);
    }
    EXPECT_TRUE(o.octreeMembership.empty());
}

TEST(BoundedObject, SplineIsOneWithItsWordAndItsBox) {
    CBezierSpline s;
    CBoundedObject* base = &s;
    EXPECT_EQ(base->categoryFlags, 0x1000200u);
    BezierControlPoint p;
    p.position.Set(2, 3, 4);
    p.outHandle.Set(5, 3, 4);
    p.inHandle.Set(-1, 3, 1);
    s.SetPoints({p}, false, 0);
    s.UpdateBounds();
    EXPECT_TRUE(base->box == TBox(TVector(-1, 3, 1), TVector(5, 3, 4)));
    COctree tree;
    tree.InsertObject(&s, 7, 3);
    tree.QueryBox(TBox(TVector(0, 0, 0), TVector(1, 3, 1)), nullptr, 0x200, 0);
    ASSERT_EQ(tree.ResultList().size(), 1u);
    EXPECT_EQ(tree.ResultList()[0], base);
}
