#pragma once
// The battle layer. Battles come in a later issue: this one plays none. It tells the player
// so, ends itself with the same commands a finished battle sends (END_BATTLE to itself, then
// the result to the campaign, on the host or the single machine only) and closes.

#include "engine/core/game_object.h"

#include <cstdint>

struct MessageHeader;
struct TVector;
class CInfoBar;
class CBVGameObject;

// The 3D game-logic layer under the battle: unit picking and the world's current battle.
class CGameLogic : public CGameActionLayer {
public:
    // The world's current battle starts empty; the battle layer's constructor sets it.
    CGameLogic();
    ~CGameLogic() override;
    const char* GetName() override { return "<Game Logic>"; }
    // The unit under the point (null: under the mouse cursor). No units here: null.
    virtual CBVGameObject* PickUnitAtCursor(const float* point);
};

// Where a unit stands in the battle's armies.
struct BattleUnitRef {
    std::uint8_t side = 0;
    std::uint8_t index = 0;
};

class CBattleFieldLogic : public CGameLogic {
public:
    // The text the battle leaves in box 0 of the message overlay.
    static constexpr const char* kNotFoughtText = "The battle was not fought: battles are not available yet.\n";

    // Registers itself as the world's current battle.
    CBattleFieldLogic();
    // Clears the world's current battle when it is this one.
    ~CBattleFieldLogic() override;
    const char* GetName() override { return "<Battle Field Logic>"; }

    // Needs no level: keeps the two locations for the result.
    bool Init(std::int32_t attackerLocation, std::int32_t defenderLocation, bool noArmies);
    // The first update ends the battle (see the top of the file).
    void Update(float seconds) override;
    // Carries out a battle command (target 102); null and codes above 6 are ignored.
    void HandleBattleMessage(const MessageHeader* message);
    void RunCpuUnitTurn(float seconds);
    // 0 not attackable, 1 attack possible, 2 beyond range, 3 no line of fire. No units: 0.
    std::int32_t EvaluateAttack(CBVGameObject* target);
    // The ground under a screen point as a move destination. No ground: false.
    bool PickGroundTarget(std::int32_t x, std::int32_t y, TVector* point, float* value, std::uint8_t* flag);
    bool FindUnit(CBVGameObject* unit, BattleUnitRef* out);

    // Turn states: 0 choosing, 1 side finishing, 2 waiting for the end of the turn, 3 ended.
    enum : std::int32_t { TURN_CHOOSING = 0, TURN_FINISHING = 1, TURN_WAITING = 2, TURN_ENDED = 3 };

    // What the campaign reads.
    std::uint8_t currentSide = 0;
    std::uint8_t currentUnit = 0;
    std::uint8_t busy = 0;       // set while a unit carries out a command
    CInfoBar* infoBar = nullptr; // none here

    std::int32_t attackerLocation = -1;
    std::int32_t defenderLocation = -1;
    std::int32_t attackingSide = -1;
    std::int32_t turnState = TURN_CHOOSING;
    std::int32_t turnCounter = 0;
    std::uint8_t endTurnFlag = 0;
    // The first update has run.
    bool started = false;
};

// The world's current battle, or null.
CBattleFieldLogic* GetRunningBattle();
