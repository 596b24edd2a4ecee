#pragma once
// What every front-end screen shares: the global UI sounds its buttons play, leaving for the next
// screen, and forgetting the presses that ended the previous one.

class CGameActionLayer;
class CMapScreen;
class CUIActionLayer;

// Entries of the world's global UI sound list (globals.ini, GlobalSounds).
enum : int {
    UI_SOUND_ERROR = 0,
    UI_SOUND_SHELL_ROLLOVER = 1,
    UI_SOUND_SHELL_CLICK = 2,
    UI_SOUND_INGAME_ROLLOVER = 3,
    UI_SOUND_INGAME_CLICK = 4,
    UI_SOUND_SHELL_ARROW_ROLLOVER = 5,
};

// Closes `from` (the world removes it on its next tick) and pushes `next` on top of the layer
// stack, or just above the current layer. A null `next` (a screen that could not be made) gives a
// debug line and pushes nothing.
void GoToScreen(CUIActionLayer* from, CGameActionLayer* next, bool aboveCurrent = false);

// Takes the pressed marks of Escape, both mouse buttons and Space, so that a press that ended the
// previous screen is not seen as a new one.
void FlushStaleClicks();

// The screen's base step (the widgets tick), then the id of the button clicked in it: -1 for none,
// and also when the step closed the screen or it has no widgets.
int UpdateAndTakeClick(CUIActionLayer* screen, float seconds);

// Switches to the game's display mode and makes a new campaign map screen, in its placement
// phase or not, recorded as the world's map screen and with the map music started; the caller
// pushes it once the campaign is set up. Null without a world.
CMapScreen* NewMapScreen(bool placementPhase);
