/*
 * Empties the heap, walks its implicit tree by index arithmetic and exchanges elements, keeping
 * the rule that m_heap[i]->heapIndex equals i.
 */
#include "engine/core/priority_queue.h"

void CPriorityQueue::Clear() {
    // The indices are reset while the pointers are still held, so each queued object must still be
    // alive here.
    for (CQueueableObject* obj : m_heap)
        obj->heapIndex = -1;
    m_heap.clear();
}

CQueueableObject* CPriorityQueue::Parent(const CQueueableObject* obj) const {
    if (!obj || obj->heapIndex <= 0)
        return nullptr;
    // The children of 4 sit at 2 * 4 + 1 = 9 and 10, and both lead back to 4 through the
    // rounded-down division.
    return At(static_cast<std::size_t>(obj->heapIndex - 1) / 2);
}

CQueueableObject* CPriorityQueue::LeftChild(const CQueueableObject* obj) const {
    if (!obj || obj->heapIndex < 0)
        return nullptr;
    return At(2 * static_cast<std::size_t>(obj->heapIndex) + 1);
}

CQueueableObject* CPriorityQueue::RightChild(const CQueueableObject* obj) const {
    if (!obj || obj->heapIndex < 0)
        return nullptr;
    return At(2 * static_cast<std::size_t>(obj->heapIndex) + 2);
}

void CPriorityQueue::Swap(CQueueableObject* a, CQueueableObject* b) {
    if (!a || !b || a->heapIndex < 0 || b->heapIndex < 0 || static_cast<std::size_t>(a->heapIndex) >= m_heap.size() ||
        static_cast<std::size_t>(b->heapIndex) >= m_heap.size())
        return;
    std::int32_t ia = a->heapIndex, ib = b->heapIndex;
    m_heap[ia] = b;
    m_heap[ib] = a;
    a->heapIndex = ib;
    b->heapIndex = ia;
}
