#pragma once
// Small geometry helpers over TVector and TMatrix: lines, segments, triangles, planes,
// spheres and ranges. What matters is the choice at the edges, noted with each.

#include "engine/core/matrix.h"
#include "engine/core/scalar.h"
#include "engine/core/vector.h"

// (p1 - p0) x (p2 - p0), normalised; a degenerate triangle gives the zero vector.
TVector& ComputeTriangleNormal(TVector& out, const TVector& p0, const TVector& p1, const TVector& p2);
// origin + (pu - origin)*uv[0] + (pv - origin)*uv[1].
TVector& PlanePointFromUV(TVector& out, const float uv[2], const TVector& origin, const TVector& pu, const TVector& pv);
// p . n + d for plane = (n, d).
float PlaneDistance(const TVector& p, const float plane[4]);
// The parameter of p's projection on the line a-b; 0 when a equals b.
float ProjectPointOnLine(const TVector& a, const TVector& b, const TVector& p);
// d.v / |d|^2; 0 for a zero d.
float ProjectOntoVector(const TVector& d, const TVector& v);
TVector& ClosestPointOnLine(TVector& out, const TVector& a, const TVector& b, const TVector& p);
// a or b exactly when p lies level with or beyond an end.
TVector& ClosestPointOnSegment(TVector& out, const TVector& a, const TVector& b, const TVector& p);
// 0 when either vector is zero; the cosine is clamped to [-1, 1].
float AngleBetweenVectors(const TVector& a, const TVector& b);
// The segment parameter (0..1) where the segment enters the sphere; FLT_MAX only when the
// whole line misses. A sphere behind p0 gives 0, one beyond p1 gives 1.
float IntersectSegmentSphere(const TVector& p0, const TVector& p1, const TVector& centre, float radius);
// Inside or on an edge, for either winding or sign of the normal.
bool PointInTriangle(const TVector& p, const TVector& a, const TVector& b, const TVector& c, const TVector& normal);
// M with (u, v, 1) x M = the 3D point for the three pairs; a degenerate uv triangle leaves the
// uv matrix uninverted.
TMatrix& ComputeUVToPositionMapping(TMatrix& out, const float uvA[2], const float uvB[2], const float uvC[2],
                                    const TVector& a, const TVector& b, const TVector& c);
// The inverse of the matrix with rows e1 = p1 - p0, e2 = p2 - p0, n = e1 x e2: an offset from p0
// times it gives (s, t, h) along e1, e2 and n. A degenerate triangle leaves the rows themselves.
TMatrix& ComputeTriangleFrame(TMatrix& out, const TVector& p0, const TVector& p1, const TVector& p2);
