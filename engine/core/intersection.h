#pragma once
// Intersection queries: a query object tests itself against boxes and triangles and keeps the
// nearest hit in its result. RayInfo is the segment query.

#include "engine/core/box.h"
#include "engine/core/vector.h"

#include <cstdint>

struct IntersectionResult {
    bool hit = false;
    float distance = 3.402823466e+38f; // from the query's start; FLT_MAX when nothing was hit
    TVector point;                     // where it hit
    TVector normal;                    // the surface normal there (zero for a box)
    std::uint32_t hitData = 0;         // owner's detail, e.g. a face index
    std::int32_t objectId = -1;

    // Distance FLT_MAX, hit data cleared, object id -1.
    void Reset();
};

struct GenericIntersection {
    virtual ~GenericIntersection() = default;
    // Whether the query touches the box.
    virtual bool IntersectBox(const TBox& box);
    // Whether the query hits the triangle a, b, c with the given plane normal.
    virtual bool IntersectTriangle(const TVector& a, const TVector& b, const TVector& c, const TVector& normal,
                                   std::uint32_t flags);
    // The box the query can reach, for gathering candidates.
    virtual void GetBounds(TBox& out) const;

    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
    IntersectionResult result;
};

class RayInfo : public GenericIntersection {
public:
    static constexpr std::uint32_t kSegment = 1;

    RayInfo() { kind = kSegment; }
    RayInfo(const TVector& from, const TVector& to) : start(from), end(to) { kind = kSegment; }

    // Slab test over the segment start..end (both ends included); a hit records the entry point
    // and its distance.
    bool IntersectBox(const TBox& box) override;
    // Two-sided segment-triangle test, edges included. A hit nearer than the result's distance
    // replaces it; true on any hit.
    bool IntersectTriangle(const TVector& a, const TVector& b, const TVector& c, const TVector& normal,
                           std::uint32_t flags) override;
    void GetBounds(TBox& out) const override;

    TVector start;
    TVector end;
};
