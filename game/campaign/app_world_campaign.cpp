// The campaign as a whole: routing of the battle command stream, starting and resetting a
// campaign, leaving a network game, income and state ownership.

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/core/resource_registry.h"
#include "game/battle/battle_field_logic.h"
#include "game/campaign/app_world.h"
#include "game/campaign/overview_map.h"

#include <algorithm>
#include <cstdint>
#include <limits>

void CAppWorld::CreateMap() {
    m_map = new OverviewMap;
    m_map->SetHost(this);
}

void CAppWorld::StartCampaign(std::int32_t mapIndex) {
    // The map folder of the region backgrounds is the turn state's.
    if (m_turnState)
        m_turnState->mapIndex = mapIndex;
    m_map->Load(mapIndex);
}

void CAppWorld::ResetCampaign() {
    if (currentBattle) {
        SendMessage(DEST_ALL, AsMessage(WriteBattleCommand(BF_MESSAGE_END_BATTLE)), true, true);
        // The battle closes on it; nothing may reach it through this pointer afterwards.
        currentBattle = nullptr;
    }
    if (m_mapScreen) {
        m_mapScreen->MarkForDeletion();
        m_mapScreen = nullptr;
    }
    ClearPlacementList();
    delete m_turnState;
    m_turnState = new TurnState;
    delete m_map;
    CreateMap();
    GeneralRecord::NextId() = 0;
    m_generalPool.clear();
    m_mapGenerals.Clear();
    LoadGenerals();
    LoadGlobals();
}

std::int32_t CAppWorld::GetIncome(std::int32_t playerIndex) const {
    std::int32_t states = 0;
    for (std::int32_t s = 0; s < kStateCount; ++s)
        if (GetStateOwner(s) == playerIndex)
            ++states;
    std::int32_t locations = 0, cities = 0;
    for (const Location& l : m_map->locations) {
        if (l.owner != playerIndex)
            continue;
        ++locations;
        if (l.type == LOCATION_CITY)
            ++cities;
    }
    // The bonuses are the rules file's: a sum past the range stops at its end.
    const std::int64_t income = std::int64_t(bonusPerStateOwned) * states + std::int64_t(bonusPerCityOwned) * cities +
                                std::int64_t(bonusPerLocationOwned) * locations;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(income, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int32_t CAppWorld::GetStateIndex(const char* name) {
    return ::GetStateIndex(name);
}

const char* CAppWorld::GetStateName(std::int32_t state) {
    return state >= 0 && state < kStateCount ? kStateNames[state] : nullptr;
}

// The map files its locations by state as it loads them; the world asks it.
const std::vector<std::int32_t>& CAppWorld::GetStateLocations(std::int32_t state) const {
    return m_map->GetStateLocations(state);
}

void CAppWorld::SetStateOwner(std::int32_t state, std::int32_t playerIndex) {
    m_map->SetStateOwner(state, playerIndex);
}

std::int32_t CAppWorld::GetStateOwner(std::int32_t state) const {
    // A state the map lacks belongs to nobody: it earns no one its bonus.
    return m_map->GetStateOwner(state);
}

bool CAppWorld::RouteBattleMessage(const MessageHeader* message) {
    if (auto* battle = dynamic_cast<CBattleFieldLogic*>(currentBattle)) {
        battle->HandleBattleMessage(message);
        return true;
    }
    DebugPrintf("CAppWorld: battle message %u dropped: no battle is running.\n", ReadMessageHeader(message).type);
    return false;
}
