#pragma once
// The publisher splash screen: the first layer of the game. Its opening animation plays at
// twice its size until its last frame or a click on the full-screen skip button; then the
// maker splash follows.

#include "engine/core/game_object.h"

#include <cstdint>
#include <string>

class CArtsetSprite;
class CUISprite;

class CULVXSplashScreenLogic : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/splashscreen/open.bin";
    static constexpr const char* kSoundPath = "data/sounds/other/splash_ulvarex.wav";
    // Without its animation the splash still ends after this long.
    static constexpr float kFallbackSeconds = 3.0f;
    static constexpr int kSkipButton = 0;
    static constexpr int kCursorArrow = 3;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Splash Screen>"; }

    // Read at Activate; a missing or damaged file leaves the splash without its animation.
    std::string layoutPath = kLayoutPath;
    CUISprite* opening = nullptr;       // owned by the layer's manager
    CArtsetSprite* animation = nullptr; // owned by the layer's art set
    std::uint32_t activatedAt = 0;      // milliseconds
    float shownSeconds = 0.0f;
};
