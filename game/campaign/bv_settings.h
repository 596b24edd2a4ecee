#pragma once
// The game's settings: the engine's settings with the game's key actions and the player name.

#include "engine/core/settings.h"

class CBVSettings : public CSettings {
public:
    void SetPlayerNameDefault() override;
    std::uint32_t GetActionCount() override { return 68; }
    std::uint32_t GetVersion() override { return 28 + 4000; }

    char playerName[32] = {};
};
