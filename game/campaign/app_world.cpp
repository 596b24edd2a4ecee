#include "game/campaign/app_world.h"

CAppWorld::CAppWorld(platform::Window* window, CSettings* settings) : CGameWorld(window, settings) {}

void CAppWorld::LoadGlobalSounds() {
    // The rules files and the sound manager arrive with the campaign; nothing to register yet.
}
