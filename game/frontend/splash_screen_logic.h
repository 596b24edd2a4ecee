#pragma once
// The publisher splash screen: the first layer of the game. It stands for a few seconds, or
// until a key or a click, and then closes.

#include "engine/core/game_object.h"

class CULVXSplashScreenLogic : public CUIActionLayer {
public:
    static constexpr float kShowSeconds = 3.0f;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;
    const char* GetName() override { return "<Splash Screen>"; }

    float shownSeconds = 0.0f;
};
