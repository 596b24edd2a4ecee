// Commands that no sender makes in the map's current mode are dropped: orders and purchases
// while a battle is starting or running, orders and purchases during placement, placements that
// are not the current placement entry.

#include "tests/game/campaign/command_fixture.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Counts = std::int32_t[5];

// Each test builds a small world by hand, opens the map screen in one mode, feeds it commands
// through Run and compares Snapshot before and after. An equal snapshot means the command was
// dropped. The two placement tests make their own map and use none of the indices that Build
// stores.
class CommandModes : public testsupport::CommandWorldTest {
protected:
    // 0 own fort with a general and units (the attacker), 1 enemy location with units (the
    // defender), 2 own open location with units, 3 neutral; roads 0-1, 2-3, 0-3.
    void Build(int mode) {
        // With a price of 10, 1000 in cash and a stock of 5, the purchases below could be paid and
        // filled, so only the mode is left as a reason to drop them.
        MakeCampaign("CostPerInfantry=10\n");
        attacker = AddLocation({LOCATION_FORT, 0, {5}});
        defender = AddLocation({LOCATION_OPEN, 1, {3}});
        own = AddLocation({LOCATION_OPEN, 0, {4}});
        neutral = AddLocation({LOCATION_OPEN, -1});
        AddLocation({LOCATION_FORT, 1});
        Link(attacker, defender);
        Link(own, neutral);
        Link(attacker, neutral);
        general = AddGeneral(SIDE_UNION, attacker);
        At(attacker).fortStock[UNIT_INFANTRY] = 5;
        world->GetTurnState()->cash[0] = 1000;
        OpenScreen(mode, mode == MAP_MODE_PLACEMENT);
        // A battle needs its two sides and the view to return to. The saved zoom and camera are
        // what the result test expects to see again once the battle ends.
        if (mode >= MAP_MODE_BATTLE_STARTING && mode <= MAP_MODE_BATTLE_7) {
            screen->attackerLocation = attacker;
            screen->defenderLocation = defender;
            screen->targetLocation = defender;
            screen->savedZoom = 1.5f;
            screen->savedCameraX = 300.0f;
            screen->savedCameraY = 200.0f;
        }
    }

public:
    int attacker = -1, defender = -1, own = -1, neutral = -1, general = -1;
};

// Every row would be an ordinary order outside its mode: own units, a linked road, enough stock
// and cash. Besides the unchanged world, the test wants the mode kept and a "dropped" message in
// the debug output.
TEST_F(CommandModes, OrdersAndPurchasesAreDroppedWhileABattleIsOnOrDuringPlacement) {
    struct Case {
        const char* what;
        int mode;
        // A function instead of a finished command, because the location and general indices exist
        // only after Build has run for that row.
        CampaignCommandBuffer (*make)(const CommandModes&);
    };
    const std::vector<Case> cases = {
        {"move units in a running battle", MAP_MODE_BATTLE_RUNNING,
         [](const CommandModes& t) {
             return MakeMoveUnits(t.own, t.neutral, Counts{2, 0, 0, 0, 0});
         }},
        {"move units during the fly-in", MAP_MODE_BATTLE_STARTING,
         [](const CommandModes& t) {
             return MakeMoveUnits(t.own, t.neutral, Counts{2, 0, 0, 0, 0});
         }},
        {"move the attacking general in a running battle", MAP_MODE_BATTLE_RUNNING,
         [](const CommandModes& t) {
             return MakeMoveGeneral(t.general, t.neutral, Counts{5, 0, 0, 0, 0});
         }},
        {"end the turn in a running battle", MAP_MODE_BATTLE_RUNNING,
         [](const CommandModes&) { return MakeEndTurn(); }},
        {"buy units in a running battle", MAP_MODE_BATTLE_RUNNING,
         [](const CommandModes& t) {
             return MakeBuyUnits(t.attacker, Counts{1, 0, 0, 0, 0});
         }},
        {"move units during placement", MAP_MODE_PLACEMENT,
         [](const CommandModes& t) {
             return MakeMoveUnits(t.own, t.neutral, Counts{2, 0, 0, 0, 0});
         }},
        {"move a general during placement", MAP_MODE_PLACEMENT,
         [](const CommandModes& t) {
             return MakeMoveGeneral(t.general, t.neutral, Counts{5, 0, 0, 0, 0});
         }},
        {"buy units during placement", MAP_MODE_PLACEMENT,
         [](const CommandModes& t) {
             return MakeBuyUnits(t.attacker, Counts{1, 0, 0, 0, 0});
         }},
    };
    for (const Case& c : cases) {
        Build(c.mode);
        // Taken after Build, so the setup itself does not count as a change.
        const std::string before = Snapshot();
        platform::DebugCapture capture;
        Run(c.make(*this));
        EXPECT_EQ(Snapshot(), before) << c.what;
        EXPECT_EQ(screen->mode, c.mode) << c.what;
        EXPECT_TRUE(capture.Contains("dropped")) << c.what;
        Reset();
    }
}

// The dropped order must leave the battle's state intact. The result still applies: the attacker's
// 5 infantry less 1 lost gives 4, the mode returns to idle and the view goes back to the values
// Build saved.
TEST_F(CommandModes, ABattlesResultStillLandsAfterAnOrderArrivedDuringTheBattle) {
    Build(MAP_MODE_BATTLE_RUNNING);
    Run(MakeMoveUnits(own, neutral, Counts{2, 0, 0, 0, 0}));
    Run(MakeBattleResults(false, Counts{1, 0, 0, 0, 0}, Counts{0, 0, 0, 0, 0}));
    EXPECT_EQ(At(attacker).units[0], 4);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_FLOAT_EQ(screen->zoom, 1.5f);
    EXPECT_FLOAT_EQ(screen->cameraX, 300.0f);
}

// The current entry asks for 10 units of kind 0. Each wrong command differs in one respect: the
// count, the kind, or a general in place of units. The correct command at the end shows that the
// refused ones did not use up the entry.
TEST_F(CommandModes, APlacementIsOnlyTheCurrentEntrysKindAndCount) {
    MakeCampaign();
    const int fort = AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_FORT, 1});
    SetPlacementList(1); // (0, 10), (0, 10), 6, 6, -1
    OpenScreen(MAP_MODE_PLACEMENT, true);
    struct Case {
        const char* what;
        CampaignCommandBuffer command;
    } cases[] = {
        {"another count", MakePlaceUnits(fort, Counts{1000, 0, 0, 0, 0})},
        {"another kind", MakePlaceUnits(fort, Counts{0, 0, 0, 10, 0})},
        {"a general for a units entry", MakePlaceGeneral(-1, fort)},
    };
    for (const Case& c : cases) {
        const std::string before = Snapshot();
        Run(c.command);
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    // The entry itself is placed.
    Run(MakePlaceUnits(fort, Counts{10, 0, 0, 0, 0}));
    EXPECT_EQ(At(fort).units[0], 10);
}

TEST_F(CommandModes, NothingIsPlacedOnThePlacementListsEndMark) {
    MakeCampaign();
    const int fort = AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_FORT, 1});
    SetPlacementList(1); // (0, 10), (0, 10), 6, 6, -1
    OpenScreen(MAP_MODE_PLACEMENT, true);
    const std::vector<std::int32_t>& list = PlacementList();
    // Moves the index straight to the last element, the -1 that ends the list, without placing the
    // entries before it. The assertion below makes sure it really is the end mark.
    world->GetTurnState()->placementIndex = static_cast<std::int32_t>(list.size()) - 1;
    ASSERT_EQ(list.back(), -1);
    const std::string before = Snapshot();
    // Both commands carry values that could be mistaken for a match with the end mark: a general
    // given as -1, and units with every count zero.
    Run(MakePlaceGeneral(-1, fort));
    Run(MakePlaceUnits(fort, Counts{0, 0, 0, 0, 0}));
    EXPECT_EQ(Snapshot(), before);
}

} // namespace
