#pragma once
// COrientation: a frame, the rotation rows of a TMatrix (row 0 forward, row 1 left, row 2 up, in
// parent coordinates) followed by the position; 12 f32 in all.

#include "engine/core/matrix.h"
#include "engine/core/matrix4.h"
#include "engine/core/vector.h"

struct COrientation : TMatrix {
    TVector position;

    COrientation() = default;
    explicit COrientation(const TVector& p) : position(p) {}

    TVector* Position() { return &position; }
    const TVector* Position() const { return &position; }

    // Local to parent: p.x*row0 + p.y*row1 + p.z*row2 + P.
    TVector& TransformPoint(const TVector& p, TVector& out) const {
        TVector r;
        RotateVector(p, r);
        return out.Set(r.x + position.x, r.y + position.y, r.z + position.z);
    }
    // Parent to local: out_i = row_i . (p - P); exact only for orthonormal rows.
    TVector& InverseTransformPoint(const TVector& p, TVector& out) const {
        TVector d(p.x - position.x, p.y - position.y, p.z - position.z);
        return out.Set(row[0].Dot(d), row[1].Dot(d), row[2].Dot(d));
    }
    // b composed inside this frame (b given in this frame, out in this frame's parent space);
    // out may be this or b.
    COrientation& TransformOrientation(const COrientation& b, COrientation& out) const {
        TVector r[4];
        for (int i = 0; i < 3; ++i)
            RotateVector(b.row[i], r[i]);
        TransformPoint(b.position, r[3]);
        out.row[0] = r[0];
        out.row[1] = r[1];
        out.row[2] = r[2];
        out.position = r[3];
        return out;
    }
    // this := a composed with b.
    void SetComposition(const COrientation& a, const COrientation& b) { a.TransformOrientation(b, *this); }
    // b expressed in this frame; out may be this or b.
    COrientation& InverseTransformOrientation(const COrientation& b, COrientation& out) const {
        TVector r[4];
        for (int i = 0; i < 3; ++i)
            InverseRotateVector(b.row[i], r[i]);
        InverseTransformPoint(b.position, r[3]);
        out.row[0] = r[0];
        out.row[1] = r[1];
        out.row[2] = r[2];
        out.position = r[3];
        return out;
    }

    bool IsIdentity() const;
    bool IsNear(const COrientation& b, float posTol, float axisTol) const;
    // False when any of the 12 floats is NaN.
    bool IsValid() const;

    // Rows 0..2 the axes with w 0, row 3 the position with w 1.
    TMatrix4& GetMatrix4(TMatrix4& out) const;
    // Axes from rows 0..2, position from row 3; the w column is ignored.
    void SetFromMatrix4(TMatrix4 m);
    // Parent-to-local: translation by -P, then the transpose of the rotation.
    TMatrix4& GetInverseMatrix4(TMatrix4& out) const;
    // The camera view matrix: view x = d . -row1 (right), y = d . row2 (up), z = d . row0 (depth).
    TMatrix4& GetViewMatrix4(TMatrix4& out) const;

    // Turns the frame so that row 0 points at target. rebuild: new axes from the direction with
    // z up (nothing when the target is the position). Otherwise the smallest turn; a target
    // straight behind turns the frame half round about its up axis, and a target at the
    // position changes nothing.
    void LookAt(const TVector& target, bool rebuild);
    // Row 0 towards target, rows 1 and 2 from the up reference (nudged in place when it equals
    // the new row 0).
    void LookAtWithUp(const TVector& target, TVector& up);
    // Position and rotation blended from a to b.
    void Interpolate(const COrientation& a, const COrientation& b, float t);
};
static_assert(sizeof(COrientation) == 48);

inline COrientation& ComposeOrientations(const COrientation& a, const COrientation& b, COrientation& out) {
    return a.TransformOrientation(b, out);
}

// Keeps the forward direction; an axis that comes out zero prints a message and resets the
// rotation to the identity (the position stays).
void OrthonormalizeOrientation(COrientation& o);
