#pragma once
// A binary min-heap of objects that know their own place in it, so that a queued object can
// be moved when its key drops. The queue does not own the objects.

#include <cstddef>
#include <cstdint>
#include <vector>

class CQueueableObject {
public:
    virtual ~CQueueableObject() = default;
    // The order of the heap: true when this object comes before other.
    virtual bool IsLess(const CQueueableObject* other) const = 0;

    // Position in the heap's array; -1 while the object is in no queue.
    std::int32_t heapIndex = -1;
};

class CPriorityQueue {
public:
    void Push(CQueueableObject* obj);
    // The least element, or null when the queue is empty.
    CQueueableObject* Pop();
    // Re-positions obj after its key changed.
    void Update(CQueueableObject* obj);
    // Leaves every element out of the queue; the storage stays allocated.
    void Clear();

    CQueueableObject* Parent(const CQueueableObject* obj) const;
    CQueueableObject* LeftChild(const CQueueableObject* obj) const;
    CQueueableObject* RightChild(const CQueueableObject* obj) const;
    // Exchanges two elements and their stored indices.
    void Swap(CQueueableObject* a, CQueueableObject* b);

    bool Empty() const { return m_heap.empty(); }
    std::size_t Size() const { return m_heap.size(); }
    std::size_t Capacity() const { return m_heap.capacity(); }
    CQueueableObject* At(std::size_t i) const { return i < m_heap.size() ? m_heap[i] : nullptr; }

private:
    void SiftUp(std::size_t i);
    void SiftDown(std::size_t i);

    std::vector<CQueueableObject*> m_heap;
};
