#include "game/frontend/splash_screen_logic.h"

#include "engine/core/app_frame.h"
#include "engine/core/input_event.h"
#include "platform/clock/clock.h"

void CULVXSplashScreenLogic::Activate(bool) {
    // Loading before the splash must not count as time the world owes.
    SetLastTickTime(platform::Milliseconds());
}

void CULVXSplashScreenLogic::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    shownSeconds += seconds;
    if (shownSeconds >= kShowSeconds)
        Close();
}

void CULVXSplashScreenLogic::HandleInput(const InputEvent* event) {
    CUIActionLayer::HandleInput(event);
    // A key or a click ends the splash; releases and pointer moves do not.
    if (event && (event->code == 0 || event->code == -INPUT_LEFT_BUTTON || event->code == -INPUT_RIGHT_BUTTON))
        Close();
}
