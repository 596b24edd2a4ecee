#pragma once
// The maker splash, which follows the publisher splash, and the main menu, the hub every
// front-end screen leads back to.

#include "engine/core/game_object.h"

#include <cstdint>

class CArtsetSprite;

// The sounds, music and pointer of the splashes, the menu and the end screen; each does nothing
// without a world or a sound manager.
// A sound played once; loadNow reads it before it starts.
void PlayScreenSound(const char* path, bool loadNow = false);
void PlayScreenMusic(const char* path, bool loop);
void StopScreenSounds();
// The mouse cursor's frame, when the world has a cursor.
void SetScreenCursor(int frame);

// A press still held from the screen before shows as a hover until it is let go, so its release
// is not taken as a click on the new screen.
struct HeldPressFilter {
    // At activation: waits when the left button is down now.
    void Arm();
    // The button state to hand on.
    bool Filter(bool buttonDown);

    bool waiting = false;
};

// Plays the maker's animation once and gives way to the main menu after a fixed time, a click or
// Escape.
class CSplashScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/splashscreen/splashscreen.bin";
    static constexpr const char* kSoundPath = "data/sounds/other/splash_quennick.wav";
    static constexpr float kShowSeconds = 11.8f;
    static constexpr int kSkipButton = 0;
    static constexpr int kCursorArrow = 3;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) override;
    bool CapturesInput() override { return true; }
    const char* GetName() override { return "<Maker Splash>"; }

    CArtsetSprite* background = nullptr; // owned by the layer's art set
    float countdown = 0.0f;              // seconds
    HeldPressFilter heldPress;
};

// Eight buttons, each leading to one screen (or ending the program).
class CMainMenu : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/mainmenu/mainmenu.bin";
    static constexpr const char* kMusicPath = "data/sounds/music/music_menu.ogg";
    enum : int {
        kButtonNew = 0,
        kButtonReference = 1,
        kButtonLoad = 2,
        kButtonHistory = 3,
        kButtonOptions = 4,
        kButtonCredits = 5,
        kButtonExit = 6,
        kButtonInstructions = 7,
        kButtonCount = 8,
    };
    // Element names by button id.
    static constexpr const char* kButtonNames[kButtonCount] = {
        "Button_New",     "Button_Reference", "Button_Load", "Button_History",
        "Button_Options", "Button_Credits",   "Button_Exit", "Button_Instructions",
    };

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) override;
    const char* GetName() override { return "<Main Menu>"; }

    HeldPressFilter heldPress;
};
