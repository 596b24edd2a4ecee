#pragma once
// COctree: the spatial index of bounded objects. This form keeps one plain member list under the
// root box and answers every query by scanning it, exactly: each member once, in insertion order.

#include "engine/core/box.h"

#include <cstdint>
#include <vector>

class CBoundedObject;
struct GenericIntersection;

class COctree {
public:
    COctree();
    ~COctree();
    COctree(const COctree&) = delete;
    COctree& operator=(const COctree&) = delete;

    // Drops every member (the objects themselves stay alive).
    void Clear();

    // Adds a member; maxDepth and minObjects shape a subdividing tree and are kept for it. An
    // object already in this octree is not added twice.
    void InsertObject(CBoundedObject* object, std::uint32_t maxDepth = 7, std::uint32_t minObjects = 3);
    // False when it was not a member.
    bool RemoveObject(CBoundedObject* object);

    // Each member once whose category word holds every required bit and no excluded bit and whose
    // box overlaps box (touching counts). Appended to list, or, with a null list, into the
    // octree's own result list, emptied first and valid until the next query.
    void QueryBox(const TBox& box, std::vector<CBoundedObject*>* list, std::uint32_t requiredFlags,
                  std::uint32_t excludedFlags);
    // Every member holding all of flags, as QueryBox hands them out.
    void CollectAll(std::vector<CBoundedObject*>* list, std::uint32_t flags);
    // Runs the query against the objects of the result list holding all of flags (after a fresh
    // box query of the query's bounds when refreshBoxQuery), keeps the nearest hit, copies its
    // record into the query and returns true on a hit.
    bool IntersectNearest(GenericIntersection& query, CBoundedObject** hit, std::uint32_t flags, bool refreshBoxQuery);

    const std::vector<CBoundedObject*>& ResultList() const { return m_result; }
    const std::vector<CBoundedObject*>& Members() const { return m_members; }

    // The root box: the box over every member as they were inserted.
    TBox rootBox;

private:
    std::uint32_t NextStamp();
    void Collect(CBoundedObject* object, std::vector<CBoundedObject*>& out, std::uint32_t stamp);

    std::vector<CBoundedObject*> m_members;
    std::vector<CBoundedObject*> m_result;
    std::uint32_t m_maxDepth = 7;
    std::uint32_t m_minObjects = 3;
};
