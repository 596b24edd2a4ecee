#pragma once
// CObserverCam: the engine's free-flying camera. It flies under the movement keys and mouse
// look, can look at a target, follow it at a fixed offset, or zoom so that it fills the view.

#include "engine/core/generic_cam.h"
#include "engine/core/vector.h"

#include <cstdint>

// Camera actions of the default key bindings (Page Down, Page Up, Z).
enum : std::int32_t {
    CAMERA_ACTION_ZOOM_IN = 15,
    CAMERA_ACTION_ZOOM_OUT = 16,
    CAMERA_ACTION_NEXT_MODE = 18,
};

class CObserverCam : public CGenericCam {
public:
    enum Mode : std::int32_t {
        kFreeFlight = 0,   // steered by the keys and the mouse
        kLookAtTarget = 1, // free flight, always facing the target
        kFollowTarget = 2, // held at the follow offset from the target node
        kFrameTarget = 3,  // as 1, with the field of view framing the target node
        kModeCount = 4,
    };
    static constexpr float kZoomInRate = 0.98039216f; // 1 / 1.02 per step
    static constexpr float kZoomOutRate = 1.02f;
    static constexpr float kFastSpeed = 100.0f; // Shift held
    static constexpr float kSlowSpeed = 3.0f;   // Ctrl held
    static constexpr float kSpeed = 30.0f;
    static constexpr float kMouseTurnRate = 8.0f;

    CObserverCam();

    // Zoom keys set the zoom rate while held; the mode key cycles the modes.
    void HandleInput(const InputEvent* event) override;
    void UpdateView(const COrientation* target, float seconds, CInputMan* input, std::uint32_t word1,
                    CMeshInstance* targetNode, std::uint32_t word2) override;
    std::int32_t GetCameraType() override { return 0; }

    // Puts the camera at the frame with no motion, the default field-of-view range and no zoom.
    // frame: the three rows, then the position (12 floats).
    void SetPose(const float frame[12], std::int32_t mode, float damping, bool lookNeedsButton);
    void SetPose(const COrientation& frame, std::int32_t mode, float damping, bool lookNeedsButton);

    // The speed the movement keys give now: Shift beats Ctrl.
    static float CurrentSpeed();

    TVector velocity;
    float damping = 0.0f; // share of the velocity kept per second
    std::uint8_t lookNeedsButton = 0;
    std::int32_t mode = kFreeFlight;
    float zoomScale = 1.0f;
    float zoomRate = 1.0f;
    TVector followOffset; // camera position minus the target node's, kept outside mode 2
};
