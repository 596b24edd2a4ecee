#pragma once
// The set-up of a new single-machine campaign from plain values: the new-game screen, tests and
// the computer-player soak all start a campaign through this one path.

#include <cstdint>

class CAppWorld;

// Who plays: 0 two humans at one machine, 1 a human against the computer, 3 the computer
// against itself (2 is the network game, which starts elsewhere).
enum : std::int32_t { GAME_TYPE_HOT_SEAT = 0, GAME_TYPE_AGAINST_COMPUTER = 1, GAME_TYPE_COMPUTER_ONLY = 3 };
// Campaign styles.
enum : std::int32_t { GAME_STYLE_NORTH_VS_SOUTH = 0, GAME_STYLE_FREE_FOR_ALL = 1 };

struct NewCampaignSettings {
    std::int32_t gameType = GAME_TYPE_AGAINST_COMPUTER;
    // The first player's side (0 Union, 1 Confederacy); the second player takes the other. The
    // first player moves first whichever side it plays.
    std::int32_t firstSide = 0;
    // Groups of ten infantry each side places before its general.
    std::int32_t startingUnits = 5;
    std::int32_t startingCash = 1000;
    std::int32_t gameStyle = GAME_STYLE_NORTH_VS_SOUTH;
    std::int32_t mapIndex = 0;
};

// Single-player networking, a two-player session the local player joins, the placement list,
// both players' cash, style, map index and first turn, the two turn controllers, the campaign
// map and its starting states. False for a game type it does not know: the campaign is then left
// without controllers and without a map, as far as it got.
bool StartNewCampaign(CAppWorld& world, const NewCampaignSettings& settings);
