#pragma once
// CStateMachine: the small state and phase clock that doors and cut scenes share. A state
// change starts its phase 0; each change restarts its own timer.

#include <cstdint>

class CStateMachine {
public:
    CStateMachine() = default;
    virtual ~CStateMachine() = default;

    // Slots in this order.
    virtual void SetPhase(std::int32_t phase);
    virtual void SetState(std::int32_t state);

    std::int32_t state = 0;
    std::int32_t phase = 0;
    float stateTime = 0.0f;
    float phaseTime = 0.0f;
};
