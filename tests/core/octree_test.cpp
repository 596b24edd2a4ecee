#include "engine/core/bounded_object.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<CBoundedObject> Cube(float x, float y, float z, float h, std::uint32_t flags) {
    auto o = std::make_unique<CBoundedObject>();
    o->box.SetFromCenter(TVector(x, y, z), h);
    o->categoryFlags = flags;
    return o;
}

} // namespace

TEST(Octree, BoxQueriesFilterOnTheWordAndTheBox) {
    COctree tree;
    auto a = Cube(0, 0, 0, 1, 0x100004);
    auto b = Cube(5, 0, 0, 1, 0x180004);
    auto c = Cube(0, 0, 0, 1, 0x100000); // lacks 0x4
    auto d = Cube(0, 0, 0, 1, 0x100004 | 0x200);
    for (auto* o : {a.get(), b.get(), c.get(), d.get()})
        tree.InsertObject(o, 7, 3);

    struct Case {
        TBox box;
        std::uint32_t required, excluded;
        std::vector<CBoundedObject*> want;
    };
    const Case cases[] = {
        {TBox(TVector(-10, -10, -10), TVector(10, 10, 10)), 0x100004, 0, {a.get(), b.get(), d.get()}},
        {TBox(TVector(-10, -10, -10), TVector(10, 10, 10)), 0x100004, 0x200, {a.get(), b.get()}},
        {TBox(TVector(-10, -10, -10), TVector(10, 10, 10)), 0x80000, 0, {b.get()}},
        {TBox(TVector(-10, -10, -10), TVector(10, 10, 10)), 0, 0, {a.get(), b.get(), c.get(), d.get()}},
        // Touching faces count, on either side.
        {TBox(TVector(1, -1, -1), TVector(4, 1, 1)), 0x100004, 0, {a.get(), b.get(), d.get()}},
        {TBox(TVector(1.01f, -1, -1), TVector(3.99f, 1, 1)), 0x100004, 0, {}},
        // A flat box overlaps a flat member.
        {TBox(TVector(4.5f, 0, 1), TVector(4.5f, 0, 1)), 0x100004, 0, {b.get()}},
    };
    for (const Case& c : cases) {
        tree.QueryBox(c.box, nullptr, c.required, c.excluded);
        EXPECT_EQ(tree.ResultList(), c.want);
    }
}

TEST(Octree, OwnResultListIsReplacedAndCallerListsAppended) {
    COctree tree;
    auto a = Cube(0, 0, 0, 1, 0x100004);
    auto b = Cube(9, 0, 0, 1, 0x100004);
    tree.InsertObject(a.get(), 7, 3);
    tree.InsertObject(b.get(), 7, 3);
    tree.CollectAll(nullptr, 0x100004);
    EXPECT_EQ(tree.ResultList().size(), 2u);
    tree.QueryBox(TBox(TVector(8, -1, -1), TVector(10, 1, 1)), nullptr, 0x100004, 0);
    ASSERT_EQ(tree.ResultList().size(), 1u);
    EXPECT_EQ(tree.ResultList()[0], b.get());

    std::vector<CBoundedObject*> mine{nullptr};
    tree.CollectAll(&mine, 0x100004);
    tree.QueryBox(TBox(TVector(-1, -1, -1), TVector(0, 0, 0)), &mine, 0x100004, 0);
    EXPECT_EQ(mine, (std::vector<CBoundedObject*>{nullptr, a.get(), b.get(), a.get()}));
    EXPECT_EQ(tree.ResultList().size(), 1u); // untouched by queries into a caller's list

    EXPECT_TRUE(tree.RemoveObject(a.get()));
    EXPECT_FALSE(tree.RemoveObject(a.get()));
    EXPECT_TRUE(a->octreeMembership.empty());
    tree.CollectAll(nullptr, 0);
    EXPECT_EQ(tree.ResultList(), (std::vector<CBoundedObject*>{b.get()}));
    tree.Clear();
    EXPECT_TRUE(tree.Members().empty());
    EXPECT_TRUE(b->octreeMembership.empty());
}

TEST(Octree, IntersectNearestTakesTheClosestCandidateOfTheLastQuery) {
    COctree tree;
    auto near = Cube(3, 0, 0, 0.5f, 0x100004);
    auto far = Cube(6, 0, 0, 0.5f, 0x100004);
    auto nearest = Cube(1, 0, 0, 0.25f, 0x100004); // left out of the candidate query below
    tree.InsertObject(far.get(), 7, 3);
    tree.InsertObject(near.get(), 7, 3);
    tree.InsertObject(nearest.get(), 7, 3);
    tree.QueryBox(TBox(TVector(2, -1, -1), TVector(10, 1, 1)), nullptr, 0x100004, 0);

    RayInfo ray(TVector(0, 0, 0), TVector(10, 0, 0));
    CBoundedObject* hit = nullptr;
    ASSERT_TRUE(tree.IntersectNearest(ray, &hit, 0x100004, false));
    EXPECT_EQ(hit, near.get());
    EXPECT_FLOAT_EQ(ray.result.distance, 2.5f);
    EXPECT_FLOAT_EQ(ray.result.point.x, 2.5f);

    // A fresh box query over the segment finds the nearer one.
    ASSERT_TRUE(tree.IntersectNearest(ray, &hit, 0x100004, true));
    EXPECT_EQ(hit, nearest.get());
    EXPECT_FLOAT_EQ(ray.result.distance, 0.75f);

    RayInfo miss(TVector(0, 5, 0), TVector(10, 5, 0));
    hit = near.get();
    EXPECT_FALSE(tree.IntersectNearest(miss, &hit, 0x100004, true));
    EXPECT_EQ(hit, nullptr);
    EXPECT_FALSE(miss.result.hit);
    EXPECT_FALSE(tree.IntersectNearest(miss, nullptr, 0x100004, false));
}
