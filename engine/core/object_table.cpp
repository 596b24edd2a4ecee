/*
 * Stores object pointers in an array of slots, with each bucket heading a chain of slot indices. A
 * null object marks a free slot; removal puts such slots on a free list and insertion takes them
 * from there before growing the array. Growing the buckets relinks the chains but leaves entries
 * in their slots. The table never deletes the objects it points to.
 */
#include "engine/core/object_table.h"

#include <algorithm>

namespace {
constexpr std::uint32_t kPrimes[28] = {53u,        97u,         193u,        389u,       769u,       1543u,
                                       3079u,      6151u,       12289u,      24593u,     49157u,     98317u,
                                       196613u,    393241u,     786433u,     1572869u,   3145739u,   6291469u,
                                       12582917u,  25165843u,   50331653u,   100663319u, 201326611u, 402653189u,
                                       805306457u, 1610612741u, 3221225473u, 4294967291u};
}

std::uint32_t CObjectTable::NextPrime(std::uint64_t atLeast) {
    // The smallest listed prime that suffices: 100 gives 193. Requests beyond the list get its
    // last prime.
    for (std::uint32_t p : kPrimes)
        if (p >= atLeast)
            return p;
    return kPrimes[27];
}

void CObjectTable::Rehash(std::uint32_t buckets) {
    m_buckets.assign(buckets, -1);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& e = m_entries[i];
        // Free slots must stay out of the chains, as m_free still holds them for reuse.
        if (!e.object)
            continue;
        std::uint32_t b = BucketOf(e.id);
        e.next = m_buckets[b];
        m_buckets[b] = static_cast<std::int32_t>(i);
    }
}

bool CObjectTable::Insert(std::int32_t id, CGameObject* object) {
    // Null is refused because it would make a used slot look free.
    if (!object || Find(id))
        return false;
    // Keeps at most one entry per bucket on average: with 193 buckets, the 194th insert grows to
    // 389. This must precede BucketOf below, whose result depends on the bucket count.
    if (m_count + 1 > m_buckets.size())
        Rehash(NextPrime(m_count + 1));
    std::int32_t slot;
    if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else {
        slot = static_cast<std::int32_t>(m_entries.size());
        m_entries.push_back({});
    }
    std::uint32_t b = BucketOf(id);
    m_entries[static_cast<std::size_t>(slot)] = {id, m_buckets[b], object};
    m_buckets[b] = slot;
    ++m_count;
    ++m_version;
    return true;
}

CGameObject* CObjectTable::Find(std::int32_t id) const {
    for (std::int32_t i = m_buckets[BucketOf(id)]; i >= 0; i = m_entries[static_cast<std::size_t>(i)].next)
        if (m_entries[static_cast<std::size_t>(i)].id == id)
            return m_entries[static_cast<std::size_t>(i)].object;
    return nullptr;
}

CGameObject* CObjectTable::Remove(std::int32_t id) {
    // link points at the bucket head or at the previous entry's next, so one write unlinks the
    // entry in either case.
    std::int32_t* link = &m_buckets[BucketOf(id)];
    while (*link >= 0) {
        Entry& e = m_entries[static_cast<std::size_t>(*link)];
        if (e.id == id) {
            // The slot is read before the unlinking, which overwrites the index it came from.
            std::int32_t slot = *link;
            *link = e.next;
            CGameObject* object = e.object;
            e = {0, -1, nullptr};
            m_free.push_back(slot);
            --m_count;
            ++m_version;
            return object;
        }
        link = &e.next;
    }
    return nullptr;
}

void CObjectTable::Clear() {
    m_entries.clear();
    m_free.clear();
    m_count = 0;
    ++m_version;
    // The bucket count is kept, since BucketOf divides by it and it must not become zero.
    m_buckets.assign(m_buckets.size(), -1);
}

void CObjectTable::CollectSorted(std::vector<std::pair<std::int32_t, CGameObject*>>& out) const {
    out.clear();
    out.reserve(m_count);
    // Slot order depends on past removals, hence the sort. IDs are unique, so there are no ties,
    // and negative IDs come first.
    for (const Entry& e : m_entries)
        if (e.object)
            out.emplace_back(e.id, e.object);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}
