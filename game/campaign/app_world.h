#pragma once
// The game's world: the engine's world with the campaign state and the game's routing.

#include "engine/core/game_world.h"

class CAppWorld : public CGameWorld {
public:
    CAppWorld(platform::Window* window, CSettings* settings);

    // Reads the interface sound names of the rules and registers those sounds.
    void LoadGlobalSounds();

    // 0 nothing pending, 1 the wheel turned away from the user, 2 towards.
    std::int32_t wheelWord = 0;
};
