#pragma once
// CBoundedObject: the base of everything that is culled or queried in space. It keeps a box, a
// category word the octree queries filter on, the octrees it is a member of, the stamp of the
// last query that collected it and a chain of link records that point at it.

#include "engine/core/box.h"

#include <cstdint>
#include <vector>

class COctree;
class CSceneRendererInterface;
struct GenericIntersection;

// A record elsewhere that refers to a bounded object; the object clears the records chained to
// it when it dies, so nothing keeps a dangling pointer.
struct BoundedObjectLink {
    class CBoundedObject* target = nullptr;
    BoundedObjectLink* next = nullptr;
};

class CBoundedObject {
public:
    // Category bits.
    static constexpr std::uint32_t kRenderPass = 0x200;         // queried by the level's render pass
    static constexpr std::uint32_t kOccluder = 0x40000;         // occluder
    static constexpr std::uint32_t kTerrainPolygon = 0x80000;   // collision polygon owned by its terrain
    static constexpr std::uint32_t kCollision = 0x100004;       // what segment queries test
    static constexpr std::uint32_t kRenderAtOnce = 0x80000000u; // drawn at once
    static constexpr std::uint32_t kPathGraph = 0x800200;       // a path graph's word
    static constexpr std::uint32_t kSpline = 0x1000200;         // added by a spline

    CBoundedObject();
    CBoundedObject(const CBoundedObject&) = delete;
    CBoundedObject& operator=(const CBoundedObject&) = delete;

    // Slots in this order: Intersect, Render, reserved, destructor.
    // The base hands the query to the query's own box test with this object's box.
    virtual bool Intersect(GenericIntersection& query);
    virtual void Render(CSceneRendererInterface* renderer);
    virtual void Reserved();
    // Leaves every octree it is in and clears the link records chained to it.
    virtual ~CBoundedObject();

    // Sets or clears the category bits 0x200, 0x2000, 0x400, 0x1000 and 0x800, in argument order.
    void SetCategoryFlags(bool a, bool b, bool c, bool castShadows, bool receiveShadows);

    // Chains a link record to this object (it then points here until either goes).
    void AddLink(BoundedObjectLink* link);
    // Takes a link record off the chain and clears its target; false when it was not chained.
    bool RemoveLink(BoundedObjectLink* link);

    TBox box;                               // minimum x, y, z, then maximum x, y, z
    std::uint32_t categoryFlags = 0;        // bits the octree queries filter on
    std::vector<COctree*> octreeMembership; // the octrees holding this object
    std::uint32_t queryStamp = 0;           // the last octree query that collected it
    BoundedObjectLink* linkChain = nullptr; // link records pointing at this object
};
