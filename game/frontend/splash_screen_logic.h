#pragma once
// The publisher splash screen: the first layer of the game. It shows its picture for a few
// seconds, or until a key or a click, and then closes.

#include "engine/core/game_object.h"
#include "engine/image/qk_dib.h"

#include <string>

struct SurfaceDesc;

class CULVXSplashScreenLogic : public CUIActionLayer {
public:
    static constexpr float kShowSeconds = 3.0f;
    static constexpr const char* kPicturePath = "data/ui/splashscreen/splash.qk";

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;
    void Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) override;
    const char* GetName() override { return "<Splash Screen>"; }

    // Draws the picture centred into the target (cut at its edges when it is smaller) and
    // paints the rest of the target black.
    void DrawPicture(const SurfaceDesc& target);

    float shownSeconds = 0.0f;
    // Read at Activate; a missing or damaged file leaves the splash without a picture.
    std::string picturePath = kPicturePath;
    QKDib picture;
};
