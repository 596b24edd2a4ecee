#pragma once
// Intersection queries: a query object tests itself against boxes, triangles and spheres and keeps
// the nearest hit in its result record. RayInfo is the segment query.

#include "engine/core/box.h"
#include "engine/core/color.h"
#include "engine/core/vector.h"

#include <cstdint>

class CPolyhedron;
class CSceneRendererInterface;

// The answer of the last test, always copied as a whole.
struct IntersectionResult {
    TVector point;                      // where it hit (kept by Reset)
    float distance = 3.4028235e38f;     // fraction along the query's motion; FLT_MAX = no hit
    float u = 0.0f;                     // barycentric weight of the second corner
    float v = 0.0f;                     // barycentric weight of the third corner
    TVector normal;                     // surface normal, pointing back towards the query (kept by Reset)
    void* hitObject = nullptr;          // whatever the tested object stores (a mesh instance stores itself)
    std::int32_t hitIndex = -1;         // e.g. the face of that object
    TColor color = TColor(0xFFFFFFFFu); // surface colour at the hit, when asked for

    bool IsHit() const { return distance < 3.4028235e38f; }
    // Distance FLT_MAX, u and v 0, no object, index -1, colour all 255; point and normal stay.
    void Reset();
};

// A bounding-sphere tree node.
struct SphereTreeNode {
    TVector centre;
    float radius = 0.0f;
    std::uint32_t childCount = 0;
    SphereTreeNode* children = nullptr;
};

struct GenericIntersection {
    static constexpr std::uint32_t kKindGeneric = 0;
    static constexpr std::uint32_t kKindRay = 1;

    GenericIntersection() { result.Reset(); }
    virtual ~GenericIntersection() = default;

    // Slots in this order: bounds, direction, box, triangle, triangle by barycentrics, sphere,
    // debug drawing, polyhedron.
    virtual void GetBounds(TBox& out) const;
    virtual TVector GetDirection() const;
    virtual bool IntersectBox(const TBox& box);
    virtual bool IntersectTriangle(const TVector& p0, const TVector& p1, const TVector& p2, const TVector& normal,
                                   std::uint32_t twoSided, std::uint32_t userId = 0);
    virtual bool IntersectTriangleBarycentric(const TVector& p0, const TVector& p1, const TVector& p2,
                                              const TVector& normal, std::uint32_t twoSided, std::uint32_t userId = 0);
    virtual bool IntersectSphere(const TVector& centre, float radius);
    virtual void DebugDraw(CSceneRendererInterface* renderer);
    virtual bool IntersectPolyhedron(const CPolyhedron& polyhedron);

    std::uint32_t kind = kKindGeneric;
    std::uint32_t flags = 1;
    IntersectionResult result;
};

// Where the segment start..end first meets the box, as RayInfo::IntersectBox finds it, without a
// result to write: false when it misses; otherwise the fraction along it (0 with both ends
// inside) and the axis of the face it enters through (-1 with both ends inside).
bool SegmentEntersBox(const TVector& start, const TVector& end, const TBox& box, float& fraction, int& axis);

class RayInfo : public GenericIntersection {
public:
    static constexpr std::uint32_t kSegment = kKindRay;

    RayInfo() { kind = kKindRay; }
    RayInfo(const TVector& from, const TVector& to) : start(from), end(to) { kind = kKindRay; }

    // The segment's box grown by 0.1 on every side.
    void GetBounds(TBox& out) const override;
    TVector GetDirection() const override { return end - start; }
    // False when the segment's box misses the box; both ends inside is a hit at 0 at the start;
    // otherwise the nearest face crossing. Overwrites the result without comparing.
    bool IntersectBox(const TBox& box) override;
    // One-sided (hit only from the front) when twoSided is 0. A hit nearer than the stored one
    // is written (userId becomes the hit index) and answers true.
    bool IntersectTriangle(const TVector& p0, const TVector& p1, const TVector& p2, const TVector& normal,
                           std::uint32_t twoSided, std::uint32_t userId = 0) override;
    // The same, solved with determinants, from either side; keeps u and v.
    bool IntersectTriangleBarycentric(const TVector& p0, const TVector& p1, const TVector& p2, const TVector& normal,
                                      std::uint32_t twoSided, std::uint32_t userId = 0) override;
    bool IntersectSphere(const TVector& centre, float radius) override;

    // Pulls both ends to coordinates of at least 2 where the segment allows, so the segment stays
    // in the world's positive region.
    void ClipToWorldOctant();

    TVector start;
    TVector end;
};
