/*
 * Tracks whose turn it is and answers questions about sides, placement, generals and army strength
 * from that. The current player index leads to a controller, and the controller holds the side, so
 * players and sides are matched only through the two controllers. The placement list and its items
 * per side are shared by the whole program, while the position in the list belongs to the turn
 * state. Creating a turn state refills that list and destroying one empties it, so two alive at
 * once would disturb each other. Army values and the general pool are read from the world at each
 * call.
 */
#include "game/campaign/turn_state.h"

#include "engine/core/debug.h"
#include "game/campaign/app_world.h"
#include "game/campaign/overview_map.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
std::vector<std::int32_t> g_placementList;
std::int32_t g_placementItemsPerSide = 0;
} // namespace

std::vector<std::int32_t>& PlacementList() {
    return g_placementList;
}

std::int32_t& PlacementItemsPerSide() {
    return g_placementItemsPerSide;
}

void SetPlacementList(std::int32_t startingUnits) {
    const std::int32_t s = std::max(startingUnits, 0);
    g_placementList.clear();
    // Each of the 2s pairs takes two entries, and the two generals and the end mark add three. For
    // s = 5 that is 20 + 3 = 23.
    g_placementList.reserve(static_cast<std::size_t>(4 * s + 3));
    for (std::int32_t i = 0; i < 2 * s; ++i) {
        g_placementList.push_back(UNIT_INFANTRY);
        g_placementList.push_back(10);
    }
    g_placementList.push_back(kPlacementGeneral);
    g_placementList.push_back(kPlacementGeneral);
    g_placementList.push_back(-1);
    // The players take turns placing, so half the items fall to each: for s = 5, ten groups and
    // two generals make 12 items, 6 a side.
    g_placementItemsPerSide = s + 1;
}

// Only the list goes; the items per side keep their value, and GetDisplayedTurn goes on
// subtracting it.
void ClearPlacementList() {
    g_placementList.clear();
}

TurnState::TurnState() {
    SetDefaultPlacementList();
}

TurnState::~TurnState() {
    ClearPlacementList();
    for (CTurnController*& c : controllers) {
        delete c;
        c = nullptr;
    }
}

void TurnState::SetCurrentPlayer(std::int32_t index) {
    // A counter read from a saved game may stand at the top of its range already.
    if (index != currentPlayer && turnCounter < std::numeric_limits<std::int32_t>::max())
        ++turnCounter;
    // Set before the controller is told, so OnTurnStart already finds its own player current.
    // Other indices, such as -1, are stored too, but no controller hears of them.
    currentPlayer = index;
    if (index == 0 || index == 1)
        if (CTurnController* c = controllers[index])
            c->OnTurnStart();
}

std::int32_t TurnState::GetPlayerIndexOfSide(std::int32_t side) const {
    // Both controllers exist from the start of a campaign on; before that no player has a side.
    if (controllers[0] && controllers[0]->GetSide() == side)
        return 0;
    if (controllers[1] && controllers[1]->GetSide() == side)
        return 1;
    return -1;
}

bool TurnState::IsCurrentSide(std::int32_t side) const {
    if (currentPlayer != 0 && currentPlayer != 1)
        return false;
    const CTurnController* c = controllers[currentPlayer];
    return c && c->GetSide() == side;
}

std::int32_t TurnState::GetCurrentSide() const {
    if (currentPlayer < 0)
        return currentPlayer;
    if (currentPlayer > 1 || !controllers[currentPlayer])
        return -1;
    return controllers[currentPlayer]->GetSide();
}

std::int32_t TurnState::NextPlacementStep() {
    const std::int32_t entry = GetPlacementEntry();
    // Past the end marker the index stays put: the phase is over.
    if (entry < 0)
        return -1;
    // A general takes one entry and a group of units two. The default list is walked as 0, 2, up
    // to 18, then 20, 21 and 22, where the end mark makes the result -1.
    placementIndex += entry == kPlacementGeneral ? 1 : 2;
    return GetPlacementEntry() < 0 ? -1 : 1;
}

std::int32_t TurnState::GetPlacementEntry() const {
    const std::vector<std::int32_t>& list = g_placementList;
    return placementIndex >= 0 && static_cast<std::size_t>(placementIndex) < list.size()
               ? list[static_cast<std::size_t>(placementIndex)]
               : -1;
}

std::int32_t TurnState::GetPlacementCount() const {
    const std::vector<std::int32_t>& list = g_placementList;
    const std::size_t i = static_cast<std::size_t>(std::max(placementIndex, 0));
    if (i >= list.size() || list[i] < 0)
        return 0;
    if (list[i] == kPlacementGeneral)
        return -1;
    // A unit kind at the very end of the list, with no count after it, yields 0 instead of a read
    // past the end.
    return i + 1 < list.size() ? list[i + 1] : 0;
}

bool TurnState::AreGeneralsExhausted() const {
    const CAppWorld* world = CAppWorld::Get();
    if (!world)
        return true;
    const std::vector<GeneralRecord>& pool = world->GeneralPool();
    // Two records of the pool are left out and the rest is halved between the sides. A pool of 12
    // gives 5 each: with 4 in use one is left, with 5 the side is exhausted. An empty pool gives
    // -1, which also counts as exhausted.
    std::int32_t left = (static_cast<std::int32_t>(pool.size()) - 2) / 2;
    const std::int32_t side = GetCurrentSide();
    for (const GeneralRecord& g : pool)
        if (g.side == side && g.inUse)
            --left;
    return left < 1;
}

namespace {
float ArmyValueOf(std::int32_t owner) {
    const CAppWorld* world = CAppWorld::Get();
    const OverviewMap* map = world ? world->GetMap() : nullptr;
    // A negative owner yields 0 and is never compared, so locations with a negative owner are not
    // summed up as somebody's army.
    if (!map || owner < 0)
        return 0.0f;
    float sum = 0.0f;
    for (const Location& l : map->locations)
        if (l.owner == owner)
            sum += l.GetArmyValue();
    return sum;
}
} // namespace

float TurnState::GetOwnArmyValue() const {
    return ArmyValueOf(currentPlayer);
}

float TurnState::GetOpponentArmyValue() const {
    return ArmyValueOf(currentPlayer == 0 ? 1 : 0);
}

std::int32_t TurnState::GetDisplayedTurn() const {
    // Both values may come from a saved game: the difference is taken where it cannot wrap.
    const std::int64_t turn = std::int64_t(turnCounter / 2) - g_placementItemsPerSide;
    // Two changes of player make one shown turn. With 6 items a side, counter 13 gives 0 and is
    // raised to 1, 14 and 15 give 1, and 16 gives 2.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(turn, 1, std::numeric_limits<std::int32_t>::max()));
}

void TurnState::SetController(std::int32_t index, CTurnController* controller) {
    if (index != 0 && index != 1) {
        DebugPrintf("TurnState: no player %d for a controller\n", index);
        delete controller;
        return;
    }
    // Installing the controller that is already there must not delete it, or the slot would keep a
    // dangling pointer. Null empties the slot.
    if (controllers[index] != controller)
        delete controllers[index];
    controllers[index] = controller;
}

CTurnController* TurnState::GetController(std::int32_t index) const {
    return index == 0 || index == 1 ? controllers[index] : nullptr;
}

// Returned by reference so that the constructor can advance the counter and a campaign reset can
// set it back.
std::int32_t& GeneralRecord::NextId() {
    static std::int32_t next = 0;
    return next;
}

// Only this constructor draws a new ID. A copy of a record keeps the ID of its source, so a
// general on the map and its pool entry can share one.
GeneralRecord::GeneralRecord() : id(NextId()++) {}

std::int32_t GeneralRecord::GetPlayerIndex() const {
    const CAppWorld* world = CAppWorld::Get();
    const TurnState* turn = world ? world->GetTurnState() : nullptr;
    return turn ? turn->GetPlayerIndexOfSide(side) : -1;
}

void GeneralRecord::CopyName(char (&field)[kNameSize], const char* text, const char* what) {
    const std::size_t length = text ? std::strlen(text) : 0;
    // One byte is kept for the terminator, so at most 127 characters fit: a name of 130 loses its
    // last 3. A null text has length 0 and leaves an empty string.
    const std::size_t kept = std::min(length, kNameSize - 1);
    if (kept)
        std::memcpy(field, text, kept);
    field[kept] = '\0';
    if (kept < length)
        DebugPrintf("GeneralRecord: %s of %zu characters cut to %zu\n", what, length, kept);
}
