#pragma once
// CGenericCam: the base of every camera a level holds. It carries the camera's view (pose and
// lens) and the range its field of view may take; the classes below it decide how it moves.

#include "engine/core/game_object.h"
#include "engine/core/orientation.h"
#include "engine/core/view_parameters.h"

#include <cstdint>

class CInputMan;
class CMeshInstance;

class CGenericCam : public CGameObject {
public:
    static constexpr float kDefaultMaxFieldOfView = 1.5707964f;  // pi/2
    static constexpr float kDefaultMinFieldOfView = 0.39269909f; // pi/8

    // Default view, the range pi/2 .. pi/8, and the view's field of view at the wide end.
    CGenericCam();
    ~CGenericCam() override;

    // Slots 1-7: a camera is a local object that takes no part in messages or state.
    void Activate(bool isNew) override;
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    MessageHeader* GetStateMessage(bool full) override;
    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;

    // Slot 8: kept for camera classes that need it; nothing here.
    virtual void Reserved8(std::uint32_t word);
    // Slot 9: one step of the camera's motion. target: the frame to look at (modes that look at a
    // target need it); input: null when the camera should not read the controls; targetNode:
    // the instance followed or framed, or null. The two words are for camera classes that need
    // them.
    virtual void UpdateView(const COrientation* target, float seconds, CInputMan* input, std::uint32_t word1,
                            CMeshInstance* targetNode, std::uint32_t word2) = 0;
    // Slot 10: 0 for the observer camera; the game's cameras have their own numbers.
    virtual std::int32_t GetCameraType() = 0;

    // Set one end of the field-of-view range and the reciprocal of the range (0 when the ends
    // meet).
    void SetMaxFieldOfView(float radians);
    void SetMinFieldOfView(float radians);
    float GetMaxFieldOfView() const { return maxFieldOfView; }
    float GetMinFieldOfView() const { return minFieldOfView; }
    float GetFieldOfViewRangeReciprocal() const { return fieldOfViewRangeInv; }

    CViewParameters* GetViewParameters() { return &view; }
    const CViewParameters* GetViewParameters() const { return &view; }
    COrientation* GetOrientation() { return &view.orientation; }
    const TVector& GetPosition() const { return view.orientation.position; }

    CViewParameters view;
    float maxFieldOfView = kDefaultMaxFieldOfView; // widest, radians
    float minFieldOfView = kDefaultMinFieldOfView; // narrowest, radians
    float fieldOfViewRangeInv = 0.0f;              // 1 / (widest - narrowest), 0 when equal

protected:
    void UpdateFieldOfViewRange();
};
