#include "engine/core/intersection.h"

#include <cfloat>
#include <cmath>

void IntersectionResult::Reset() {
    hit = false;
    distance = FLT_MAX;
    point.Set(0.0f, 0.0f, 0.0f);
    normal.Set(0.0f, 0.0f, 0.0f);
    hitData = 0;
    objectId = -1;
}

bool GenericIntersection::IntersectBox(const TBox&) {
    return false;
}

bool GenericIntersection::IntersectTriangle(const TVector&, const TVector&, const TVector&, const TVector&,
                                            std::uint32_t) {
    return false;
}

void GenericIntersection::GetBounds(TBox& out) const {
    BoxClear(out);
}

bool RayInfo::IntersectBox(const TBox& box) {
    // A segment with an end that is not a number touches nothing.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(start[i]) || !std::isfinite(end[i]))
            return false;
    const TVector d = end - start;
    float t0 = 0.0f, t1 = 1.0f;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0.0f) {
            // Parallel to this slab: inside it or never.
            if (start[i] < box.min[i] || start[i] > box.max[i])
                return false;
            continue;
        }
        // Divided, not multiplied by a reciprocal: for a denormal step the reciprocal overflows
        // and a start on the box face would give 0 * inf.
        float a = (box.min[i] - start[i]) / d[i];
        float b = (box.max[i] - start[i]) / d[i];
        if (a > b) {
            float s = a;
            a = b;
            b = s;
        }
        if (a > t0)
            t0 = a;
        if (b < t1)
            t1 = b;
        if (t0 > t1)
            return false;
    }
    result.hit = true;
    result.distance = t0 * d.Length();
    result.point = start + d * t0;
    result.normal.Set(0.0f, 0.0f, 0.0f);
    return true;
}

bool RayInfo::IntersectTriangle(const TVector& a, const TVector& b, const TVector& c, const TVector& normal,
                                std::uint32_t) {
    TVector n = normal;
    if (n.LengthSquared() == 0.0f)
        n = Cross(b - a, c - a);
    const TVector d = end - start;
    const float denom = n.Dot(d);
    // A segment in the triangle's plane, or one of no length, hits nothing.
    if (denom == 0.0f || !std::isfinite(denom))
        return false;
    const float t = n.Dot(a - start) / denom;
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    const TVector p = start + d * t;
    // Inside when p lies on the same side of all three edges (either winding; edges count).
    const float e0 = Cross(b - a, p - a).Dot(n);
    const float e1 = Cross(c - b, p - b).Dot(n);
    const float e2 = Cross(a - c, p - c).Dot(n);
    const bool inside = (e0 >= 0.0f && e1 >= 0.0f && e2 >= 0.0f) || (e0 <= 0.0f && e1 <= 0.0f && e2 <= 0.0f);
    if (!inside)
        return false;
    const float dist = t * d.Length();
    if (!result.hit || dist < result.distance) {
        result.hit = true;
        result.distance = dist;
        result.point = p;
        result.normal = n;
    }
    return true;
}

void RayInfo::GetBounds(TBox& out) const {
    out.SetFromPoints(start, end);
}
