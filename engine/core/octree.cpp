#include "engine/core/octree.h"

#include "engine/core/bounded_object.h"
#include "engine/core/intersection.h"

#include <algorithm>

namespace {

// One counter for every octree, so an object in two octrees never sees a stale stamp match.
std::uint32_t g_queryStamp = 0;

bool BoxesTouch(const TBox& a, const TBox& b) {
    for (int i = 0; i < 3; ++i)
        if (a.min[i] > b.max[i] || b.min[i] > a.max[i])
            return false;
    return true;
}

} // namespace

COctree::COctree() {
    BoxClear(rootBox);
}

COctree::~COctree() {
    Clear();
}

void COctree::Clear() {
    for (CBoundedObject* o : m_members) {
        auto& trees = o->octreeMembership;
        trees.erase(std::remove(trees.begin(), trees.end(), this), trees.end());
    }
    m_members.clear();
    m_result.clear();
    BoxClear(rootBox);
}

void COctree::InsertObject(CBoundedObject* object, std::uint32_t maxDepth, std::uint32_t minObjects) {
    if (!object)
        return;
    auto& trees = object->octreeMembership;
    if (std::find(trees.begin(), trees.end(), this) != trees.end())
        return;
    m_maxDepth = maxDepth;
    m_minObjects = minObjects;
    if (m_members.empty())
        rootBox = object->box;
    else
        rootBox.ExtendByBox(object->box);
    m_members.push_back(object);
    trees.push_back(this);
}

bool COctree::RemoveObject(CBoundedObject* object) {
    auto it = std::find(m_members.begin(), m_members.end(), object);
    if (it == m_members.end())
        return false;
    m_members.erase(it);
    m_result.erase(std::remove(m_result.begin(), m_result.end(), object), m_result.end());
    auto& trees = object->octreeMembership;
    trees.erase(std::remove(trees.begin(), trees.end(), this), trees.end());
    return true;
}

std::uint32_t COctree::NextStamp() {
    if (++g_queryStamp == 0)
        ++g_queryStamp;
    return g_queryStamp;
}

void COctree::Collect(CBoundedObject* object, std::vector<CBoundedObject*>& out, std::uint32_t stamp) {
    if (object->queryStamp == stamp)
        return;
    object->queryStamp = stamp;
    out.push_back(object);
}

void COctree::QueryBox(const TBox& box, std::vector<CBoundedObject*>* list, std::uint32_t requiredFlags,
                       std::uint32_t excludedFlags) {
    std::vector<CBoundedObject*>& out = list ? *list : m_result;
    if (!list)
        m_result.clear();
    const std::uint32_t stamp = NextStamp();
    for (CBoundedObject* o : m_members) {
        if ((o->categoryFlags & requiredFlags) != requiredFlags || (o->categoryFlags & excludedFlags) != 0)
            continue;
        if (BoxesTouch(o->box, box))
            Collect(o, out, stamp);
    }
}

void COctree::CollectAll(std::vector<CBoundedObject*>* list, std::uint32_t flags) {
    std::vector<CBoundedObject*>& out = list ? *list : m_result;
    if (!list)
        m_result.clear();
    const std::uint32_t stamp = NextStamp();
    for (CBoundedObject* o : m_members)
        if ((o->categoryFlags & flags) == flags)
            Collect(o, out, stamp);
}

bool COctree::IntersectNearest(GenericIntersection& query, CBoundedObject** hit, std::uint32_t flags,
                               bool refreshBoxQuery) {
    if (refreshBoxQuery) {
        TBox bounds;
        query.GetBounds(bounds);
        QueryBox(bounds, nullptr, flags, 0);
    }
    IntersectionResult best;
    best.Reset();
    CBoundedObject* bestObject = nullptr;
    for (CBoundedObject* o : m_result) {
        if ((o->categoryFlags & flags) != flags)
            continue;
        query.result.Reset();
        if (o->Intersect(query) && query.result.hit && (!bestObject || query.result.distance < best.distance)) {
            best = query.result;
            bestObject = o;
        }
    }
    query.result = best;
    if (hit)
        *hit = bestObject;
    return bestObject != nullptr;
}
