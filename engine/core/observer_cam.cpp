#include "engine/core/observer_cam.h"

#include "engine/core/debug.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/level_services.h"
#include "platform/input/keys.h"

#include <cmath>

namespace {

bool KeyDown(std::uint8_t key) {
    return platform::GlobalKeyState().IsDown(key);
}

// Faces the point with the frame's left axis level. Straight above or below there is no level
// left axis, and the levelled frame would lose its left and up axes for good: the frame is kept.
void FaceLevel(COrientation& frame, const TVector& point) {
    TVector d = point - frame.position;
    if (!d.Normalize() || !(d.x * d.x + d.y * d.y > 1e-12f))
        return;
    frame.LookAt(point, true);
}

} // namespace

CObserverCam::CObserverCam() {
    lookNeedsButton = 0;
}

float CObserverCam::CurrentSpeed() {
    if (KeyDown(platform::vk::Shift))
        return kFastSpeed;
    if (KeyDown(platform::vk::Control))
        return kSlowSpeed;
    return kSpeed;
}

void CObserverCam::SetPose(const float frame[12], std::int32_t newMode, float newDamping, bool newLookNeedsButton) {
    COrientation o;
    for (int r = 0; r < 3; ++r)
        o.row[r].Set(frame[r * 3], frame[r * 3 + 1], frame[r * 3 + 2]);
    o.position.Set(frame[9], frame[10], frame[11]);
    SetPose(o, newMode, newDamping, newLookNeedsButton);
}

void CObserverCam::SetPose(const COrientation& frame, std::int32_t newMode, float newDamping, bool newLookNeedsButton) {
    // The ends go back to their defaults; the reciprocal stays what the setters made it.
    maxFieldOfView = kDefaultMaxFieldOfView;
    minFieldOfView = kDefaultMinFieldOfView;
    view.orientation = frame;
    velocity.Set(0.0f, 0.0f, 0.0f);
    mode = newMode;
    damping = newDamping;
    lookNeedsButton = newLookNeedsButton ? 1 : 0;
    zoomScale = 1.0f;
    zoomRate = 1.0f;
}

void CObserverCam::HandleInput(const InputEvent* event) {
    if (!event)
        return;
    switch (event->code) {
        case CAMERA_ACTION_ZOOM_IN:
            zoomRate = kZoomInRate;
            break;
        case CAMERA_ACTION_ZOOM_OUT:
            zoomRate = kZoomOutRate;
            break;
        case -CAMERA_ACTION_ZOOM_IN:
        case -CAMERA_ACTION_ZOOM_OUT:
            zoomRate = 1.0f;
            break;
        case CAMERA_ACTION_NEXT_MODE:
            // A mode set out of range by a caller still lands in 0 .. 3.
            mode = ((mode % kModeCount) + kModeCount + 1) % kModeCount;
            zoomScale = 1.0f;
            break;
        default:
            break;
    }
}

void CObserverCam::UpdateView(const COrientation* target, float t, CInputMan* input, std::uint32_t,
                              CMeshInstance* targetNode, std::uint32_t) {
    // A step that is no length of time would carry NaN or a growing velocity into the pose.
    if (!std::isfinite(t) || t < 0.0f) {
        DebugPrintf("CObserverCam: step of %f seconds ignored.\n", static_cast<double>(t));
        return;
    }
    COrientation& frame = view.orientation;
    const float speed = CurrentSpeed();

    if (mode == kFreeFlight) {
        if (input && (!lookNeedsButton || input->IsLeftButtonDown())) {
            float delta[2];
            input->GetMouseDelta(delta);
            if (delta[0] != 0.0f)
                frame.RotateLocalZ(delta[0] * t * kMouseTurnRate);
            if (delta[1] != 0.0f)
                frame.RotateLocalY(delta[1] * t * -kMouseTurnRate);
        }
        // Looking along its own forward axis levels the frame again.
        FaceLevel(frame, frame.position + frame.row[0]);
    } else if (target) {
        FaceLevel(frame, target->position);
    }

    if (input) {
        input->CenterCursor();
        input->CaptureCursor();
        const float step = speed * t;
        if (KeyDown('F'))
            velocity += frame.row[0] * step;
        if (KeyDown('R'))
            velocity -= frame.row[0] * step;
        if (KeyDown('A'))
            velocity += frame.row[1] * step;
        if (KeyDown('D'))
            velocity -= frame.row[1] * step;
        if (KeyDown('W'))
            velocity += frame.row[2] * step;
        if (KeyDown('S'))
            velocity -= frame.row[2] * step;
    }

    velocity *= (1.0f - t) * damping;
    frame.position += velocity * t;

    TVector nodePosition;
    if (targetNode) {
        nodePosition = targetNode->GetWorldTransform().position;
        if (mode == kFollowTarget)
            frame.position = nodePosition + followOffset;
        else
            followOffset = frame.position - nodePosition;
    }

    if (mode == kFrameTarget && targetNode) {
        zoomScale *= zoomRate;
        const float d = (nodePosition - frame.position).ApproxLength();
        if (!(d > 0.0f)) {
            view.SetFieldOfView(maxFieldOfView);
            return;
        }
        const float radius = targetNode->mesh ? targetNode->mesh->boundingRadius : 0.0f;
        view.SetFieldOfViewFromSlope(d, radius * zoomScale);
        // A slope of no number (a NaN radius, or a zoom run out to infinity on a radius of 0)
        // takes the wide end, as a target at the camera does.
        if (!(view.fieldOfView <= maxFieldOfView))
            view.SetFieldOfView(maxFieldOfView);
        else if (view.fieldOfView < minFieldOfView)
            view.SetFieldOfView(minFieldOfView);
        return;
    }
    view.SetFieldOfView(maxFieldOfView);
}
