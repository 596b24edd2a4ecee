/*
 * Answers small questions about lines, triangles, planes and spheres from the arguments alone,
 * keeping no state between calls. Projections divide by a squared length, which spares a square
 * root, and a zero length is caught before the division. The closest-point functions build on the
 * same line parameter.
 */
#include "engine/core/geometry.h"

#include <cfloat>
#include <cmath>

TVector& ComputeTriangleNormal(TVector& out, const TVector& p0, const TVector& p1, const TVector& p2) {
    TVector e1 = p1 - p0, e2 = p2 - p0;
    e1.Cross(e2, out);
    out.Normalize();
    return out;
}

TVector& PlanePointFromUV(TVector& out, const float uv[2], const TVector& origin, const TVector& pu,
                          const TVector& pv) {
    TVector du = pu - origin, dv = pv - origin;
    return out.Set(origin.x + du.x * uv[0] + dv.x * uv[1], origin.y + du.y * uv[0] + dv.y * uv[1],
                   origin.z + du.z * uv[0] + dv.z * uv[1]);
}

float PlaneDistance(const TVector& p, const float plane[4]) {
    return p.x * plane[0] + p.y * plane[1] + p.z * plane[2] + plane[3];
}

float ProjectPointOnLine(const TVector& a, const TVector& b, const TVector& p) {
    TVector ab = b - a;
    float len2 = ab.LengthSquared();
    if (len2 == 0.0f)
        return 0.0f;
    return (p - a).Dot(ab) / len2;
}

float ProjectOntoVector(const TVector& d, const TVector& v) {
    float len2 = d.LengthSquared();
    if (len2 == 0.0f)
        return 0.0f;
    return d.Dot(v) / len2;
}

TVector& ClosestPointOnLine(TVector& out, const TVector& a, const TVector& b, const TVector& p) {
    float t = ProjectPointOnLine(a, b, p);
    TVector ab = b - a;
    return out.Set(a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t);
}

TVector& ClosestPointOnSegment(TVector& out, const TVector& a, const TVector& b, const TVector& p) {
    if ((p - a).Dot(b - a) <= 0.0f)
        return out = a;
    // Measured from b back towards a. Past both tests the line parameter lies between 0 and 1, so
    // the line's answer is also the segment's; equal ends already stopped at the first test.
    if ((p - b).Dot(a - b) <= 0.0f)
        return out = b;
    return ClosestPointOnLine(out, a, b, p);
}

float AngleBetweenVectors(const TVector& a, const TVector& b) {
    float lengths = a.Length() * b.Length();
    if (lengths == 0.0f)
        return 0.0f;
    // Rounding can push the quotient just past 1, where acos would give NaN.
    return std::acos(ClampFloat(a.Dot(b) / lengths, -1.0f, 1.0f));
}

float IntersectSegmentSphere(const TVector& p0, const TVector& p1, const TVector& centre, float radius) {
    TVector d = p1 - p0;
    float len2 = d.LengthSquared();
    float r2 = radius * radius;
    if (len2 == 0.0f)
        return r2 >= (centre - p0).LengthSquared() ? 0.0f : FLT_MAX;
    float t = (centre - p0).Dot(d) / len2;
    TVector q = p0 + d * t;
    float h = r2 - (q - centre).LengthSquared();
    if (h < 0.0f)
        return FLT_MAX;
    // h is the squared half chord, so this steps back from the closest point to the entry. A
    // segment of length 10 with a sphere of radius 2 at its middle gives 0.5 - 0.2 = 0.3.
    float te = t - std::sqrt(h / len2);
    if (te < 0.0f)
        return 0.0f;
    if (te > 1.0f)
        return 1.0f;
    return te;
}

bool PointInTriangle(const TVector& p, const TVector& a, const TVector& b, const TVector& c, const TVector& normal) {
    // Each cross product points across one edge within the plane, so the sign tells the side of
    // that edge.
    float s1 = (p - a).Dot(Cross(b - a, normal));
    float s2 = (p - b).Dot(Cross(c - b, normal));
    float s3 = (p - c).Dot(Cross(a - c, normal));
    return (s1 >= 0.0f && s2 >= 0.0f && s3 >= 0.0f) || (s1 <= 0.0f && s2 <= 0.0f && s3 <= 0.0f);
}

TMatrix& ComputeUVToPositionMapping(TMatrix& out, const float uvA[2], const float uvB[2], const float uvC[2],
                                    const TVector& a, const TVector& b, const TVector& c) {
    TMatrix u;
    u.Set(uvA[0], uvA[1], 1.0f, uvB[0], uvB[1], 1.0f, uvC[0], uvC[1], 1.0f);
    GuardedInvert(u);
    TMatrix p;
    p.row[0] = a;
    p.row[1] = b;
    p.row[2] = c;
    // The uv rows times M must equal the point rows, hence inverse first, points second.
    return u.Multiply(p, out);
}

TMatrix& ComputeTriangleFrame(TMatrix& out, const TVector& p0, const TVector& p1, const TVector& p2) {
    TMatrix f;
    f.row[0] = p1 - p0;
    f.row[1] = p2 - p0;
    // The third row is not normalised, so h counts in lengths of n: edges (2,0,0) and (0,2,0) give
    // n = (0,0,4), and a height of 2 becomes 0.5.
    f.row[0].Cross(f.row[1], f.row[2]);
    GuardedInvert(f);
    out = f;
    return out;
}
