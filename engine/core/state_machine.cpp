/*
 * Stores state and phase, zeroing their clocks even when the value is unchanged.
 */
#include "engine/core/state_machine.h"

void CStateMachine::SetPhase(std::int32_t value) {
    phase = value;
    phaseTime = 0.0f;
}

void CStateMachine::SetState(std::int32_t value) {
    state = value;
    stateTime = 0.0f;
    SetPhase(0);
}
