/*
 * Converts rotations between axis-angle, quaternion and matrix form, and multiplies and blends
 * them. A blend of two matrices runs through SetFromMatrix, QuaternionSlerp and ToMatrix, so the
 * two conversions must keep the same signs: m(1, 2) - m(2, 1) is 4wx in both. The conversions rely
 * on unit length, which the blend restores at its end.
 */
#include "engine/core/quaternion.h"

#include <cmath>

void TQuaternion::SetAxisAngle(const TVector& axis, float angle) {
    float s = std::sin(angle / 2.0f);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = std::cos(angle / 2.0f);
}

void TQuaternion::SetFromMatrix(const TMatrix& m) {
    float trace = m(0, 0) + m(1, 1) + m(2, 2);
    // For a unit quaternion trace + 1 is 4w * w, so s is 2w and f is 1 / (4w).
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f);
        w = s / 2.0f;
        float f = 0.5f / s;
        x = (m(1, 2) - m(2, 1)) * f;
        y = (m(2, 0) - m(0, 2)) * f;
        z = (m(0, 1) - m(1, 0)) * f;
        return;
    }
    // With w possibly near zero, the largest diagonal entry picks the component to divide by. A
    // half turn about x, diagonal (1, -1, -1), gives i = 0, r = 2, x = 1 and w = 0.
    int i = m(1, 1) > m(0, 0) ? 1 : 0;
    if (m(2, 2) > m(i, i))
        i = 2;
    int j = (i + 1) % 3, k = (i + 2) % 3;
    float r = std::sqrt(m(i, i) - (m(k, k) + m(j, j)) + 1.0f);
    float q[3];
    q[i] = r / 2.0f;
    float f = r == 0.0f ? r : 0.5f / r;
    w = (m(j, k) - m(k, j)) * f;
    q[j] = (m(i, j) + m(j, i)) * f;
    q[k] = (m(i, k) + m(k, i)) * f;
    x = q[0];
    y = q[1];
    z = q[2];
}

TMatrix& TQuaternion::ToMatrix(TMatrix& out) const {
    out.Set(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 2.0f * (x * y - w * z),
            1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 2.0f * (x * z + w * y), 2.0f * (y * z - w * x),
            1.0f - 2.0f * (x * x + y * y));
    return out;
}

TQuaternion& MultiplyQuaternionsInto(TQuaternion& out, const TQuaternion& a, const TQuaternion& b) {
    out.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    out.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    out.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    out.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    return out;
}

TQuaternion& MultiplyQuaternions(TQuaternion& out, const TQuaternion& a, const TQuaternion& b) {
    TQuaternion r;
    MultiplyQuaternionsInto(r, a, b);
    out = r;
    return out;
}

TQuaternion& QuaternionSlerp(TQuaternion& out, const TQuaternion& a, const TQuaternion& b, float t) {
    float d = a.Dot(b);
    float sign = 1.0f;
    if (!(d >= 0.0f)) {
        sign = -1.0f;
        d = -d;
    }
    float wa, wb;
    // Near d = 1 the division by sin(theta) breaks down; this branch also keeps a d rounded above
    // 1 away from acos.
    if (1.0f - d <= 0.001f) {
        wa = 1.0f - t;
        wb = t;
    } else {
        float theta = std::acos(d);
        float st = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / st;
        wb = std::sin(t * theta) / st;
    }
    wb *= sign;
    TQuaternion r(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w);
    float len = std::sqrt(r.Dot(r));
    if (len == 0.0f)
        len = 1.0f;
    // Written only after a and b have been read, so out may be either of them.
    out = TQuaternion(r.x / len, r.y / len, r.z / len, r.w / len);
    return out;
}

TMatrix& SlerpRotation(TMatrix& out, const TMatrix& a, const TMatrix& b, float t) {
    TQuaternion qa, qb, q;
    qa.SetFromMatrix(a);
    qb.SetFromMatrix(b);
    QuaternionSlerp(q, qa, qb, t);
    return q.ToMatrix(out);
}
