// The computer player on small hand-built maps: its attack, budget and purchase rules, the turn
// that ends when nothing is left to do, placement with its fallbacks, and its saved record.

#include "tests/game/campaign/command_fixture.h"

#include "engine/core/byte_io.h"
#include "engine/core/rand15.h"
#include "game/campaign/ai_turn_controller.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Common ground for the computer player's tests. A test calls Make first, since it builds the
// campaign and creates the controller, then adds locations, links and generals and opens the
// screen. After that it either calls a single decision directly or drives the controller through
// Think. Tests that loop over cases call Reset between them so that each Make starts from an empty
// map.
class ComputerPlayer : public testsupport::CommandWorldTest {
protected:
    // Infantry costs 1, a general 100 unless the globals say otherwise; the computer plays the
    // Union as player 0, whose turn it is.
    CAppWorld& Make(const std::string& globals = "CostPerInfantry=1\nCostPerRifleman=2\nCostPerGeneral=100\n",
                    int perSide = 2) {
        MakeCampaign(globals, perSide);
        // Kept as a plain pointer for the tests to inspect after the controller is handed over;
        // this class never deletes it, and the next Make replaces it.
        ai = new CAITurnController(SIDE_UNION);
        SetControllers(ai, new CHumanTurnController(SIDE_CONFEDERACY));
        world->GetTurnState()->SetCurrentPlayer(0);
        world->GetTurnState()->cash[0] = world->GetTurnState()->cash[1] = 1000;
        return *world;
    }
    // The first decision: the pause starts, runs out, and the computer decides.
    void Decide() {
        ai->Think(screen, 0.0f);
        ai->Think(screen, CAITurnController::kDecisionPause);
    }
    // Thinks in steps of a tenth of a second until done (at most limit steps).
    bool ThinkUntil(const std::function<bool()>& done, int limit = 200) {
        // The condition is tested before each step, so one that already holds costs no Think. Only
        // the controller is stepped and not the world; the default limit amounts to 200 x 0.1 = 20
        // seconds of its time.
        for (int i = 0; i < limit && !done(); ++i)
            ai->Think(screen, 0.1f);
        return done();
    }
    TurnState& Turn() { return *world->GetTurnState(); }
    // A location of the opponent far from everything, so that no command ends the campaign.
    void AddOutpost() { AddLocation({LOCATION_OPEN, 1, {1}}); }

    CAITurnController* ai = nullptr;
    platform::DebugCapture capture;
};

// The army is worth 1000 x 1 = 1000. Difficulty 0 attacks below 1000, difficulty 1 below 800 and
// difficulty 2 below 600, each time strictly below. The out-of-range values 7 and -1 give the
// answers of difficulty 1. With its general counted, the enemy of 999 would be worth 1099 and be
// left alone, but it is attacked.
TEST_F(ComputerPlayer, AttacksOnlyAnEnemyWorthLessThanItsArmyTimesTheDifficultysFactor) {
    struct Case {
        int difficulty;
        int enemyInfantry;
        bool enemyGeneral; // its cost does not count
        bool attacks;
    } cases[] = {
        {0, 999, false, true},  {0, 1000, false, false}, {0, 999, true, true},
        {1, 799, false, true},  {1, 800, true, false},   {2, 599, false, true},
        {2, 600, false, false}, {7, 799, false, true},   {-1, 800, false, false},
    };
    for (const Case& c : cases) {
        Make();
        const int from = AddLocation({LOCATION_OPEN, 0, {1000}});
        const int enemy = AddLocation({LOCATION_OPEN, 1, {c.enemyInfantry}});
        Link(from, enemy);
        AddGeneral(SIDE_UNION, from);
        if (c.enemyGeneral)
            AddGeneral(SIDE_CONFEDERACY, enemy);
        OpenScreen();
        world->aiDifficulty = c.difficulty;
        // True in both outcomes, because passing over an enemy that is too strong is also an
        // action: it uses up the army's move.
        EXPECT_TRUE(ai->TryAttack());
        const std::string what = std::to_string(c.difficulty) + " " + std::to_string(c.enemyInfantry);
        if (c.attacks) {
            EXPECT_EQ(screen->mode, MAP_MODE_GENERAL_ORDERED) << what;
            EXPECT_EQ(screen->storedGeneralMove.destination, enemy) << what;
            EXPECT_EQ(screen->storedGeneralMove.counts[UNIT_INFANTRY], 1000) << what;
        } else {
            EXPECT_EQ(screen->mode, MAP_MODE_IDLE) << what;
            // The general and his units are marked moved without going anywhere, so the next
            // decision does not weigh the same hopeless attack again.
            EXPECT_FALSE(At(from).HasMovableUnits()) << what;
            EXPECT_FALSE(At(from).HasUnmovedGeneral()) << what;
        }
        Reset();
    }
}

TEST_F(ComputerPlayer, AttacksTheMostValuableEnemyItCanBeat) {
    Make();
    world->aiDifficulty = 1; // beats anything below 800
    const int from = AddLocation({LOCATION_OPEN, 0, {1000}});
    const int weak = AddLocation({LOCATION_OPEN, 1, {300}});
    const int best = AddLocation({LOCATION_OPEN, 1, {700}});
    const int equal = AddLocation({LOCATION_OPEN, 1, {700}});
    const int strong = AddLocation({LOCATION_OPEN, 1, {900}});
    // The limit is 0.8 x 1000 = 800, which rules out 900. Of the rest 700 beats 300, and between
    // the two equal enemies the earlier one is kept.
    for (int e : {weak, best, equal, strong})
        Link(from, e);
    AddGeneral(SIDE_UNION, from);
    OpenScreen();
    EXPECT_TRUE(ai->TryAttack());
    EXPECT_EQ(screen->storedGeneralMove.destination, best);
}

TEST_F(ComputerPlayer, TakesAFreeNeighbourWithOneUnitOfEachKindAndLeavesTheRest) {
    Make();
    const int from = AddLocation({LOCATION_OPEN, 0, {6, 0, 3}});
    const int free = AddLocation({LOCATION_OPEN, -1});
    Link(from, free);
    AddOutpost();
    AddGeneral(SIDE_UNION, from);
    OpenScreen();
    EXPECT_TRUE(ai->TryAttack());
    EXPECT_EQ(screen->mode, MAP_MODE_MOVING) << capture.Text();
    EXPECT_EQ(screen->storedUnitsMove.first, from);
    EXPECT_EQ(screen->storedUnitsMove.destination, free);
    // One unit of each kind present goes: 6 gives 1, 0 gives 0 and 3 gives 1, while the other 5
    // and 2 stay to hold the location.
    const std::int32_t expected[5] = {1, 0, 1, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), screen->storedUnitsMove.counts));
    EXPECT_TRUE(capture.Contains("CPU SAYS: I'm moving units.\n"));
}

TEST_F(ComputerPlayer, AGeneralAmongOccupiedNeutralsIsMarkedMovedAndTheTurnEnds) {
    Make();
    const int from = AddLocation({LOCATION_OPEN, 0});
    // A neutral location with units on it is neither free to walk into nor an enemy to attack, so
    // the general has no target at all.
    const int a = AddLocation({LOCATION_OPEN, -1, {5}});
    const int b = AddLocation({LOCATION_CITY, -1, {2}});
    Link(from, a);
    Link(from, b);
    AddGeneral(SIDE_UNION, from);
    AddOutpost();
    OpenScreen();
    // Without cash there is nothing to buy either, which leaves ending the turn as the only thing
    // to do.
    Turn().cash[0] = 0;
    Decide();
    EXPECT_TRUE(capture.Contains("CPU SAYS: Hmm, what shall I do?\n"));
    EXPECT_FALSE(At(from).HasUnmovedGeneral());
    ASSERT_TRUE(ThinkUntil([&] { return Turn().currentPlayer == 1; }));
    EXPECT_TRUE(capture.Contains("CPU SAYS: I've run out of things to do.  Ending turn...\n"));
    // The controller is back at the beginning of its cycle and ready for its next turn.
    EXPECT_EQ(ai->state, AI_STATE_DECIDING);
    EXPECT_EQ(ai->step, AI_STEP_START);
}

TEST_F(ComputerPlayer, WaitsWhileTheMapAnimatesAndPausesBeforeEachDecision) {
    Make();
    const int from = AddLocation({LOCATION_OPEN, 0, {3}});
    Link(from, AddLocation({LOCATION_OPEN, -1}));
    AddOutpost();
    OpenScreen(MAP_MODE_MOVING);
    // Five seconds pass during the animation and the step does not change, so animation time is
    // not counted towards the pause.
    for (int i = 0; i < 5; ++i)
        ai->Think(screen, 1.0f);
    EXPECT_EQ(ai->step, AI_STEP_START);
    screen->SetMode(MAP_MODE_IDLE);
    // This call only starts the pause; its own whole second is not counted, or the decision would
    // already fall here.
    ai->Think(screen, 1.0f);
    EXPECT_EQ(ai->step, AI_STEP_WAITING);
    // Half of the pause is not enough. The second 0.05 completes it, and the decision falls in
    // that same call.
    ai->Think(screen, 0.05f);
    EXPECT_FALSE(capture.Contains("CPU SAYS"));
    ai->Think(screen, 0.05f);
    EXPECT_TRUE(capture.Contains("CPU SAYS: Hmm, what shall I do?\n"));
    // The decision has already been carried out: the infantry is on its way to the free neighbour.
    EXPECT_EQ(screen->mode, MAP_MODE_MOVING);
}

TEST_F(ComputerPlayer, AMoveTheExecutorRefusesMarksItsSourceMoved) {
    Make();
    // Everything follows the general one step towards the front, where a general of its own
    // already stands: one general per location, so the order is dropped.
    const int rear = AddLocation({LOCATION_OPEN, 0, {400}});
    const int front = AddLocation({LOCATION_OPEN, 0});
    const int enemy = AddLocation({LOCATION_OPEN, 1, {50}});
    Link(rear, front);
    Link(front, enemy);
    AddGeneral(SIDE_UNION, rear);
    AddGeneral(SIDE_UNION, front);
    OpenScreen();
    // With both generals and the front's units used up, the 400 at the rear are the only units
    // left for this rule to move.
    world->SetGeneralMoved(At(rear).general);
    world->SetGeneralMoved(At(front).general);
    At(front).MarkAllMoved();
    // True although the order is refused, because marking the source moved is what the call
    // achieved.
    EXPECT_TRUE(ai->MoveUnitsToFront());
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    // Were the units still movable, the next decision would find them again and give the same
    // refused order.
    EXPECT_FALSE(At(rear).HasMovableUnits()) << capture.Text();
    EXPECT_TRUE(capture.Contains("That move was refused"));
}

// The ratio r is own / (opponent + 10), as in 50 / (990 + 10) = 0.05, and the added 10 avoids a
// division by zero when both are 0. A general costs 500 here. At r 3 the share is 3000 / 3 = 1000,
// from which 500, 333.3, 250 or nothing is kept back with 0, 1, 2 or 3 generals. Fractions are
// dropped towards zero, and the random cut can push the budget below zero: 1000 - 11999.634 gives
// -10999.
TEST(ComputerPlayerBudget, FollowsTheArmyRatioAndKeepsMoneyForAGeneral) {
    struct Case {
        std::int32_t cash;
        float own, opponent;
        std::int32_t generals;
        float cut;
        std::int32_t budget;
    } cases[] = {
        {1000, 0.0f, 0.0f, 0, 0.0f, 1000},     // r 0: the whole cash, nothing kept
        {1000, 50.0f, 990.0f, 0, 0.0f, 950},   // r 0.05: whole cash, a tenth of a general kept
        {3000, 3000.0f, 990.0f, 0, 0.0f, 500}, // r 3: a third, less a whole general
        {3000, 3000.0f, 990.0f, 1, 0.0f, 666},   {3000, 3000.0f, 990.0f, 2, 0.0f, 750},
        {3000, 3000.0f, 990.0f, 3, 0.0f, 1000},  {3000, 3000.0f, 990.0f, 3, 11999.634f, -10999},
        {2000, 1000.0f, 1990.0f, 0, 0.0f, 1500}, // r 0.5: whole cash, a whole general kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAITurnController::UnitBudget(c.cash, c.own, c.opponent, c.generals, 500.0f, c.cut), c.budget)
            << c.cash << " " << c.own << " " << c.generals;
    // The cut is at most 12000.
    EXPECT_LE(static_cast<float>(RAND15_MAX) * CAITurnController::kRandomScale * CAITurnController::kRandomCut,
              12000.0f);
}

// Each case writes its own pool of generals, puts some of the Union's in play and asks for one
// purchase decision. In the case that buys, the purchase is then played through to its end.
TEST_F(ComputerPlayer, BuysAGeneralWithOneInPlayButNeverWhenNoneOfItsSideIsFree) {
    struct Case {
        const char* what;
        int unionGenerals, confederateGenerals; // in the pool file
        int inPlay;
        bool buys;
    } cases[] = {
        {"one in play, army small", 2, 2, 1, true},
        {"two in play, army small", 3, 3, 2, false},
        {"pool of the side exhausted", 1, 1, 1, false},
        // (6 - 2) / 2 = 2 may be in use per side, but the Union has no second general.
        {"unbalanced pool", 1, 3, 1, false},
    };
    for (const Case& c : cases) {
        std::string generals =
            "[global]\nnumTotalGenerals=" + std::to_string(c.unionGenerals + c.confederateGenerals) + "\n";
        // The first unionGenerals entries belong to the Union and the rest to the Confederacy.
        for (int i = 0; i < c.unionGenerals + c.confederateGenerals; ++i)
            generals += "[" + std::to_string(i) + "]\nunion=" + (i < c.unionGenerals ? "1" : "0") + "\nname=G" +
                        std::to_string(i) + "\nIconSpriteName=I" + std::to_string(i) + "\n";
        Make();
        // The case's pool is written and loaded after Make has built the world, and before
        // AddGeneral puts anyone in play.
        WriteRules("Generals.ini", generals);
        world->LoadGenerals();
        const int fort = AddLocation({LOCATION_FORT, 0, {10}});
        At(fort).generalsInStock = 1;
        AddOutpost();
        // Each general gets a location of his own, since a location holds only one.
        for (int g = 0; g < c.inPlay; ++g)
            AddGeneral(SIDE_UNION, AddLocation({LOCATION_OPEN, 0}));
        OpenScreen();
        Turn().cash[0] = 5000;
        // The capture lives through all cases, so text from an earlier one could otherwise satisfy
        // the checks below.
        capture.Clear();
        // DecidePurchase may also choose units, so the state has to confirm that it is a general
        // that is being bought.
        EXPECT_EQ(ai->DecidePurchase() && ai->state == AI_STATE_BUYING_GENERAL, c.buys) << c.what;
        if (!c.buys) {
            Reset();
            continue;
        }
        // While a general is being bought, the parameter holds the index of the fort that sells
        // him.
        EXPECT_EQ(ai->Parameter(), fort);
        EXPECT_TRUE(capture.Contains("CPU SAYS: I am going to buy new general(s)\n"));
        EXPECT_TRUE(capture.Contains(" fort contains 1 generals in stock.\n"));
        ASSERT_TRUE(ThinkUntil([&] { return ai->state == AI_STATE_DECIDING; }));
        EXPECT_NE(At(fort).general, -1) << c.what;
        // 5000 less the 100 that a general costs in these globals.
        EXPECT_EQ(Turn().cash[0], 4900);
        EXPECT_EQ(At(fort).generalsInStock, 0);
        EXPECT_TRUE(capture.Contains("Ending CPU_STATE_BUYING_GENERAL\n"));
        Reset();
    }
}

TEST_F(ComputerPlayer, BuysUnitsOnlyWhereTheyAreInStockAndNeverBelowZero) {
    Make();
    // Comes before the stocked fort and has nothing to sell, so it must be passed over without its
    // stock dropping to -1.
    const int empty = AddLocation({LOCATION_FORT, 0});
    const int stocked = AddLocation({LOCATION_FORT, 0});
    At(stocked).fortStock[UNIT_INFANTRY] = 3;
    AddOutpost();
    OpenScreen();
    Turn().cash[0] = 10000;
    // Puts the controller straight into the buying state, without a decision, so that the budget
    // is known exactly. In this state the parameter is the budget.
    ai->state = AI_STATE_BUYING_UNITS;
    ai->step = AI_STEP_START;
    ai->SetParameter(1000);
    ASSERT_TRUE(ThinkUntil([&] { return ai->state == AI_STATE_DECIDING; }));
    EXPECT_EQ(At(stocked).units[UNIT_INFANTRY], 3);
    EXPECT_EQ(At(stocked).fortStock[UNIT_INFANTRY], 0);
    EXPECT_EQ(At(empty).units[UNIT_INFANTRY], 0);
    EXPECT_EQ(At(empty).fortStock[UNIT_INFANTRY], 0);
    EXPECT_EQ(Turn().cash[0], 9997);
    // What is left of the budget after three infantry at 1 each. The purchase ends because the
    // stock is gone, although both budget and cash remain.
    EXPECT_EQ(ai->Parameter(), 997);
    EXPECT_TRUE(capture.Contains("End CPU_STATE_BUYING_UNITS\n"));
}

TEST_F(ComputerPlayer, AUnitPurchaseTheCashCannotPayForEndsTheLoop) {
    Make("CostPerInfantry=100\n");
    const int fort = AddLocation({LOCATION_FORT, 0});
    At(fort).fortStock[UNIT_INFANTRY] = 10;
    AddOutpost();
    OpenScreen();
    Turn().cash[0] = 250;
    ai->state = AI_STATE_BUYING_UNITS;
    ai->step = AI_STEP_START;
    ai->SetParameter(1000); // a budget above the cash: the executor refuses the third unit
    ASSERT_TRUE(ThinkUntil([&] { return ai->state == AI_STATE_DECIDING; }));
    // 250 pays for two units at 100. The budget of 1000 and the stock of 10 would allow more, so
    // it is the refused third purchase that has to stop the loop.
    EXPECT_EQ(At(fort).units[UNIT_INFANTRY], 2);
    EXPECT_EQ(At(fort).fortStock[UNIT_INFANTRY], 8);
    EXPECT_EQ(Turn().cash[0], 50);
}

TEST_F(ComputerPlayer, ChoosesUnitsWithinItsBudgetWhenNoGeneralIsToBeBought) {
    // At this price no general can be paid for out of 20000, so the decision moves on to units.
    Make("CostPerInfantry=1\nCostPerGeneral=100000\n");
    const int fort = AddLocation({LOCATION_FORT, 0});
    At(fort).fortStock[UNIT_INFANTRY] = 100;
    OpenScreen();
    Turn().cash[0] = 20000;
    // Fixes the random cut, so the budget is the same on every run.
    SRand15(7);
    ASSERT_TRUE(ai->DecidePurchase());
    EXPECT_EQ(ai->state, AI_STATE_BUYING_UNITS);
    // Own value 0: the whole cash less the random cut.
    EXPECT_LE(ai->Parameter(), 20000);
    // The cut takes at most 12000, and 20000 - 12000 = 8000.
    EXPECT_GT(ai->Parameter(), 8000);
    EXPECT_TRUE(capture.Contains("CPU SAYS: I am going to buy new units.\n"));
    EXPECT_TRUE(capture.Contains("CPU SAYS: I cannot buy any more generals.  Moving on...\n"));
    // Nothing in stock: nothing to buy.
    At(fort).fortStock[UNIT_INFANTRY] = 0;
    // Cash alone is no reason to buy: with the one fort sold out there is no purchase to decide
    // on.
    EXPECT_FALSE(ai->DecidePurchase());
}

TEST_F(ComputerPlayer, PlacementFollowsTheStyleAndFallsBackWhenTheRuleFindsNothing) {
    struct Case {
        const char* what;
        int style;
        // Added to an empty map in this order, so a position in this list is also the location's
        // index. Because of the chain, each spot borders only the ones before and after it.
        std::vector<Spot> spots; // linked in a chain
        // The acceptable indices, more than one where the rule leaves a tie. In the weakest
        // frontier case, spots 1 and 3 both touch the opponent at 2 and hold 3 units, while spot 0
        // borders only its own side.
        std::vector<int> allowed;
    } cases[] = {
        {"FFA: a neutral fort first",
         1,
         {{LOCATION_OPEN, -1}, {LOCATION_FORT, -1}, {LOCATION_CITY, -1}, {LOCATION_FORT, 0}},
         {1}},
        {"FFA: then a city", 1, {{LOCATION_OPEN, -1}, {LOCATION_CITY, -1}, {LOCATION_FORT, 1}}, {1}},
        {"FFA: then any neutral", 1, {{LOCATION_OPEN, 1}, {LOCATION_OPEN, -1}, {LOCATION_OPEN, -1}}, {1, 2}},
        {"FFA: no neutral left, an own one", 1, {{LOCATION_OPEN, 1}, {LOCATION_OPEN, 1}, {LOCATION_OPEN, 0}}, {2}},
        {"FFA: only the opponent's, the first", 1, {{LOCATION_OPEN, 1}, {LOCATION_OPEN, 1}}, {0}},
        {"NvS: the weakest own frontier",
         0,
         {{LOCATION_OPEN, 0, {9}},
          {LOCATION_OPEN, 0, {3}},
          {LOCATION_OPEN, 1},
          {LOCATION_OPEN, 0, {3}},
          {LOCATION_OPEN, -1}},
         {1, 3}},
        {"NvS: no frontier, any own", 0, {{LOCATION_OPEN, 0}, {LOCATION_OPEN, 0}}, {0, 1}},
        {"NvS: nothing own, not the opponent's", 0, {{LOCATION_OPEN, 1}, {LOCATION_OPEN, -1}}, {1}},
        {"NvS: only the opponent's, the first", 0, {{LOCATION_OPEN, 1}, {LOCATION_OPEN, 1}}, {0}},
    };
    for (const Case& c : cases) {
        Make();
        for (const Spot& s : c.spots)
            AddLocation(s);
        for (int i = 0; i + 1 < static_cast<int>(c.spots.size()); ++i)
            Link(i, i + 1);
        Turn().gameStyle = c.style;
        SetPlacementList(1);
        Turn().placementIndex = 0;
        // Ties are broken at random, so several seeds are tried and each answer must be among the
        // allowed ones.
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            SRand15(seed);
            const int at = ai->ChoosePlacementLocation();
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), at), c.allowed.end()) << c.what << ": " << at;
        }
        Reset();
    }
    // A map without locations has nowhere to place.
    Make();
    // The answer is -1 and not an index, so it must be checked before it is used to look up a
    // location.
    EXPECT_EQ(ai->ChoosePlacementLocation(), -1);
}

// Plays two entries of the placement list for the computer, a group of units and then a general,
// and checks after each that the turn passes to the opponent.
TEST_F(ComputerPlayer, PlacesItsGroupAndItsGeneralThenPassesThePlacementOn) {
    Make();
    const int own = AddLocation({LOCATION_OPEN, 0});
    const int neutral = AddLocation({LOCATION_OPEN, -1});
    const int theirs = AddLocation({LOCATION_OPEN, 1});
    Link(own, neutral);
    Link(neutral, theirs);
    Turn().gameStyle = 0;
    // The list is flat: a group takes two slots, kind and count, and a general one. Groups
    // therefore start at 0 and 2, the generals are at 4 and 5, and -1 ends the list.
    SetPlacementList(1); // (0, 10), (0, 10), 6, 6, -1
    Turn().placementIndex = 0;
    OpenScreen(MAP_MODE_PLACEMENT, true);
    ASSERT_TRUE(ThinkUntil([&] { return Turn().currentPlayer == 1; }));
    EXPECT_EQ(At(own).units[UNIT_INFANTRY], 10);
    EXPECT_TRUE(capture.Contains("CPU SAYS: Deciding the best place to place units.\n"));
    EXPECT_TRUE(capture.Contains("CPU SAYS: I'm gonna place my dudes HERE\n"));
    // The group's two slots have been consumed, and the opponent's group is next.
    EXPECT_EQ(Turn().placementIndex, 2);

    // The general's entry: an own frontier location with units.
    Turn().SetCurrentPlayer(0);
    Turn().placementIndex = 4;
    ASSERT_TRUE(ThinkUntil([&] { return Turn().currentPlayer == 1; }));
    // The general joins the group placed before; neither the neutral location nor the opponent's
    // will do.
    const GeneralRecord* g = At(own).GetGeneral();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->side, SIDE_UNION);
    EXPECT_EQ(At(neutral).owner, -1);
    EXPECT_EQ(At(theirs).general, -1);
}

TEST(ComputerPlayerOrder, MakeRandomOrderIsAPermutation) {
    SRand15(3);
    // Starts with stale values and is reused for every size, so the function has to replace the
    // contents and not append to them.
    std::vector<int> out = {9, 9};
    for (int n : {0, 1, 2, 7, 128}) {
        CAITurnController::MakeRandomOrder(out, n);
        std::vector<int> sorted = out;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i);
    }
    // A negative count acts like 0 and also clears the 128 entries left from the last round.
    CAITurnController::MakeRandomOrder(out, -3);
    EXPECT_TRUE(out.empty());
}

// ---- the saved record ----

std::vector<std::uint8_t> RecordOf(const CAITurnController& ai) {
    ByteWriter out;
    ai.Save(out);
    return out.Buffer();
}

// Gives the fields values that a new controller does not have, and sets both ends of the flags and
// the last parameter, so that a shifted or shortened array shows up in the bytes. The timer is a
// power of two and survives as a float exactly.
void Fill(CAITurnController& ai) {
    ai.side = SIDE_CONFEDERACY;
    ai.state = AI_STATE_BUYING_UNITS;
    ai.step = AI_STEP_WAITING;
    ai.timer = 0.125f;
    ai.list = {5, -7, 1 << 30};
    ai.flags[0] = 1;
    ai.flags[127] = 0xFF;
    ai.entries[3] = 42;
    ai.SetParameter(1234);
    ai.parameters[127] = -99;
}

TEST(ComputerPlayerRecord, ANewControllerAndAFilledOneWriteBackByteForByte) {
    const CAITurnController fresh(SIDE_UNION);
    const std::vector<std::uint8_t> empty = RecordOf(fresh);
    ASSERT_EQ(empty.size(), AITurnControllerRecord::kFixedSize);
    // ver; ver, side, kind; state, step, timer; no list entries; flags 0; slots and parameters -1.
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(empty[1], 0);
    EXPECT_EQ(empty[6], CONTROLLER_COMPUTER);
    // Two version bytes and six four-byte fields (side, kind, state, step, timer, list count) put
    // the flags at 2 + 24 = 26 when the list is empty. After the 128 flag bytes come the slots,
    // whose -1 reads as 0xFF.
    EXPECT_EQ(empty[26], 0);
    EXPECT_EQ(empty[26 + 128], 0xFF);
    EXPECT_EQ(empty.back(), 0xFF);

    CAITurnController filled(SIDE_UNION);
    Fill(filled);
    const std::vector<std::uint8_t> bytes = RecordOf(filled);
    // The three list entries add 3 x 4 = 12 bytes.
    ASSERT_EQ(bytes.size(), AITurnControllerRecord::kFixedSize + 12);
    // Starts with a side that Fill never sets, so the right one can only come from the record.
    CAITurnController loaded(-1);
    ByteReader in(bytes.data(), bytes.size());
    ASSERT_TRUE(loaded.Load(in));
    // Load must consume exactly its own bytes, so that whatever is stored behind the record can be
    // read next.
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(loaded.GetSide(), SIDE_CONFEDERACY);
    EXPECT_EQ(loaded.Parameter(), 1234);
    EXPECT_EQ(RecordOf(loaded), bytes);

    // The staging form installs the same, and loading appends the stored list.
    AITurnControllerRecord staged;
    ByteReader again(bytes.data(), bytes.size());
    ASSERT_TRUE(CAITurnController::ParseAIRecord(again, staged));
    loaded.InstallRecord(staged);
    // The controller already held three entries and the staged record adds its three. Restoring a
    // list exactly therefore needs a controller whose list is empty.
    EXPECT_EQ(loaded.list.size(), 6u);
    // The fixed arrays are overwritten in place, unlike the list.
    EXPECT_EQ(loaded.CaptureRecord().parameters[127], -99);
}

TEST(ComputerPlayerRecord, ADamagedRecordIsRefusedAndChangesNothing) {
    CAITurnController source(SIDE_UNION);
    Fill(source);
    const std::vector<std::uint8_t> good = RecordOf(source);
    // Overwrites bytes of the good record from the given offset and keeps its length, so each case
    // differs from a valid record in one field only.
    auto patched = [&](std::size_t at, std::vector<std::uint8_t> with) {
        std::vector<std::uint8_t> b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // Encodes through ByteWriter, so the patched values have the same byte layout as a saved
    // record.
    auto i32 = [](std::int32_t v) {
        ByteWriter w;
        w.I32(v);
        return w.Buffer();
    };
    auto f32 = [](float v) {
        ByteWriter w;
        w.F32(v);
        return w.Buffer();
    };
    // The two list cases test the length check. 0x40000000 entries of four bytes make 2^32, which
    // wraps to 0 in 32 bits. Behind the count there are 12 + 128 + 1024 = 1164 bytes, room for 291
    // entries, so 292 is one too many.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"record version", patched(0, {1})},
        {"base version", patched(1, {1})},
        {"side", patched(2, i32(2))},
        {"kind", patched(6, i32(CONTROLLER_HUMAN))},
        {"state", patched(10, i32(5))},
        {"negative state", patched(10, i32(-1))},
        {"step", patched(14, i32(5))},
        {"timer NaN", patched(18, f32(std::numeric_limits<float>::quiet_NaN()))},
        {"timer infinite", patched(18, f32(std::numeric_limits<float>::infinity()))},
        {"timer negative", patched(18, f32(-1.0f))},
        {"list longer than the bytes", patched(22, i32(0x40000000))},
        {"list one too long", patched(22, i32(3 + 1 + (128 + 1024) / 4))},
    };
    for (const Case& c : cases) {
        CAITurnController ai(SIDE_UNION);
        // The controller starts with contents of its own, so that any field a failed load touched
        // would show in the comparison.
        Fill(ai);
        const std::vector<std::uint8_t> before = RecordOf(ai);
        platform::DebugCapture capture;
        ByteReader in(c.bytes.data(), c.bytes.size());
        TurnControllerRecord base;
        EXPECT_FALSE(ai.ParseRecord(in, base)) << c.what;
        // The first reader may have advanced before the refusal, so the second attempt reads from
        // the beginning with its own.
        ByteReader again(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(ai.Load(again)) << c.what;
        // Holds only if the whole record is checked before anything is installed.
        EXPECT_EQ(RecordOf(ai), before) << c.what;
        // A refusal must also leave a message in the debug output.
        EXPECT_FALSE(capture.Text().empty()) << c.what;
    }
    // Every prefix of a good record is refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        CAITurnController ai(SIDE_UNION);
        ByteReader in(good.data(), n);
        // Collects the messages of the refused loads, one for each length tried.
        platform::DebugCapture quiet;
        ASSERT_FALSE(ai.Load(in)) << n;
        // From 26 + 12 = 38 bytes on, the prefix contains the complete list and lacks only what
        // follows; even then no entry may have been added.
        ASSERT_TRUE(ai.list.empty()) << n;
    }
}

} // namespace

namespace {

// Compares the answers given inside a DecisionScope with those computed without one, for both
// players and every location of twelve random maps.
TEST_F(ComputerPlayer, ThreatAnswersKeptForADecisionMatchThePathSearches) {
    // 6 x 5 grids of roads with a railway, owners, forts and generals of both sides at random.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        // Six generals per side are enough even if all six places tried below belong to the same
        // side.
        Make("CostPerInfantry=1\n", 6);
        SRand15(seed);
        for (int i = 0; i < 30; ++i) {
            // One draw settles the type, the owner (r % 3 - 1 gives -1, 0 or 1) and whether the
            // location is a station, so a seed fixes the whole map.
            const int r = Rand15();
            const int at = AddLocation({r % 7 == 0 ? LOCATION_FORT : LOCATION_OPEN, r % 3 - 1});
            if (r % 4 == 0)
                At(at).flags |= kLocationStation;
            // Links go only to the left and upper neighbours, which already exist at this point;
            // the first column and the first row have none.
            if (i % 6 > 0)
                Link(at, at - 1);
            if (i >= 6)
                Link(at, at - 6);
        }
        for (int i = 0; i < 30; i += 5)
            if (At(i).general == -1 && At(i).owner != -1)
                AddGeneral(At(i).owner == 0 ? SIDE_UNION : SIDE_CONFEDERACY, i);
        // Each station is linked to the previous one in index order, which adds shortcuts across
        // the grid for the searches to find.
        int lastStation = -1;
        for (int i = 0; i < 30; ++i)
            if (At(i).IsStation()) {
                if (lastStation >= 0)
                    Link(lastStation, i);
                lastStation = i;
            }
        // Who counts as the enemy depends on the player whose turn it is, so both views are
        // compared.
        for (int player = 0; player < 2; ++player) {
            Turn().currentPlayer = player;
            for (int i = 0; i < 30; ++i) {
                float enemy = -1.0f, own = -1.0f;
                // The reference answers must be taken before the scope below exists, or kept
                // answers would be compared with themselves.
                const bool threatened = ai->IsThreatened(i);
                ai->GetThreatDistances(i, &enemy, &own);
                // Lasts until the end of this round, so the next location's reference answers are
                // again computed without it.
                const CAITurnController::DecisionScope scope(*ai);
                // Starts at the same -1 as the reference pair, so a distance that is left
                // unwritten in both calls still compares equal.
                float keptEnemy = -1.0f, keptOwn = -1.0f;
                EXPECT_EQ(ai->IsThreatened(i), threatened) << seed << " " << player << " " << i;
                ai->GetThreatDistances(i, &keptEnemy, &keptOwn);
                // Compared exactly and not within a tolerance: a kept distance has to be the same
                // float that the search gives.
                EXPECT_EQ(keptEnemy, enemy) << seed << " " << player << " " << i;
                EXPECT_EQ(keptOwn, own) << seed << " " << player << " " << i;
            }
        }
        Reset();
    }
}

} // namespace
