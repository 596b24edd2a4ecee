// The campaign command executor: every change of the campaign is carried out here, on every
// machine, in the order the world delivers the commands.

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_controller.h"
#include "game/campaign/turn_state.h"
#include "game/frontend/front_end.h"
#include "game/frontend/screen_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr const char* kStartBattleSound = "data/sounds/ui/start_battle.wav";
// A computer player's income by difficulty (easy, medium, hard).
constexpr float kComputerIncomeFactor[3] = {0.8f, 1.1f, 1.5f};

std::int32_t ClampToInt(double v) {
    if (!(v > double(std::numeric_limits<std::int32_t>::min())))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v); // truncates
}

// The winner byte of a game over for the opponent's machine gone: the local player wins.
std::uint8_t LocalWinner(const TurnState* turn) {
    const CTurnController* first = turn ? turn->GetController(0) : nullptr;
    return first && first->IsLocal() ? GAME_OVER_PLAYER0_WINS : GAME_OVER_PLAYER1_WINS;
}

// A move order (not its completion, which the order's check covered) goes only where the
// controllers may send one: along a link, one general per location, attacks only by a general
// with units.
bool OrderFollowsMoveRule(const CMapScreen& screen, CAppWorld& world, const ParsedCampaignCommand& c) {
    if (c.code == MESSAGE_MOVE_GENERAL) {
        const GeneralRecord* g = world.FindGeneral(c.generalId);
        return g && screen.CanMoveBetween(screen.GetLocation(g->location), screen.GetLocation(c.destination));
    }
    if (c.code == MESSAGE_MOVE_UNITS) {
        // Units alone never attack, even when they leave a general behind.
        const Location* to = screen.GetLocation(c.destination);
        return screen.CanMoveBetween(screen.GetLocation(c.source), to) && !(to->IsOwnedByOpponent() && to->HasForces());
    }
    return true;
}

} // namespace

// The per-code steps, with the screen's fields at hand.
class CampaignCommandExecutor {
public:
    CampaignCommandExecutor(CMapScreen& screen, CAppWorld& world)
        : s(screen), world(world), turn(*world.GetTurnState()), map(*world.GetMap()) {}

    void Run(const ParsedCampaignCommand& c, const MessageHeader* message) {
        switch (c.code) {
            case MESSAGE_END_TURN:
                EndTurn();
                break;
            case MESSAGE_BUY_GENERAL:
                BuyGeneral(c);
                break;
            case MESSAGE_BUY_UNITS:
                BuyUnits(c);
                break;
            case MESSAGE_PLACE_GENERAL:
                s.PlaceGeneral(c.location, c.poolIndex);
                break;
            case MESSAGE_PLACE_UNITS:
                PlaceUnits(c);
                break;
            case MESSAGE_MOVE_GENERAL:
                MoveGeneral(c, message);
                break;
            case MESSAGE_REALLY_MOVE_GENERAL:
                ReallyMoveGeneral(c);
                break;
            case MESSAGE_MOVE_UNITS:
                MoveUnits(message);
                break;
            case MESSAGE_REALLY_MOVE_UNITS:
                ReallyMoveUnits(c);
                break;
            case MESSAGE_ZOOM_IN:
                Zoom(true);
                break;
            case MESSAGE_ZOOM_OUT:
                Zoom(false);
                break;
            case MESSAGE_SELECT_LOCATION:
                Select(c);
                break;
            case MESSAGE_FOCUS_CAMERA:
                Focus(c);
                break;
            case MESSAGE_BATTLE_RESULTS:
                BattleResults(c);
                break;
            case MESSAGE_GAME_OVER:
                GameOver(message);
                break;
            default:
                break;
        }
    }

private:
    std::int32_t Current() const { return turn.currentPlayer; }
    bool CurrentIsPlayer() const { return Current() == 0 || Current() == 1; }
    std::int32_t& Cash() { return turn.cash[Current()]; }

    void EndTurn() {
        const bool placing = s.mode == MAP_MODE_PLACEMENT;
        if (!placing)
            world.UpdateRecruitStock();
        const std::int32_t current = Current();
        const std::int32_t next = current == 0 ? 1 : 0;
        if (!placing && CurrentIsPlayer()) {
            float income = static_cast<float>(world.GetIncome(current));
            const CTurnController* controller = turn.GetController(current);
            if (controller && controller->GetKind() == CONTROLLER_COMPUTER && world.aiDifficulty >= 0 &&
                world.aiDifficulty <= 2)
                income *= kComputerIncomeFactor[world.aiDifficulty];
            // The income goes to the player whose turn ends.
            Cash() = ClampToInt(double(static_cast<float>(Cash()) + income));
        }
        turn.SetCurrentPlayer(next);
        world.StartTurn();
        s.selectedLocation = -1;
        if (placing && turn.NextPlacementStep() == -1)
            s.SetMode(MAP_MODE_IDLE);
    }

    void BuyGeneral(const ParsedCampaignCommand& c) {
        // Charged only for a general that came: every machine places or fails alike.
        if (!s.PlaceGeneral(c.location, c.poolIndex)) {
            DebugPrintf("CMapScreen: no general could be bought at location %d; nothing charged.\n", c.location);
            return;
        }
        Cash() = ClampToInt(double(Cash()) - double(world.GetGeneralCost()));
        if (Location* l = map.GetLocation(c.location))
            l->generalsInStock -= 1;
    }

    void BuyUnits(const ParsedCampaignCommand& c) {
        Location* l = map.GetLocation(c.location);
        float total = 0.0f;
        for (int k = 0; k < kCampaignUnitKinds; ++k)
            total += static_cast<float>(c.counts[k]) * world.GetUnitCost(k);
        Cash() = ClampToInt(double(static_cast<float>(Cash()) - total));
        for (int k = 0; k < kCampaignUnitKinds; ++k) {
            l->fortStock[k] -= c.counts[k];
            l->AddUnits(k, c.counts[k]);
        }
    }

    void PlaceUnits(const ParsedCampaignCommand& c) {
        Location* l = map.GetLocation(c.location);
        for (int k = 0; k < kCampaignUnitKinds; ++k)
            l->AddUnits(k, c.counts[k]);
        l->SetOwner(Current());
    }

    // The general's sprite announces the move: engaging a defended enemy, else accepting.
    void MoveGeneral(const ParsedCampaignCommand& c, const MessageHeader* message) {
        CampaignCommand::Read(message, s.storedGeneralMove);
        s.SetMode(MAP_MODE_GENERAL_ORDERED);
        GeneralRecord* g = world.FindGeneral(c.generalId);
        const Location* to = map.GetLocation(c.destination);
        if (!g || !to)
            return;
        if (to->HasUnits() && to->IsOwnedByOpponent()) {
            DebugPrintf("Setting General Animation to GENERAL_ANIM_ENGAGE\n");
            s.PlayGeneralAnimation(g->poolIndex, GENERAL_ANIM_ENGAGE);
        } else {
            DebugPrintf("Setting General Animation to GENERAL_ANIM_ACCEPT\n");
            s.PlayGeneralAnimation(g->poolIndex, GENERAL_ANIM_ACCEPT);
        }
    }

    // Removes the general standing at a location from the campaign, with its sprite.
    void RemoveGeneralAt(Location& l) {
        if (l.general != -1)
            if (const GeneralRecord* g = world.FindGeneral(l.general))
                s.ResetGeneralSprite(g->poolIndex);
        l.ClearForces();
    }

    void ReallyMoveGeneral(const ParsedCampaignCommand& c) {
        GeneralRecord* g = world.FindGeneral(c.generalId);
        Location* to = map.GetLocation(c.destination);
        Location* from = g ? map.GetLocation(g->location) : nullptr;
        if (!g || !to || !from)
            return;
        s.targetLocation = c.destination;
        if (to->HasUnits() && to->IsOwnedByOpponent()) {
            // Nothing else changes until the battle's result: the army stays at the source.
            s.savedCameraX = s.cameraX;
            s.savedCameraY = s.cameraY;
            s.savedZoom = s.zoom;
            s.attackerLocation = g->location;
            s.defenderLocation = c.destination;
            s.SetMode(MAP_MODE_BATTLE_STARTING);
            s.PlayBattleMusic();
            world.PlayUISound(kStartBattleSound, 0);
            s.selectedLocation = -1;
            return;
        }
        DebugPrintf("Destination REACHED.\n");
        // Only a lone enemy general can stand there: it leaves the campaign.
        if (to->general != -1)
            RemoveGeneralAt(*to);
        s.SetMode(MAP_MODE_IDLE);
        const std::int32_t id = g->id;
        world.MoveGeneral(id, c.destination);
        g = world.FindGeneral(id);
        for (int k = 0; k < kCampaignUnitKinds; ++k) {
            from->RemoveUnits(k, c.counts[k]);
            to->AddUnits(k, c.counts[k]);
            if (g)
                g->army[k] = c.counts[k];
        }
        to->SetOwner(Current());
        to->MarkAllMoved();
        if (MapSprite* marker = s.ArmyMarker(c.destination))
            marker->visible = 0;
        s.selectedLocation = -1;
    }

    void MoveUnits(const MessageHeader* message) {
        CampaignCommand::Read(message, s.storedUnitsMove);
        s.StartMoveAnimation(false);
        s.SetMode(MAP_MODE_MOVING);
    }

    void ReallyMoveUnits(const ParsedCampaignCommand& c) {
        Location* from = map.GetLocation(c.source);
        Location* to = map.GetLocation(c.destination);
        if (!from || !to)
            return;
        std::int32_t total = 0;
        for (int k = 0; k < kCampaignUnitKinds; ++k) {
            // Units that moved already this turn (an advance after a battle) leave none movable,
            // never fewer.
            from->movable[k] = std::max(0, from->movable[k] - c.counts[k]);
            from->RemoveUnits(k, c.counts[k]);
            to->AddUnits(k, c.counts[k]);
            to->movable[k] = 0;
            total += c.counts[k] > 0 ? 1 : 0;
        }
        to->MarkAllMoved();
        if (total > 0)
            to->SetOwner(Current());
        s.selectedLocation = -1;
    }

    void Zoom(bool in) {
        if (s.IsBattleInProgress()) {
            // The battle's observer camera zooms here once the battle has one.
            DebugPrintf("CMapScreen: no battle camera to zoom.\n");
            return;
        }
        if (in)
            s.zoom = std::min(s.zoom * CMapScreen::kZoomInFactor, s.maxZoom);
        else
            s.zoom = std::max(s.zoom * CMapScreen::kZoomOutFactor, CMapScreen::kMinZoom);
    }

    void Select(const ParsedCampaignCommand& c) {
        const std::int32_t previous = s.selectedLocation;
        if (c.location >= 0) {
            const Location* l = map.GetLocation(c.location);
            if (l && l->HasUnmovedGeneral() && !l->IsOwnedByOpponent())
                if (const GeneralRecord* g = world.FindGeneral(l->general))
                    s.PlayGeneralAnimation(g->poolIndex, GENERAL_ANIM_READY);
        } else {
            const Location* l = map.GetLocation(previous);
            if (l && l->HasUnmovedGeneral() && !l->IsOwnedByOpponent())
                if (const GeneralRecord* g = world.FindGeneral(l->general))
                    s.PlayGeneralAnimation(g->poolIndex, GENERAL_ANIM_IDLE);
        }
        s.selectedLocation = c.location;
    }

    void Focus(const ParsedCampaignCommand& c) {
        s.scrollVelocityX = s.scrollVelocityY = 0.0f;
        s.cameraX = c.x;
        s.cameraY = c.y;
        s.ClampCamera();
    }

    void BattleResults(const ParsedCampaignCommand& c) {
        const CTurnController* controller = turn.GetController(Current());
        const bool won = c.attackerWon != 0;
        // The attacker is always the current player.
        s.PlayMapMusic(controller && controller->GetKind() == CONTROLLER_HUMAN ? won : !won);
        const std::int32_t attackerIndex = s.attackerLocation, defenderIndex = s.defenderLocation;
        Location* attacker = map.GetLocation(attackerIndex);
        Location* defender = map.GetLocation(defenderIndex);
        if (attacker) {
            ApplyLosses(*attacker, c.attackerLosses);
            attacker->MarkAllMoved();
        }
        if (defender)
            ApplyLosses(*defender, c.defenderLosses);
        if (won) {
            if (!defender || !defender->HasUnits()) {
                if (defender)
                    RemoveGeneralAt(*defender);
                // A conquest here only marks the game over: the campaign stays whole until the
                // next update, so this result runs to its end.
                Advance(attacker, defender, defenderIndex);
            }
        } else if (attacker && !attacker->HasUnits()) {
            RemoveGeneralAt(*attacker);
        }
        s.zoom = s.savedZoom;
        s.cameraX = s.savedCameraX;
        s.cameraY = s.savedCameraY;
        // A units advance animates on from here; its arrival ends it in mode 0.
        if (s.mode != MAP_MODE_MOVING)
            s.SetMode(MAP_MODE_IDLE);
        world.UnloadLevel(true);
        if (CRasterizerInterface* raster = world.GetRasterizer())
            raster->ClearCustomTextures();
        ConfigureTextureCache();
    }

    static void ApplyLosses(Location& l, const std::int32_t (&losses)[kCampaignUnitKinds]) {
        for (int k = 0; k < kCampaignUnitKinds; ++k) {
            l.units[k] = std::max(0, l.units[k] - losses[k]);
            l.movable[k] = std::min(l.movable[k], l.units[k]);
        }
    }

    // The winner takes the emptied location: every machine builds the same command from the
    // same result, so it is carried out here and not sent.
    void Advance(Location* attacker, Location* defender, std::int32_t defenderIndex) {
        if (!attacker || !defender) // a battle without locations (the cheat battle) takes nothing
            return;
        std::int32_t remaining[kCampaignUnitKinds];
        std::copy(std::begin(attacker->units), std::end(attacker->units), remaining);
        const CampaignCommandBuffer advance = attacker->general != -1
                                                  ? MakeReallyMoveGeneral(attacker->general, defenderIndex, remaining)
                                                  : MakeMoveUnits(attacker->GetIndex(), defenderIndex, remaining);
        s.HandleCampaignMessage(advance.Message());
    }

    void GameOver(const MessageHeader* message) {
        // The campaign ends at the next safe point: whoever sent this (a controller, a battle
        // result, a move's completion) is still on the call stack using the turn state and map.
        s.executor.gameOverPending = true;
        const std::uint16_t size = ReadMessageHeader(message).size;
        std::copy(reinterpret_cast<const std::uint8_t*>(message), reinterpret_cast<const std::uint8_t*>(message) + size,
                  s.executor.gameOver.bytes.begin());
        s.executor.gameOver.size = size;
    }

    CMapScreen& s;
    CAppWorld& world;
    TurnState& turn;
    OverviewMap& map;
};

void CMapScreen::HandleCampaignMessage(const MessageHeader* msg) {
    if (!msg)
        return;
    if (executor.gameOverPending) {
        DebugPrintf("CMapScreen: campaign command %u dropped: the campaign is over.\n", ReadMessageHeader(msg).type);
        return;
    }
    ParsedCampaignCommand command;
    if (!ParseCampaignCommand(msg, command)) {
        const MessageHeader head = ReadMessageHeader(msg);
        DebugPrintf("CMapScreen: campaign message dropped: type %u, %u bytes, target %d.\n", head.type, head.size,
                    head.targetId);
        return;
    }
    CAppWorld* world = World();
    if (!world || !world->GetTurnState() || !world->GetMap()) {
        DebugPrintf("CMapScreen: %s dropped: there is no campaign.\n", CampaignCommandName(command.code));
        return;
    }
    // A command that overtook a move still animating here (the sender had finished it) waits for
    // that move's completion, so both machines carry them out in the same order.
    if (IsStateChangingCommand(command.code) && command.code != MESSAGE_REALLY_MOVE_GENERAL &&
        command.code != MESSAGE_REALLY_MOVE_UNITS && (mode == MAP_MODE_GENERAL_ORDERED || mode == MAP_MODE_MOVING)) {
        FinishPendingMove();
        if (executor.gameOverPending) {
            DebugPrintf("CMapScreen: %s dropped: the campaign is over.\n", CampaignCommandName(command.code));
            return;
        }
    }
    const char* why = executor.depth == 0 ? CheckCommandInMode(command.code, mode) : nullptr;
    if (!why)
        why = CheckCampaignCommand(command, *world, mode);
    if (!why && !OrderFollowsMoveRule(*this, *world, command))
        why = "the move rule does not allow it";
    if (why) {
        DebugPrintf("CMapScreen: %s dropped: %s.\n", CampaignCommandName(command.code), why);
        return;
    }
    if (command.code != MESSAGE_GAME_OVER)
        DebugOutputString(CampaignCommandTrace(command.code));

    ++executor.depth;
    CampaignCommandExecutor(*this, *world).Run(command, msg);
    --executor.depth;
    if (executor.gameOverPending)
        return;
    if (!(world->GetNetworkMode() & NET_CLIENT) && mode != MAP_MODE_PLACEMENT)
        CheckVictory();
}

void CMapScreen::CheckVictory() {
    CAppWorld* world = World();
    const OverviewMap* map = world ? world->GetMap() : nullptr;
    if (!map || executor.gameOverPending)
        return;
    struct Side {
        int generals = 0, forts = 0;
        bool units = false;
    } side[2];
    for (const Location& l : map->locations) {
        if (l.owner != 0 && l.owner != 1)
            continue;
        Side& p = side[l.owner];
        if (l.general != -1)
            ++p.generals;
        if (l.type == LOCATION_FORT)
            ++p.forts;
        if (l.HasUnits())
            p.units = true;
        // A player with a fort or a general has not lost under either rule: once both have one,
        // the rest of the map changes nothing.
        if ((side[0].forts || side[0].generals) && (side[1].forts || side[1].generals))
            return;
    }
    const bool fourForts = side[0].forts + side[1].forts == 4;
    bool lost[2];
    for (int p = 0; p < 2; ++p)
        lost[p] = side[p].forts == 0 && side[p].generals == 0 && (fourForts || !side[p].units);
    const std::uint8_t winner = lost[1] ? GAME_OVER_PLAYER0_WINS : lost[0] ? GAME_OVER_PLAYER1_WINS : 0;
    if (!winner || !world->GetMapScreen())
        return;
    const CampaignCommandBuffer over = MakeGameOver(winner, GAME_OVER_CONQUEST);
    world->SendMessage(DEST_ALL, over.Message(), true, true);
}

bool CMapScreen::CheckSessionAlive() {
    CAppWorld* world = World();
    if (!world)
        return true;
    if (!executor.gameOverPending) {
        bool gone = false;
        const std::int32_t netMode = world->GetNetworkMode();
        if (netMode & NET_HOST) {
            const CSessionManagerBase* session = world->GetSessionManager();
            gone = !session || session->playerIds.size() < 2;
        } else if (netMode & NET_CLIENT) {
            const auto* status = dynamic_cast<const CNetConnectionStatus*>(world->GetNetClient());
            gone = status && !status->IsConnected();
        }
        if (gone) {
            DebugPrintf("CMapScreen: the network opponent is gone.\n");
            const CampaignCommandBuffer over =
                MakeGameOver(LocalWinner(world->GetTurnState()), GAME_OVER_OPPONENT_GONE);
            HandleCampaignMessage(over.Message());
        }
    }
    if (!executor.gameOverPending)
        return true;
    if (executor.campaignEnded)
        return false;
    executor.campaignEnded = true;
    // Nothing of the campaign is in use at the start of an update: end it now.
    SetShellDisplayMode();
    DebugPrintf("CMapScreen: the game is over (winner %u).\n", executor.gameOver.bytes[7]);
    // The end screen reads the controllers, so it is made before the campaign goes.
    GoToScreen(nullptr, NewFinalMovie(executor.gameOver.Message()));
    world->LeaveSession();
    world->ResetCampaign();
    return false;
}
