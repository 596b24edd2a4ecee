/*
 * Builds, combines and tests axis-aligned boxes held as a low and a high corner. SetFromPoints
 * sorts its two points, while the constructor stores its corners as given, so the caller must keep
 * min at or below max there. The volumes and tests count on that order.
 */
#pragma once
// TBox: an axis-aligned box, six f32 (minimum x, y, z, then maximum x, y, z).

#include "engine/core/scalar.h"
#include "engine/core/vector.h"

#include <cmath>
#include <cstdint>

struct TBox {
    TVector min, max;

    TBox() = default;
    constexpr TBox(const TVector& lo, const TVector& hi) : min(lo), max(hi) {}

    void SetFromPoints(const TVector& a, const TVector& b) {
        for (int i = 0; i < 3; ++i) {
            min[i] = a[i] < b[i] ? a[i] : b[i];
            max[i] = a[i] < b[i] ? b[i] : a[i];
        }
    }
    void SetFromCenter(const TVector& c, float h) {
        min.Set(c.x - h, c.y - h, c.z - h);
        max.Set(c.x + h, c.y + h, c.z + h);
    }
    void SetFromTriangle(const TVector& a, const TVector& b, const TVector& c) {
        // Starting from a as a box of no size drops the old contents; b and c can then only widen
        // it.
        min = a;
        max = a;
        ExtendByPoint(b);
        ExtendByPoint(c);
    }
    void SetUnion(const TBox& a, const TBox& b) {
        for (int i = 0; i < 3; ++i) {
            min[i] = a.min[i] < b.min[i] ? a.min[i] : b.min[i];
            max[i] = a.max[i] > b.max[i] ? a.max[i] : b.max[i];
        }
    }
    void ExtendByPoint(const TVector& p) {
        for (int i = 0; i < 3; ++i) {
            if (max[i] < p[i])
                max[i] = p[i];
            if (min[i] > p[i])
                min[i] = p[i];
        }
    }
    // SetUnion finishes reading each component before it writes it, so the box may be both source
    // and target.
    void ExtendByBox(const TBox& b) { SetUnion(*this, b); }
    TVector& GetSize(TVector& out) const { return max.Subtract(min, out); }
    // Bits 1, 2 and 4 pick the maximum on x, y and z: mask 5 gives (max.x, min.y, max.z).
    TVector& GetCorner(TVector& out, std::uint8_t mask) const {
        return out.Set(mask & 1 ? max.x : min.x, mask & 2 ? max.y : min.y, mask & 4 ? max.z : min.z);
    }
    TVector Center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f}; }
    float Volume() const { return (max.x - min.x) * (max.y - min.y) * (max.z - min.z); }
    // Zero when b lies inside; a unit box joined with an equal one right beside it grows from 1 to
    // 2, giving 1.
    float UnionVolumeIncrease(const TBox& b) const {
        TBox u;
        u.SetUnion(*this, b);
        return u.Volume() - Volume();
    }
    // Touching where b.max equals this.min counts; touching where b.min equals this.max does not.
    bool Overlaps(const TBox& b) const {
        // A box that is flat on an axis, min equal to max, fails against itself by the strict
        // test.
        return b.min.x < max.x && b.max.x >= min.x && b.min.y < max.y && b.max.y >= min.y && b.min.z < max.z &&
               b.max.z >= min.z;
    }
    bool Contains(const TBox& b) const {
        return min.x <= b.min.x && min.y <= b.min.y && min.z <= b.min.z && max.x >= b.max.x && max.y >= b.max.y &&
               max.z >= b.max.z;
    }
    // Points on the faces count.
    bool ContainsPoint(const TVector& p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
    // out is always written; true only when all three extents of out are positive.
    bool Intersect(const TBox& b, TBox& out) const {
        for (int i = 0; i < 3; ++i) {
            out.min[i] = min[i] > b.min[i] ? min[i] : b.min[i];
            out.max[i] = max[i] < b.max[i] ? max[i] : b.max[i];
        }
        return out.max.x - out.min.x > 0.0f && out.max.y - out.min.y > 0.0f && out.max.z - out.min.z > 0.0f;
    }
    void Translate(const TVector& v) {
        min += v;
        max += v;
    }
    void Inflate(const TVector& v) {
        min -= v;
        max += v;
    }
    TVector& WrapPoint(const TVector& p, TVector& out) const {
        return out.Set(WrapToRange(p.x, min.x, max.x), WrapToRange(p.y, min.y, max.y), WrapToRange(p.z, min.z, max.z));
    }
    // Measures to the unbounded planes of the faces: for a box from 0 to 1 on each axis, the point
    // (3, 0.5, 1) gives 0 because it lies on the plane z = 1.
    float DistanceToNearestFace(const TVector& p) const {
        float best = std::fabs(p.x - min.x);
        for (int i = 0; i < 3; ++i) {
            float a = std::fabs(p[i] - min[i]), b = std::fabs(p[i] - max[i]);
            if (a < best)
                best = a;
            if (b < best)
                best = b;
        }
        return best;
    }
    bool operator==(const TBox& b) const { return min == b.min && max == b.max; }
};
static_assert(sizeof(TBox) == 24);

// Leaves a point at the origin, not an empty box, so extending it afterwards keeps the origin
// inside.
inline void BoxClear(TBox& box) {
    box.min.Set(0.0f, 0.0f, 0.0f);
    box.max.Set(0.0f, 0.0f, 0.0f);
}
