/*
 * Tests a line segment against boxes, triangles and spheres and records the hit in the query's own
 * result. The base query answers false to each shape, so a subclass overrides just the tests it
 * supports. Distances are fractions of the segment, 0 at start and 1 at end. The triangle and
 * sphere tests accept a hit only when it is nearer than the stored distance, so one query can be
 * run over many shapes and end with the nearest; the box test overwrites what was there. Reset has
 * to run before such a query is used again.
 */
#include "engine/core/intersection.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

void IntersectionResult::Reset() {
    // Larger than any fraction from 0 to 1, so the first hit passes the nearer-than-stored tests.
    distance = FLT_MAX;
    u = 0.0f;
    v = 0.0f;
    hitObject = nullptr;
    hitIndex = -1;
    color = TColor(0xFFFFFFFFu);
}

void GenericIntersection::GetBounds(TBox& out) const {
    BoxClear(out);
}

TVector GenericIntersection::GetDirection() const {
    return {0.0f, 0.0f, 0.0f};
}

bool GenericIntersection::IntersectBox(const TBox&) {
    return false;
}

bool GenericIntersection::IntersectTriangle(const TVector&, const TVector&, const TVector&, const TVector&,
                                            std::uint32_t, std::uint32_t) {
    return false;
}

bool GenericIntersection::IntersectTriangleBarycentric(const TVector&, const TVector&, const TVector&, const TVector&,
                                                       std::uint32_t, std::uint32_t) {
    return false;
}

bool GenericIntersection::IntersectSphere(const TVector&, float) {
    return false;
}

void GenericIntersection::DebugDraw(CSceneRendererInterface*) {}

bool GenericIntersection::IntersectPolyhedron(const CPolyhedron&) {
    return false;
}

void RayInfo::GetBounds(TBox& out) const {
    out.SetFromPoints(start, end);
    // Without the margin a segment along an axis would have a box with no thickness.
    out.Inflate(TVector(0.1f, 0.1f, 0.1f));
}

// Compares the boxes first, then cuts the segment with the six face planes and keeps the smallest
// fraction whose point lies on the face itself. From (0,5,5) to (10,5,5) against a box from 4 to 6
// on each axis, the face x = 4 gives fraction 0.4 and axis 0. With the start inside and the end
// outside, the face found is the one it leaves through. The outputs are written only when the
// answer is true.
bool SegmentEntersBox(const TVector& start, const TVector& end, const TBox& box, float& fraction, int& axis) {
    // A segment with an end that is not a number touches nothing.
    if (!start.IsFinite() || !end.IsFinite())
        return false;
    for (int i = 0; i < 3; ++i) {
        const float lo = start[i] < end[i] ? start[i] : end[i];
        const float hi = start[i] < end[i] ? end[i] : start[i];
        // Strict comparisons, so a segment that merely touches the box goes on to the face tests.
        if (hi < box.min[i] || lo > box.max[i])
            return false;
    }
    if (box.ContainsPoint(start) && box.ContainsPoint(end)) {
        fraction = 0.0f;
        axis = -1;
        return true;
    }
    const TVector d = end - start;
    // Accepted fractions are at most 1, so 2 means that no face has been found yet.
    float best = 2.0f;
    int bestAxis = -1;
    for (int a = 0; a < 3; ++a) {
        // A segment almost parallel to these faces would divide by nearly zero; the other axes can
        // still find the crossing.
        if (std::fabs(d[a]) < 0.00001f)
            continue;
        for (float face : {box.min[a], box.max[a]}) {
            const float t = (face - start[a]) / d[a];
            // The negated range test also drops a fraction that is not a number. On a tie the
            // earlier axis stays, so a hit on an edge reports the lower axis.
            if (!(t >= 0.0f && t <= 1.0f) || t >= best)
                continue;
            const TVector p = start + d * t;
            bool within = true;
            for (int k = 0; k < 3 && within; ++k)
                if (k != a && (p[k] < box.min[k] || p[k] > box.max[k]))
                    within = false;
            if (within) {
                best = t;
                bestAxis = a;
            }
        }
    }
    if (bestAxis < 0)
        return false;
    fraction = best;
    axis = bestAxis;
    return true;
}

bool RayInfo::IntersectBox(const TBox& box) {
    float t = 0.0f;
    int axis = -1;
    if (!SegmentEntersBox(start, end, box, t, axis))
        return false;
    if (axis < 0) {
        result.distance = 0.0f;
        result.point = start;
        // No face was crossed, so there is no normal to give.
        result.normal.Set(0.0f, 0.0f, 0.0f);
        return true;
    }
    const TVector d = end - start;
    result.distance = t;
    result.point = start + d * t;
    result.normal.Set(0.0f, 0.0f, 0.0f);
    // Points against the motion: a segment moving towards +x gets -1 on x. d[axis] is not zero
    // here, since near-parallel axes were skipped.
    result.normal[axis] = d[axis] > 0.0f ? -1.0f : 1.0f;
    return true;
}

bool RayInfo::IntersectTriangle(const TVector& p0, const TVector& p1, const TVector& p2, const TVector& normal,
                                std::uint32_t twoSided, std::uint32_t userId) {
    TVector n = normal;
    // A zero normal asks for the one given by the corner order. Neither kind is normalized, so the
    // stored normal keeps its length.
    if (n.LengthSquared() == 0.0f)
        n = Cross(p1 - p0, p2 - p0);
    const TVector d = end - start;
    const float denom = n.Dot(d);
    // A segment in the triangle's plane, or of no length, hits nothing; one-sided tests take
    // only segments that meet the front.
    if (denom == 0.0f || !std::isfinite(denom) || (!twoSided && denom > 0.0f))
        return false;
    const float t = n.Dot(p0 - start) / denom;
    // An equal distance is refused, so of two triangles hit at the same place the first one tested
    // stays.
    if (!(t >= 0.0f && t <= 1.0f) || !(t < result.distance))
        return false;
    const TVector p = start + d * t;
    // Inside by the barycentrics along the segment (Cramer's rule, edges count). They depend on
    // the start and the direction, not on the rounded hit point, so a segment through an edge two
    // faces share hits one of them.
    auto det = [](const TVector& x, const TVector& y, const TVector& z) { return Cross(x, y).Dot(z); };
    const TVector e1 = p1 - p0, e2 = p2 - p0, s = start - p0, md = -d;
    const float den = det(e1, e2, md);
    if (den == 0.0f || !std::isfinite(den))
        return false;
    const float u = det(s, e2, md) / den;
    const float v = det(e1, s, md) / den;
    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f))
        return false;
    result.distance = t;
    result.point = p;
    result.u = u;
    result.v = v;
    // A hit from behind gets the flipped normal, so it faces the start in both cases.
    result.normal = denom > 0.0f ? -n : n;
    result.hitIndex = static_cast<std::int32_t>(userId);
    return true;
}

// Finds u, v and t from one set of determinants, without a plane test first, and ignores the
// two-sided argument. For corners (0,0,0), (1,0,0), (0,1,0) and a segment from (0.25,0.25,1) to
// (0.25,0.25,-1), den is 2, u and v are 0.25 and t is 0.5.
bool RayInfo::IntersectTriangleBarycentric(const TVector& p0, const TVector& p1, const TVector& p2,
                                           const TVector& normal, std::uint32_t, std::uint32_t userId) {
    // start + d t = p0 + e1 u + e2 v, solved by Cramer's rule.
    const TVector d = end - start;
    const TVector e1 = p1 - p0, e2 = p2 - p0, s = start - p0;
    auto det = [](const TVector& a, const TVector& b, const TVector& c) { return Cross(a, b).Dot(c); };
    const TVector md = -d;
    const float den = det(e1, e2, md);
    if (den == 0.0f || !std::isfinite(den))
        return false;
    const float u = det(s, e2, md) / den;
    const float v = det(e1, s, md) / den;
    const float t = det(e1, e2, s) / den;
    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f && t >= 0.0f && t <= 1.0f) || !(t < result.distance))
        return false;
    TVector n = normal;
    if (n.LengthSquared() == 0.0f)
        n = Cross(e1, e2);
    result.distance = t;
    result.point = start + d * t;
    result.u = u;
    result.v = v;
    result.normal = n.Dot(d) > 0.0f ? -n : n;
    result.hitIndex = static_cast<std::int32_t>(userId);
    return true;
}

// Solves a t² + 2 b t + c = 0 for the first crossing. A start inside or on the sphere (c not above
// 0) counts as a hit at 0. For a segment from 0 to 10 along x and a sphere of radius 1 at 5, a =
// 100, b = -50 and c = 24, so t = (50 - 10) / 100 = 0.4.
bool RayInfo::IntersectSphere(const TVector& centre, float radius) {
    const TVector d = end - start;
    const TVector m = start - centre;
    const float a = d.Dot(d);
    const float c = m.Dot(m) - radius * radius;
    float t = 0.0f;
    if (c > 0.0f) {
        if (a == 0.0f)
            return false;
        const float b = m.Dot(d);
        const float disc = b * b - a * c;
        // From outside, b at or above 0 means the segment does not approach the centre, and a
        // negative discriminant means its line passes by.
        if (b >= 0.0f || disc < 0.0f)
            return false;
        t = (-b - std::sqrt(disc)) / a;
        if (t > 1.0f)
            return false;
    }
    if (!(t < result.distance))
        return false;
    // With bit 0 clear the call is a plain yes or no: the result, and so the distance later tests
    // compare with, stays as it was.
    if (flags & 1) {
        result.point = start + d * t;
        TVector n = result.point - centre;
        const float len = n.Length();
        // A segment that starts at the exact centre has no outward direction, so the division is
        // avoided and the normal is zero.
        result.normal = len > 0.0f ? n * (1.0f / len) : TVector(0.0f, 0.0f, 0.0f);
        result.distance = t;
    }
    return true;
}

namespace {

// Moves `from` towards `to` by the largest fraction that lifts a coordinate below 2 up to 2.
void PullIntoWorld(TVector& from, const TVector& to) {
    float best = 0.0f;
    for (int i = 0; i < 3; ++i) {
        // Only an axis that rises towards the other end can be lifted, which also keeps the
        // divisor positive. From -2 to 6 the fraction is 4 / 8 = 0.5, which lands on 2.
        if (from[i] < 2.0f && to[i] > from[i]) {
            const float t = (2.0f - from[i]) / (to[i] - from[i]);
            if (t > best)
                best = t;
        }
    }
    // Never past the other end.
    if (best > 1.0f)
        best = 1.0f;
    if (best > 0.0f)
        from = from + (to - from) * best;
}

} // namespace

void RayInfo::ClipToWorldOctant() {
    bool positive = true;
    for (int i = 0; i < 3; ++i)
        if (!(start[i] > 0.0f) || !(end[i] > 0.0f))
            positive = false;
    // Ends whose coordinates are all above 0 are left alone, even those below 2.
    if (positive || start == end)
        return;
    PullIntoWorld(start, end);
    // Aims at the start as already moved; both ends stay on the original line.
    PullIntoWorld(end, start);
}
