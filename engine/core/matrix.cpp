/*
 * Computes the larger 3x3 matrix operations: determinants, scale and mirror tests, turns, and
 * repair or inversion of a frame. The turns about local axes mix pairs of rows, while a turn about
 * a parent-space axis builds a rotation and multiplies it on the right. Inversion runs in two
 * stages, the undivided adjugate first and then a division guarded by the determinant.
 */
#include "engine/core/matrix.h"

#include "engine/core/debug.h"

#include <cmath>

TMatrix& TMatrix::Add(const TMatrix& b, TMatrix& out) const {
    for (int i = 0; i < 3; ++i)
        row[i].Add(b.row[i], out.row[i]);
    return out;
}

TMatrix& SubtractMatrix33(const TMatrix& a, const TMatrix& b, TMatrix& out) {
    for (int i = 0; i < 3; ++i)
        a.row[i].Subtract(b.row[i], out.row[i]);
    return out;
}

float TMatrix::Determinant() const {
    const TMatrix& m = *this;
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

TMatrix& TMatrix::Adjugate(TMatrix& out) const {
    const TMatrix& m = *this;
    TMatrix2 d;
    TMatrix r;
    // r(i, j) = cofactor (j, i); each cofactor a signed 2x2 determinant of the minor.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // For i = 0, j = 1 the rows are 2, 0 and the columns 1, 2, giving m21*m02 - m22*m01,
            // which is already the negated minor.
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3; // rows of the minor of (j, i)
            int c0 = (i + 1) % 3, c1 = (i + 2) % 3; // columns
            // Cyclic order of the minor's rows and columns carries the cofactor's sign.
            d.Set(m(r0, c0), m(r0, c1), m(r1, c0), m(r1, c1));
            r(i, j) = d.Determinant();
        }
    }
    // Built in r first, so out may be this matrix.
    out = r;
    return out;
}

bool TMatrix::IsMirrored() const {
    TVector c;
    row[0].Cross(row[1], c);
    // The negated test makes a NaN product count as mirrored, while a flat frame (product 0) does
    // not.
    return !(row[2].Dot(c) >= 0.0f);
}

std::uint32_t TMatrix::ClassifyScale(float tol) const {
    float l0 = row[0].Length(), l1 = row[1].Length(), l2 = row[2].Length();
    float lmax = l0, lmin = l0;
    if (l1 > lmax)
        lmax = l1;
    if (l2 > lmax)
        lmax = l2;
    if (l1 < lmin)
        lmin = l1;
    if (l2 < lmin)
        lmin = l2;
    // Only lengths are compared, so shear and mirroring go unseen. With tol 0.01, lengths 2, 2, 2
    // give 1 and lengths 1, 1, 2 give 2.
    if (std::fabs(lmax - 1.0f) < tol && std::fabs(lmin - 1.0f) < tol)
        return 0;
    return lmax - lmin >= tol ? 2 : 1;
}

namespace {

// new a = c*a - s*b; new b = s*a + c*b.
void TurnPair(TVector& a, TVector& b, float c, float s) {
    TVector na = a * c - b * s;
    TVector nb = a * s + b * c;
    a = na;
    b = nb;
}

} // namespace

void TMatrix::RotateLocalZ(float angle) {
    TurnPair(row[0], row[1], std::cos(angle), std::sin(angle));
}

void TMatrix::RotateLocalY(float angle) {
    // new row0 = c*row0 + s*row2; new row2 = -s*row0 + c*row2.
    float c = std::cos(angle), s = std::sin(angle);
    // Same turn as TurnPair on rows 2 and 0, in that order; both results are needed before either
    // row is overwritten.
    TVector n0 = row[0] * c + row[2] * s;
    TVector n2 = row[0] * -s + row[2] * c;
    row[0] = n0;
    row[2] = n2;
}

void TMatrix::RotateLocalX(float angle) {
    TurnPair(row[1], row[2], std::cos(angle), std::sin(angle));
}

TMatrix& BuildAxisAngleMatrix(TMatrix& out, const TVector& axis, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    float x = axis.x, y = axis.y, z = axis.z;
    float yz2 = y * y + z * z;
    // An axis along x leaves x fixed; x * s keeps the turn's direction for an axis of -1. The axis
    // must already have unit length, as nothing here normalizes it.
    if (yz2 == 0.0f) {
        out.Set(1.0f, 0.0f, 0.0f, 0.0f, c, x * s, 0.0f, -x * s, c);
        return out;
    }
    float omc = 1.0f - c;
    out.Set(x * x + yz2 * c, x * y * omc + z * s, x * z * omc - y * s, x * y * omc - z * s, y * y + (1.0f - y * y) * c,
            y * z * omc + x * s, x * z * omc + y * s, y * z * omc - x * s, z * z + (1.0f - z * z) * c);
    return out;
}

void TMatrix::RotateAboutAxis(const TVector& axis, float angle) {
    TMatrix r;
    BuildAxisAngleMatrix(r, axis, angle);
    // A quarter turn about (0, 0, 1) takes forward (1, 0, 0) to (0, 1, 0), the opposite sense to
    // RotateLocalZ.
    Multiply(r, *this);
}

bool OrthonormalizeMatrix(TMatrix& m) {
    auto scaleApprox = [](TVector& v) {
        float len = v.ApproxLength();
        // A zero vector stays zero instead of becoming NaN, so the IsZero test below can catch it.
        if (len == 0.0f)
            len = 1.0f;
        v.x /= len;
        v.y /= len;
        v.z /= len;
    };
    TVector c0, c2, c1;
    m.GetColumn(c0, 0);
    m.GetColumn(c2, 2);
    scaleApprox(c0);
    // Column 0 keeps its direction, the old column 1 is discarded, and column 2 is rebuilt last to
    // be square to both. Parallel columns 0 and 2 give a zero cross product and end in the reset.
    c2.Cross(c0, c1);
    scaleApprox(c1);
    c0.Cross(c1, c2);
    scaleApprox(c2);
    m.SetColumn(0, c0);
    m.SetColumn(1, c1);
    m.SetColumn(2, c2);
    if (c0.IsZero() || c1.IsZero() || c2.IsZero()) {
        DebugOutputString("TMatrix: Error in Orthonormalization! - resetting to identity!\n");
        m.SetIdentity();
        return false;
    }
    return true;
}

bool GuardedInvert(TMatrix& m) {
    float det = m.Determinant();
    // A uniform scale of 0.005 has determinant 0.000000125 and is refused; 0.01 gives 0.000001 and
    // is inverted.
    if (det >= kGuardedInverseLow && det <= kGuardedInverseHigh)
        return false;
    TMatrix adj;
    m.Adjugate(adj);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = adj(i, j) / det;
    return true;
}
