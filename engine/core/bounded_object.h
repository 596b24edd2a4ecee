#pragma once
// CBoundedObject: the base of everything that is culled, picked or collided in a level. It keeps
// a box, a flag word the octree queries select on, the octree nodes it is listed in, the stamp of
// the last query that visited it and a chain of handles that refer to it.

#include "engine/core/box.h"

#include <cstdint>
#include <vector>

class COctree;
class COctreeNode;
class CSceneRendererInterface;
struct GenericIntersection;

class CBoundedObject;

// A node the object is listed in and the place of its element there, so removal needs no search.
struct OctreeMembership {
    COctreeNode* node = nullptr;
    std::uint32_t position = 0;
    // Also the place in the node's category list, when the object went there (0x200).
    std::uint32_t categoryPosition = 0;
    bool inCategory = false;
};

// A record elsewhere that refers to a bounded object; the object unhooks the records chained to
// it when it dies ({null, null, -1}), so nothing keeps a dangling pointer.
struct BoundedObjectHandle {
    BoundedObjectHandle* next = nullptr;
    BoundedObjectHandle** backLink = nullptr; // the link that points to this handle
    std::int32_t value = -1;
};

class CBoundedBase {};

class CBoundedObject : public CBoundedBase {
public:
    // Flag bits the octree owns.
    static constexpr std::uint32_t kInOctree = 0x1;
    static constexpr std::uint32_t kNoMembership = 0x2;
    // Category bits.
    static constexpr std::uint32_t kRenderPass = 0x200;         // also in the nodes' category lists
    static constexpr std::uint32_t kOccluder = 0x40000;         // occluder
    static constexpr std::uint32_t kTerrainPolygon = 0x80000;   // collision polygon owned by its terrain
    static constexpr std::uint32_t kCollision = 0x100004;       // what segment queries test
    static constexpr std::uint32_t kRenderAtOnce = 0x80000000u; // drawn at once
    static constexpr std::uint32_t kPathGraph = 0x800200;       // a path graph's word
    static constexpr std::uint32_t kSpline = 0x1000200;         // added by a spline

    CBoundedObject();
    CBoundedObject(const CBoundedObject&) = delete;
    CBoundedObject& operator=(const CBoundedObject&) = delete;

    // Slots in this order: Intersect, Render, Reserved2, destructor.
    // The base hands the query to the query's own box test with this object's box.
    virtual bool Intersect(GenericIntersection& query);
    virtual void Render(CSceneRendererInterface* renderer);
    virtual void Reserved2(void* argument);
    // Leaves the octree it is still in, frees its membership and unhooks every handle.
    virtual ~CBoundedObject();

    // 0x200 follows a, 0x2000 b, 0x400 c, 0x1000 d; e sets 0x800 and clears 0x10000000, or the
    // other way round.
    void SetCategoryFlags(bool a, bool b, bool c, bool d, bool e);

    // Chains a handle at the front (it is first unhooked from any chain it is on).
    void AddHandle(BoundedObjectHandle* handle, std::int32_t value);
    // Takes a handle off its chain and sets it to {null, null, -1}.
    static void UnhookHandle(BoundedObjectHandle* handle);

    TBox box;                                       // minimum x, y, z, then maximum x, y, z
    std::uint8_t cullCache[8] = {};                 // last separating plane per cull-cache slot
    std::vector<OctreeMembership> octreeMembership; // empty while the object keeps none (0x2)
    std::uint32_t queryStamp = 0;                   // the last query that visited it
    std::uint32_t categoryFlags = 0;                // the flag word
    BoundedObjectHandle* handles = nullptr;         // handles referring to this object
    std::uint32_t ownerWord = 0;                    // compared with the octree's ignored owner by ray casts
    COctree* octree = nullptr;                      // the octree it is in, so dying can leave it
};
