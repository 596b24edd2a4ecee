/*
 * Gives small value records whose float arithmetic is done inline, component by component. The
 * named methods write their result to an out parameter and return it, so calls can be chained; the
 * binary operators return a new value and the compound ones change their left side. Results for
 * out go through Set, whose arguments are all computed before it stores, so out may be one of the
 * operands. No state is kept between calls.
 */
#pragma once
// TVector and TVector2: plain records of 32-bit floats. Points and directions are row
// vectors (v' = v x M); the world is right-handed with z up.

#include <cmath>

struct TVector {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    TVector() = default;
    constexpr TVector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    TVector& Set(float ax, float ay, float az) {
        x = ax;
        y = ay;
        z = az;
        return *this;
    }
    // Index 0 is x and 1 is y; every other value, negative ones included, reaches z, so an index
    // is never checked.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    TVector& Add(const TVector& b, TVector& out) const { return out.Set(x + b.x, y + b.y, z + b.z); }
    TVector& Subtract(const TVector& b, TVector& out) const { return out.Set(x - b.x, y - b.y, z - b.z); }
    TVector& Scale(float s, TVector& out) const { return out.Set(x * s, y * s, z * s); }
    // Right-handed: (1,0,0) cross (0,1,0) gives (0,0,1), and swapping the operands flips the sign.
    TVector& Cross(const TVector& b, TVector& out) const {
        return out.Set(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
    }
    float Dot(const TVector& b) const { return x * b.x + y * b.y + z * b.z; }
    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    // Leaves out the square root, which is enough to rank distances; compare it with a squared
    // radius, not a plain one.
    float DistanceSquared(const TVector& b) const {
        float dx = x - b.x, dy = y - b.y, dz = z - b.z;
        return dx * dx + dy * dy + dz * dz;
    }
    // False and unchanged when the length is exactly 0.
    bool Normalize() {
        // (3,0,4) has length 5 and becomes (0.6,0,0.8). Only an exact 0 is refused, so a caller
        // that needs a unit vector has to look at the result.
        float len = Length();
        if (len == 0.0f)
            return false;
        x /= len;
        y /= len;
        z /= len;
        return true;
    }
    // The largest absolute component plus a quarter of the other two; 0 only for the zero vector.
    float ApproxLength() const {
        // Avoids the square root: (3,4,0) gives 4 + 0.25 * 3 = 4.75 where the true length is 5.
        // The estimate stays within about 0.87 to 1.06 times the true length.
        float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        if (ax >= ay && ax >= az)
            return ax + 0.25f * (ay + az);
        if (ay >= az)
            return ay + 0.25f * (ax + az);
        return az + 0.25f * (ax + ay);
    }
    void ApproxNormalize() {
        // The result is only roughly of unit length, about 0.94 to 1.15, so use Normalize where
        // exact length matters. A zero vector is left as it is, without any signal.
        float len = ApproxLength();
        if (len == 0.0f)
            return;
        x /= len;
        y /= len;
        z /= len;
    }
    bool IsZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    TVector operator+(const TVector& b) const { return {x + b.x, y + b.y, z + b.z}; }
    TVector operator-(const TVector& b) const { return {x - b.x, y - b.y, z - b.z}; }
    TVector operator-() const { return {-x, -y, -z}; }
    TVector operator*(float s) const { return {x * s, y * s, z * s}; }
    TVector& operator+=(const TVector& b) { return Set(x + b.x, y + b.y, z + b.z); }
    TVector& operator-=(const TVector& b) { return Set(x - b.x, y - b.y, z - b.z); }
    TVector& operator*=(float s) { return Set(x * s, y * s, z * s); }
    // Exact comparison with no tolerance: 0 equals -0, and a vector holding a NaN is not equal
    // even to itself.
    bool operator==(const TVector& b) const { return x == b.x && y == b.y && z == b.z; }
};
// Arrays of this record are tightly packed floats, 12 bytes apart; an added field stops the build
// here.
static_assert(sizeof(TVector) == 12);

inline float Vec3Dot(const TVector& a, const TVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline TVector& Vec3AddInPlace(TVector& a, const TVector& b) {
    return a += b;
}
inline TVector& ScaleVector(TVector& out, float s, const TVector& v) {
    return out.Set(s * v.x, s * v.y, s * v.z);
}
inline TVector Cross(const TVector& a, const TVector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// out = a + (b - a) * t per component; a and b by value so out may alias them.
inline TVector& LerpVector(TVector& out, TVector a, TVector b, float t) {
    // t is not clamped: between 2 and 4, t = 0.5 gives 3 and t = 1.5 runs on to 5.
    return out.Set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

struct TVector2 {
    float x = 0.0f, y = 0.0f;

    TVector2() = default;
    constexpr TVector2(float ax, float ay) : x(ax), y(ay) {}

    TVector2& Set(float ax, float ay) {
        x = ax;
        y = ay;
        return *this;
    }
    TVector2& Add(const TVector2& b, TVector2& out) const { return out.Set(x + b.x, y + b.y); }
    TVector2& Subtract(const TVector2& b, TVector2& out) const { return out.Set(x - b.x, y - b.y); }
    TVector2& Scale(float s, TVector2& out) const { return out.Set(x * s, y * s); }
    // The divisor is not checked, so the caller must rule out s = 0.
    TVector2& Divide(float s, TVector2& out) const { return out.Set(x / s, y / s); }
    bool operator==(const TVector2& b) const { return x == b.x && y == b.y; }
};
static_assert(sizeof(TVector2) == 8);
