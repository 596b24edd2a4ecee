#pragma once
// TMatrix: a 3x3 matrix of f32 in row order; row i is local axis i of a frame (row 0 forward,
// row 1 left, row 2 up). Row vectors multiply on the left: v' = v x M, and A x B applies A first.
// TMatrix2: a 2x2 matrix (a, b; c, d) used for the 2x2 determinants of the adjugate.

#include "engine/core/vector.h"

#include <cstdint>

struct TMatrix2 {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;

    void Set(float a_, float b_, float c_, float d_) {
        a = a_;
        b = b_;
        c = c_;
        d = d_;
    }
    float Determinant() const { return a * d - b * c; }
};
static_assert(sizeof(TMatrix2) == 16);

// A default-made TMatrix is the identity.
struct TMatrix {
    TVector row[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

    float& operator()(int i, int j) { return row[i][j]; }
    float operator()(int i, int j) const { return row[i][j]; }

    void SetIdentity() {
        row[0].Set(1.0f, 0.0f, 0.0f);
        row[1].Set(0.0f, 1.0f, 0.0f);
        row[2].Set(0.0f, 0.0f, 1.0f);
    }
    void Set(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22) {
        row[0].Set(m00, m01, m02);
        row[1].Set(m10, m11, m12);
        row[2].Set(m20, m21, m22);
    }
    void SetZero() { row[0] = row[1] = row[2] = TVector(0.0f, 0.0f, 0.0f); }
    void SetRow0(const TVector& v) { row[0] = v; }
    void SetRow2(const TVector& v) { row[2] = v; }
    void SetColumn(std::uint32_t i, const TVector& v) {
        row[0][int(i)] = v.x;
        row[1][int(i)] = v.y;
        row[2][int(i)] = v.z;
    }
    TVector& GetColumn(TVector& out, std::uint32_t i) const {
        return out.Set(row[0][int(i)], row[1][int(i)], row[2][int(i)]);
    }

    TMatrix& Add(const TMatrix& b, TMatrix& out) const;
    // out = this x b; out may be this or b.
    TMatrix& Multiply(const TMatrix& b, TMatrix& out) const {
        TVector r[3];
        for (int i = 0; i < 3; ++i)
            b.RotateVector(row[i], r[i]);
        out.row[0] = r[0];
        out.row[1] = r[1];
        out.row[2] = r[2];
        return out;
    }
    float Determinant() const;
    // The transposed cofactor matrix, without the division by the determinant (what some callers
    // call Invert). GuardedInvert below divides it.
    TMatrix& Adjugate(TMatrix& out) const;
    // True when row 2 . (row 0 x row 1) is not >= 0.
    bool IsMirrored() const;
    // 0 no scale, 1 uniform, 2 non-uniform, from the three row lengths.
    std::uint32_t ClassifyScale(float tol) const;

    // out = v.x*row0 + v.y*row1 + v.z*row2.
    TVector& RotateVector(const TVector& v, TVector& out) const {
        return out.Set(v.x * row[0].x + v.y * row[1].x + v.z * row[2].x,
                       v.x * row[0].y + v.y * row[1].y + v.z * row[2].y,
                       v.x * row[0].z + v.y * row[1].z + v.z * row[2].z);
    }
    // out_i = row_i . v (the transpose).
    TVector& InverseRotateVector(const TVector& v, TVector& out) const {
        return out.Set(row[0].Dot(v), row[1].Dot(v), row[2].Dot(v));
    }

    // Turns the frame about its own axis; positive angles turn clockwise seen from the axis's
    // positive end (forward towards the right for Z).
    void RotateLocalX(float angle);
    void RotateLocalY(float angle);
    void RotateLocalZ(float angle);
    // this = this x BuildAxisAngleMatrix(axis, angle): each axis turns about the parent-space axis.
    void RotateAboutAxis(const TVector& axis, float angle);

    bool operator==(const TMatrix& b) const { return row[0] == b.row[0] && row[1] == b.row[1] && row[2] == b.row[2]; }
};
static_assert(sizeof(TMatrix) == 36);

TMatrix& SubtractMatrix33(const TMatrix& a, const TMatrix& b, TMatrix& out);

// The row-vector matrix of a right-hand rotation by angle about a unit axis.
TMatrix& BuildAxisAngleMatrix(TMatrix& out, const TVector& axis, float angle);

// Rebuilds orthonormal columns from column 0 and column 2 with approximate lengths; an axis
// that comes out zero prints a message, sets the identity and returns false.
bool OrthonormalizeMatrix(TMatrix& m);

// A near-singular matrix is never divided: the adjugate over the determinant replaces m unless
// the determinant lies in [-0.000005, 0.0000005], where m stays as it is (its own inverse).
// Returns whether m was inverted.
constexpr float kGuardedInverseLow = -0.000005f;
constexpr float kGuardedInverseHigh = 0.0000005f;
bool GuardedInvert(TMatrix& m);
