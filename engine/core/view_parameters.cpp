/*
 * Turns a camera's pose, lens and viewport fractions into corner points, a projection, a combined
 * view-projection matrix and a frustum polyhedron. The lens setters keep the angle and its
 * half-angle tangent, sine and cosine in step, and the corner and matrix code reads only the
 * tangent. The frustum and the stored matrix are snapshots: changing the pose or lens does not
 * refresh them, so they have to be rebuilt after the last change.
 */
#include "engine/core/view_parameters.h"

#include <cmath>

CViewParameters::CViewParameters() {
    // The three half-angle fields start at 0 in the class, so they must be derived from the
    // default angle before anything divides by the tangent.
    SetFieldOfView(kDefaultFieldOfView);
}

CViewParameters::~CViewParameters() = default;

CViewParameters::CViewParameters(const CViewParameters& other) {
    CopyFrom(other);
}

void InitViewParameters(CViewParameters& view) {
    // CopyFrom leaves the frustum attached, so it has to be dropped separately.
    view.DestroyFrustum();
    view.CopyFrom(CViewParameters());
}

CViewParameters& CViewParameters::CopyFrom(const CViewParameters& other) {
    if (this == &other)
        return *this;
    // The copy constructor and assignment both come through here, so a new field must be added to
    // this list or copies will silently miss it.
    orientation = other.orientation;
    nearDistance = other.nearDistance;
    farDistance = other.farDistance;
    fieldOfView = other.fieldOfView;
    aspectRatio = other.aspectRatio;
    orthographic = other.orthographic;
    orthoWidth = other.orthoWidth;
    viewportLeft = other.viewportLeft;
    viewportTop = other.viewportTop;
    viewportRight = other.viewportRight;
    viewportBottom = other.viewportBottom;
    tanHalfFov = other.tanHalfFov;
    sinHalfFov = other.sinHalfFov;
    cosHalfFov = other.cosHalfFov;
    // Copied as last stored, not recomputed from the copied pose and lens.
    viewProjection = other.viewProjection;
    return *this;
}

void CViewParameters::SetFieldOfView(float radians) {
    fieldOfView = radians;
    // The angle spans the full width: 120 degrees gives a half of 60, so tangent 1.732, sine 0.866
    // and cosine 0.5.
    float half = radians / 2.0f;
    tanHalfFov = std::tan(half);
    sinHalfFov = std::sin(half);
    cosHalfFov = std::cos(half);
}

void CViewParameters::SetFieldOfViewFromSlope(float depth, float halfWidth) {
    // Takes the ratios straight from the right triangle: depth 3 and halfWidth 4 give h = 5, sine
    // 0.8, cosine 0.6 and tangent 1.333. Depth must be above 0.
    tanHalfFov = halfWidth / depth;
    float h = std::sqrt(depth * depth + halfWidth * halfWidth);
    sinHalfFov = halfWidth / h;
    cosHalfFov = depth / h;
    fieldOfView = 2.0f * std::atan(tanHalfFov);
}

bool CViewParameters::SetViewport(float left, float top, float right, float bottom) {
    viewportLeft = left;
    viewportTop = top;
    viewportRight = right;
    viewportBottom = bottom;
    return RebuildFrustum(false);
}

bool CViewParameters::RebuildFrustum(bool withNearCorners) {
    m_frustum = std::make_unique<CPolyhedron>();
    // Building reads this record, so pose, lens and viewport must be set before the call.
    return m_frustum->BuildViewFrustum(*this, withNearCorners || orthographic);
}

TVector* CViewParameters::GetCornerAtDistance(TVector* out, std::uint32_t corner, float distance) const {
    // Half the view width at that distance; constant when orthographic. With tangent 1, distance
    // 10, aspect 2 and a full viewport, k is 10 and corner 0 lands at (10, 10, 5), corner 3 at
    // (10, -10, -5). A viewport fraction of 0.5 falls on the axis.
    float k = orthographic ? orthoWidth / 2.0f : distance * tanHalfFov;
    bool right = corner & 1, bottom = corner & 2;
    float y = k * (1.0f - 2.0f * (right ? viewportRight : viewportLeft));
    float z = (k / aspectRatio) * (1.0f - 2.0f * (bottom ? viewportBottom : viewportTop));
    out->Set(distance, y, z);
    return out;
}

TVector* CViewParameters::GetFarCorner(TVector* out, std::uint32_t corner) const {
    return GetCornerAtDistance(out, corner, farDistance);
}

TVector* CViewParameters::GetNearCorner(TVector* out, std::uint32_t corner) const {
    return GetCornerAtDistance(out, corner, nearDistance);
}

TVector* CViewParameters::GetWorldCornerAtDistance(TVector* out, std::uint32_t corner, float distance) const {
    TVector local;
    GetCornerAtDistance(&local, corner, distance);
    orientation.TransformPoint(local, *out);
    return out;
}

TMatrix4* CViewParameters::ComputeProjection(TMatrix4* out) const {
    float n = nearDistance, f = farDistance, a = aspectRatio;
    if (orthographic) {
        float s = orthoWidth;
        out->SetDiagonal(1.0f);
        // The near plane must move to 0 before scaling, so that depths n to f then map to 0 to 1.
        out->PostTranslate(TVector(0.0f, 0.0f, -n));
        out->PostScale(TVector(2.0f / s, 2.0f * a / s, 1.0f / (f - n)));
        return out;
    }
    float t = tanHalfFov;
    out->SetDiagonal(0.0f);
    out->m[0][0] = 1.0f / t;
    out->m[1][1] = a / t;
    out->m[2][2] = f / (f - n);
    // Puts the depth into w. At depth n the z terms cancel to 0; at depth f they leave f, which
    // the divide by w turns into 1. n and f must differ.
    out->m[2][3] = 1.0f;
    out->m[3][2] = -n * f / (f - n);
    return out;
}

TMatrix4* CViewParameters::ComputeViewProjection(TMatrix4* out) const {
    const COrientation& o = orientation;
    TMatrix4 m;
    m.SetDiagonal(1.0f);
    // Moves the eye to the origin first, because the rotation below turns about the origin. With
    // row vectors the translation sits in row 3.
    m.m[3][0] = -o.position.x;
    m.m[3][1] = -o.position.y;
    m.m[3][2] = -o.position.z;
    // Columns -row1, row2, row0: right, up, depth.
    TMatrix r;
    r.SetColumn(0, -o.row[1]);
    r.SetColumn(1, o.row[2]);
    r.SetColumn(2, o.row[0]);
    m.MultiplyByRotation(r);
    if (orthographic) {
        float n = nearDistance, f = farDistance, a = aspectRatio, s = orthoWidth;
        // The same steps as the orthographic branch of ComputeProjection; a change to one must be
        // made in the other.
        m.PostTranslate(TVector(0.0f, 0.0f, -n));
        m.PostScale(TVector(2.0f / s, 2.0f * a / s, 1.0f / (f - n)));
    } else {
        TMatrix4 p;
        ComputeProjection(&p);
        m.Multiply(p, m);
    }
    m.AppendScreenMapping(1.0f, 1.0f);
    *out = m;
    return out;
}
