/*
 * Tests the octree that indexes CBoundedObject boxes: where insertion puts them, how removal and
 * pruning shrink the tree, how a skeleton image is saved and loaded, and what box, volume and ray
 * queries return. Most tests build a tree over one cube, insert boxes with known places and
 * compare node counts or result lists worked out by hand. The random and terrain tests compare the
 * tree with a plain search or with a second query method. An object's box has to be set before
 * InsertObject, and UpdateObject has to follow any change to it.
 */
#include "engine/core/bounded_object.h"
#include "engine/core/demo_terrain.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/polyhedron.h"
#include "engine/core/terrain_polygon.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A side of 64 halves evenly: nodes are 32 wide at level 1, 16 at level 2, 8 at level 3 and 2 at
// level 5. The box positions in the tests are chosen against these borders.
const TBox kWorld(TVector(0, 0, 0), TVector(64, 64, 64));

// Makes the object but does not insert it. The test keeps ownership; the tree is given a plain
// pointer.
std::unique_ptr<CBoundedObject> Box(const TVector& min, const TVector& max, std::uint32_t flags = 0) {
    auto o = std::make_unique<CBoundedObject>();
    o->box = TBox(min, max);
    o->categoryFlags = flags;
    return o;
}

// Orders by address, for checks where just the set of objects matters. Checks on query order
// compare the lists directly.
std::vector<CBoundedObject*> Sorted(std::vector<CBoundedObject*> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Each face joins the four corners that share one bit of their index, listed so that neighbours
// differ in a single bit: 0, 1, 3, 2 goes round the face where bit 2 is clear. Opposite faces run
// in the same direction, so there is no common outward winding.
std::unique_ptr<CPolyhedron> BoxSolid(const TBox& b) {
    std::vector<TVector> corners(8);
    for (std::uint8_t i = 0; i < 8; ++i)
        b.GetCorner(corners[i], i);
    auto p = std::make_unique<CPolyhedron>();
    EXPECT_TRUE(p->BuildFromFaces(
        corners, {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}}));
    return p;
}

} // namespace

// Size and position decide the level and the number of nodes. The box from 31.5 to 32.5 crosses
// the centre on three axes and lands in 2×2×2 leaves; the one from 15 to 17 crosses 16 on two axes
// and lands in four. A box leaving the root, or one with no valid number, is listed in the root.
TEST(Octree, InsertionPlacesObjectsByTheirSize) {
    struct Case {
        const char* what;
        TBox box;
        std::uint32_t flags;
        // 0 for the object that keeps no membership list, although the tree does hold it.
        std::size_t nodes;   // nodes listing the object
        std::uint32_t level; // level of each of them
        bool rootLine;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"as large as the root: all eight level-1 children", kWorld, 0, 8, 1, false},
        {"poking out of the root", TBox(TVector(10, 10, 10), TVector(70, 20, 20)), 0, 1, 0, true},
        {"tiny: a level-3 leaf", TBox(TVector(5, 5, 5), TVector(5.01f, 5.01f, 5.01f)), 0, 1, 3, false},
        {"straddling the root's centre on every axis", TBox(TVector(31.5f, 31.5f, 31.5f), TVector(32.5f, 32.5f, 32.5f)),
         0, 8, 3, false},
        {"straddling two centre planes of a level-1 node", TBox(TVector(15, 15, 5), TVector(17, 17, 6)), 0, 4, 3,
         false},
        {"keeping no membership", TBox(TVector(5, 5, 5), TVector(5.01f, 5.01f, 5.01f)), CBoundedObject::kNoMembership,
         0, 3, false},
        {"a box that is not a number", TBox(TVector(nan, 1, 1), TVector(2, 2, 2)), 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::DebugCapture capture;
        COctree tree;
        tree.Build(kWorld);
        auto o = Box(c.box.min, c.box.max, c.flags);
        tree.InsertObject(o.get(), 7, 3);
        EXPECT_EQ(capture.Contains("Object added to root\n"), c.rootLine);
        EXPECT_EQ(o->octreeMembership.size(), c.nodes);
        for (const OctreeMembership& m : o->octreeMembership)
            EXPECT_EQ(m.node->Level(), c.level);
        // Found once wherever it is listed, unless its box is not finite.
        tree.QueryBox(TBox(TVector(-100, -100, -100), TVector(100, 100, 100)), nullptr, 0, 0);
        // Eight listings still give one result. The box holding a nan is kept in the root but
        // fails each overlap test, so it is not found.
        EXPECT_EQ(tree.ResultList().size(), std::isnan(c.box.min.x) ? 0u : 1u);
        // For the tiny box the tree has four nodes, the root and one on each of levels 1 to 3.
        // With a membership list removal finds the emptied leaf and prunes back to the root;
        // without one the object still leaves, but the four nodes remain.
        EXPECT_TRUE(tree.RemoveObject(o.get()));
        EXPECT_TRUE(tree.Members().empty());
        // What it made is pruned again, unless it kept no list of its nodes.
        EXPECT_EQ(tree.CountNodes(0), (c.flags & CBoundedObject::kNoMembership) ? 4u : 1u);
    }
}

TEST(Octree, RemovalPrunesEmptyLeavesButNeverTheRootOrASkeleton) {
    COctree tree;
    tree.Build(kWorld);
    auto a = Box(TVector(1, 1, 1), TVector(1.5f, 1.5f, 1.5f));
    auto b = Box(TVector(2, 2, 2), TVector(2.5f, 2.5f, 2.5f)); // same leaf
    auto far = Box(TVector(60, 60, 60), TVector(61, 61, 61));
    tree.InsertObject(a.get(), 7, 3);
    tree.InsertObject(b.get(), 7, 3);
    tree.InsertObject(far.get(), 7, 3);
    // a and b share one leaf, reached through the root and three levels: four nodes. far adds
    // three more at the opposite corner, for 7.
    EXPECT_EQ(tree.CountNodes(0), 7u);
    tree.RemoveObject(a.get());
    EXPECT_EQ(tree.CountNodes(0), 7u); // b keeps the leaf
    tree.RemoveObject(b.get());
    EXPECT_EQ(tree.CountNodes(0), 4u);
    EXPECT_EQ(tree.CountNodes(COctreeNode::kLeaf), 1u);

    const std::uint32_t key[4] = {1, 2, 3, 4};
    // Saved while far is the one object left, so the image holds the root and far's path, four
    // nodes.
    std::vector<std::uint8_t> image = tree.SaveSkeleton(key);
    tree.RemoveObject(far.get());
    EXPECT_EQ(tree.CountNodes(0), 1u);
    ASSERT_TRUE(tree.LoadSkeleton(image.data(), image.size()));
    tree.InsertObject(far.get(), 7, 3);
    tree.RemoveObject(far.get());
    // Once loaded, the same four nodes survive the removal of their last object, where the
    // ordinary tree above shrank to its root.
    EXPECT_EQ(tree.CountNodes(COctreeNode::kSkeleton), 4u);
}

TEST(Octree, ANodeKeepsNewestFirstOrderThroughRemovalsAndMoves) {
    // Forty objects in one leaf, half also in the category list (0x200); most leave, some move
    // away and back, and the query order stays newest first with each object once.
    COctree tree;
    tree.Build(kWorld);
    std::vector<std::unique_ptr<CBoundedObject>> objects;
    std::vector<CBoundedObject*> order; // newest first
    for (int i = 0; i < 40; ++i) {
        // The row runs from x = 1 to 4.95, inside the first leaf from 0 to 8, so all forty share
        // one node and its order can be followed.
        const float x = 1.0f + 0.1f * static_cast<float>(i);
        objects.push_back(Box(TVector(x, 1, 1), TVector(x + 0.05f, 1.05f, 1.05f), i % 2 ? 0x200u : 0u));
        tree.InsertObject(objects.back().get(), 7, 3);
        order.insert(order.begin(), objects.back().get());
    }
    // A solid across the leaf over part of the row, and a ray along the row.
    auto solid = BoxSolid(TBox(TVector(1.95f, 0, 0), TVector(3.05f, 2, 2)));
    // Runs a box query, a category collection, a volume query and a ray against one expected
    // order, so the node's lists must agree after each change.
    auto expectOrder = [&](const char* what) {
        SCOPED_TRACE(what);
        tree.QueryBox(kWorld, nullptr, 0, 0);
        EXPECT_EQ(tree.ResultList(), order);
        std::vector<CBoundedObject*> category, inSolid;
        for (CBoundedObject* o : order) {
            if (o->categoryFlags & 0x200)
                category.push_back(o);
            // -1 means wholly outside the solid; anything else is what a kNotOutside volume should
            // take.
            if (solid->ClassifyBox(o->box, false, nullptr) != -1)
                inSolid.push_back(o);
        }
        tree.CollectAll(nullptr, 0x200);
        EXPECT_EQ(tree.ResultList(), category);
        OctreeCullVolume volume;
        volume.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, solid.get(), 0);
        tree.QueryVolume(&volume, nullptr, 0);
        EXPECT_EQ(tree.ResultList(), inSolid);
        // The lowest x left is the nearest hit.
        CBoundedObject* first =
            *std::min_element(order.begin(), order.end(), [](auto* a, auto* b) { return a->box.min.x < b->box.min.x; });
        // y and z of 1.02 lie within every box, from 1 to 1.05, so the ray meets the whole row and
        // the nearest is the one with the lowest x.
        RayInfo ray(TVector(0.5f, 1.02f, 1.02f), TVector(7, 1.02f, 1.02f));
        CBoundedObject* hit = nullptr;
        EXPECT_TRUE(tree.CastRay(ray, &hit, 0, true, 0.5f, 0));
        EXPECT_EQ(hit, first);
    };
    expectOrder("all in");
    // Keeps each fifth object, eight in all: 4, 9, 14 and so on to 39.
    for (int i = 0; i < 40; ++i) {
        if (i % 5 == 4)
            continue;
        ASSERT_TRUE(tree.RemoveObject(objects[i].get()));
        order.erase(std::find(order.begin(), order.end(), objects[i].get()));
    }
    expectOrder("after most left");
    // Out of the leaf and back: each return puts the object in front.
    for (int i : {9, 24}) {
        // Both survived the removals. 9 is odd and so also in the 0x200 list, 24 is not, which
        // covers both kinds of listing.
        CBoundedObject* o = objects[i].get();
        // The box is changed first and the tree told afterwards. 40 units put the object in
        // another leaf, so it really leaves its node; the way back is then a fresh insertion at
        // the front.
        o->box.Translate(TVector(40, 40, 40));
        tree.UpdateObject(o, 7, 3);
        o->box.Translate(TVector(-40, -40, -40));
        tree.UpdateObject(o, 7, 3);
        order.erase(std::find(order.begin(), order.end(), o));
        order.insert(order.begin(), o);
    }
    expectOrder("after two moved away and back");
    for (CBoundedObject* o : std::vector<CBoundedObject*>(order))
        ASSERT_TRUE(tree.RemoveObject(o));
    EXPECT_EQ(tree.CountNodes(0), 1u);
}

TEST(Octree, SparseDeepNodesArePulledUpToLevelThree) {
    COctree tree;
    tree.Build(kWorld);
    auto section = Box(TVector(1, 1, 1), TVector(1.5f, 1.5f, 1.5f));
    // The box from 1 to 1.5 fits a level 5 node, 2 units wide, which needs the root and five nodes
    // below it.
    tree.InsertObjectAtLevel(section.get(), 5, true);
    ASSERT_EQ(section->octreeMembership.size(), 1u);
    EXPECT_EQ(section->octreeMembership[0].node->Level(), 5u);
    EXPECT_EQ(tree.CountNodes(0), 6u);
    // Two passes take the object from level 5 to level 3 and remove the two nodes left empty, from
    // 6 to 4. The membership list must follow the move, or a later removal would look in a node
    // that is gone.
    tree.PruneEmptyNodes(15);
    tree.PruneEmptyNodes(15);
    ASSERT_EQ(section->octreeMembership.size(), 1u);
    EXPECT_EQ(section->octreeMembership[0].node->Level(), 3u);
    EXPECT_EQ(tree.CountNodes(0), 4u);
    // Without a membership list it moves all the same.
    auto plain = Box(TVector(1, 1, 1), TVector(1.5f, 1.5f, 1.5f), CBoundedObject::kNoMembership);
    tree.InsertObjectAtLevel(plain.get(), 5, true);
    tree.PruneEmptyNodes(15);
    tree.PruneEmptyNodes(15);
    EXPECT_EQ(tree.CountNodes(0), 4u);
    tree.QueryBox(TBox(TVector(0, 0, 0), TVector(2, 2, 2)), nullptr, 0, 0);
    // Both objects end up in the same level 3 node, so the count stays at 4 and one query finds
    // the pair.
    EXPECT_EQ(Sorted(tree.ResultList()), Sorted({section.get(), plain.get()}));
}

TEST(OctreeSkeleton, ImagesRoundTripAndDamagedOnesLeaveTheTreeAsBuilt) {
    COctree tree;
    tree.Build(kWorld);
    // An octant number has bit 0 for the upper half in x, bit 1 for y and bit 2 for z. b is high
    // in x and z but low in y, so it gets 1 + 4 = 5.
    auto a = Box(TVector(1, 1, 1), TVector(20, 20, 20));   // octant 0 at level 1
    auto b = Box(TVector(40, 1, 40), TVector(60, 20, 60)); // octant 5
    tree.InsertObjectAtLevel(a.get(), 1, false);
    tree.InsertObjectAtLevel(b.get(), 1, false);
    const std::uint32_t key[4] = {11, 22, 33, 44};
    std::vector<std::uint8_t> image = tree.SaveSkeleton(key);
    // A 52-byte header and 8 bytes for each of the three nodes: the root and two children.
    ASSERT_EQ(image.size(), 52u + 24u);
    // Copies the word out instead of casting, since the byte vector promises no alignment for a
    // 32-bit read.
    auto word = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, image.data() + at, 4);
        return v;
    };
    // The header holds the version at 0, the four key words from 4, the node count at 44 and a
    // depth at 48. Each record is a word with the level in its low byte and a mask of child
    // octants. The root comes first, then its children.
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(4), 11u);
    EXPECT_EQ(word(16), 44u);
    EXPECT_EQ(word(44), 3u);
    EXPECT_EQ(word(48), 5u);
    EXPECT_EQ(word(52) & 0x80FFu, 0x8000u);     // the root: level 0
    EXPECT_EQ(word(56), (1u << 0) | (1u << 5)); // its two children
    EXPECT_EQ(word(60) & 0x80FFu, 0x8001u);
    EXPECT_EQ(word(68) & 0x80FFu, 0x8001u);
    EXPECT_EQ(word(64), 0u);

    COctree other;
    auto c = Box(TVector(2, 2, 2), TVector(3, 3, 3));
    // other has not been built, so this also checks that an object already held moves into the
    // tree the image brings.
    other.InsertObject(c.get(), 7, 3); // moves over into the loaded shape
    ASSERT_TRUE(other.LoadSkeleton(image.data(), image.size()));
    EXPECT_TRUE(other.SkeletonLoaded());
    EXPECT_EQ(other.CountNodes(COctreeNode::kSkeleton), 3u);
    EXPECT_EQ(other.CountNodes(0), 5u); // and two made below for c
    EXPECT_TRUE(other.rootBox == kWorld);
    EXPECT_EQ(other.Members(), std::vector<CBoundedObject*>{c.get()});
    other.RemoveObject(c.get());
    // Removing c prunes the two nodes made for it but none of the loaded ones, so saving again
    // gives the same bytes.
    EXPECT_EQ(other.SaveSkeleton(key), image);

    platform::DebugCapture capture;
    // Copies the good image and replaces a single word, so each damaged case differs from a
    // loadable image in one respect.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> p = image;
        std::memcpy(p.data() + at, &value, 4);
        return p;
    };
    // Keeps the 52-byte header with the given count and appends one record for each child mask,
    // which allows trees whose count and masks disagree.
    auto withRecords = [&](std::uint32_t count, std::vector<std::uint32_t> masks) {
        std::vector<std::uint8_t> p = patched(44, count);
        p.resize(52);
        for (std::uint32_t m : masks) {
            for (std::uint32_t v : {0x8000u, m})
                for (int i = 0; i < 4; ++i)
                    p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return p;
    };
    const float inf = INFINITY;
    std::uint32_t infBits;
    std::memcpy(&infBits, &inf, 4);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Mask 0x3 names two children, which with the root makes three nodes against a count of 2.
    // Mask 0x1 followed by 0 is complete after two records, leaving the third over. 0x100 is bit
    // 8, while octants use bits 0 to 7. The chain of eight reaches level 7, beyond the depth of 5
    // in the header.
    const Case cases[] = {
        {"empty", {}},
        {"header only", std::vector<std::uint8_t>(image.begin(), image.begin() + 52)},
        {"short by a byte", std::vector<std::uint8_t>(image.begin(), image.end() - 1)},
        {"a byte more",
         [&] {
             std::vector<std::uint8_t> p = image;
             p.push_back(0);
             return p;
         }()},
        {"version 2", patched(0, 2)},
        {"node count beyond the data", patched(44, 1000000)},
        {"no nodes", withRecords(0, {})},
        {"a mask naming more nodes than the count", withRecords(2, {0x3, 0})},
        {"records left over after the tree", withRecords(3, {0x1, 0, 0})},
        {"a mask beyond eight octants", withRecords(2, {0x100, 0})},
        {"deeper than the maximum depth", withRecords(8, {1, 1, 1, 1, 1, 1, 1, 0})},
        {"a root box at infinity", patched(32, infBits)},
        {"a depth past any sensible tree", patched(48, 1000)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        capture.Clear();
        COctree target;
        // A root box unlike the image's, whose min.x is 0. If a refused load changed the tree
        // before failing, the root box, node count or members below would show it.
        target.Build(TBox(TVector(1, 2, 3), TVector(4, 5, 6)));
        auto d = Box(TVector(1, 2, 3), TVector(1.1f, 2.1f, 3.1f));
        target.InsertObject(d.get(), 7, 3);
        const std::uint32_t nodes = target.CountNodes(0);
        EXPECT_FALSE(target.LoadSkeleton(k.bytes.data(), k.bytes.size()));
        EXPECT_TRUE(capture.Contains("COctree: "));
        EXPECT_FALSE(target.SkeletonLoaded());
        EXPECT_EQ(target.CountNodes(0), nodes);
        EXPECT_EQ(target.rootBox.min.x, 1.0f);
        EXPECT_EQ(target.Members(), std::vector<CBoundedObject*>{d.get()});
    }
    // Rebuilding drops a loaded skeleton, with a warning, and keeps the objects.
    capture.Clear();
    // other still has its skeleton from the successful load, so Rebuild has something to drop and
    // must warn about it.
    other.InsertObject(c.get(), 7, 3);
    other.Rebuild(kWorld);
    EXPECT_TRUE(capture.Contains("Warning! Deleting Octree Skeleton - Is This Intent?\n"));
    EXPECT_FALSE(other.SkeletonLoaded());
    EXPECT_EQ(other.Members(), std::vector<CBoundedObject*>{c.get()});
}

TEST(OctreeQueries, BoxQueriesTakeEachObjectOnceAndTouchingFacesCount) {
    COctree tree;
    tree.Build(kWorld);
    auto four = Box(TVector(15, 15, 5), TVector(17, 17, 6), 0x100004); // in four leaves
    auto touched = Box(TVector(40, 40, 40), TVector(41, 41, 41), 0x100004);
    auto other = Box(TVector(40, 40, 40), TVector(41, 41, 41), 0x180004);
    for (CBoundedObject* o : {four.get(), touched.get(), other.get()})
        tree.InsertObject(o, 7, 3);
    // The box crosses x = 16 and y = 16, so it is listed in four leaves, yet the first case must
    // return it once.
    ASSERT_EQ(four->octreeMembership.size(), 4u);

    struct Case {
        const char* what;
        TBox box;
        std::uint32_t required, excluded;
        std::vector<CBoundedObject*> want;
    };
    // The second query starts at x = 41, where touched ends, so a shared face counts as overlap;
    // from 41.01 it does not. The object other has the same box but carries 0x80000, which that
    // query excludes.
    const Case cases[] = {
        {"over all four nodes", TBox(TVector(10, 10, 0), TVector(20, 20, 10)), 0x100004, 0, {four.get()}},
        {"a face of the box only", TBox(TVector(41, 30, 30), TVector(50, 50, 50)), 0x100004, 0x80000, {touched.get()}},
        {"just beside it", TBox(TVector(41.01f, 30, 30), TVector(50, 50, 50)), 0, 0, {}},
        {"by the masks", TBox(TVector(0, 0, 0), TVector(64, 64, 64)), 0x80000, 0, {other.get()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.QueryBox(c.box, nullptr, c.required, c.excluded);
        EXPECT_EQ(Sorted(tree.ResultList()), Sorted(c.want));
    }
    // A caller's vector is appended to; the own result stays.
    std::vector<CBoundedObject*> mine{nullptr};
    // Given a vector, the query adds to it without clearing it and leaves the tree's own list
    // alone, which still holds the last case's result.
    tree.QueryBox(TBox(TVector(10, 10, 0), TVector(20, 20, 10)), &mine, 0, 0);
    EXPECT_EQ(mine, (std::vector<CBoundedObject*>{nullptr, four.get()}));
    EXPECT_EQ(tree.ResultList(), std::vector<CBoundedObject*>{other.get()});
    tree.CollectAll(nullptr, 0x80000);
    EXPECT_EQ(tree.ResultList(), std::vector<CBoundedObject*>{other.get()});
}

TEST(OctreeQueries, AVolumeTakesAWholeInsideNodeUntestedAndResetsItsState) {
    COctree tree;
    tree.Build(kWorld);
    auto deep = Box(TVector(1, 1, 1), TVector(2, 2, 2), 0x200);       // a leaf of octant 0
    auto edge = Box(TVector(35, 1, 1), TVector(45, 2, 2), 0x200);     // partly in the solid
    auto away = Box(TVector(50, 50, 50), TVector(51, 51, 51), 0x200); // outside it
    auto unlisted = Box(TVector(3, 3, 3), TVector(4, 4, 4));          // lacks 0x200
    for (CBoundedObject* o : {deep.get(), edge.get(), away.get(), unlisted.get()})
        tree.InsertObject(o, 7, 3);
    // Holds octant 0 of the root (0..32) wholly.
    auto solid = BoxSolid(TBox(TVector(-1, -1, -1), TVector(36, 33, 33)));
    OctreeCullVolume volume;
    volume.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, solid.get(), 3);
    std::vector<CBoundedObject*> out;
    // unlisted sits in the node that is taken whole, yet stays out: skipping the volume test does
    // not skip the category.
    tree.QueryVolume(&volume, &out, 0x200);
    EXPECT_EQ(Sorted(out), Sorted({deep.get(), edge.get()}));
    EXPECT_EQ(volume.state, 0);
    // Slot 3 is the one given to Set. Its untouched 0 shows that the object was accepted through
    // its node.
    EXPECT_EQ(deep->cullCache[3], 0u);   // taken with its node, never tested
    EXPECT_EQ(edge->cullCache[3], 255u); // tested: no plane separated it

    // An expression: inside the solid and not inside a second one.
    auto hole = BoxSolid(TBox(TVector(0, 0, 0), TVector(2.5f, 2.5f, 2.5f)));
    OctreeCullVolume inside, notHole, both;
    inside.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, solid.get(), 0);
    // The hole, from 0 to 2.5, wholly contains deep, which is therefore refused, while edge lies
    // far from it. The two leaves use different cache slots so that neither reads planes cached
    // for the other.
    notHole.Set(OctreeCullVolume::kNotInside, nullptr, nullptr, hole.get(), 1);
    both.Set(OctreeCullVolume::kAnd, &inside, &notHole, nullptr, 0);
    tree.QueryVolume(&both, nullptr, 0x200);
    EXPECT_EQ(tree.ResultList(), std::vector<CBoundedObject*>{edge.get()});
    // State is kept in each part of an expression during a query, so all of them must be reset, or
    // the next query would start from old answers.
    for (const OctreeCullVolume* v : {&inside, &notHole, &both})
        EXPECT_EQ(v->state, 0);

    struct Kind {
        std::uint32_t kind;
        bool deep, edge, away;
    };
    // deep is wholly inside the solid, edge partly, away not at all, which tells kNotInside from
    // kNotOutside. An unknown kind, 42, accepts nothing.
    const Kind kinds[] = {
        {OctreeCullVolume::kReject, false, false, false},
        {OctreeCullVolume::kAccept, true, true, true},
        // The root straddles the solid, so the two plain kinds fail it at once.
        {OctreeCullVolume::kInside, false, false, false},
        {OctreeCullVolume::kOutside, false, false, false},
        {OctreeCullVolume::kNotInside, false, true, true},
        {OctreeCullVolume::kNotOutside, true, true, false},
        {42, false, false, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        OctreeCullVolume v;
        v.Set(k.kind, nullptr, nullptr, solid.get(), 5);
        tree.QueryVolume(&v, nullptr, 0x200);
        const auto& r = tree.ResultList();
        auto has = [&](const CBoundedObject* o) { return std::find(r.begin(), r.end(), o) != r.end(); };
        EXPECT_EQ(has(deep.get()), k.deep);
        EXPECT_EQ(has(edge.get()), k.edge);
        EXPECT_EQ(has(away.get()), k.away);
        EXPECT_FALSE(has(unlisted.get()));
    }
}

TEST(OctreeQueries, AVolumeHoldingTheRootStillTestsWhatLiesOutsideIt) {
    // The root's box passes whole, so its subtree is taken untested; the objects listed in the
    // root because they lie outside its box are tested on their own first, and stay refused.
    COctree tree;
    tree.Build(kWorld);
    auto in = Box(TVector(1, 1, 1), TVector(2, 2, 2));
    auto beside = Box(TVector(-10, 1, 1), TVector(-5, 2, 2)); // outside the root and the solid
    auto across = Box(TVector(-3, 1, 1), TVector(3, 2, 2));   // out of the root, into the solid
    for (CBoundedObject* o : {in.get(), beside.get(), across.get()})
        tree.InsertObject(o, 7, 3);
    // The solid's near face is at x = -1: beside ends at -5 and stays outside, while across runs
    // from -3 to 3 and is cut by it. That is why kNotOutside takes across and kInside does not.
    auto solid = BoxSolid(TBox(TVector(-1, -1, -1), TVector(65, 65, 65)));
    struct Case {
        std::uint32_t kind;
        std::vector<CBoundedObject*> want;
    };
    const Case cases[] = {
        {OctreeCullVolume::kNotOutside, {in.get(), across.get()}},
        {OctreeCullVolume::kInside, {in.get()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        OctreeCullVolume volume;
        volume.Set(c.kind, nullptr, nullptr, solid.get(), 0);
        tree.QueryVolume(&volume, nullptr, 0);
        EXPECT_EQ(Sorted(tree.ResultList()), Sorted(c.want));
    }
}

TEST(OctreeQueries, VolumeAnswersAndCachedPlanesEqualTestingEveryObject) {
    // Slanted solids, so a node lies inside some faces and across others; objects of every size,
    // many across node faces and some poking out of the root. Each expression that lets a node
    // across a face through (kinds 4 and 5 under and and or) takes exactly what testing every
    // object alone takes, and an object it tested keeps the plane that test finds.
    COctree tree;
    tree.Build(kWorld);
    // A fixed seed makes the engine repeat its sequence, so a failure can be run again with the
    // same library.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::unique_ptr<CBoundedObject>> objects;
    for (int i = 0; i < 400; ++i) {
        // Corners range from -2 to 64, so some boxes leave the root on either side. One in ten is
        // 20 wide, the odd ones 4 and the rest 0.5, which spreads them over several levels.
        const TVector min(unit(rng) * 66 - 2, unit(rng) * 66 - 2, unit(rng) * 66 - 2);
        const float size = i % 10 == 0 ? 20.0f : i % 2 ? 4.0f : 0.5f;
        objects.push_back(Box(min, min + TVector(size, size * unit(rng), size), 0x200));
        tree.InsertObject(objects.back().get(), 7, 3);
    }
    // Builds a solid from a tip and a square centred on y = z = 32 at the given x: four triangles
    // and the base. Its slanted sides match no node border.
    auto pyramid = [](const TVector& eye, float x, float half) {
        auto p = std::make_unique<CPolyhedron>();
        EXPECT_TRUE(p->BuildFromFaces({eye,
                                       {x, 32 - half, 32 - half},
                                       {x, 32 + half, 32 - half},
                                       {x, 32 + half, 32 + half},
                                       {x, 32 - half, 32 + half}},
                                      {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {1, 2, 3, 4}}));
        return p;
    };
    auto wide = pyramid(TVector(1, 3, 5), 60, 20);
    auto narrow = pyramid(TVector(62, 30, 33), 8, 9);
    OctreeCullVolume a, b, notB, both, either;
    a.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, wide.get(), 0);
    b.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, narrow.get(), 1);
    notB.Set(OctreeCullVolume::kNotInside, nullptr, nullptr, narrow.get(), 2);
    both.Set(OctreeCullVolume::kAnd, &a, &notB, nullptr, 0);
    either.Set(OctreeCullVolume::kOr, &b, &a, nullptr, 0);
    struct Case {
        const char* what;
        OctreeCullVolume* volume;
        std::vector<const OctreeCullVolume*> leaves;
    };
    const Case cases[] = {
        {"touching the wide one", &a, {&a}},
        {"touching the narrow one", &b, {&b}},
        {"touching the wide one, not wholly in the narrow one", &both, {&a, &notB}},
        {"either", &either, {&b, &a}},
    };
    for (int pass = 0; pass < 2; ++pass) { // the second with the planes the first cached
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::array<std::uint8_t, 8>> before;
            std::vector<CBoundedObject*> want;
            for (auto& o : objects) {
                // The cached planes are copied before the query runs, because it may change them
                // and the check below needs the starting value.
                before.push_back(std::to_array(o->cullCache));
                // The expected answer tests each box by itself, with no node involved.
                if (c.volume->Accepts(o->box))
                    want.push_back(o.get());
            }
            tree.QueryVolume(c.volume, nullptr, 0x200);
            EXPECT_EQ(Sorted(tree.ResultList()), Sorted(want));
            for (std::size_t i = 0; i < objects.size(); ++i) {
                for (const OctreeCullVolume* leaf : c.leaves) {
                    const std::uint32_t slot = leaf->cacheSlot;
                    // Starts from the plane cached before the query and runs the same test
                    // directly. The object's slot must then be either unchanged, because its node
                    // was decided as a whole, or equal to this result.
                    std::uint8_t cached = before[i][slot];
                    leaf->polyhedron->ClassifyBox(objects[i]->box, leaf->kind == OctreeCullVolume::kNotInside, &cached);
                    const std::uint8_t now = objects[i]->cullCache[slot];
                    EXPECT_TRUE(now == before[i][slot] || now == cached) << i;
                }
            }
        }
    }
}

TEST(OctreeQueries, RaysFirstAgainstNearestAndTheirMisses) {
    COctree tree;
    // An invalid pointer that is not dereferenced; it is there to show that a failed cast sets hit
    // to null.
    CBoundedObject* hit = reinterpret_cast<CBoundedObject*>(1);
    RayInfo early(TVector(1, 1, 1), TVector(63, 1, 1));
    EXPECT_FALSE(tree.CastRay(early, &hit, 0, true, 0.5f, 0)); // no root
    EXPECT_EQ(hit, nullptr);

    tree.Build(kWorld);
    // Listed in the root, which the cast looks at before any leaf. Without the nearest option it
    // therefore wins although it starts at x = 50 and small at 3.
    auto wide = Box(TVector(50, -5, -5), TVector(55, 70, 70), 0x4); // pokes out: listed in the root
    // Both in the leaf the ray starts in.
    auto small = Box(TVector(3, 0.5f, 0.5f), TVector(4, 1.5f, 1.5f), 0x4);
    auto owned = Box(TVector(1.5f, 0.5f, 0.5f), TVector(2, 1.5f, 1.5f), 0x4);
    owned->ownerWord = 9;
    for (CBoundedObject* o : {wide.get(), small.get(), owned.get()})
        tree.InsertObject(o, 7, 3);
    // owned carries owner 9 and is skipped while this is set, although it is the first box on the
    // ray.
    tree.ignoredOwner = 9;

    RayInfo ray(TVector(1, 1, 1), TVector(63, 1, 1));
    ASSERT_TRUE(tree.CastRay(ray, &hit, 0x4, false, 0.5f, 0));
    EXPECT_EQ(hit, wide.get()); // met first in tree order, though farther
    // Clears the earlier hit so that the same ray can be cast again and its result checked.
    ray.result.Reset();
    ASSERT_TRUE(tree.CastRay(ray, &hit, 0x4, true, 0.5f, 0));
    EXPECT_EQ(hit, small.get());
    // Distance is a fraction of the segment: the ray runs from x = 1 to 63 and meets small at 3,
    // so 2 / 62.
    EXPECT_FLOAT_EQ(ray.result.distance, 2.0f / 62.0f);
    EXPECT_FLOAT_EQ(ray.result.point.x, 3.0f);
    // A hit in a later cell does not beat one met in an earlier pass.
    auto later = Box(TVector(10, 0.5f, 0.5f), TVector(11, 1.5f, 1.5f), 0x4);
    tree.InsertObject(later.get(), 7, 3);
    // Starts at x = 3.5, inside small, which must still count as the hit ahead of the box at 10.
    RayInfo fromSmall(TVector(3.5f, 1, 1), TVector(63, 1, 1));
    ASSERT_TRUE(tree.CastRay(fromSmall, &hit, 0x4, true, 0.5f, 0));
    EXPECT_EQ(hit, small.get());
    // With no owner ignored, owned counts again and is nearer, starting at x = 1.5 against 3.
    tree.ignoredOwner = 0;
    ASSERT_TRUE(tree.CastRay(ray, &hit, 0x4, true, 0.5f, 0));
    EXPECT_EQ(hit, owned.get());
    EXPECT_FALSE(tree.CastRay(ray, &hit, 0x4, true, 0.5f, 0x4)); // all excluded

    struct Miss {
        const char* what;
        TVector from, to;
    };
    const Miss misses[] = {
        {"outside the root and past it", {-10, 100, 1}, {100, 100, 1}},
        {"outside and pointing away", {-10, 1, 1}, {-20, 1, 1}},
        {"inside between objects", {20, 30, 30}, {40, 30, 30}},
        {"an end not a number", {1, 1, 1}, {std::nanf(""), 1, 1}},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.what);
        RayInfo r(m.from, m.to);
        // Set to a real object before each cast, so that the null check proves the miss cleared
        // it.
        hit = wide.get();
        EXPECT_FALSE(tree.CastRay(r, &hit, 0x4, true, 0.5f, 0));
        EXPECT_EQ(hit, nullptr);
    }
    // From outside the root the cast starts where it enters.
    RayInfo in(TVector(-10, 1, 1), TVector(63, 1, 1));
    ASSERT_TRUE(tree.CastRay(in, &hit, 0x4, true, 0.5f, 0));
    EXPECT_EQ(hit, owned.get());

    // The clipped box search: first success leaves hit null; nearest names it.
    RayInfo low(TVector(-10, 1, 1), TVector(63, 1, 1));
    EXPECT_TRUE(tree.IntersectNearestInBox(low, &hit, 0x4, false, 0));
    EXPECT_EQ(hit, nullptr);
    EXPECT_GE(low.start.x, 2.0f - 1e-5f); // pulled into the world's region
    // A new ray, because the call above moved the start of low.
    RayInfo low2(TVector(-10, 1, 1), TVector(63, 1, 1));
    EXPECT_TRUE(tree.IntersectNearestInBox(low2, &hit, 0x4, true, 0));
    EXPECT_EQ(hit, owned.get());
}

// Casts skip boxes a segment clearly passes by without the box test; segments that only graze
// a box, along a face, an edge or through a corner, must still reach the box test and agree with it.
TEST(OctreeQueries, RaysThatGrazeABoxAgreeWithTheBoxTest) {
    COctree tree;
    tree.Build(kWorld);
    auto box = Box(TVector(10, 10, 10), TVector(12, 12, 12), 0x4);
    tree.InsertObject(box.get(), 7, 3);
    struct Case {
        const char* what;
        TVector from, to;
    };
    // The box ends at 12 in x and y. On the slanted edge case x + y is 24 all along, exactly the
    // edge; with 22.01 it is 24.01 and misses. The corner case enters at (10, 10, 12) and leaves
    // at (12, 12, 10). In the last case x stays at 12.01, past the box.
    const Case cases[] = {
        {"along a face", {1, 12, 11}, {30, 12, 11}},
        {"along an edge", {1, 12, 12}, {30, 12, 12}},
        {"diagonally through a corner", {8, 8, 14}, {14, 14, 8}},
        {"crossing a face at a slant", {2, 3, 4}, {20, 19, 18}},
        {"touching an edge at a slant", {2, 22, 11}, {22, 2, 11}},
        {"a hundredth past the edge at a slant", {2, 22.01f, 11}, {22.01f, 2, 11}},
        {"a hundredth past a corner in 3D", {12.01f, 12.01f, 1}, {12.01f, 1, 12.01f}},
    };
    int hits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The direct box test supplies the expected answer. It uses its own ray, so its result
        // cannot influence the casts.
        RayInfo probe(c.from, c.to);
        const bool expected = probe.IntersectBox(box->box);
        hits += expected;
        for (bool nearest : {false, true}) {
            RayInfo ray(c.from, c.to);
            CBoundedObject* hit = nullptr;
            EXPECT_EQ(tree.CastRay(ray, &hit, 0x4, nearest, 0.5f, 0), expected);
            EXPECT_EQ(hit, expected ? box.get() : nullptr);
        }
    }
    // Guards against agreement by accident: without it the loop would also pass if both tests
    // missed everything.
    EXPECT_EQ(hits, 5); // the last two miss
}

TEST(OctreeQueries, IntersectNearestWithoutRefreshTestsExactlyTheLastResult) {
    COctree tree;
    tree.Build(kWorld);
    auto nearest = Box(TVector(2, 0, 0), TVector(2.5f, 1, 1), 0x4);
    auto near = Box(TVector(5, 0, 0), TVector(6, 1, 1), 0x4);
    auto far = Box(TVector(9, 0, 0), TVector(10, 1, 1), 0x4);
    for (CBoundedObject* o : {nearest.get(), near.get(), far.get()})
        tree.InsertObject(o, 7, 3);
    // The query starts at x = 4, so it finds near and far but leaves out nearest, which ends at
    // 2.5.
    tree.QueryBox(TBox(TVector(4, 0, 0), TVector(12, 1, 1)), nullptr, 0x4, 0);
    ASSERT_EQ(tree.ResultList().size(), 2u);

    RayInfo ray(TVector(1, 0.5f, 0.5f), TVector(11, 0.5f, 0.5f));
    CBoundedObject* hit = nullptr;
    // With false the search uses the list from the query above and cannot see nearest. The ray is
    // 10 long from x = 1, so near at 5 lies at 0.4.
    ASSERT_TRUE(tree.IntersectNearest(ray, &hit, 0x4, false));
    EXPECT_EQ(hit, near.get());
    EXPECT_FLOAT_EQ(ray.result.distance, 0.4f);
    // With true the candidates are gathered again for this ray, and the box at x = 2 comes into
    // view.
    ASSERT_TRUE(tree.IntersectNearest(ray, &hit, 0x4, true));
    EXPECT_EQ(hit, nearest.get());
    RayInfo miss(TVector(1, 5, 5), TVector(11, 5, 5));
    EXPECT_FALSE(tree.IntersectNearest(miss, &hit, 0x4, true));
    EXPECT_EQ(hit, nullptr);
}

TEST(OctreeQueries, AQueryStartedInsideAnotherIsRefused) {
    // Starts a box query from inside the cast that is testing this object, the way an object's own
    // code might.
    struct Nested : CBoundedObject {
        bool Intersect(GenericIntersection& query) override {
            inner.clear();
            tree->QueryBox(TBox(TVector(0, 0, 0), TVector(64, 64, 64)), &inner, 0, 0);
            return CBoundedObject::Intersect(query);
        }
        COctree* tree = nullptr;
        // Begins with one entry, so an empty vector afterwards proves that Intersect ran and that
        // the inner query added nothing.
        std::vector<CBoundedObject*> inner{nullptr};
    };
    COctree tree;
    tree.Build(kWorld);
    Nested n;
    n.tree = &tree;
    n.box = TBox(TVector(1, 1, 1), TVector(2, 2, 2));
    tree.InsertObject(&n, 7, 3);
    platform::DebugCapture capture;
    RayInfo ray(TVector(0.5f, 1.5f, 1.5f), TVector(3, 1.5f, 1.5f));
    CBoundedObject* hit = nullptr;
    // The refusal concerns the inner query alone; the cast around it still finds its hit.
    EXPECT_TRUE(tree.CastRay(ray, &hit, 0, true, 0.5f, 0));
    EXPECT_EQ(hit, &n);
    EXPECT_TRUE(n.inner.empty());
    EXPECT_TRUE(capture.Contains("started inside another query"));
    tree.QueryBox(kWorld, nullptr, 0, 0); // and afterwards queries run again
    EXPECT_EQ(tree.ResultList().size(), 1u);
}

TEST(OctreeQueries, ARandomSceneWithNegativeCoordinatesMatchesBruteForce) {
    // Objects lie inside single level-3 cells with a margin, so a nearest cast meets the nearest
    // hit in the first cell that has any.
    const TBox world(TVector(-100, -100, -100), TVector(100, 100, 100));
    const float cell = 200.0f / 8.0f;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> cellIndex(0, 7);
    COctree tree;
    tree.Build(world);
    std::vector<std::unique_ptr<CBoundedObject>> objects;
    auto place = [&](CBoundedObject& o) {
        TVector min, max;
        for (int i = 0; i < 3; ++i) {
            // Cells are 25 wide. The base is 1 inside the cell and the position leaves room for
            // the size, so a box ends at least 1 before the far border, even at the largest size
            // of 6.5.
            const float base = -100.0f + cellIndex(rng) * cell + 1.0f;
            const float size = 0.5f + unit(rng) * 6.0f;
            min[i] = base + unit(rng) * (cell - 2.0f - size);
            max[i] = min[i] + size;
        }
        o.box = TBox(min, max);
    };
    for (int i = 0; i < 600; ++i) {
        objects.push_back(std::make_unique<CBoundedObject>());
        place(*objects.back());
        // A third of the objects is for the volume queries and the rest for the box and ray
        // queries.
        objects.back()->categoryFlags = (i % 3 == 0) ? 0x200 : 0x4;
        tree.InsertObject(objects.back().get(), 7, 3);
    }
    auto randomPoint = [&] { return TVector(-99 + unit(rng) * 198, -99 + unit(rng) * 198, -99 + unit(rng) * 198); };
    // Boxes that just touch count as overlapping, as they do in the tree's own box query.
    auto overlap = [](const TBox& a, const TBox& b) {
        for (int i = 0; i < 3; ++i)
            if (a.max[i] < b.min[i] || a.min[i] > b.max[i])
                return false;
        return true;
    };
    for (int round = 0; round < 2; ++round) {
        for (int q = 0; q < 40; ++q) {
            TBox box;
            box.SetFromPoints(randomPoint(), randomPoint());
            std::vector<CBoundedObject*> want;
            for (auto& o : objects)
                if ((o->categoryFlags & 0x4) && overlap(o->box, box))
                    want.push_back(o.get());
            tree.QueryBox(box, nullptr, 0x4, 0);
            ASSERT_EQ(Sorted(tree.ResultList()), Sorted(want)) << round << " " << q;

            auto solid = BoxSolid(box);
            OctreeCullVolume v;
            // q & 7 stays within the eight cache slots. A slot is used again eight queries later
            // for another solid, so a plane left there may save work but must not change the
            // answer.
            v.Set(OctreeCullVolume::kNotOutside, nullptr, nullptr, solid.get(), q & 7);
            want.clear();
            for (auto& o : objects)
                if ((o->categoryFlags & 0x200) && solid->ClassifyBox(o->box, false, nullptr) != -1)
                    want.push_back(o.get());
            tree.QueryVolume(&v, nullptr, 0x200);
            ASSERT_EQ(Sorted(tree.ResultList()), Sorted(want)) << round << " " << q;

            RayInfo ray(randomPoint(), randomPoint());
            CBoundedObject* best = nullptr;
            float bestDistance = 3.4028235e38f;
            for (auto& o : objects) {
                // A fresh ray for each object keeps one object's hit from affecting the test of
                // the next.
                RayInfo probe(ray.start, ray.end);
                if ((o->categoryFlags & 0x4) && probe.IntersectBox(o->box) && probe.result.distance < bestDistance) {
                    bestDistance = probe.result.distance;
                    best = o.get();
                }
            }
            CBoundedObject* hit = nullptr;
            EXPECT_EQ(tree.CastRay(ray, &hit, 0x4, true, 0.5f, 0), best != nullptr) << round << " " << q;
            // Comparing the object as well as the hit catches a cast that stops at a farther box.
            EXPECT_EQ(hit, best) << round << " " << q;
            if (best) {
                EXPECT_FLOAT_EQ(ray.result.distance, bestDistance);
            }
        }
        // Move a third of them and ask again.
        for (std::size_t i = 0; i < objects.size(); i += 3) {
            // Indexes 0, 3, 6 and so on are the objects flagged 0x200, so the second round's
            // volume queries check the moved ones. Each box is replaced before UpdateObject is
            // told.
            place(*objects[i]);
            tree.UpdateObject(objects[i].get(), 7, 3);
        }
    }
}

TEST(OctreeQueries, DownwardRaysOnTheDemoTerrainAgreeWithTheNearestCandidateSearch) {
    CTerrainMesh mesh;
    ASSERT_TRUE(AddTerrainDescription(&mesh, demo_terrain::BattleTerrain()));
    COctree tree;
    tree.Build(TBox(TVector(-8, -8, -8), TVector(72, 72, 72)));
    BuildTerrainPolygons(&tree, &mesh, 0, 7, 0, 0, 0);
    ASSERT_FALSE(mesh.polygons.empty());
    // Pruned first, so the rays run through a tree whose sparse deep nodes have been pulled up.
    tree.PruneEmptyNodes(15);
    int hits = 0;
    for (int j = 0; j < demo_terrain::kCellsY; ++j) {
        for (int i = 0; i < demo_terrain::kCellsX; ++i) {
            // One ray for each cell, at 0.35 and 0.65 of its width, which keeps it off the cell
            // borders, where two neighbouring polygons could tie.
            const float x = (static_cast<float>(i) + 0.35f) * demo_terrain::kCell;
            const float y = (static_cast<float>(j) + 0.65f) * demo_terrain::kCell;
            RayInfo cast(TVector(x, y, 60), TVector(x, y, -5));
            // Copied before the cast, so both methods start from the same unused ray.
            RayInfo search = cast;
            CBoundedObject *a = nullptr, *b = nullptr;
            const bool castHit = tree.CastRay(cast, &a, 0x100004, true, 0.5f, 0);
            // The cast walks the tree while the search gathers candidates and compares them, so
            // agreement checks one method against the other.
            ASSERT_EQ(castHit, tree.IntersectNearest(search, &b, 0x100004, true)) << x << " " << y;
            if (!castHit)
                continue;
            ++hits;
            EXPECT_EQ(a, b) << x << " " << y;
            EXPECT_NEAR(cast.result.point.z, search.result.point.z, 1e-4f) << x << " " << y;
            // The cast to CTerrainPolygon holds because this tree was filled by
            // BuildTerrainPolygons alone.
            EXPECT_EQ(cast.result.hitIndex,
                      static_cast<std::int32_t>(static_cast<CTerrainPolygon*>(a)->GetFaceIndex()));
        }
    }
    // Cells where both methods miss skip the checks above, so this count is what makes a shared
    // miss fail.
    EXPECT_EQ(hits, demo_terrain::kCellsX * demo_terrain::kCellsY); // the ground is everywhere
}
