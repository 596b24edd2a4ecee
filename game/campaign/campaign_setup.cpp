/*
 * Starts a single-machine campaign by filling the world step by step: session, placement list,
 * turn state, controllers, then the map. The turn state must already exist in the world, while the
 * map is fetched only after StartCampaign. Nothing is rolled back on failure, so a false return
 * leaves the earlier steps in force.
 */
#include "game/campaign/campaign_setup.h"

#include "engine/core/debug.h"
#include "engine/core/session.h"
#include "game/campaign/app_world.h"
#include "game/campaign/bv_settings.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_controller.h"
#include "game/campaign/turn_state.h"

#include <cstring>

namespace {
// The speed the local player announces when it joins its own session.
constexpr std::uint32_t kLocalBitsPerSecond = 64000;
} // namespace

bool StartNewCampaign(CAppWorld& world, const NewCampaignSettings& settings) {
    // Any value other than the Confederacy counts as the Union, so the two sides always differ.
    const std::int32_t firstSide = settings.firstSide == SIDE_CONFEDERACY ? SIDE_CONFEDERACY : SIDE_UNION;
    const std::int32_t secondSide = firstSide == SIDE_UNION ? SIDE_CONFEDERACY : SIDE_UNION;

    world.StopNetwork();
    if (CSessionManagerBase* session = world.GetSessionManager()) {
        session->StartSession(2, 2, true, true, false, "", "", false, false);
        // At most 31 characters and a NUL, whatever the settings hold.
        char name[kSessionTextSize] = {};
        // The name stays empty when the settings are null or not of the game's own type.
        if (const auto* game = dynamic_cast<const CBVSettings*>(world.GetSettings()))
            std::memcpy(name, game->playerName, strnlen(game->playerName, sizeof name - 1));
        session->SendJoinRequest(name, kLocalBitsPerSecond, -1);
    } else {
        DebugPrintf("StartNewCampaign: no session manager; the campaign starts without a session.\n");
    }

    SetPlacementList(settings.startingUnits);

    TurnState* turn = world.GetTurnState();
    if (!turn) {
        DebugPrintf("StartNewCampaign: no turn state.\n");
        return false;
    }
    turn->cash[0] = turn->cash[1] = settings.startingCash;
    turn->gameStyle = settings.gameStyle;
    turn->mapIndex = settings.mapIndex;
    turn->SetCurrentPlayer(0);

    // Controllers are set by player number, not by side: player 0 gets firstSide, so a human who
    // chooses the Confederacy against the computer is still player 0 and begins.
    switch (settings.gameType) {
        case GAME_TYPE_HOT_SEAT:
            turn->SetController(0, CreateTurnController(CONTROLLER_HUMAN, firstSide));
            turn->SetController(1, CreateTurnController(CONTROLLER_HUMAN, secondSide));
            break;
        case GAME_TYPE_AGAINST_COMPUTER:
            turn->SetController(0, CreateTurnController(CONTROLLER_HUMAN, firstSide));
            turn->SetController(1, CreateTurnController(CONTROLLER_COMPUTER, secondSide));
            break;
        case GAME_TYPE_COMPUTER_ONLY:
            turn->SetController(0, CreateTurnController(CONTROLLER_COMPUTER, firstSide));
            turn->SetController(1, CreateTurnController(CONTROLLER_COMPUTER, secondSide));
            break;
        default:
            DebugPrintf("StartNewCampaign: game type %d is not one this path starts.\n", settings.gameType);
            return false;
    }

    world.StartCampaign(settings.mapIndex);
    // Starting states are assigned to the map's locations, so they have to wait for StartCampaign.
    // Without a map this step is skipped and the result is still true.
    if (OverviewMap* map = world.GetMap())
        map->AssignStartingStates(settings.gameStyle);
    return true;
}
