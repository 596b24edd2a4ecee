/*
 * Default behaviour for widgets: state queries, state writes by id, and a count of consecutive
 * hover updates that decides when the help text is put out.
 */
#include "engine/ui/ui_element.h"

#include "engine/core/game_world.h"

int CUIElement::GetIdIfState(int wanted) {
    return state == wanted ? id : -1;
}

bool CUIElement::IsActivated() {
    return state == UI_ACTIVATED || state == UI_ACTIVATED_HOVER;
}

int CUIElement::SetStateIfId(int wantedId, int newState) {
    if (id == wantedId)
        state = newState;
    return id;
}

void CUIElement::Update(int, int, bool) {
    if (state != UI_HOVER && state != UI_ACTIVATED_HOVER && state != UI_DISABLED_HOVER) {
        hoverCount = 0;
        return;
    }
    ++hoverCount;
    // The world empties the text every tick, so it shows only while it is refreshed.
    if (hoverCount >= kHoverHelpFirst && hoverCount < kHoverHelpEnd && !helpText.empty())
        HoverHelpText() = helpText;
}

void CUIElement::SetEnabled(bool flag) {
    enabled = flag ? 1 : 0;
}

// Its own state is cleared first, so an element that is its own next ends up activated again.
void CUIElement::ActivateNext() {
    state = UI_NORMAL;
    if (next)
        next->state = UI_ACTIVATED;
}
