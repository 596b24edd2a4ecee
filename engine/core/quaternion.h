#pragma once
// TQuaternion: f32 x, y, z, w; identity (0, 0, 0, 1). Matrices convert in the row-vector form.

#include "engine/core/matrix.h"
#include "engine/core/vector.h"

struct TQuaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    TQuaternion() = default;
    constexpr TQuaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

    void SetIdentity() { x = y = z = 0.0f, w = 1.0f; }
    // xyz = axis * sin(angle/2), w = cos(angle/2); the axis is taken as it is.
    void SetAxisAngle(const TVector& axis, float angle);
    void SetFromMatrix(const TMatrix& m);
    TMatrix& ToMatrix(TMatrix& out) const;
    float Dot(const TQuaternion& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
    bool operator==(const TQuaternion& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};
static_assert(sizeof(TQuaternion) == 16);

// The Hamilton product a*b written straight into out (out must not alias a or b).
TQuaternion& MultiplyQuaternionsInto(TQuaternion& out, const TQuaternion& a, const TQuaternion& b);
// The same through a temporary: out may alias a or b.
TQuaternion& MultiplyQuaternions(TQuaternion& out, const TQuaternion& a, const TQuaternion& b);
// Shortest-arc spherical blend (b negated when a . b < 0), linear when nearly equal; normalised.
TQuaternion& QuaternionSlerp(TQuaternion& out, const TQuaternion& a, const TQuaternion& b, float t);
// Blends two rotation matrices through quaternions.
TMatrix& SlerpRotation(TMatrix& out, const TMatrix& a, const TMatrix& b, float t);
