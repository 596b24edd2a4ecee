#pragma once
// A binary min-heap of objects that know their own place in it, so that a queued object can
// be moved when its key drops. The queue does not own the objects.
//
// Ties matter (A* costs are often equal): sifting up, an element passes every parent that is
// not less than it, so equal keys move up; sifting down, it swaps with the left child only
// when that is less than the right one.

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
    // The order through CQueueableObject::IsLess.
    struct VirtualLess {
        bool operator()(const CQueueableObject* a, const CQueueableObject* b) const { return a->IsLess(b); }
    };

    void Push(CQueueableObject* obj) { PushOrdered(obj, VirtualLess()); }
    // The least element, or null when the queue is empty.
    CQueueableObject* Pop() { return PopOrdered(VirtualLess()); }
    // Re-positions obj after its key changed.
    void Update(CQueueableObject* obj) { UpdateOrdered(obj, VirtualLess()); }
    // Leaves every element out of the queue; the storage stays allocated.
    void Clear();

    // The same operations with the order given directly, for callers whose elements all share
    // one IsLess that cannot be overridden (it must agree with IsLess).
    template <typename Less>
    void PushOrdered(CQueueableObject* obj, Less less);
    template <typename Less>
    CQueueableObject* PopOrdered(Less less);
    template <typename Less>
    void UpdateOrdered(CQueueableObject* obj, Less less);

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
    template <typename Less>
    void SiftUp(std::size_t i, Less less);
    template <typename Less>
    void SiftDown(std::size_t i, Less less);

    std::vector<CQueueableObject*> m_heap;
};

template <typename Less>
void CPriorityQueue::PushOrdered(CQueueableObject* obj, Less less) {
    if (!obj)
        return;
    if (m_heap.size() == m_heap.capacity())
        m_heap.reserve(m_heap.empty() ? 1 : m_heap.capacity() * 2);
    obj->heapIndex = static_cast<std::int32_t>(m_heap.size());
    m_heap.push_back(obj);
    SiftUp(m_heap.size() - 1, less);
}

template <typename Less>
CQueueableObject* CPriorityQueue::PopOrdered(Less less) {
    if (m_heap.empty())
        return nullptr;
    CQueueableObject* top = m_heap[0];
    top->heapIndex = -1;
    CQueueableObject* last = m_heap.back();
    m_heap.pop_back();
    if (!m_heap.empty()) {
        m_heap[0] = last;
        last->heapIndex = 0;
        SiftDown(0, less);
    }
    return top;
}

template <typename Less>
void CPriorityQueue::UpdateOrdered(CQueueableObject* obj, Less less) {
    if (!obj || obj->heapIndex < 0 || static_cast<std::size_t>(obj->heapIndex) >= m_heap.size() ||
        m_heap[obj->heapIndex] != obj)
        return;
    std::size_t i = static_cast<std::size_t>(obj->heapIndex);
    if (i > 0 && !less(m_heap[(i - 1) / 2], obj))
        SiftUp(i, less);
    else
        SiftDown(i, less);
}

template <typename Less>
void CPriorityQueue::SiftUp(std::size_t i, Less less) {
    CQueueableObject* obj = m_heap[i];
    while (i > 0) {
        std::size_t p = (i - 1) / 2;
        CQueueableObject* parent = m_heap[p];
        if (less(parent, obj))
            break;
        m_heap[i] = parent;
        parent->heapIndex = static_cast<std::int32_t>(i);
        i = p;
    }
    m_heap[i] = obj;
    obj->heapIndex = static_cast<std::int32_t>(i);
}

template <typename Less>
void CPriorityQueue::SiftDown(std::size_t i, Less less) {
    CQueueableObject* obj = m_heap[i];
    const std::size_t n = m_heap.size();
    for (;;) {
        std::size_t l = 2 * i + 1;
        if (l >= n)
            break;
        std::size_t r = l + 1;
        std::size_t c;
        if (r < n) {
            if (less(obj, m_heap[l]) && less(obj, m_heap[r]))
                break;
            c = less(m_heap[l], m_heap[r]) ? l : r;
        } else {
            if (less(obj, m_heap[l]))
                break;
            c = l;
        }
        m_heap[i] = m_heap[c];
        m_heap[i]->heapIndex = static_cast<std::int32_t>(i);
        i = c;
    }
    m_heap[i] = obj;
    obj->heapIndex = static_cast<std::int32_t>(i);
}
