#pragma once
// Heap accounting for a benchmark program: the global allocation functions count what is live
// and its peak, but only between Start and Stop, so that the timed runs allocate as they would
// in the game. Include this header in one file of the program only (it replaces operator new
// and delete).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace peakheap {

inline std::atomic<bool> counting{false};
inline std::atomic<std::int64_t> now{0}, peak{0};

// Counts from zero: the peak is what is allocated above what was live before.
inline void Start() {
    now = 0;
    peak = 0;
    counting = true;
}
// Stops counting; the peak in bytes.
inline std::size_t Stop() {
    counting = false;
    return static_cast<std::size_t>(peak.load());
}

inline void* Allocate(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        std::abort();
    if (counting.load(std::memory_order_relaxed)) {
        const std::int64_t live = now += static_cast<std::int64_t>(malloc_usable_size(p));
        std::int64_t seen = peak.load();
        while (live > seen && !peak.compare_exchange_weak(seen, live)) {
        }
    }
    return p;
}

inline void Release(void* p) {
    if (p && counting.load(std::memory_order_relaxed))
        now -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

} // namespace peakheap

void* operator new(std::size_t n) {
    return peakheap::Allocate(n);
}
void* operator new[](std::size_t n) {
    return peakheap::Allocate(n);
}
void operator delete(void* p) noexcept {
    peakheap::Release(p);
}
void operator delete[](void* p) noexcept {
    peakheap::Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    peakheap::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    peakheap::Release(p);
}
