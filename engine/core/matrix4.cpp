/*
 * Implements 4x4 transforms for row vectors, where each appended step acts after what the matrix
 * already does. The appending operations update the matrix in place and touch only the columns
 * that can change. Determinant and adjugate both reduce to 3x3 minors, and the guarded inverse
 * divides that adjugate.
 */
#include "engine/core/matrix4.h"

void TMatrix4::Set(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
                   float m21, float m22, float m23, float m30, float m31, float m32, float m33) {
    const float v[16] = {m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33};
    for (int i = 0; i < 16; ++i)
        m[i / 4][i % 4] = v[i];
}

void TMatrix4::SetDiagonal(float v) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = i == j ? v : 0.0f;
}

void TMatrix4::MultiplyByRotation(const TMatrix& rot) {
    for (int i = 0; i < 4; ++i) {
        // The old values are saved because the loop overwrites them. Column 3 stays, and the
        // translation in row 3 is turned too.
        float a0 = m[i][0], a1 = m[i][1], a2 = m[i][2];
        for (int j = 0; j < 3; ++j)
            m[i][j] = a0 * rot(0, j) + a1 * rot(1, j) + a2 * rot(2, j);
    }
}

void TMatrix4::PostTranslate(const TVector& v) {
    for (int i = 0; i < 4; ++i) {
        // Scaling by the row's w makes the shift survive a later perspective divide; rows with w =
        // 0 do not move.
        float w = m[i][3];
        m[i][0] += w * v.x;
        m[i][1] += w * v.y;
        m[i][2] += w * v.z;
    }
}

void TMatrix4::PostScale(const TVector& v) {
    for (int i = 0; i < 4; ++i) {
        m[i][0] *= v.x;
        m[i][1] *= v.y;
        m[i][2] *= v.z;
    }
}

void TMatrix4::AppendScreenMapping(float w, float h) {
    // The shift must come before the scale: with w = 640, x = -1 goes to 0, x = 0 to 320 and x = 1
    // to 640.
    PostTranslate(TVector(1.0f, 1.0f, 0.0f));
    PostScale(TVector(w / 2.0f, h / 2.0f, 1.0f));
}

namespace {

// The 3x3 minor without row r and column c, rows and columns kept in order.
TMatrix Minor(const TMatrix4& a, int r, int c) {
    TMatrix out;
    for (int i = 0, oi = 0; i < 4; ++i) {
        if (i == r)
            continue;
        for (int j = 0, oj = 0; j < 4; ++j) {
            if (j == c)
                continue;
            // Without row 1 and column 2, element (2, 3) lands at (1, 2). No sign is applied here,
            // so callers add it.
            out(oi, oj++) = a.m[i][j];
        }
        ++oi;
    }
    return out;
}

} // namespace

float TMatrix4::Determinant() const {
    return m[0][0] * Minor(*this, 0, 0).Determinant() - m[0][1] * Minor(*this, 0, 1).Determinant() +
           m[0][2] * Minor(*this, 0, 2).Determinant() - m[0][3] * Minor(*this, 0, 3).Determinant();
}

TMatrix4& TMatrix4::Adjugate(TMatrix4& out) const {
    TMatrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The swapped indices (j, i) do the transposing. Unlike the cyclic 3x3 version, the
            // sign has to be set by the parity of i + j.
            float d = Minor(*this, j, i).Determinant();
            r.m[i][j] = (i + j) & 1 ? -d : d;
        }
    out = r;
    return out;
}

bool TMatrix4::operator==(const TMatrix4& b) const {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m[i][j] != b.m[i][j])
                return false;
    return true;
}

float* TransformPoint4(float out[4], const TMatrix4& m, const TVector& p) {
    float r[4];
    // p counts as having w = 1, and the result is not divided by its w. All four sums finish
    // before out is written, so out may overlap the inputs.
    for (int j = 0; j < 4; ++j)
        r[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    for (int j = 0; j < 4; ++j)
        out[j] = r[j];
    return out;
}

bool GuardedInvert(TMatrix4& m) {
    float det = m.Determinant();
    // When column 3 is (0, 0, 0, 1) the determinant is that of the upper 3x3 alone, so translation
    // has no effect on this test.
    if (det >= kGuardedInverseLow && det <= kGuardedInverseHigh)
        return false;
    TMatrix4 adj;
    m.Adjugate(adj);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = adj.m[i][j] / det;
    return true;
}
