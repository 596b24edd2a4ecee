#include "engine/core/priority_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Item : CQueueableObject {
    explicit Item(float k = 0.0f) : key(k) {}
    bool IsLess(const CQueueableObject* other) const override { return key < static_cast<const Item*>(other)->key; }
    float key;
};

// Every element sits at its stored index, and no child is less than its parent.
void ExpectHeap(const CPriorityQueue& q) {
    for (std::size_t i = 0; i < q.Size(); ++i) {
        ASSERT_EQ(q.At(i)->heapIndex, static_cast<int>(i));
        if (i > 0) {
            EXPECT_FALSE(q.At(i)->IsLess(q.At((i - 1) / 2))) << "at " << i;
        }
    }
}

TEST(PriorityQueue, PopsInKeyOrderThroughPushesAndUpdates) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> key(0.0f, 100.0f);
    std::vector<Item> items(200);
    CPriorityQueue q;
    for (Item& it : items) {
        it.key = key(rng);
        q.Push(&it);
    }
    ExpectHeap(q);
    // Lower some keys in place, as A* does.
    for (std::size_t i = 0; i < items.size(); i += 3) {
        items[i].key *= 0.25f;
        q.Update(&items[i]);
    }
    ExpectHeap(q);
    float last = -1.0f;
    while (CQueueableObject* o = q.Pop()) {
        const Item* it = static_cast<const Item*>(o);
        EXPECT_GE(it->key, last);
        EXPECT_EQ(it->heapIndex, -1);
        last = it->key;
        ExpectHeap(q);
    }
    EXPECT_EQ(q.Pop(), nullptr);
}

TEST(PriorityQueue, TiesMoveUpOnPushAndTakeTheRightChildOnSiftDown) {
    Item a(1.0f), b(1.0f), c(1.0f);
    CPriorityQueue q;
    q.Push(&a);
    q.Push(&b);
    // The later of two equal keys rises above its parent.
    EXPECT_EQ(q.At(0), &b);
    EXPECT_EQ(q.At(1), &a);
    q.Push(&c);
    EXPECT_EQ(q.At(0), &c);
    EXPECT_EQ(q.At(2), &b);
    // The last element (b) goes to the root and, with equal children, swaps with the right one.
    EXPECT_EQ(q.Pop(), &c);
    EXPECT_EQ(q.At(0), &a);
    EXPECT_EQ(q.At(1), &b);
    ExpectHeap(q);
}

TEST(PriorityQueue, NeighboursSwapAndClear) {
    Item a(1), b(2), c(3), d(4);
    CPriorityQueue q;
    for (Item* it : {&a, &b, &c, &d})
        q.Push(it);
    EXPECT_EQ(q.Parent(&a), nullptr);
    EXPECT_EQ(q.LeftChild(&a), &b);
    EXPECT_EQ(q.RightChild(&a), &c);
    EXPECT_EQ(q.Parent(&d), &b);
    EXPECT_EQ(q.LeftChild(&c), nullptr);
    EXPECT_EQ(q.RightChild(&b), nullptr);
    q.Swap(&a, &d);
    EXPECT_EQ(q.At(0), &d);
    EXPECT_EQ(d.heapIndex, 0);
    EXPECT_EQ(a.heapIndex, 3);
    // Raising the root's key sinks it.
    q.Swap(&a, &d);
    a.key = 10;
    q.Update(&a);
    ExpectHeap(q);

    std::size_t capacity = q.Capacity();
    q.Clear();
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Capacity(), capacity);
    for (Item* it : {&a, &b, &c, &d})
        EXPECT_EQ(it->heapIndex, -1);
}

} // namespace
