#pragma once
// The world's table of networked objects: a chained hash table keyed by object ID, with
// bucket counts from a fixed list of primes. Entries live in one array and chain by index,
// so lookups and the per-step walk touch little memory.

#include <cstdint>
#include <utility>
#include <vector>

class CGameObject;

class CObjectTable {
public:
    CObjectTable() { Rehash(NextPrime(100)); }

    static std::uint32_t NextPrime(std::uint64_t atLeast);

    // False (and nothing entered) when the ID is already in the table.
    bool Insert(std::int32_t id, CGameObject* object);
    CGameObject* Find(std::int32_t id) const;
    // Unlinks the entry; returns the object, or null when absent.
    CGameObject* Remove(std::int32_t id);
    void Clear();

    std::size_t Count() const { return m_count; }
    // Changes with every insert, removal and clear.
    std::uint64_t Version() const { return m_version; }
    // Every entry in ascending ID order: the same order on every machine, whatever the
    // history of the table.
    void CollectSorted(std::vector<std::pair<std::int32_t, CGameObject*>>& out) const;
    std::uint32_t BucketCount() const { return static_cast<std::uint32_t>(m_buckets.size()); }

private:
    struct Entry {
        std::int32_t id;
        std::int32_t next; // next entry of the bucket, -1 at the end
        CGameObject* object;
    };
    std::uint32_t BucketOf(std::int32_t id) const { return static_cast<std::uint32_t>(id) % BucketCount(); }
    void Rehash(std::uint32_t buckets);

    std::vector<std::int32_t> m_buckets; // first entry of each bucket, -1 when empty
    std::vector<Entry> m_entries;
    std::vector<std::int32_t> m_free;
    std::size_t m_count = 0;
    std::uint64_t m_version = 0;
};
