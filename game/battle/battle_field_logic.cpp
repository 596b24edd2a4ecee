#include "game/battle/battle_field_logic.h"

#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "game/battle/battle_messages.h"

namespace {

const char* BattleCommandName(std::uint8_t code) {
    static constexpr const char* kNames[] = {
        "BF_MESSAGE_MOVE",     "BF_MESSAGE_ATTACK",     "BF_MESSAGE_SKIP_UNITS_TURN", "BF_MESSAGE_SNAP_TO_UNIT",
        "BF_MESSAGE_END_TURN", "BF_MESSAGE_END_BATTLE", "BF_MESSAGE_RETREAT",
    };
    return code <= BF_MESSAGE_LAST ? kNames[code] : "";
}

void ForgetBattle(const CGameActionLayer* layer) {
    if (CGameWorld* world = CGameWorld::GetInstance(); world && world->currentBattle == layer)
        world->currentBattle = nullptr;
}

} // namespace

CGameLogic::CGameLogic() {
    if (CGameWorld* world = CGameWorld::GetInstance())
        world->currentBattle = nullptr;
}

CGameLogic::~CGameLogic() {
    ForgetBattle(this);
}

CBVGameObject* CGameLogic::PickUnitAtCursor(const float*) {
    return nullptr;
}

CBattleFieldLogic* GetRunningBattle() {
    CGameWorld* world = CGameWorld::GetInstance();
    return world ? dynamic_cast<CBattleFieldLogic*>(world->currentBattle) : nullptr;
}

CBattleFieldLogic::CBattleFieldLogic() {
    if (CGameWorld* world = CGameWorld::GetInstance())
        world->currentBattle = this;
}

CBattleFieldLogic::~CBattleFieldLogic() {
    // The world routes battle commands to its current battle: it must never name a layer
    // that is gone.
    ForgetBattle(this);
}

bool CBattleFieldLogic::Init(std::int32_t attacker, std::int32_t defender, bool) {
    attackerLocation = attacker;
    defenderLocation = defender;
    return true;
}

void CBattleFieldLogic::Update(float) {
    if (started || IsMarkedForDeletion())
        return;
    started = true;
    DebugPrintf("CBattleFieldLogic: the battle between locations %d and %d is not fought: battles are not available "
                "yet.\n",
                attackerLocation, defenderLocation);
    CGameWorld* world = CGameWorld::GetInstance();
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    if (CMessageOverlay* overlay = session ? session->GetMessageOverlay() : nullptr)
        overlay->AddMessage(kNotFoughtText, 0);
    turnState = TURN_ENDED;
    if (!world || world->GetNetworkMode() == NET_CLIENT)
        return; // a client waits for the host's END_BATTLE
    // As a finished battle ends: the command first (every machine closes its layer), then
    // the result. Nobody fought, so the attacker still stands and nobody was lost.
    world->SendMessage(DEST_ALL, AsMessage(WriteBattleCommand(BF_MESSAGE_END_BATTLE)), true, true);
    MarkForDeletion(); // also when nothing carried the command back here
    BattleResultsMessage results{};
    results.attackerStands = 1;
    world->SendMessage(DEST_ALL, AsMessage(WriteBattleResults(results)), true, true);
}

void CBattleFieldLogic::HandleBattleMessage(const MessageHeader* message) {
    if (!message)
        return;
    const MessageHeader head = ReadMessageHeader(message);
    if (head.type > BF_MESSAGE_LAST)
        return;
    DebugPrintf("%s\n", BattleCommandName(head.type));
    switch (head.type) {
        case BF_MESSAGE_END_BATTLE:
            // The campaign turn goes back to the attacker; no battle here changed it. The blank
            // chat lines a fought battle sends would push the overlay's notice out at once.
            if (attackingSide >= 0)
                currentSide = static_cast<std::uint8_t>(attackingSide);
            turnState = TURN_ENDED;
            infoBar = nullptr;
            MarkForDeletion();
            break;
        case BF_MESSAGE_RETREAT:
            turnState = TURN_ENDED;
            break;
        case BF_MESSAGE_END_TURN:
            endTurnFlag = 1;
            break;
        default:
            break; // no armies to order
    }
}

void CBattleFieldLogic::RunCpuUnitTurn(float) {}

std::int32_t CBattleFieldLogic::EvaluateAttack(CBVGameObject*) {
    return 0;
}

bool CBattleFieldLogic::PickGroundTarget(std::int32_t, std::int32_t, TVector*, float*, std::uint8_t*) {
    return false;
}

bool CBattleFieldLogic::FindUnit(CBVGameObject*, BattleUnitRef*) {
    return false;
}
