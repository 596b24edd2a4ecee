#include "engine/core/orientation.h"

#include "engine/core/debug.h"
#include "engine/core/quaternion.h"

#include <cmath>

bool COrientation::IsIdentity() const {
    static const TMatrix identity;
    return static_cast<const TMatrix&>(*this) == identity && position == TVector(0.0f, 0.0f, 0.0f);
}

bool COrientation::IsNear(const COrientation& b, float posTol, float axisTol) const {
    if (position.DistanceSquared(b.position) > posTol * posTol)
        return false;
    for (int i = 0; i < 3; ++i)
        if (row[i].DistanceSquared(b.row[i]) > axisTol * axisTol)
            return false;
    return true;
}

bool COrientation::IsValid() const {
    for (int i = 0; i < 3; ++i)
        if (std::isnan(position[i]))
            return false;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i)
            if (std::isnan(row[r][i]))
                return false;
    return true;
}

TMatrix4& COrientation::GetMatrix4(TMatrix4& out) const {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out.m[i][j] = row[i][j];
        out.m[i][3] = 0.0f;
    }
    out.m[3][0] = position.x;
    out.m[3][1] = position.y;
    out.m[3][2] = position.z;
    out.m[3][3] = 1.0f;
    return out;
}

void COrientation::SetFromMatrix4(TMatrix4 m) {
    for (int i = 0; i < 3; ++i)
        row[i].Set(m.m[i][0], m.m[i][1], m.m[i][2]);
    position.Set(m.m[3][0], m.m[3][1], m.m[3][2]);
}

TMatrix4& COrientation::GetInverseMatrix4(TMatrix4& out) const {
    // Column j of the rotation part is row j of R; row 3 is -P rotated the same way.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out.m[i][j] = row[j][i];
        out.m[i][3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j)
        out.m[3][j] = -(position.Dot(row[j]));
    out.m[3][3] = 1.0f;
    return out;
}

TMatrix4& COrientation::GetViewMatrix4(TMatrix4& out) const {
    const TVector &r0 = row[0], &r1 = row[1], &r2 = row[2];
    out.Set(-r1.x, r2.x, r0.x, 0.0f, -r1.y, r2.y, r0.y, 0.0f, -r1.z, r2.z, r0.z, 0.0f, position.Dot(r1),
            -(position.Dot(r2)), -(position.Dot(r0)), 1.0f);
    return out;
}

void COrientation::LookAt(const TVector& target, bool rebuild) {
    TVector d = target - position;
    if (rebuild) {
        if (d.Length() == 0.0f)
            return;
        d.Normalize();
        row[0] = d;
        row[1].Set(-d.y, d.x, 0.0f);
        row[1].Normalize();
        row[0].Cross(row[1], row[2]);
        return;
    }
    // The target at the position gives no direction to turn to.
    if (!d.Normalize())
        return;
    // The angle from both the sine and the cosine: acos of a dot product rounded near 1 turns
    // the frame by up to 3e-4 rad when it already faces the target, and gives NaN just outside.
    float cosine = row[0].Dot(d);
    TVector axis;
    d.Cross(row[0], axis);
    float sine = axis.Length();
    if (sine == 0.0f) {
        // Straight ahead: nothing to do. Straight behind: a half turn about the up axis keeps
        // the frame right-handed.
        if (cosine >= 0.0f)
            return;
        row[0] = -row[0];
        row[1] = -row[1];
        return;
    }
    float angle = -std::atan2(sine, cosine);
    if (angle == 0.0f)
        return;
    axis.x /= sine;
    axis.y /= sine;
    axis.z /= sine;
    RotateAboutAxis(axis, angle);
}

void COrientation::LookAtWithUp(const TVector& target, TVector& up) {
    TVector d = target - position;
    if (d.Length() == 0.0f)
        return;
    d.Normalize();
    row[0] = d;
    if (row[0] == up) {
        if (up.x == 0.0f)
            up.y += 0.001f;
        else
            up.x += 0.001f;
    }
    up.Cross(row[0], row[1]);
    row[1].Normalize();
    row[0].Cross(row[1], row[2]);
}

void COrientation::Interpolate(const COrientation& a, const COrientation& b, float t) {
    TVector p = a.position + (b.position - a.position) * t;
    SlerpRotation(*this, a, b, t);
    position = p;
}

void OrthonormalizeOrientation(COrientation& o) {
    o.row[0].Normalize();
    o.row[2].Cross(o.row[0], o.row[1]);
    o.row[1].Normalize();
    o.row[0].Cross(o.row[1], o.row[2]);
    if (o.row[0].IsZero() || o.row[1].IsZero() || o.row[2].IsZero()) {
        DebugOutputString("COrientation: Error in Orthonormalization! - resetting to identity!\n");
        o.SetIdentity();
    }
}
