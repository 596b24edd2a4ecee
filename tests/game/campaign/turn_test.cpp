// The turn state, the placement list and the generals: pool, map table and recruit spawns.

#include "tests/game/campaign/campaign_world_fixture.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

// A world whose pool holds perSide ordinary generals per side (Union first) and two controllers:
// player 0 Union, player 1 Confederacy.
class Turns : public testsupport::CampaignWorldTest {
protected:
    // The rules are written before the world is made, because the pool is built from them. It
    // holds perSide Union generals, then perSide Confederate ones, then two extras, one per side
    // in the same order: perSide 3 gives 0 to 2, 3 to 5, then 6 and 7. Many expected indices below
    // rest on this layout.
    CAppWorld& MakeCampaign(int perSide, const std::string& globals = "") {
        WriteCampaignRules(perSide, globals);
        CAppWorld& w = MakeWorld();
        w.GetTurnState()->SetController(0, new CTurnController(CONTROLLER_HUMAN, SIDE_UNION));
        w.GetTurnState()->SetController(1, new CTurnController(CONTROLLER_COMPUTER, SIDE_CONFEDERACY));
        return w;
    }
    // Appends a location of a type to the world's map; its index.
    int AddLocation(CAppWorld& w, int type, int owner = -1, int state = -1) {
        Location l;
        const std::string name = "L" + std::to_string(w.GetMap()->GetLocationCount());
        std::snprintf(l.uniqueName, sizeof l.uniqueName, "%s", name.c_str());
        l.type = type;
        l.owner = owner;
        l.state = state;
        EXPECT_TRUE(w.GetMap()->AddLocation(l));
        w.GetMap()->RebuildStateLists();
        return w.GetMap()->GetLocationCount() - 1;
    }
};

// A unit item takes two entries, kind and count, and a general item takes one. Ten unit items fill
// 0 to 19, the two generals stand at 20 and 21, and the closing -1 is at 22: 23 entries. That is
// 12 items, or 6 per side. The index therefore moves by two until it reaches the generals.
TEST_F(Turns, PlacementWalksTheDefaultListToItsEnd) {
    CAppWorld& w = MakeWorld();
    TurnState& turn = *w.GetTurnState();
    EXPECT_EQ(PlacementItemsPerSide(), 6);
    EXPECT_EQ(PlacementList().size(), 23u);
    std::vector<int> indices{turn.placementIndex};
    std::vector<int> counts{turn.GetPlacementCount()};
    int result = 0;
    // A step returns 1 while there is another item and -1 once it reaches the end mark. Repeating
    // the call at the end must not run past the list.
    while ((result = turn.NextPlacementStep()) == 1) {
        indices.push_back(turn.placementIndex);
        counts.push_back(turn.GetPlacementCount());
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(turn.placementIndex, 22);
    EXPECT_EQ(indices, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 21}));
    EXPECT_EQ(counts, (std::vector<int>{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, -1, -1}));
    // The phase stays over.
    EXPECT_EQ(turn.NextPlacementStep(), -1);
    EXPECT_EQ(turn.placementIndex, 22);
}

TEST_F(Turns, ANewCampaignsPlacementListHasItsStartingUnits) {
    MakeWorld();
    // The argument is the number of unit items per side. Two give four pairs of kind and count,
    // then one general for each side and the end mark, so each side has 2 + 1 = 3 items. Zero
    // leaves just the generals.
    SetPlacementList(2);
    EXPECT_EQ(PlacementList(), (std::vector<std::int32_t>{0, 10, 0, 10, 0, 10, 0, 10, 6, 6, -1}));
    EXPECT_EQ(PlacementItemsPerSide(), 3);
    SetPlacementList(0);
    EXPECT_EQ(PlacementList(), (std::vector<std::int32_t>{6, 6, -1}));
    // The list goes with the turn state.
    world->ResetCampaign();
    EXPECT_EQ(PlacementItemsPerSide(), 6);
    EXPECT_EQ(PlacementList().size(), 23u);
    // The list is reached through a free function, not through the world, yet its contents end
    // with the world. Code that runs after the world is gone finds it empty.
    world.reset();
    EXPECT_TRUE(PlacementList().empty());
}

// Follows the counter through calls with the same and with another player. It starts at 1 with no
// current player, so naming the first player already makes it 2. The controller is told of its
// turn on each call, whether or not the counter moves.
TEST_F(Turns, OnlyAChangeOfPlayerCountsATurn) {
    CAppWorld& w = MakeCampaign(3);
    TurnState& turn = *w.GetTurnState();
    EXPECT_EQ(turn.currentPlayer, -1);
    EXPECT_EQ(turn.turnCounter, 1);
    EXPECT_EQ(turn.GetCurrentSide(), -1);
    turn.SetCurrentPlayer(0);
    EXPECT_EQ(turn.turnCounter, 2);
    EXPECT_EQ(turn.GetController(0)->turnStarts, 1);
    turn.SetCurrentPlayer(0); // the same player again: told again, no turn counted
    EXPECT_EQ(turn.turnCounter, 2);
    EXPECT_EQ(turn.GetController(0)->turnStarts, 2);
    turn.SetCurrentPlayer(1);
    EXPECT_EQ(turn.turnCounter, 3);
    EXPECT_EQ(turn.GetController(1)->turnStarts, 1);
    EXPECT_TRUE(turn.IsCurrentSide(SIDE_CONFEDERACY));
    EXPECT_EQ(turn.GetCurrentSide(), SIDE_CONFEDERACY);
    EXPECT_EQ(turn.GetPlayerIndexOfSide(SIDE_UNION), 0);
    EXPECT_EQ(turn.GetPlayerIndexOfSide(SIDE_CONFEDERACY), 1);
    EXPECT_EQ(turn.GetPlayerIndexOfSide(2), -1);
}

// Each side's six placement items take 12 turns off the counter, and two player turns make one
// displayed turn: (counter - 12) / 2, never below 1. So 14 and 15 show 1, 16 and 17 show 2, and 30
// shows 9. Counter 13 would give 0 and is held at 1.
TEST_F(Turns, TheDisplayedTurnCountsPastThePlacementPhase) {
    CAppWorld& w = MakeCampaign(1);
    TurnState& turn = *w.GetTurnState();
    const struct {
        int counter;
        int shown;
    } cases[] = {{1, 1}, {2, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 2}, {17, 2}, {30, 9}};
    for (const auto& c : cases) {
        turn.turnCounter = c.counter;
        EXPECT_EQ(turn.GetDisplayedTurn(), c.shown) << c.counter;
    }
}

// Saved numbers can be anything, so the sum has to be done in a wider type and cut to the range at
// the end. Counter 10 with the smallest item count gives (10 + 4294967296) / 2, which is above the
// 32-bit maximum and shows as that maximum. Results far below zero show as 1.
TEST_F(Turns, ExtremeSavedCountersNeitherWrapNorOverflow) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    CAppWorld& w = MakeCampaign(1);
    TurnState& turn = *w.GetTurnState();
    const struct {
        std::int32_t counter, itemsPerSide, shown;
    } cases[] = {{kMax, kMin, kMax}, {kMin, kMax, 1}, {kMin, 0, 1}, {10, kMin, kMax}};
    for (const auto& c : cases) {
        turn.turnCounter = c.counter;
        // The function returns a reference, so the test can set the stored value itself without
        // building a list to match.
        PlacementItemsPerSide() = c.itemsPerSide;
        EXPECT_EQ(turn.GetDisplayedTurn(), c.shown) << c.counter << " " << c.itemsPerSide;
    }
    // A turn counted at the top of the range stays there.
    turn.turnCounter = kMax;
    turn.SetCurrentPlayer(0);
    turn.SetCurrentPlayer(1);
    EXPECT_EQ(turn.turnCounter, kMax);
}

// With eight per side the pool has 18 entries, but the two extras do not count: the current side
// is exhausted once its own eight are in use. Removing one makes it available again under its old
// pool index.
TEST_F(Turns, ASideIsExhaustedAtEightOfEighteen) {
    CAppWorld& w = MakeCampaign(8);
    ASSERT_EQ(w.GeneralPool().size(), 18u);
    const int fort = AddLocation(w, LOCATION_FORT, 0);
    TurnState& turn = *w.GetTurnState();
    turn.SetCurrentPlayer(0);
    std::vector<int> ids;
    for (int i = 0; i < 8; ++i) {
        // Asked before each purchase, so the last pass shows that seven in use is not yet
        // exhausted.
        EXPECT_FALSE(turn.AreGeneralsExhausted()) << i;
        const int pool = w.AddGeneral(SIDE_UNION, fort, 0);
        EXPECT_EQ(pool, i);
        ids.push_back(w.GeneralPool()[static_cast<std::size_t>(pool)].id);
    }
    EXPECT_TRUE(turn.AreGeneralsExhausted());
    // The other side has bought none.
    turn.SetCurrentPlayer(1);
    EXPECT_FALSE(turn.AreGeneralsExhausted());
    turn.SetCurrentPlayer(0);
    // Removal goes by the general's ID, not by its pool index, which is why the loop above
    // collects the IDs.
    w.RemoveGeneral(ids[3]);
    EXPECT_FALSE(turn.AreGeneralsExhausted());
    EXPECT_EQ(w.FindAvailableGeneral(SIDE_UNION), 3);
}

TEST_F(Turns, ExtraGeneralsAnswerOnlyToTheirOwnIndex) {
    CAppWorld& w = MakeCampaign(3);
    const int n = static_cast<int>(w.GeneralPool().size());
    ASSERT_EQ(n, 8);
    const int a = AddLocation(w, LOCATION_OPEN), b = AddLocation(w, LOCATION_OPEN), c = AddLocation(w, LOCATION_OPEN);
    // The search wraps round the pool and skips the extras...
    EXPECT_EQ(w.AddGeneral(SIDE_UNION, a, n - 1), 0);
    EXPECT_EQ(w.AddGeneral(SIDE_CONFEDERACY, b, 5), 5);
    EXPECT_EQ(w.AddGeneral(SIDE_CONFEDERACY, c, 6), 3);
    // ...unless asked for by their own index, on their own side.
    EXPECT_EQ(w.AddGeneral(SIDE_UNION, c, n - 2), n - 2);
    EXPECT_EQ(w.AddGeneral(SIDE_UNION, c, n - 1), 1);
    EXPECT_EQ(w.AddGeneral(SIDE_CONFEDERACY, c, n - 1), n - 1);
    EXPECT_EQ(w.FindAvailableGeneral(SIDE_CONFEDERACY), 4);
    // Start indices anywhere in the range wrap round the pool like any other.
    EXPECT_EQ(w.AddGeneral(SIDE_UNION, a, INT32_MAX), 2);
    EXPECT_EQ(w.AddGeneral(SIDE_CONFEDERACY, a, INT32_MIN), 4);
}

// With one general per side, Union's second request finds 0 in use and skips the extra at 2, so it
// gets -1. The table, the location and the pool must all be as before.
TEST_F(Turns, AddingWithoutAFreeGeneralChangesNothing) {
    CAppWorld& w = MakeCampaign(1);
    const int a = AddLocation(w, LOCATION_OPEN), b = AddLocation(w, LOCATION_OPEN);
    ASSERT_EQ(w.AddGeneral(SIDE_UNION, a, 0), 0);
    const std::size_t count = w.MapGenerals().Count();
    EXPECT_EQ(w.AddGeneral(SIDE_UNION, b, 0), -1);
    EXPECT_EQ(w.MapGenerals().Count(), count);
    EXPECT_EQ(w.GetMap()->GetLocation(b)->general, -1);
    // Nor does a location the map does not have.
    EXPECT_EQ(w.AddGeneral(SIDE_CONFEDERACY, 7, 0), -1);
    EXPECT_EQ(w.AddGeneral(SIDE_CONFEDERACY, -1, 0), -1);
    // The location has to be checked before the pool entry is claimed; otherwise a refused call
    // would leave general 1 in use without standing anywhere.
    EXPECT_EQ(w.GeneralPool()[1].inUse, 0);
}

// A general on the map is a copy kept in a table under its ID. The location stores that ID, the
// copy stores the location, and the pool entry only records that it is in use. Moving and removing
// have to keep these three in step, which is what the checks go through.
TEST_F(Turns, GeneralsMoveAndLeaveTheMapThroughTheTable) {
    CAppWorld& w = MakeCampaign(2);
    const int a = AddLocation(w, LOCATION_OPEN, 0), b = AddLocation(w, LOCATION_OPEN, 0);
    const int pool = w.AddGeneral(SIDE_CONFEDERACY, a, 0);
    ASSERT_EQ(pool, 2);
    const int id = w.GeneralPool()[2].id;
    GeneralRecord* g = w.FindGeneral(id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->location, a);
    EXPECT_EQ(w.GetMap()->GetLocation(a)->general, id);
    EXPECT_EQ(w.GeneralPool()[2].inUse, 1);
    EXPECT_EQ(w.GeneralPool()[2].location, -1); // the copy, not the pool entry, stands on the map

    w.MoveGeneral(id, b);
    EXPECT_EQ(w.GetMap()->GetLocation(a)->general, -1);
    EXPECT_EQ(w.GetMap()->GetLocation(b)->general, id);
    EXPECT_EQ(g->location, b);
    // A move marks the copy as moved, and only the next StartTurn clears it. The pointer g stays
    // valid through both; it is not used again after the removal.
    EXPECT_EQ(g->moved, 1);
    EXPECT_TRUE(w.IsGeneralMoved(id));
    w.StartTurn();
    EXPECT_EQ(g->moved, 0);

    w.RemoveGeneral(id);
    EXPECT_EQ(w.FindGeneral(id), nullptr);
    EXPECT_EQ(w.GetMap()->GetLocation(b)->general, -1);
    EXPECT_EQ(w.GeneralPool()[2].inUse, 0);
    // Unknown and negative IDs find nothing and change nothing.
    w.RemoveGeneral(id);
    w.MoveGeneral(-5, a);
    EXPECT_EQ(w.FindGeneral(-1), nullptr);
    EXPECT_EQ(w.FindGeneral(-100), nullptr);
    EXPECT_EQ(w.GetMap()->GetLocation(a)->general, -1);
}

// Callers hold pointers to records while others are added, so growing the table may rearrange the
// buckets but must not move the records. IDs in steps of 100 all share a bucket of the first 100,
// which also makes Find tell apart records in one chain.
TEST(GeneralTableGrowth, RecordsKeepTheirAddressesAsTheTableGrows) {
    GeneralTable table;
    EXPECT_EQ(table.BucketCount(), 100u);
    std::vector<GeneralRecord*> kept;
    for (int i = 0; i < 250; ++i) {
        GeneralRecord g;
        g.id = i * 100; // every ID in one bucket at first
        g.poolIndex = i;
        kept.push_back(table.Insert(g));
    }
    EXPECT_EQ(table.Count(), 250u);
    EXPECT_GE(table.BucketCount(), 250u);
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(table.Find(i * 100), kept[static_cast<std::size_t>(i)]);
        EXPECT_EQ(kept[static_cast<std::size_t>(i)]->poolIndex, i);
    }
    // A negative ID that is a multiple of 100 must be looked up without a negative bucket index,
    // and finds nothing.
    EXPECT_EQ(table.Find(-100), nullptr);
    EXPECT_TRUE(table.Erase(500));
    EXPECT_FALSE(table.Erase(500));
    const std::size_t buckets = table.BucketCount();
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    // Clearing drops the records but keeps the grown bucket array.
    EXPECT_EQ(table.BucketCount(), buckets);
}

// A countdown starts at its period, falls by one on each update, and at zero adds the stock and
// starts again. In seven updates infantry arrives at the 3rd and 6th (20), cavalry each time (7 x
// 2 = 14), and generals at the 2nd, 4th and 6th (3).
TEST_F(Turns, FortsGainRecruitsEveryThirdTurn) {
    CAppWorld& w =
        MakeCampaign(1, "TurnsPerInfantry=3\nNumInfantryPerSpawn=10\nTurnsPerCavalry=1\nNumCavalryPerSpawn=2\n"
                        "TurnsPerGeneral=2\n");
    const int fort = AddLocation(w, LOCATION_FORT, 0), enemyFort = AddLocation(w, LOCATION_FORT, 1);
    const int city = AddLocation(w, LOCATION_CITY, 0);
    std::vector<int> infantry;
    for (int turn = 1; turn <= 7; ++turn) {
        w.UpdateRecruitStock();
        infantry.push_back(w.GetMap()->GetLocation(fort)->fortStock[UNIT_INFANTRY]);
    }
    EXPECT_EQ(infantry, (std::vector<int>{0, 0, 10, 10, 10, 20, 20}));
    // Every fort, whoever owns it; never another location.
    EXPECT_EQ(w.GetMap()->GetLocation(enemyFort)->fortStock[UNIT_INFANTRY], 20);
    EXPECT_EQ(w.GetMap()->GetLocation(fort)->fortStock[UNIT_CAVALRY], 14);
    EXPECT_EQ(w.GetMap()->GetLocation(fort)->generalsInStock, 3);
    EXPECT_EQ(w.GetMap()->GetLocation(city)->fortStock[UNIT_INFANTRY], 0);
    EXPECT_EQ(w.GetMap()->GetLocation(city)->generalsInStock, 0);
    // Kinds without a period spawn nothing extra beyond their count of zero.
    EXPECT_EQ(w.GetMap()->GetLocation(fort)->fortStock[UNIT_MORTAR], 0);
}

// A unit countdown is reset only when some fort takes the stock. With a period of 2 and no fort,
// three updates bring it from 2 to -1. The first fort then gets a single spawn of 5, not one for
// each turn missed, and the countdown returns to 2. The general countdown does not wait for a
// fort.
TEST_F(Turns, WithoutAFortTheCountdownsKeepFalling) {
    CAppWorld& w = MakeCampaign(1, "TurnsPerInfantry=2\nNumInfantryPerSpawn=5\nTurnsPerGeneral=1\n");
    for (int i = 0; i < 3; ++i)
        w.UpdateRecruitStock();
    EXPECT_EQ(w.GetTurnState()->spawnCountdowns[UNIT_INFANTRY], -1);
    EXPECT_EQ(w.GetTurnState()->generalCountdown, 1); // reset even without a fort
    // The first fort to appear receives its stock at the next end of turn.
    const int fort = AddLocation(w, LOCATION_FORT, 0);
    w.UpdateRecruitStock();
    EXPECT_EQ(w.GetMap()->GetLocation(fort)->fortStock[UNIT_INFANTRY], 5);
    EXPECT_EQ(w.GetTurnState()->spawnCountdowns[UNIT_INFANTRY], 2);
}

// Two infantry spawns already pass the 32-bit range (2000000000 + 2000000000), so stock must stop
// at the limit, and likewise downwards for cavalry. A period at the minimum is always due;
// counting down from it must not wrap round to a large positive number, or the spawns would stop.
TEST_F(Turns, SpawnsFromExtremeRulesValuesStopAtTheEndsOfTheRange) {
    CAppWorld& w = MakeCampaign(1, "TurnsPerInfantry=1\nNumInfantryPerSpawn=2000000000\n"
                                   "TurnsPerCavalry=-2147483648\nNumCavalryPerSpawn=-2000000000\n"
                                   "TurnsPerGeneral=-2147483648\n");
    const int fort = AddLocation(w, LOCATION_FORT, 0);
    for (int turn = 0; turn < 3; ++turn)
        w.UpdateRecruitStock();
    const Location& l = *w.GetMap()->GetLocation(fort);
    EXPECT_EQ(l.fortStock[UNIT_INFANTRY], INT32_MAX);
    EXPECT_EQ(l.fortStock[UNIT_CAVALRY], INT32_MIN);
    EXPECT_EQ(l.generalsInStock, 3);
    EXPECT_EQ(w.GetTurnState()->spawnCountdowns[UNIT_CAVALRY], INT32_MIN);
    EXPECT_EQ(w.GetTurnState()->generalCountdown, INT32_MIN);
}

// One of four cannon may still move, as after a partial move. The new turn sets the movable count
// to the number present, instead of adding to it.
TEST_F(Turns, StartTurnMakesEveryUnitMovableAgain) {
    CAppWorld& w = MakeCampaign(1);
    const int a = AddLocation(w, LOCATION_OPEN, 0);
    Location& l = *w.GetMap()->GetLocation(a);
    l.units[UNIT_CANNON] = 4;
    l.movable[UNIT_CANNON] = 1;
    w.StartTurn();
    EXPECT_EQ(l.movable[UNIT_CANNON], 4);
}

TEST_F(Turns, ArmyValuesSumTheCostsOfEachPlayersLocations) {
    CAppWorld& w = MakeCampaign(1, "CostPerInfantry=100\nCostPerCannon=400\nCostPerGeneral=1000\n");
    const int own = AddLocation(w, LOCATION_OPEN, 0), other = AddLocation(w, LOCATION_CITY, 1);
    // An unowned, empty location stands in the map as well, so the sums also pass an owner of -1.
    AddLocation(w, LOCATION_OPEN, -1);
    w.GetMap()->GetLocation(own)->units[UNIT_INFANTRY] = 3;
    w.GetMap()->GetLocation(other)->units[UNIT_CANNON] = 2;
    ASSERT_EQ(w.AddGeneral(SIDE_CONFEDERACY, other, 0), 1);
    TurnState& turn = *w.GetTurnState();
    turn.SetCurrentPlayer(0);
    // Player 0 has 3 x 100 = 300. Player 1 has 2 x 400 + 1000 for the general = 1800. Changing the
    // current player swaps the two answers. Whole numbers of this size are exact in a float, so
    // plain equality is enough.
    EXPECT_EQ(turn.GetOwnArmyValue(), 300.0f);
    EXPECT_EQ(turn.GetOpponentArmyValue(), 1800.0f);
    turn.SetCurrentPlayer(1);
    EXPECT_EQ(turn.GetOwnArmyValue(), 1800.0f);
    EXPECT_EQ(turn.GetOpponentArmyValue(), 300.0f);
}

} // namespace
