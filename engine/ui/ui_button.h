#pragma once
// Push buttons, whose sprite frame shows their state, and groups of them that keep one
// member selected.

#include "engine/ui/ui_manager.h"

#include <cstdint>

class CUIButton : public CUIElement {
public:
    CUIButton(int id, CArtsetSprite* sprite, int x, int y, int hotKey = -1, int clickSound = 0, int rolloverSound = 0,
              int reserved = 0, bool rolloverLoops = false, bool clickLoops = false);
    // Stops its own sounds that play looped; the sprite belongs to the art set.
    ~CUIButton() override;

    void Draw(SurfaceDesc* target, int ox, int oy) override;
    void Update(int x, int y, bool buttonDown) override;
    // Matches the typed character, so the key works on any keyboard layout.
    void HandleKey(int virtualKey, char ch) override;
    void Tick(float) override {}
    // Shows the state in the sprite's frame.
    virtual void SelectFrame();
    // False without a sprite.
    virtual bool HitTest(int x, int y);

    void SetPosition(int x, int y);

    CArtsetSprite* sprite = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t hotKey = -1;       // -1: none
    std::int32_t clickSound = 0;    // 0: none
    std::int32_t rolloverSound = 0; // 0: none
    std::int32_t reserved = 0;
    std::uint8_t rolloverLoops = 0;
    std::uint8_t clickLoops = 0;

private:
    void StopLoopingSounds();
    void PlaceSprite();
};

// The sprite frame a button shows in a state, for an entry of frameCount frames; -1 keeps the
// frame it has.
int ButtonFrameForState(int state, int frameCount);

class CUIButtonGroup : public CUIManager {
public:
    explicit CUIButtonGroup(int id);

    void Draw(SurfaceDesc* target, int x, int y) override;
    // The first member with that id only; activation is passed on as a press, so the group's
    // rules decide the selection on the next update.
    int SetStateIfId(int id, int state) override;
    void Update(int x, int y, bool buttonDown) override;
    void HandleKey(int virtualKey, char ch) override;
    void Tick(float milliseconds) override;

    // Radio buttons: one member stays selected and a press elsewhere takes the selection.
    void SetRadioMode();
    // Members with that id go to activated, every other one to normal; -1 clears them all.
    void Select(int id);
    int GetSelectedId();

    std::uint8_t keepOneSelected = 0;
    std::uint8_t exclusivePress = 0;
    std::int32_t selectedIndex = -1;
    std::int32_t lastSelectedId = -1;

private:
    int FirstSelectedIndex() const;
};
