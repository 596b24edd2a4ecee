#pragma once
// What every front-end screen shares: the global UI sounds its buttons play, leaving for the next
// screen, and forgetting the presses that ended the previous one.

class CGameActionLayer;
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
