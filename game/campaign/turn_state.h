#pragma once
// The campaign's clock and purse: whose turn it is, how many turns have passed, each player's
// cash and turn controller, the countdowns to the next recruit spawns and the progress of the
// opening placement phase. Beside it, the generals of the pool and of the map.

#include "game/campaign/turn_controller.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Campaign unit kinds: every array of five unit counts of the campaign uses this order.
enum : std::int32_t {
    UNIT_INFANTRY = 0,
    UNIT_RIFLEMAN = 1,
    UNIT_CAVALRY = 2,
    UNIT_CANNON = 3,
    UNIT_MORTAR = 4,
    UNIT_KIND_COUNT = 5,
};

// Sides; players are the turn state's indices 0 and 1.
enum : std::int32_t { SIDE_UNION = 0, SIDE_CONFEDERACY = 1 };

// The placement list, one for the program: pairs (unit kind, count), the single entry 6 for a
// general, and -1 at the end. Created, saved and emptied together with the turn state.
constexpr std::int32_t kPlacementGeneral = 6;
std::vector<std::int32_t>& PlacementList();
// Placement items per side (groups of units plus the general).
std::int32_t& PlacementItemsPerSide();
// For s starting units: 2s pairs (0, 10), then 6, 6, -1; items per side s + 1. A negative s
// counts as 0.
void SetPlacementList(std::int32_t startingUnits);
// The default a new turn state makes: five starting units.
inline void SetDefaultPlacementList() {
    SetPlacementList(5);
}
void ClearPlacementList();

class TurnState {
public:
    TurnState();
    // Empties the placement list and deletes the controllers.
    ~TurnState();
    TurnState(const TurnState&) = delete;
    TurnState& operator=(const TurnState&) = delete;

    // A change of player counts one turn; the controller is told in either case.
    void SetCurrentPlayer(std::int32_t index);
    // 0 when controller 0 has the side, else 1 when controller 1 has it, else -1.
    std::int32_t GetPlayerIndexOfSide(std::int32_t side) const;
    bool IsCurrentSide(std::int32_t side) const;
    // The current player's side, or the current player itself while it is negative.
    std::int32_t GetCurrentSide() const;
    // Advances over the current entry; 1 while entries remain, -1 at the end.
    std::int32_t NextPlacementStep();
    // -1 when the current entry places a general, else the count of the current pair.
    std::int32_t GetPlacementCount() const;
    // The placement list's entry at the placement index (a unit kind, kPlacementGeneral or the
    // end mark), -1 where the index is outside the list.
    std::int32_t GetPlacementEntry() const;
    // No more generals of the current side may be bought: (pool size - 2) / 2 are in use.
    bool AreGeneralsExhausted() const;
    float GetOwnArmyValue() const;
    float GetOpponentArmyValue() const;
    // The turn the map screen shows: max(1, turn counter / 2 - placement items per side).
    std::int32_t GetDisplayedTurn() const;

    // Takes the controller over (deleting the one before); index 0 or 1, else it is deleted.
    void SetController(std::int32_t index, CTurnController* controller);
    CTurnController* GetController(std::int32_t index) const;

    std::int32_t spawnCountdowns[UNIT_KIND_COUNT] = {};
    std::int32_t generalCountdown = 0;
    std::int32_t placementIndex = 0;
    std::int32_t gameStyle = 0;
    std::int32_t mapIndex = 0;
    std::int32_t currentPlayer = -1;
    std::int32_t turnCounter = 1;
    std::int32_t cash[2] = {};
    CTurnController* controllers[2] = {};
};

// One general of the pool, or (a copy) standing on the map.
struct GeneralRecord {
    static constexpr std::size_t kNameSize = 128;

    // Takes the next general ID.
    GeneralRecord();

    // The player index of its side (TurnState::GetPlayerIndexOfSide); -1 without a world.
    std::int32_t GetPlayerIndex() const;
    // Copies a name into a field, cut to the field with a debug line when too long.
    static void CopyName(char (&field)[kNameSize], const char* text, const char* what);

    char name[kNameSize] = {};
    char iconSpriteName[kNameSize] = {};
    std::int32_t poolIndex = 0;
    std::int32_t id = 0;
    std::int32_t side = SIDE_UNION;
    std::uint8_t inUse = 0;
    std::int32_t location = -1;
    std::uint8_t moved = 0;
    std::int32_t army[UNIT_KIND_COUNT] = {};

    // The program-wide ID counter; CAppWorld::ResetCampaign sets it back to 0.
    static std::int32_t& NextId();
};
