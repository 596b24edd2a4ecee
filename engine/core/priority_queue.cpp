#include "engine/core/priority_queue.h"

void CPriorityQueue::Push(CQueueableObject* obj) {
    if (!obj)
        return;
    if (m_heap.size() == m_heap.capacity())
        m_heap.reserve(m_heap.empty() ? 1 : m_heap.capacity() * 2);
    obj->heapIndex = static_cast<std::int32_t>(m_heap.size());
    m_heap.push_back(obj);
    SiftUp(m_heap.size() - 1);
}

CQueueableObject* CPriorityQueue::Pop() {
    if (m_heap.empty())
        return nullptr;
    CQueueableObject* top = m_heap[0];
    top->heapIndex = -1;
    CQueueableObject* last = m_heap.back();
    m_heap.pop_back();
    if (!m_heap.empty()) {
        m_heap[0] = last;
        last->heapIndex = 0;
        SiftDown(0);
    }
    return top;
}

void CPriorityQueue::Update(CQueueableObject* obj) {
    if (!obj || obj->heapIndex < 0 || static_cast<std::size_t>(obj->heapIndex) >= m_heap.size() ||
        m_heap[obj->heapIndex] != obj)
        return;
    std::size_t i = static_cast<std::size_t>(obj->heapIndex);
    if (i > 0 && !m_heap[(i - 1) / 2]->IsLess(obj))
        SiftUp(i);
    else
        SiftDown(i);
}

void CPriorityQueue::Clear() {
    for (CQueueableObject* obj : m_heap)
        obj->heapIndex = -1;
    m_heap.clear();
}

CQueueableObject* CPriorityQueue::Parent(const CQueueableObject* obj) const {
    if (!obj || obj->heapIndex <= 0)
        return nullptr;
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
    std::int32_t ia = a->heapIndex, ib = b->heapIndex;
    m_heap[ia] = b;
    m_heap[ib] = a;
    a->heapIndex = ib;
    b->heapIndex = ia;
}

// Equal keys move up: a later push of an equal key rises above its parent.
void CPriorityQueue::SiftUp(std::size_t i) {
    CQueueableObject* obj = m_heap[i];
    while (i > 0) {
        std::size_t p = (i - 1) / 2;
        CQueueableObject* parent = m_heap[p];
        if (parent->IsLess(obj))
            break;
        m_heap[i] = parent;
        parent->heapIndex = static_cast<std::int32_t>(i);
        i = p;
    }
    m_heap[i] = obj;
    obj->heapIndex = static_cast<std::int32_t>(i);
}

// On equal children the right one is taken.
void CPriorityQueue::SiftDown(std::size_t i) {
    CQueueableObject* obj = m_heap[i];
    const std::size_t n = m_heap.size();
    for (;;) {
        std::size_t l = 2 * i + 1;
        if (l >= n)
            break;
        std::size_t r = l + 1;
        std::size_t c;
        if (r < n) {
            if (obj->IsLess(m_heap[l]) && obj->IsLess(m_heap[r]))
                break;
            c = m_heap[l]->IsLess(m_heap[r]) ? l : r;
        } else {
            if (obj->IsLess(m_heap[l]))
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
