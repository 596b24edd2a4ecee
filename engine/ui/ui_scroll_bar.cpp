/*
 * Keeps a scroll position between 0 and 1 and moves it through three buttons. Update passes the
 * pointer to them and sets the position from it while the track is held; the next Tick turns
 * activated arrows into steps and snaps the result to the grid. Draw works out the thumb's place
 * from position and travel, so the position is the only state that counts. The vertical bar's
 * constructor makes the buttons; without them Update and Tick do nothing.
 */
#include "engine/ui/ui_scroll_bar.h"

#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"

#include <algorithm>
#include <cmath>

double ScrollStep(double divisor) {
    return divisor < 1.0 ? 1.0 : 1.0 / divisor;
}

CUIScrollBar::~CUIScrollBar() {
    delete upButton;
    delete downButton;
    delete trackButton;
}

void CUIScrollBar::Update(int px, int py, bool buttonDown) {
    if (!upButton || !downButton || !trackButton)
        return;
    upButton->Update(px, py, buttonDown);
    downButton->Update(px, py, buttonDown);
    trackButton->Update(px, py, buttonDown);
    if (trackButton->state == UI_PRESSED)
        SetPositionFromPoint(px, py);
}

void CUIScrollBar::Tick(float milliseconds) {
    if (!upButton || !downButton || !trackButton)
        return;
    upButton->Tick(milliseconds);
    downButton->Tick(milliseconds);
    trackButton->Tick(milliseconds);
    // Back to normal after the step, so one activation moves the bar once and not again at the
    // next Tick.
    if (upButton->IsActivated()) {
        position = std::max(0.0, position - step);
        upButton->state = UI_NORMAL;
    }
    if (downButton->IsActivated()) {
        position = std::min(1.0, position + step);
        downButton->state = UI_NORMAL;
    }
    if (trackButton->IsActivated())
        trackButton->state = UI_NORMAL;
    // Rounds to the nearest multiple of step: with step 0.25, 0.6 gives trunc(2.4 + 0.5) = 2 and
    // so 0.5.
    position = std::trunc(position / step + 0.5) * step;
}

void CUIScrollBar::SetPosition(double value) {
    position = std::clamp(value, 0.0, 1.0);
}

void CUIScrollBar::SetStepCount(int steps) {
    step = steps >= 1 ? 1.0 / steps : ScrollStep(travel);
}

CUIVertScrollBar::CUIVertScrollBar(int x_, int y_, CArtsetSprite* downArrow, CArtsetSprite* upArrow,
                                   CArtsetSprite* track_, CArtsetSprite* thumb_, int clickSound, int rolloverSound,
                                   int positions) {
    x = x_;
    y = y_;
    track = track_;
    thumb = thumb_;
    if (track)
        track->SetPosition(static_cast<float>(x), static_cast<float>(y));
    const ImageRect r = TrackRect();
    if (!track || !thumb)
        DebugPrintf("CUIVertScrollBar: no %s sprite; the bar does not scroll by its track\n",
                    track ? "thumb" : "track");
    // The thumb's top edge has the track less the thumb to move in: a track from 100 to 200 and a
    // thumb of 20 give 80.
    travel = r.bottom - r.top - ThumbHeight();
    step = ScrollStep(positions > 1 ? positions - 1.0 : travel - 1.0);
    position = 0.0;
    if (thumb) {
        thumb->loop = 0;
        thumb->visible = 1;
        thumb->animate = 0;
        thumb->SetPosition(static_cast<float>(x), static_cast<float>(y));
    }
    upButton = new CUIButton(3, upArrow, x, y, -1, clickSound, rolloverSound, 0, false, false);
    trackButton = new CUIButton(2, track, x, y, -1, clickSound, rolloverSound, 0, false, false);
    downButton = new CUIButton(3, downArrow, x, y, -1, clickSound, rolloverSound, 0, false, false);
}

ImageRect CUIVertScrollBar::TrackRect() const {
    ImageRect r{0, 0, 0, 0};
    if (track) {
        // Placed anew before it is asked, so the rectangle fits this bar wherever the sprite was
        // put last.
        track->SetPosition(static_cast<float>(x), static_cast<float>(y));
        if (!track->GetHitRect(&r))
            r = ImageRect{0, 0, 0, 0};
    }
    return r;
}

int CUIVertScrollBar::ThumbHeight() const {
    return thumb ? thumb->GetHeight() : 0;
}

// With a track from 100 to 200 and a thumb of 20, py 110 or less gives 0, 150 gives 40 / 80 = 0.5,
// and 190 or more gives 1. A travel below 1 is caught before the division.
void CUIVertScrollBar::SetPositionFromPoint(int, int py) {
    const ImageRect r = TrackRect();
    const int half = ThumbHeight() / 2;
    const float fy = static_cast<float>(py);
    if (fy <= static_cast<float>(r.top + half))
        position = 0.0;
    else if (fy >= static_cast<float>(r.bottom - half) || travel < 1)
        position = 1.0;
    else
        position = std::clamp((fy - static_cast<float>(r.top + half)) / static_cast<double>(travel), 0.0, 1.0);
}

void CUIVertScrollBar::Draw(SurfaceDesc* target, int ox, int oy) {
    trackButton->Draw(target, ox, oy);
    downButton->Draw(target, ox, oy);
    upButton->Draw(target, ox, oy);
    if (!thumb)
        return;
    const ImageRect r = TrackRect();
    thumb->SetPosition(static_cast<float>(r.left),
                       static_cast<float>(r.top + static_cast<int>(std::trunc(position * travel))));
    thumb->Draw(target, ox, oy, false);
}
