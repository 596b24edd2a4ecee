/*
 * Checks the object that octrees store: its category bits, its ray test, its chain of handles and
 * its tie to a tree. The object and those that point at it can die in either order, so several
 * checks break one side of a link and look at what is left on the other. A spline then goes
 * through the same tree as a plain object would, found by its box and category bit.
 */
#include "engine/core/bounded_object.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/spline.h"

#include <gtest/gtest.h>

TEST(BoundedObject, StartsZeroedAndCategoryFlagsFollowTheirArguments) {
    CBoundedObject o;
    EXPECT_TRUE(o.box == TBox());
    EXPECT_EQ(o.categoryFlags, 0u);
    EXPECT_EQ(o.queryStamp, 0u);
    EXPECT_EQ(o.ownerWord, 0u);
    EXPECT_EQ(o.handles, nullptr);
    EXPECT_TRUE(o.octreeMembership.empty());
    for (std::uint8_t b : o.cullCache)
        EXPECT_EQ(b, 0u);

    struct Case {
        bool on[5];
        std::uint32_t set; // of 0x200, 0x2000, 0x400, 0x1000, 0x800, 0x10000000
    };
    const Case cases[] = {
        {{true, false, false, false, false}, 0x10000200},  {{false, true, false, false, false}, 0x10002000},
        {{false, false, true, false, false}, 0x10000400},  {{false, false, false, true, false}, 0x10001000},
        {{false, false, false, false, true}, 0x800},       {{true, true, true, true, true}, 0x3e00},
        {{false, false, false, false, false}, 0x10000000},
    };
    // Bits the setter owns; the others must come through untouched. Starting from all ones shows
    // that owned bits are cleared too. 0x10000000 follows the fifth argument in reverse: with
    // 0x80100004 before and only the first argument on, the result is 0x90100204.
    const std::uint32_t owned = 0x3e00 | 0x10000000;
    for (const Case& c : cases) {
        for (std::uint32_t before : {0x80100004u, 0xffffffffu}) {
            o.categoryFlags = before;
            o.SetCategoryFlags(c.on[0], c.on[1], c.on[2], c.on[3], c.on[4]);
            EXPECT_EQ(o.categoryFlags, (before & ~owned) | c.set) << std::hex << c.set;
        }
    }
}

TEST(BoundedObject, BaseIntersectIsTheQueryBoxTest) {
    CBoundedObject o;
    o.box = TBox(TVector(0, 0, 0), TVector(1, 1, 1));
    RayInfo through(TVector(-1, 0.5f, 0.5f), TVector(2, 0.5f, 0.5f));
    EXPECT_TRUE(o.Intersect(through));
    // Distance is a fraction of the ray: it runs from x = -1 to 2 and enters at x = 0, so 1 / 3.
    EXPECT_FLOAT_EQ(through.result.distance, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(through.result.normal.x, -1.0f);
    RayInfo past(TVector(-1, 2, 0.5f), TVector(2, 2, 0.5f));
    EXPECT_FALSE(o.Intersect(past));
}

TEST(BoundedObject, HandlesAreUnhookedInPlaceAndAllClearedOnDeath) {
    BoundedObjectHandle a, b, c;
    {
        CBoundedObject o;
        o.AddHandle(&a, 1);
        o.AddHandle(&b, 2);
        o.AddHandle(&c, 3); // chain: c, b, a
        EXPECT_EQ(o.handles, &c);
        CBoundedObject::UnhookHandle(&b);
        EXPECT_EQ(c.next, &a);
        // backLink holds the address of whichever pointer leads to the handle, so unhooking needs
        // no walk along the chain.
        EXPECT_EQ(a.backLink, &c.next);
        EXPECT_EQ(b.value, -1);
        CBoundedObject::UnhookHandle(&c); // the first one: the object's link moves on
        EXPECT_EQ(o.handles, &a);
        EXPECT_EQ(a.backLink, &o.handles);
        o.AddHandle(&b, 5);
        EXPECT_EQ(b.next, &a);
    }
    for (const BoundedObjectHandle* h : {&a, &b, &c}) {
        EXPECT_EQ(h->next, nullptr);
        EXPECT_EQ(h->backLink, nullptr);
        EXPECT_EQ(h->value, -1);
    }
}

TEST(BoundedObject, DyingLeavesItsOctreeAndAnOctreeDyingFirstLetsGo) {
    COctree tree;
    tree.Build(TBox(TVector(0, 0, 0), TVector(64, 64, 64)));
    {
        CBoundedObject o;
        o.box = TBox(TVector(1, 1, 1), TVector(2, 2, 2));
        tree.InsertObject(&o, 7, 3);
        EXPECT_EQ(o.categoryFlags & CBoundedObject::kInOctree, CBoundedObject::kInOctree);
        // Puts the object on the result list as well, so that its death must clear both lists.
        tree.CollectAll(nullptr, 0);
        EXPECT_EQ(tree.ResultList().size(), 1u);
    }
    EXPECT_TRUE(tree.Members().empty());
    EXPECT_TRUE(tree.ResultList().empty());
    EXPECT_EQ(tree.CountNodes(0), 1u); // its leaf went with it

    CBoundedObject o;
    o.box = TBox(TVector(1, 1, 1), TVector(2, 2, 2));
    {
        COctree other;
        other.InsertObject(&o, 7, 3);
        EXPECT_FALSE(o.octreeMembership.empty());
    }
    // Without this letting go, the object's own end would reach for a tree that no longer exists.
    EXPECT_TRUE(o.octreeMembership.empty());
    EXPECT_EQ(o.categoryFlags & CBoundedObject::kInOctree, 0u);
    EXPECT_EQ(o.octree, nullptr);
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
    // The query box only touches the spline's box, at y = 3 and z = 1, and that counts as a hit.
    tree.QueryBox(TBox(TVector(0, 0, 0), TVector(1, 3, 1)), nullptr, 0x200, 0);
    ASSERT_EQ(tree.ResultList().size(), 1u);
    EXPECT_EQ(tree.ResultList()[0], base);
}
