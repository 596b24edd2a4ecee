#pragma once
// Vertical scroll bars: two arrow buttons and a track button of their own, and a thumb sprite
// that shows a position between 0 and 1 moving in fixed steps.

#include "engine/image/surface_desc.h"
#include "engine/ui/ui_element.h"

class CUIButton;

class CUIScrollBar : public CUIElement {
public:
    CUIScrollBar() = default;
    // Deletes its three buttons; the sprites belong to their art set.
    ~CUIScrollBar() override;

    // The buttons, then the thumb follows the pointer while the track is held.
    void Update(int x, int y, bool buttonDown) override;
    void HandleKey(int, char) override {}
    // Activated arrows move one step; the position snaps to the nearest step.
    void Tick(float milliseconds) override;
    virtual void SetPositionFromPoint(int x, int y) = 0;

    double GetPosition() const { return position; }
    // Limited to 0..1.
    void SetPosition(double value);
    // k steps allow k + 1 positions; below 1 the step comes from the track length.
    void SetStepCount(int steps);

    std::int32_t x = 0;
    std::int32_t y = 0;
    CArtsetSprite* thumb = nullptr;
    CArtsetSprite* track = nullptr;
    CUIButton* downButton = nullptr;  // towards 1
    CUIButton* upButton = nullptr;    // towards 0
    CUIButton* trackButton = nullptr; // over the track sprite
    std::int32_t travel = 0;          // the thumb's range in pixels
    double position = 0.0;
    double step = 1.0;
};

// One over the divisor, or 1 for a divisor below 1, so the step is never infinite or negative.
double ScrollStep(double divisor);

class CUIVertScrollBar : public CUIScrollBar {
public:
    // positions > 1: that many positions; otherwise one per pixel of travel.
    CUIVertScrollBar(int x, int y, CArtsetSprite* downArrow, CArtsetSprite* upArrow, CArtsetSprite* track,
                     CArtsetSprite* thumb, int clickSound, int rolloverSound, int positions);

    void Draw(SurfaceDesc* target, int x, int y) override;
    // The thumb's centre follows the pointer.
    void SetPositionFromPoint(int x, int y) override;

private:
    // The track's hit rectangle at its place; all zero without one.
    ImageRect TrackRect() const;
    int ThumbHeight() const;
};
