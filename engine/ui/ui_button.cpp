/*
 * Runs buttons as state machines and joins them into groups that can act as radio buttons. A
 * button's Update makes at most one state step per call from the pointer and the mouse button,
 * starting and stopping sounds on the way, and Draw derives the sprite's frame from the state. A
 * group hands input to its members first and corrects their states afterwards, then works out the
 * selected index again. Its HandleKey relies on that index still naming the earlier selection, and
 * its Tick brings a lost selection back.
 */
#include "engine/ui/ui_button.h"

#include "engine/ui/art_set.h"
#include "engine/ui/ui_sound.h"

CUIButton::CUIButton(int id_, CArtsetSprite* sprite_, int x_, int y_, int hotKey_, int clickSound_, int rolloverSound_,
                     int reserved_, bool rolloverLoops_, bool clickLoops_)
    : sprite(sprite_), hotKey(hotKey_), clickSound(clickSound_), rolloverSound(rolloverSound_), reserved(reserved_),
      rolloverLoops(rolloverLoops_ ? 1 : 0), clickLoops(clickLoops_ ? 1 : 0) {
    id = id_;
    // The frame follows the state only.
    if (sprite)
        sprite->speed = 0.0f;
    SetPosition(x_, y_);
}

CUIButton::~CUIButton() {
    StopLoopingUISound(rolloverSound);
    StopLoopingUISound(clickSound);
}

void CUIButton::SetPosition(int x_, int y_) {
    x = x_;
    y = y_;
    PlaceSprite();
}

// Runs again in Update and Draw, so a direct change of x or y also reaches the sprite.
void CUIButton::PlaceSprite() {
    if (!sprite)
        return;
    sprite->x = static_cast<float>(x);
    sprite->y = static_cast<float>(y);
}

// The state value is the index into both tables, so their order is tied to the state numbering.
// State 4 gives frame 5 with more than three frames, but frame 0 with three or fewer. A state out
// of range gives -1, on which SelectFrame leaves the frame alone.
int ButtonFrameForState(int state, int frameCount) {
    static constexpr int kLarge[9] = {-1, 0, 1, 2, 5, 3, 4, 3, 4};
    static constexpr int kSmall[9] = {-1, 0, 1, 2, 0, 2, 2, 3, 4};
    if (state < UI_NORMAL || state > UI_DISABLED_HOVER)
        return -1;
    return frameCount > 3 ? kLarge[state] : kSmall[state];
}

void CUIButton::SelectFrame() {
    if (!sprite)
        return;
    const int frame = ButtonFrameForState(state, sprite->frameCount);
    if (frame >= 0)
        sprite->SetFrame(frame);
}

bool CUIButton::HitTest(int px, int py) {
    return sprite && sprite->HitTest(px, py);
}

void CUIButton::Draw(SurfaceDesc* target, int ox, int oy) {
    if (state == UI_HIDDEN || !sprite)
        return;
    SelectFrame();
    PlaceSprite();
    sprite->Draw(target, ox, oy, false);
}

// Only sounds flagged as looping are stopped; one-shot sounds are left to play out.
void CUIButton::StopLoopingSounds() {
    if (rolloverLoops)
        StopLoopingUISound(rolloverSound);
    if (clickLoops)
        StopLoopingUISound(clickSound);
}

// A full click with the pointer resting on the button goes normal, hover, pressed, activated, one
// step per call. The next click goes activated hover, pressed active, normal, so a lone button
// works as a toggle.
void CUIButton::Update(int px, int py, bool buttonDown) {
    if (!enabled || state == UI_HIDDEN)
        return;
    CUIElement::Update(px, py, buttonDown);
    PlaceSprite();
    const bool hit = HitTest(px, py);
    // Taken before the switch changes the state. It is false on the call that enters the hover, so
    // the restart at the end can't start the rollover sound a second time there.
    const bool hoveredBefore = state == UI_HOVER && hit;
    switch (state) {
        case UI_NORMAL:
            if (hit && buttonDown) {
                state = UI_PRESSED; // moved on with the button held
            } else if (hit) {
                state = UI_HOVER;
                if (rolloverSound != 0) {
                    StopLoopingSounds();
                    PlayUISound(rolloverSound, rolloverLoops != 0);
                }
            }
            break;
        case UI_HOVER:
            if (hit && buttonDown) {
                state = UI_PRESSED;
            } else if (!hit) {
                StopLoopingSounds();
                state = UI_NORMAL;
            }
            break;
        case UI_PRESSED:
            if (hit && !buttonDown) {
                state = UI_ACTIVATED;
                if (clickSound != 0) {
                    StopLoopingSounds();
                    PlayUISound(clickSound, clickLoops != 0);
                }
            } else if (!hit) {
                // Moving off while pressed cancels the click.
                if (sprite)
                    sprite->SetFrame(0);
                StopLoopingSounds();
                state = UI_NORMAL;
            }
            break;
        case UI_PRESSED_ACTIVE:
            if (hit && !buttonDown) {
                StopLoopingSounds();
                state = UI_NORMAL;
            } else if (!hit) {
                // Leaving with the button held cancels the switching off, so the button stays on.
                state = UI_ACTIVATED;
            }
            break;
        case UI_ACTIVATED:
            // Waits for the mouse button to be up, so a press dragged onto an activated button, or
            // still held since its activation, does not count as a new click.
            if (hit && !buttonDown)
                state = UI_ACTIVATED_HOVER;
            break;
        case UI_ACTIVATED_HOVER:
            if (hit && buttonDown)
                state = UI_PRESSED_ACTIVE;
            else if (!hit)
                state = UI_ACTIVATED;
            break;
        case UI_DISABLED:
            if (hit)
                state = UI_DISABLED_HOVER;
            break;
        case UI_DISABLED_HOVER:
            if (!hit)
                state = UI_DISABLED;
            break;
        default:
            break;
    }
    if (hoveredBefore && rolloverLoops && !IsUISoundPlaying(rolloverSound))
        PlayUISound(rolloverSound, true);
}

void CUIButton::HandleKey(int, char ch) {
    if (!enabled || state == UI_HIDDEN || state == UI_DISABLED || state == UI_DISABLED_HOVER || hotKey == -1)
        return;
    // Characters above 127 turn negative here, so they match only a hot key stored as the same
    // negative number and skip the case fold. For hot key 'Q' (81) and typed 'q' (113), both sides
    // of the fold give 113.
    const int c = static_cast<signed char>(ch);
    // Letters match in either case; so does 0x40 with 0x60, which the same fold joins.
    const bool match = hotKey == c || (c > 32 && (hotKey | 0x20) == (c | 0x20));
    if (!match)
        return;
    // A key toggles at once, without the pressed states or the click sound.
    state = (state == UI_ACTIVATED || state == UI_ACTIVATED_HOVER) ? UI_NORMAL : UI_ACTIVATED;
}

// ---- groups ----

CUIButtonGroup::CUIButtonGroup(int id_) {
    id = id_;
}

void CUIButtonGroup::SetRadioMode() {
    keepOneSelected = 1;
    exclusivePress = 1;
}

// Writes the state of every member, whatever it was. -1 selects nothing, even if a member has that
// id. selectedIndex is not touched and follows at the next Update or HandleKey.
void CUIButtonGroup::Select(int wantedId) {
    for (CUIElement* member : children)
        member->state = (wantedId != -1 && member->id == wantedId) ? UI_ACTIVATED : UI_NORMAL;
}

int CUIButtonGroup::GetSelectedId() {
    if (selectedIndex < 0 || selectedIndex >= GetChildCount())
        return -1;
    return children[selectedIndex]->id;
}

int CUIButtonGroup::FirstSelectedIndex() const {
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i]->IsActivated())
            return static_cast<int>(i);
    return -1;
}

// Changes only the first member with the id. The result is the group's own id, whether or not one
// was found.
int CUIButtonGroup::SetStateIfId(int wantedId, int newState) {
    for (CUIElement* member : children)
        if (member->id == wantedId) {
            member->SetStateIfId(wantedId, newState == UI_ACTIVATED ? UI_PRESSED : newState);
            break;
        }
    return id;
}

void CUIButtonGroup::Draw(SurfaceDesc* target, int x_, int y_) {
    for (CUIElement* member : children)
        member->Draw(target, x_, y_);
}

void CUIButtonGroup::Update(int px, int py, bool buttonDown) {
    CUIElement::Update(px, py, buttonDown);
    for (CUIElement* member : children)
        member->Update(px, py, buttonDown);
    if (keepOneSelected)
        for (CUIElement* member : children)
            if (member->state == UI_PRESSED_ACTIVE)
                member->state = UI_ACTIVATED; // the selection can't be clicked off
    // The others are cleared on the press, not on the release. If several members are pressed, the
    // first in child order wins.
    if (exclusivePress) {
        CUIElement* pressed = nullptr;
        for (CUIElement* member : children)
            if (member->state == UI_PRESSED) {
                pressed = member;
                break;
            }
        if (pressed)
            for (CUIElement* member : children)
                if (member != pressed && (member->state == UI_ACTIVATED || member->state == UI_PRESSED))
                    member->state = UI_NORMAL;
    }
    selectedIndex = FirstSelectedIndex();
}

// selectedIndex still names the selection from before the key. If the key toggled that member off,
// it is switched back on; another member that is now activated becomes the choice and clears the
// rest. With member 0 selected, the key of member 1 activates it, resets member 0 and leaves the
// index at 1.
void CUIButtonGroup::HandleKey(int virtualKey, char ch) {
    for (CUIElement* member : children)
        member->HandleKey(virtualKey, ch);
    if (keepOneSelected && selectedIndex >= 0 && selectedIndex < GetChildCount() &&
        children[selectedIndex]->state == UI_NORMAL)
        children[selectedIndex]->state = UI_ACTIVATED;
    if (exclusivePress) {
        CUIElement* chosen = nullptr;
        for (int i = 0; i < GetChildCount(); ++i)
            if (i != selectedIndex && children[i]->state == UI_ACTIVATED) {
                chosen = children[i];
                break;
            }
        if (chosen)
            for (CUIElement* member : children)
                if (member != chosen && (member->state == UI_ACTIVATED || member->state == UI_ACTIVATED_HOVER ||
                                         member->state == UI_PRESSED))
                    member->state = UI_NORMAL;
    }
    selectedIndex = FirstSelectedIndex();
}

void CUIButtonGroup::Tick(float milliseconds) {
    for (CUIElement* member : children)
        member->Tick(milliseconds);
    if (keepOneSelected && GetSelectedId() == -1) {
        // A press that is cancelled by moving off leaves a radio group with nothing selected,
        // because the press had already cleared the old choice. Waiting until all members are
        // normal keeps the restore from overwriting a press or hover in progress.
        bool allNormal = true;
        for (CUIElement* member : children)
            allNormal = allNormal && member->state == UI_NORMAL;
        if (allNormal)
            Select(lastSelectedId);
    }
    // After a restore this still reads -1, since Select leaves the index alone, so lastSelectedId
    // keeps its value.
    const int selected = GetSelectedId();
    if (selected != -1 && selected != lastSelectedId)
        lastSelectedId = selected;
}
