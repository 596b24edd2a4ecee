#pragma once
// CViewParameters: the pose and lens of a camera or projector. Camera space: for d = p - eye,
// x = d . -row1 (right), y = d . row2 (up), z = d . row0 (depth); clip space runs from -1 to 1 in
// x and y and from 0 at the near distance to 1 at the far distance after the divide by w.

#include "engine/core/matrix4.h"
#include "engine/core/orientation.h"
#include "engine/core/polyhedron.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <memory>

class CViewParameters {
public:
    static constexpr float kDefaultNear = 0.3f;
    static constexpr float kDefaultFar = 10000.0f;
    static constexpr float kDefaultFieldOfView = 2.0943952f; // 120 degrees, horizontal
    static constexpr float kDefaultAspect = 1.3333334f;
    static constexpr float kDefaultOrthoWidth = 100.0f;

    COrientation orientation; // row 0 forward, row 1 left, row 2 up; position = the eye
    float nearDistance = kDefaultNear;
    float farDistance = kDefaultFar;
    float fieldOfView = kDefaultFieldOfView;
    float aspectRatio = kDefaultAspect; // width over height
    bool orthographic = false;
    float orthoWidth = kDefaultOrthoWidth; // view width in world units; height = width / aspect
    // The used part of the view as fractions of the full view from its left and top edges.
    float viewportLeft = 0.0f, viewportTop = 0.0f, viewportRight = 1.0f, viewportBottom = 1.0f;
    float tanHalfFov = 0.0f, sinHalfFov = 0.0f, cosHalfFov = 0.0f;
    TMatrix4 viewProjection; // written only by UpdateViewProjection

    CViewParameters();
    ~CViewParameters();
    // A copy never shares the frustum: it starts without one (or keeps its own on assignment).
    CViewParameters(const CViewParameters& other);
    CViewParameters& operator=(const CViewParameters& other) { return CopyFrom(other); }

    // Copies everything but the frustum; this record keeps its own frustum.
    CViewParameters& CopyFrom(const CViewParameters& other);

    void SetFieldOfView(float radians);
    void SetFieldOfViewFromSlope(float depth, float halfWidth);
    void SetAspectRatio(float aspect) { aspectRatio = aspect; }
    void SetOrthoSize(float width) { orthoWidth = width; }
    void SetOrthographic() { orthographic = true; }
    void SetPerspective() { orthographic = false; }
    // Stores the four fractions and rebuilds the frustum.
    bool SetViewport(float left, float top, float right, float bottom);

    // Replaces the frustum by a new one built for the current pose and lens (with the near
    // corners also when orthographic). The new polyhedron stays attached when building fails.
    bool RebuildFrustum(bool withNearCorners);
    void DestroyFrustum() { m_frustum.reset(); }
    const CPolyhedron* Frustum() const { return m_frustum.get(); }

    // Corners of the viewport rectangle in camera-local coordinates (x forward, y left, z up):
    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    TVector* GetFarCorner(TVector* out, std::uint32_t corner) const;
    TVector* GetNearCorner(TVector* out, std::uint32_t corner) const;
    TVector* GetCornerAtDistance(TVector* out, std::uint32_t corner, float distance) const;
    // The same corner carried into the world by the camera frame.
    TVector* GetWorldCornerAtDistance(TVector* out, std::uint32_t corner, float distance) const;

    // The device projection of the current mode.
    TMatrix4* ComputeProjection(TMatrix4* out) const;
    // View x projection x screen mapping: visible points land in [0, 1] in x (left to right),
    // y (bottom to top) and z after the divide by w.
    TMatrix4* ComputeViewProjection(TMatrix4* out) const;
    void UpdateViewProjection() { ComputeViewProjection(&viewProjection); }
    const TMatrix4* GetViewProjection() const { return &viewProjection; }

private:
    std::unique_ptr<CPolyhedron> m_frustum;
};

// Resets a record to the identity frame at the origin, the default lens and no frustum.
void InitViewParameters(CViewParameters& view);
