#pragma once
// TMatrix4: sixteen f32, row-major, row vectors, translation in row 3 (the device layout);
// the identity when default-made.

#include "engine/core/matrix.h"
#include "engine/core/vector.h"

struct TMatrix4 {
    float m[4][4] = {
        {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

    void Set(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
             float m21, float m22, float m23, float m30, float m31, float m32, float m33);
    // All zero with v on the diagonal; v = 1 gives the identity.
    void SetDiagonal(float v);
    // out = this x b; out may be this or b.
    TMatrix4& Multiply(const TMatrix4& b, TMatrix4& out) const {
        // Row i of out is the sum over k of m[i][k] * row k of b, added in k order; written so
        // that the four columns go through the vector unit together.
        float r[4][4];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                r[i][j] = m[i][0] * b.m[0][j];
            for (int k = 1; k < 4; ++k)
                for (int j = 0; j < 4; ++j)
                    r[i][j] += m[i][k] * b.m[k][j];
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out.m[i][j] = r[i][j];
        return out;
    }
    // this = this x R4 (R in the upper-left 3x3, 1 at [3][3]).
    void MultiplyByRotation(const TMatrix& r);
    // this = this x T(v): every row gains w*v.
    void PostTranslate(const TVector& v);
    // this = this x S(v): columns 0, 1, 2 scaled by v.x, v.y, v.z.
    void PostScale(const TVector& v);
    // Maps clip x and y in [-1, 1] to [0, w] and [0, h] after the divide by w.
    void AppendScreenMapping(float w, float h);
    float Determinant() const;
    // The adjugate from 16 signed 3x3 cofactors, without the division (what some callers call
    // Invert). GuardedInvert below divides it.
    TMatrix4& Adjugate(TMatrix4& out) const;

    bool operator==(const TMatrix4& b) const;
};
static_assert(sizeof(TMatrix4) == 64);

// out (x, y, z, w) = (p.x, p.y, p.z, 1) x M.
float* TransformPoint4(float out[4], const TMatrix4& m, const TVector& p);

// Same rule as for TMatrix: unchanged when the determinant lies in [-0.000005, 0.0000005].
bool GuardedInvert(TMatrix4& m);
