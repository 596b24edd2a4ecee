/*
 * Keeps the cached reciprocal of the field-of-view range in step with its two ends; the overrides
 * here do nothing, so motion comes from derived cameras.
 */
#include "engine/core/generic_cam.h"

CGenericCam::CGenericCam() {
    UpdateFieldOfViewRange();
    view.SetFieldOfView(maxFieldOfView);
}

CGenericCam::~CGenericCam() {
    view.DestroyFrustum();
}

void CGenericCam::Activate(bool) {}

bool CGenericCam::ReceiveMessage(std::int32_t, const MessageHeader*) {
    return false;
}

MessageHeader* CGenericCam::GetStateMessage(bool) {
    return nullptr;
}

void CGenericCam::Update(float) {}

void CGenericCam::HandleInput(const InputEvent*) {}

void CGenericCam::Reserved8(std::uint32_t) {}

void CGenericCam::SetMaxFieldOfView(float radians) {
    maxFieldOfView = radians;
    UpdateFieldOfViewRange();
}

void CGenericCam::SetMinFieldOfView(float radians) {
    minFieldOfView = radians;
    UpdateFieldOfViewRange();
}

void CGenericCam::UpdateFieldOfViewRange() {
    const float range = maxFieldOfView - minFieldOfView;
    // The default ends differ by about 1.178, which gives about 0.849; equal ends must not reach
    // the division.
    fieldOfViewRangeInv = range != 0.0f ? 1.0f / range : 0.0f;
}
