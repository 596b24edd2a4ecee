// The campaign command executor: what each command does to the campaign, the checks that keep
// a bad command from changing anything, the victory check, and the end of the campaign.

#include "tests/game/campaign/command_fixture.h"

#include "game/campaign/campaign_setup.h"

#include "engine/core/session.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Counts = std::int32_t[5];

// Builds small campaigns in memory, sends commands through the executor and compares the world and
// the screen with expected values. A test makes the campaign, adds locations, opens the map
// screen, sets cash, stock or mode by hand and then runs commands; tests that loop over cases call
// Reset before building the next one. Location indexes are handed out in the order of the
// AddLocation calls, and the tables of cases rely on that. The later groups follow one thread:
// battle results and move arrivals can trigger the victory check, which leaves a game over pending
// until CheckSessionAlive ends the campaign.
class Executor : public testsupport::CommandWorldTest {};

// Each player owns one location worth 1000, so the gain is the rate itself. The human row uses
// difficulty 2, where a computer would get 1500, and still expects 1000; the computer rows expect
// 80, 110 and 150 percent for difficulties 0, 1 and 2.
TEST_F(Executor, EndTurnPaysTheEndingPlayerAndOnlyScalesAComputersIncome) {
    struct Case {
        int player; // whose turn ends: 0 human, 1 computer
        int difficulty;
        int gain;
    } cases[] = {
        {0, 2, 1000},
        {1, 0, 800},
        {1, 1, 1100},
        {1, 2, 1500},
    };
    for (const Case& c : cases) {
        MakeCampaign("BonusPerLocationOwned=1000\n");
        AddLocation({LOCATION_OPEN, 0});
        AddLocation({LOCATION_OPEN, 1});
        OpenScreen();
        world->aiDifficulty = c.difficulty;
        TurnState& t = *world->GetTurnState();
        t.SetCurrentPlayer(c.player);
        // Both players start from the same non-zero sum, so a payment to the wrong player shows up
        // as clearly as a wrong amount.
        t.cash[0] = t.cash[1] = 500;
        // A real selection is set first; otherwise the -1 expected after the turn could simply be
        // the starting value.
        screen->selectedLocation = 1;
        Run(MakeEndTurn());
        EXPECT_EQ(t.cash[c.player], 500 + c.gain) << c.player << " " << c.difficulty;
        EXPECT_EQ(t.cash[1 - c.player], 500);
        EXPECT_EQ(t.currentPlayer, 1 - c.player);
        EXPECT_EQ(screen->selectedLocation, -1);
        Reset();
    }
}

// Both rates are set high enough that a single ordinary turn would already show income and a
// recruit, so the zeros after four placement turns come from the placement mode and not from slow
// growth.
TEST_F(Executor, PlacementTurnsEarnNothingAndTheLastLeavesPlacement) {
    MakeCampaign("BonusPerLocationOwned=1000\nTurnsPerInfantry=1\n");
    const int fort = AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_FORT, 1});
    OpenScreen(MAP_MODE_PLACEMENT, true);
    SetPlacementList(1); // (0, 10), (0, 10), 6, 6, -1
    TurnState& t = *world->GetTurnState();
    t.cash[0] = t.cash[1] = 0;
    // One pass for each entry before the closing -1: two groups of ten, then two generals. The
    // mode is checked before each end of turn, so placement must survive the first three and stop
    // with the fourth.
    for (int turn = 0; turn < 4; ++turn) {
        EXPECT_EQ(screen->mode, MAP_MODE_PLACEMENT) << turn;
        Run(MakeEndTurn());
    }
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_EQ(t.cash[0], 0);
    EXPECT_EQ(t.cash[1], 0);
    EXPECT_EQ(At(fort).fortStock[UNIT_INFANTRY], 0);
    // Out of placement the same turn pays and grows the stock.
    Run(MakeEndTurn());
    // Four ended turns have handed the turn back to player 0, whose one fort pays 1000. Player 1
    // would have been paid here had the number of turns been odd.
    EXPECT_EQ(t.cash[0], 1000);
}

TEST_F(Executor, BuyingUnitsTakesTheirCostAndTheFortsStock) {
    MakeCampaign("CostPerRifleman=300\nCostPerCannon=1000\n");
    const int fort = AddLocation({LOCATION_FORT, 0});
    OpenScreen();
    At(fort).fortStock[UNIT_RIFLEMAN] = 4;
    At(fort).fortStock[UNIT_CANNON] = 2;
    world->GetTurnState()->cash[0] = 5000;
    // Counts are indexed by unit kind, so this asks for three riflemen and two cannons. The
    // rifleman stock of 4 leaves one behind, while the cannon stock of 2 is used up exactly, which
    // is still allowed.
    const Counts counts = {0, 3, 0, 2, 0};
    Run(MakeBuyUnits(fort, counts));
    // 5000 - 3 * 300 - 2 * 1000 = 2100.
    EXPECT_EQ(world->GetTurnState()->cash[0], 2100);
    EXPECT_EQ(At(fort).fortStock[UNIT_RIFLEMAN], 1);
    EXPECT_EQ(At(fort).fortStock[UNIT_CANNON], 0);
    EXPECT_EQ(At(fort).units[UNIT_RIFLEMAN], 3);
    EXPECT_EQ(At(fort).units[UNIT_CANNON], 2);
}

// Runs the same purchase twice, with the side's general still free and with him already on the
// map. Cash and stock cover the price both times, so the pool alone decides: 1000 becomes 300 and
// the stock 2 becomes 1, or both stay as they were.
TEST_F(Executor, ABoughtGeneralIsChargedOnlyWhenOneCame) {
    for (const bool poolLeft : {true, false}) {
        // The second argument leaves each side a single ordinary general, so one AddGeneral call
        // is enough to empty the pool.
        MakeCampaign("CostPerGeneral=700\n", 1);
        const int fort = AddLocation({LOCATION_FORT, 0});
        const int other = AddLocation({LOCATION_OPEN, 0});
        OpenScreen();
        if (!poolLeft)
            AddGeneral(SIDE_UNION, other); // the side's one ordinary general is in use
        At(fort).generalsInStock = 2;
        world->GetTurnState()->cash[0] = 1000;
        Run(MakeBuyGeneral(-1, fort));
        EXPECT_EQ(At(fort).general != -1, poolLeft);
        EXPECT_EQ(world->GetTurnState()->cash[0], poolLeft ? 300 : 1000);
        EXPECT_EQ(At(fort).generalsInStock, poolLeft ? 1 : 2);
        Reset();
    }
}

TEST_F(Executor, PlacedUnitsTakeTheLocationAndAPlacedGeneralStandsThere) {
    MakeCampaign();
    const int a = AddLocation({LOCATION_OPEN, -1});
    const int b = AddLocation({LOCATION_OPEN, -1});
    OpenScreen(MAP_MODE_PLACEMENT, true);
    world->GetTurnState()->gameStyle = 1; // Free For All: any location the opponent does not own
    const Counts ten = {10, 0, 0, 0, 0};
    Run(MakePlaceUnits(a, ten));
    EXPECT_EQ(At(a).units[UNIT_INFANTRY], 10);
    EXPECT_EQ(At(a).owner, 0);
    // The general's entry.
    const std::vector<std::int32_t>& list = PlacementList();
    // Jumps straight to the first general entry of the placement list instead of playing the turns
    // before it. Searching for the marker keeps the test independent of how many unit groups come
    // first.
    world->GetTurnState()->placementIndex =
        static_cast<std::int32_t>(std::find(list.begin(), list.end(), kPlacementGeneral) - list.begin());
    Run(MakePlaceGeneral(-1, b));
    ASSERT_NE(At(b).general, -1);
    EXPECT_EQ(world->FindGeneral(At(b).general)->side, SIDE_UNION);
}

// Commands that must not run, each on the same campaign: nothing may change.
TEST_F(Executor, InvalidCommandsAreDroppedWithNothingChanged) {
    // The 99 are of the last kind, of which location 0 holds two. The huge count is valid by
    // itself, but added to the five infantry already at location 0 it would overflow a 32-bit
    // count.
    const Counts none = {0, 0, 0, 0, 0}, one = {1, 0, 0, 0, 0}, negative = {-1, 0, 0, 0, 0}, many = {0, 0, 0, 0, 99},
                 huge = {std::numeric_limits<std::int32_t>::max(), 0, 0, 0, 0};
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // The commands are built once, before any campaign exists, so their location indexes and
    // general ids are literals that must agree with the campaign the loop below builds. Adding or
    // reordering locations or generals there changes what the rows test.
    struct Case {
        const char* what;
        int mode;
        CampaignCommandBuffer command;
    };
    // 0 own fort with a general and units, 1 own open with a general, 2 enemy fort with a general,
    // 3 enemy open with units, 4 neutral, 5 own fort without a general; roads 0-1 and 0-3.
    const std::vector<Case> cases = {
        {"size field too large", MAP_MODE_IDLE,
         [] {
             CampaignCommandBuffer b = MakeEndTurn();
             // The first byte belongs to the message's size field; 8 claims more bytes than an
             // end-turn command has, so the message must be refused before its content is used.
             b.bytes[0] = 8;
             return b;
         }()},
        {"unknown code", MAP_MODE_IDLE,
         [] {
             CampaignCommandBuffer b = MakeEndTurn();
             // This byte selects the command, and 15 stands for none of them. The size stays
             // correct, so the code is the sole reason for the drop.
             b.bytes[6] = 15;
             return b;
         }()},
        {"buy units: negative count", MAP_MODE_IDLE, MakeBuyUnits(5, negative)},
        {"buy units: above the stock", MAP_MODE_IDLE, MakeBuyUnits(5, many)},
        {"buy units: above the cash", MAP_MODE_IDLE, MakeBuyUnits(5, Counts{0, 0, 0, 4, 0})},
        {"buy units: not a fort", MAP_MODE_IDLE, MakeBuyUnits(1, one)},
        {"buy units: the enemy's fort", MAP_MODE_IDLE, MakeBuyUnits(2, one)},
        {"buy units: no location", MAP_MODE_IDLE, MakeBuyUnits(6, one)},
        {"buy general: a general stands there", MAP_MODE_IDLE, MakeBuyGeneral(-1, 0)},
        {"buy general: pool index past the pool", MAP_MODE_IDLE, MakeBuyGeneral(6, 5)},
        {"buy general: pool index below -1", MAP_MODE_IDLE, MakeBuyGeneral(-2, 5)},
        {"buy general: not a fort", MAP_MODE_IDLE, MakeBuyGeneral(-1, 1)},
        {"place units: not in placement", MAP_MODE_IDLE, MakePlaceUnits(4, one)},
        {"place units: the enemy's location", MAP_MODE_PLACEMENT, MakePlaceUnits(3, one)},
        {"place units: neutral in North vs. South", MAP_MODE_PLACEMENT, MakePlaceUnits(4, one)},
        {"place units: negative", MAP_MODE_PLACEMENT, MakePlaceUnits(1, negative)},
        {"place units: past the range", MAP_MODE_PLACEMENT, MakePlaceUnits(0, huge)},
        {"place general: a general stands there", MAP_MODE_PLACEMENT, MakePlaceGeneral(-1, 0)},
        {"place general: not in placement", MAP_MODE_IDLE, MakePlaceGeneral(-1, 1)},
        {"move general: no such general", MAP_MODE_IDLE, MakeMoveGeneral(77, 1, none)},
        {"move general: negative id", MAP_MODE_IDLE, MakeMoveGeneral(-5, 1, none)},
        {"move general: the enemy's general", MAP_MODE_IDLE, MakeMoveGeneral(2, 3, none)},
        {"move general: more units than stand there", MAP_MODE_IDLE, MakeMoveGeneral(0, 1, many)},
        {"move general: no destination", MAP_MODE_IDLE, MakeMoveGeneral(0, -1, none)},
        {"move general: no link", MAP_MODE_IDLE, MakeMoveGeneral(0, 5, none)},
        {"move general: onto a friendly general", MAP_MODE_IDLE, MakeMoveGeneral(0, 1, none)},
        {"move units: into a defended enemy location", MAP_MODE_IDLE, MakeMoveUnits(0, 3, one)},
        {"really move general: no destination", MAP_MODE_IDLE, MakeReallyMoveGeneral(0, 9, none)},
        {"move units: the enemy's units", MAP_MODE_IDLE, MakeMoveUnits(3, 1, one)},
        {"move units: no source", MAP_MODE_IDLE, MakeMoveUnits(-1, 1, none)},
        {"move units: more than stand there", MAP_MODE_IDLE, MakeMoveUnits(0, 1, many)},
        {"really move units: no destination", MAP_MODE_IDLE, MakeReallyMoveUnits(0, 12, one)},
        {"select: past the map", MAP_MODE_IDLE, MakeSelectLocation(6)},
        {"select: below -1", MAP_MODE_IDLE, MakeSelectLocation(-2)},
        {"focus: not a number", MAP_MODE_IDLE, MakeFocusCamera(nan, 10.0f)},
        {"focus: infinite", MAP_MODE_IDLE, MakeFocusCamera(10.0f, inf)},
        {"battle results: no battle", MAP_MODE_IDLE, MakeBattleResults(true, none, none)},
        {"battle results: negative losses", MAP_MODE_BATTLE_RUNNING, MakeBattleResults(true, none, negative)},
        {"game over: winner 0", MAP_MODE_IDLE, MakeGameOver(0, 3)},
        {"game over: winner 3", MAP_MODE_IDLE, MakeGameOver(3, 3)},
    };
    // Every row gets a fresh campaign, so a command that wrongly took effect cannot disturb the
    // rows after it.
    for (const Case& c : cases) {
        MakeCampaign("CostPerCannon=1000\nCostPerGeneral=100\n");
        AddLocation({LOCATION_FORT, 0, {5, 0, 0, 0, 2}});
        AddLocation({LOCATION_OPEN, 0});
        AddLocation({LOCATION_FORT, 1, {3}});
        AddLocation({LOCATION_OPEN, 1, {4}});
        AddLocation({LOCATION_OPEN, -1});
        const int freeFort = AddLocation({LOCATION_FORT, 0});
        // General ids depend on the side and not on the order of creation: the Union's are 0 and
        // 1, the Confederacy's first is 2. The asserts stop the test if that numbering changes,
        // because the move commands in the table name these ids directly.
        ASSERT_EQ(AddGeneral(SIDE_UNION, 0), 0);
        ASSERT_EQ(AddGeneral(SIDE_CONFEDERACY, 2), 2);
        ASSERT_EQ(AddGeneral(SIDE_UNION, 1), 1);
        Link(0, 1);
        Link(0, 3);
        // Both own forts have units and a general to sell, so a refused purchase is refused for
        // the reason its row names and not for an empty stock.
        for (int f : {0, freeFort}) {
            At(f).fortStock[UNIT_CANNON] = 5;
            At(f).fortStock[UNIT_INFANTRY] = 5;
            At(f).generalsInStock = 1;
        }
        // Enough for three cannons at 1000 each. The row that asks for four stays within the stock
        // of five and fails on the cash alone.
        world->GetTurnState()->cash[0] = 3000;
        OpenScreen(c.mode, c.mode == MAP_MODE_PLACEMENT);
        // Taken after the screen has opened and all the hand-made changes are in, so any
        // difference afterwards belongs to the command.
        const std::string before = Snapshot();
        platform::DebugCapture capture;
        Run(c.command);
        EXPECT_EQ(Snapshot(), before) << c.what;
        // An unchanged snapshot alone would also fit a command that was accepted and had no
        // effect; the log line shows that it was rejected.
        EXPECT_TRUE(capture.Contains("dropped")) << c.what;
        // The rows with winners 0 and 3 aim at this flag: an invalid winner must not leave a game
        // over waiting.
        EXPECT_FALSE(screen->executor.gameOverPending) << c.what;
        Reset();
    }
}

// An attacker at 0 (player 0) against a defender at 1 (player 1), the battle running.
class Battle : public testsupport::CommandWorldTest {
protected:
    // Puts the screen directly into a running battle instead of ordering an attack, so the tests
    // cover the handling of the result alone. Generals are added after the locations they stand
    // on, and only where the test asks for them.
    void Start(bool attackerGeneral, bool defenderGeneral, std::vector<int> attackerUnits,
               std::vector<int> defenderUnits) {
        MakeCampaign();
        attacker = AddLocation({LOCATION_OPEN, 0, attackerUnits, 100, 100});
        defender = AddLocation({LOCATION_OPEN, 1, defenderUnits, 400, 100});
        Link(attacker, defender);
        // Each side keeps a fort so no victory interferes.
        AddLocation({LOCATION_FORT, 0});
        AddLocation({LOCATION_FORT, 1});
        if (attackerGeneral)
            attackerId = AddGeneral(SIDE_UNION, attacker);
        if (defenderGeneral)
            defenderId = AddGeneral(SIDE_CONFEDERACY, defender);
        OpenScreen(MAP_MODE_BATTLE_RUNNING);
        // The results command carries losses but no locations; these two fields tell which armies
        // the losses belong to.
        screen->attackerLocation = attacker;
        screen->defenderLocation = defender;
        screen->savedZoom = 1.5f;
        screen->savedCameraX = 300.0f;
        screen->savedCameraY = 200.0f;
        // A zoom far from the saved 1.5 makes the restored view distinguishable from one that was
        // left alone.
        screen->zoom = 0.05f;
    }
    void Results(bool won, const Counts& attackerLosses, const Counts& defenderLosses) {
        Run(MakeBattleResults(won, attackerLosses, defenderLosses));
    }
    // An id stays -1 when Start was asked for no general on that side, the same value a location
    // uses for having none.
    int attacker = -1, defender = -1, attackerId = -1, defenderId = -1;
};

// The attacker goes from 10 and 5 to 8 and 5, the defender from 8 to 5. Five defenders are left to
// hold the ground, so winning does not change the owner and the attacking general stays at home,
// his move for this turn spent.
TEST_F(Battle, AWinAgainstUnitsThatStayLeavesBothArmiesAndRestoresTheView) {
    Start(true, false, {10, 5}, {8});
    Results(true, Counts{2, 0, 0, 0, 0}, Counts{3, 0, 0, 0, 0});
    EXPECT_EQ(At(attacker).units[0], 8);
    EXPECT_EQ(At(attacker).units[1], 5);
    EXPECT_EQ(At(defender).units[0], 5);
    EXPECT_EQ(At(defender).owner, 1);
    EXPECT_EQ(At(attacker).general, attackerId);
    EXPECT_TRUE(world->IsGeneralMoved(attackerId)); // the attacker's forces count as moved
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_FLOAT_EQ(screen->zoom, 1.5f);
    EXPECT_FLOAT_EQ(screen->cameraX, 300.0f);
    EXPECT_FLOAT_EQ(screen->cameraY, 200.0f);
}

// All eight defenders fall, which opens the ground. The survivors, 10 - 4 = 6 and 5 - 1 = 4,
// arrive with their general within the results command itself: the mode is idle straight
// afterwards and no animation has to be stepped.
TEST_F(Battle, AWinningGeneralAdvancesAtOnceWithEveryUnitLeft) {
    Start(true, true, {10, 5}, {8});
    Results(true, Counts{4, 1, 0, 0, 0}, Counts{8, 0, 0, 0, 0});
    // The defending general went with its army; the attacker stands on the defender's ground.
    EXPECT_EQ(world->FindGeneral(defenderId), nullptr);
    EXPECT_EQ(At(defender).general, attackerId);
    EXPECT_EQ(At(attacker).general, -1);
    EXPECT_EQ(At(defender).owner, 0);
    EXPECT_EQ(At(defender).units[0], 6);
    EXPECT_EQ(At(defender).units[1], 4);
    EXPECT_EQ(At(attacker).units[0], 0);
    EXPECT_EQ(world->FindGeneral(attackerId)->location, defender);
    // The general's own army record must agree with the units counted at the location he has moved
    // to.
    EXPECT_EQ(world->FindGeneral(attackerId)->army[0], 6);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
}

// The counterpart of the advance with a general: the 10 - 1 = 9 survivors are stored as a pending
// move and the screen goes to the moving mode, so the owner and the units change only when the
// animation ends.
TEST_F(Battle, WinningUnitsWithoutAGeneralAdvanceThroughTheirMoveAnimation) {
    Start(false, false, {10}, {3});
    Results(true, Counts{1, 0, 0, 0, 0}, Counts{3, 0, 0, 0, 0});
    ASSERT_EQ(screen->mode, MAP_MODE_MOVING);
    EXPECT_EQ(screen->storedUnitsMove.first, attacker);
    EXPECT_EQ(screen->storedUnitsMove.destination, defender);
    EXPECT_EQ(screen->storedUnitsMove.counts[0], 9);
    // The defenders are already gone while the winners are still on their way, so the ground
    // stands empty until the arrival.
    EXPECT_EQ(At(defender).units[0], 0);
    // The view is back; the units arrive at the end of their animation.
    EXPECT_FLOAT_EQ(screen->zoom, 1.5f);
    // At most 200 steps of 0.05, ten in total, so an animation that does not finish fails the next
    // check instead of hanging the test.
    for (int step = 0; step < 200 && screen->mode == MAP_MODE_MOVING; ++step)
        screen->UpdateTransition(0.05f);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_EQ(At(defender).units[0], 9);
    EXPECT_EQ(At(defender).owner, 0);
    EXPECT_EQ(At(attacker).units[0], 0);
    // The units left through a battle and not through an ordinary order, so the count of units
    // able to move must also have been reduced without dropping below zero.
    for (int k = 0; k < 5; ++k)
        EXPECT_GE(At(attacker).movable[k], 0);
}

// The reported loss of nine exceeds the four units present, so the count has to stop at 0 instead
// of going to -5. With no army left the general is removed from the world as well as from his
// location; the defender keeps 6 - 1 = 5.
TEST_F(Battle, ALostAttackThatDestroysTheAttackerRemovesItsGeneral) {
    Start(true, false, {4}, {6});
    Results(false, Counts{9, 0, 0, 0, 0}, Counts{1, 0, 0, 0, 0});
    EXPECT_EQ(world->FindGeneral(attackerId), nullptr);
    EXPECT_EQ(At(attacker).general, -1);
    EXPECT_EQ(At(attacker).units[0], 0);
    EXPECT_EQ(At(defender).units[0], 5);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
}

TEST_F(Battle, AGeneralMovingOntoADefendedEnemyStartsTheBattleAndStaysPut) {
    Start(true, false, {10}, {3});
    // Start leaves the screen in a running battle; the order has to be given from the idle map.
    screen->SetMode(MAP_MODE_IDLE);
    // Differs from the 1.5 that Start saved, so the check on savedZoom proves that starting the
    // battle stored the current view anew.
    screen->zoom = 1.0f;
    Run(MakeReallyMoveGeneral(attackerId, defender, Counts{10, 0, 0, 0, 0}));
    EXPECT_EQ(screen->mode, MAP_MODE_BATTLE_STARTING);
    EXPECT_EQ(screen->attackerLocation, attacker);
    EXPECT_EQ(screen->defenderLocation, defender);
    EXPECT_EQ(screen->targetLocation, defender);
    EXPECT_FLOAT_EQ(screen->savedZoom, 1.0f);
    // Starting a battle moves nobody. The army stays at its origin until the results decide
    // whether it advances.
    EXPECT_EQ(At(attacker).general, attackerId);
    EXPECT_EQ(At(attacker).units[0], 10);
}

class Victory : public testsupport::CommandWorldTest {};

// The second and third rows differ only in the fourth fort. With all four owned, five units
// without a fort or general lose; with one neutral, the same five units keep their player in the
// game. The last row settles a tie: when both sides have lost, player 0 is named the winner.
TEST_F(Victory, TheRulesDependOnFourFortsAndNeutralLocationsCountForNobody) {
    struct Case {
        const char* what;
        std::vector<Spot> spots;
        int generalAt; // a player 1 general at this location, -1 none
        // One more than the winning player's index, matching the value in the game over message.
        int winner;    // 0 none
    } cases[] = {
        {"four forts: a general without a fort has not lost",
         {{LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_OPEN, 1}},
         4,
         0},
        {"four forts: units without fort or general have lost",
         {{LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_OPEN, 1, {5}}},
         -1,
         1},
        {"a neutral fort: units keep a player in the game",
         {{LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_FORT, 0}, {LOCATION_FORT, -1}, {LOCATION_OPEN, 1, {5}}},
         -1,
         0},
        {"nothing left at all", {{LOCATION_FORT, 0}, {LOCATION_OPEN, 1}}, -1, 1},
        {"player 0 has lost", {{LOCATION_OPEN, 0}, {LOCATION_FORT, 1}}, -1, 2},
        {"both lost: player 0 wins", {{LOCATION_OPEN, 0}, {LOCATION_OPEN, 1}}, -1, 1},
    };
    for (const Case& c : cases) {
        MakeCampaign();
        for (const Spot& s : c.spots)
            AddLocation(s);
        if (c.generalAt >= 0)
            AddGeneral(SIDE_CONFEDERACY, c.generalAt);
        OpenScreen();
        Run(MakeSelectLocation(-1)); // any command ends with the check
        EXPECT_EQ(screen->executor.gameOverPending, c.winner != 0) << c.what;
        if (c.winner) {
            // The winner is in byte 7 of the message and the reason in byte 8. They are read only
            // for rows that expect a winner, since otherwise no game over was built.
            EXPECT_EQ(screen->executor.gameOver.bytes[7], c.winner) << c.what;
            EXPECT_EQ(screen->executor.gameOver.bytes[8], GAME_OVER_CONQUEST) << c.what;
        }
        Reset();
    }
}

// The position is already lost for player 1, so an ordinary idle map would end the game on any
// command. Each pass takes away one condition: the first is a client on an idle map, the second a
// game without a network that is still in placement.
TEST_F(Victory, AClientNeverChecksAndPlacementIsNotChecked) {
    for (const bool client : {true, false}) {
        MakeCampaign();
        AddLocation({LOCATION_FORT, 0});
        AddLocation({LOCATION_OPEN, 1}); // player 1 has lost
        if (client) {
            EngineServices services = GetEngineServices();
            // The null client lets the world enter client mode without a connection. The factory
            // must be registered before SetNetworkMode, which is what asks for the client.
            services.createNetClient = [] { return static_cast<CNetClientInterface*>(new CNullNetClient); };
            SetEngineServices(services);
            world->SetNetworkMode(NET_CLIENT);
            ASSERT_EQ(world->GetNetworkMode(), NET_CLIENT);
        }
        OpenScreen(client ? MAP_MODE_IDLE : MAP_MODE_PLACEMENT, !client);
        Run(MakeSelectLocation(0));
        EXPECT_FALSE(screen->executor.gameOverPending) << client;
        // Ends the client mode before the next pass builds its campaign, as that pass must run
        // without a network.
        world->StopNetwork();
        Reset();
    }
}

// A game over ends the campaign only at the next update, so nothing that is still running
// (a controller, a battle result, a move's completion) is left using a freed turn state.
class GameOver : public testsupport::CommandWorldTest {};

// A controller that goes on reading itself after its command returns.
class SendingController : public CHumanTurnController {
public:
    using CHumanTurnController::CHumanTurnController;
    // Touches its own member after each send. The first command already triggers the game over, so
    // if that freed the controllers on the spot, both increments and the second send would run on
    // a deleted object.
    void Act() {
        SendCampaignCommand(MakeSelectLocation(-1));
        ++turnStarts;
        SendCampaignCommand(MakeEndTurn());
        ++turnStarts;
    }
};

TEST_F(GameOver, ACommandThatEndsTheGameLeavesItsSenderIntactAndLaterCommandsDropped) {
    MakeCampaign();
    AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_OPEN, 1}); // player 1 has lost already
    // SetControllers takes the pointer over, so the test does not delete it. It is used only up to
    // the update that ends the campaign, because the turn state goes away there.
    auto* sender = new SendingController(SIDE_UNION);
    SetControllers(sender, new CTurnController(CONTROLLER_COMPUTER, SIDE_CONFEDERACY));
    OpenScreen();
    platform::DebugCapture capture;
    sender->Act();
    EXPECT_EQ(sender->turnStarts, 2);
    EXPECT_TRUE(screen->executor.gameOverPending);
    // The end turn that followed the game over was dropped.
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 0);
    EXPECT_TRUE(capture.Contains("MESSAGE_END_TURN dropped") || capture.Contains("the campaign is over"));

    // The next update ends the campaign: left, reset, the screen closed.
    EXPECT_FALSE(screen->CheckSessionAlive());
    // The world has let go of the screen, but the object itself is just marked for deletion, which
    // is why the test may still read it here.
    EXPECT_EQ(world->GetMapScreen(), nullptr);
    EXPECT_TRUE(screen->IsMarkedForDeletion());
    EXPECT_EQ(world->GetMap()->GetLocationCount(), 0);
    EXPECT_EQ(world->MapGenerals().Count(), 0u);
    EXPECT_FALSE(screen->CheckSessionAlive()); // ends once
}

// The two defenders die, the general advances onto player 1's only location, and the victory check
// fires while the results command is still being handled. The nested game over must neither
// overwrite the message being read nor cut the rest of the handler short.
TEST_F(GameOver, AConquestByABattlesAdvanceFinishesTheResultSafely) {
    MakeCampaign();
    const int attacker = AddLocation({LOCATION_FORT, 0, {10}});
    const int defender = AddLocation({LOCATION_OPEN, 1, {2}});
    AddGeneral(SIDE_UNION, attacker);
    OpenScreen(MAP_MODE_BATTLE_RUNNING);
    screen->attackerLocation = attacker;
    screen->defenderLocation = defender;
    screen->savedZoom = 1.25f;
    // The result sits in the world's one message buffer, as a sender may leave it: the advance
    // and the game over inside it are built elsewhere.
    const CampaignCommandBuffer results = MakeBattleResults(true, Counts{0, 0, 0, 0, 0}, Counts{2, 0, 0, 0, 0});
    // The command is handled in place from the shared buffer instead of going through Run. Any
    // message built in this same buffer during the handling would change the bytes compared below.
    std::uint8_t* shared = world->GetMessageBuffer(results.size);
    std::copy(results.bytes.begin(), results.bytes.begin() + results.size, shared);
    screen->HandleCampaignMessage(reinterpret_cast<const MessageHeader*>(shared));
    EXPECT_TRUE(std::equal(results.bytes.begin(), results.bytes.begin() + results.size, shared));
    EXPECT_TRUE(screen->executor.gameOverPending);
    EXPECT_EQ(screen->executor.gameOver.bytes[7], GAME_OVER_PLAYER0_WINS);
    // The result itself ran to its end on the campaign as the advance left it.
    EXPECT_EQ(At(defender).owner, 0);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_FLOAT_EQ(screen->zoom, 1.25f);
    // The game over is still pending, so this command is dropped and the turn stays with player 0.
    Run(MakeEndTurn());
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 0);
    EXPECT_FALSE(screen->CheckSessionAlive());
    EXPECT_EQ(world->GetMapScreen(), nullptr);
}

// A command that arrives while a move still animates here completes that move first.
TEST_F(GameOver, APendingMoveCompletesBeforeTheNextCommand) {
    MakeCampaign();
    const int from = AddLocation({LOCATION_OPEN, 0, {6}, 100, 100});
    const int to = AddLocation({LOCATION_OPEN, -1, {}, 900, 100});
    const int far = AddLocation({LOCATION_OPEN, -1, {}, 900, 900});
    Link(from, to);
    Link(from, far);
    AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_FORT, 1});
    OpenScreen();
    Run(MakeMoveUnits(from, to, Counts{4, 0, 0, 0, 0}));
    ASSERT_EQ(screen->mode, MAP_MODE_MOVING);
    // A second move replaces nothing: the first arrives, then the second starts.
    Run(MakeMoveUnits(from, far, Counts{2, 0, 0, 0, 0}));
    EXPECT_EQ(At(to).units[0], 4);
    EXPECT_EQ(At(to).owner, 0);
    ASSERT_EQ(screen->mode, MAP_MODE_MOVING);
    // The end of the turn comes after the second move's arrival: it is still player 0's.
    Run(MakeEndTurn());
    EXPECT_EQ(At(far).units[0], 2);
    EXPECT_EQ(At(far).owner, 0);
    EXPECT_EQ(At(from).units[0], 0);
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 1);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
}

// The order of events is the point: the end turn first completes the pending move, the arrival
// removes the lone general and takes player 1's last location, and the game over that follows
// drops the end turn itself. Player 0 therefore keeps the turn and earns no income.
TEST_F(GameOver, AGameOverInAPendingMovesCompletionDropsTheCommandThatCameAfter) {
    MakeCampaign();
    const int from = AddLocation({LOCATION_FORT, 0, {6}, 100, 100});
    // Player 1's last asset: a lone general, whom the move removes.
    const int last = AddLocation({LOCATION_OPEN, 1, {}, 900, 100});
    Link(from, last);
    const int id = AddGeneral(SIDE_UNION, from);
    const int lone = AddGeneral(SIDE_CONFEDERACY, last);
    OpenScreen();
    Run(MakeMoveGeneral(id, last, Counts{6, 0, 0, 0, 0}));
    ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_ORDERED);
    // Remembered after the move was ordered, so the comparison isolates the income the dropped end
    // turn would have paid.
    const std::int32_t cash = world->GetTurnState()->cash[0];
    Run(MakeEndTurn());
    EXPECT_TRUE(screen->executor.gameOverPending);
    EXPECT_EQ(At(last).general, id);
    EXPECT_EQ(world->FindGeneral(lone), nullptr);
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 0);
    EXPECT_EQ(world->GetTurnState()->cash[0], cash);
}

class Session : public testsupport::CommandWorldTest {};

// Played once with the local human as player 0 and once as player 1, so the winner has to follow
// from which controller is the local one and not from a fixed seat.
TEST_F(Session, AVanishedOpponentMakesTheLocalPlayerTheWinner) {
    for (const bool localFirst : {true, false}) {
        MakeCampaign();
        AddLocation({LOCATION_FORT, 0});
        AddLocation({LOCATION_FORT, 1});
        if (localFirst)
            SetControllers(new CHumanTurnController(SIDE_UNION), new CNetTurnController(SIDE_CONFEDERACY));
        else
            SetControllers(new CNetTurnController(SIDE_UNION), new CHumanTurnController(SIDE_CONFEDERACY));
        EngineServices services = GetEngineServices();
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new CNullNetServer); };
        SetEngineServices(services);
        world->SetNetworkMode(NET_HOST);
        ASSERT_EQ(world->GetNetworkMode(), NET_HOST);
        OpenScreen();
        CSessionManagerBase* session = world->GetSessionManager();
        ASSERT_NE(session, nullptr);
        session->playerIds = {1000, 1001};
        EXPECT_TRUE(screen->CheckSessionAlive());
        // Leaving one id out of two is how the test makes the opponent disappear. Unlike a game
        // over from a command, which waits for the next update, this one is found by the update
        // itself, so the same call also closes the campaign.
        session->playerIds = {1000};
        EXPECT_FALSE(screen->CheckSessionAlive()) << localFirst;
        EXPECT_EQ(screen->executor.gameOver.bytes[7], localFirst ? GAME_OVER_PLAYER0_WINS : GAME_OVER_PLAYER1_WINS);
        EXPECT_EQ(screen->executor.gameOver.bytes[8], GAME_OVER_OPPONENT_GONE);
        EXPECT_EQ(world->GetMapScreen(), nullptr);
        world->StopNetwork();
        Reset();
    }
}

// A client that can tell it lost the host.
class StatusClient : public CNullNetClient, public CNetConnectionStatus {
public:
    bool IsConnected() const override { return connected; }
    // Static because the world creates the client through the factory and the test holds no
    // pointer to it. The value outlives a test, so a test that uses it has to set it before
    // relying on it.
    static inline bool connected = true;
};

TEST_F(Session, AClientThatLostTheHostEndsTheCampaign) {
    MakeCampaign();
    AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_FORT, 1});
    // The local human is player 1 here and the host plays the first seat, so losing the host must
    // name player 1 as the winner.
    SetControllers(new CNetTurnController(SIDE_UNION), new CHumanTurnController(SIDE_CONFEDERACY));
    EngineServices services = GetEngineServices();
    services.createNetClient = [] { return static_cast<CNetClientInterface*>(new StatusClient); };
    SetEngineServices(services);
    world->SetNetworkMode(NET_CLIENT);
    OpenScreen();
    StatusClient::connected = true;
    EXPECT_TRUE(screen->CheckSessionAlive());
    StatusClient::connected = false;
    EXPECT_FALSE(screen->CheckSessionAlive());
    EXPECT_EQ(screen->executor.gameOver.bytes[7], GAME_OVER_PLAYER1_WINS);
    world->StopNetwork();
}

TEST_F(Executor, SelectionPlaysTheReadyAnimationOfAnOwnUnmovedGeneral) {
    MakeCampaign();
    const int own = AddLocation({LOCATION_OPEN, 0});
    const int enemy = AddLocation({LOCATION_OPEN, 1});
    const int ownId = AddGeneral(SIDE_UNION, own);
    AddGeneral(SIDE_CONFEDERACY, enemy);
    OpenScreen();
    // A common starting value that selecting does not produce, so any sprite the selection touches
    // can be told apart.
    for (MapSprite& s : screen->generalSprites)
        s.animation = GENERAL_ANIM_STILL;
    // Sprites are indexed by the general's pool index, which is not the same thing as the id
    // AddGeneral returns.
    const int ownPool = world->FindGeneral(ownId)->poolIndex;
    Run(MakeSelectLocation(own));
    EXPECT_EQ(screen->generalSprites[static_cast<std::size_t>(ownPool)].animation, GENERAL_ANIM_READY);
    EXPECT_EQ(screen->selectedLocation, own);
    // Dropping the selection puts the general into the idle animation; it does not bring back the
    // still one he had before.
    Run(MakeSelectLocation(-1));
    EXPECT_EQ(screen->generalSprites[static_cast<std::size_t>(ownPool)].animation, GENERAL_ANIM_IDLE);
    Run(MakeSelectLocation(enemy));
    // Selecting the enemy's general must leave his sprite alone. The own general's sprite is
    // skipped because the earlier selection has already changed it to idle.
    for (std::size_t i = 0; i < screen->generalSprites.size(); ++i) {
        if (static_cast<int>(i) != ownPool) {
            EXPECT_EQ(screen->generalSprites[i].animation, GENERAL_ANIM_STILL);
        }
    }
}

TEST_F(Executor, ZoomStopsAtItsLimitsAndFocusClearsTheScroll) {
    MakeCampaign();
    AddLocation({LOCATION_FORT, 0});
    AddLocation({LOCATION_FORT, 1});
    OpenScreen();
    // Close enough to the limit that one step would pass it, so the result must be exactly 2.0;
    // 0.42 does the same for the lower limit of 0.4.
    screen->zoom = 1.9f;
    Run(MakeZoomIn());
    EXPECT_FLOAT_EQ(screen->zoom, 2.0f);
    screen->zoom = 0.42f;
    Run(MakeZoomOut());
    EXPECT_FLOAT_EQ(screen->zoom, 0.4f);
    // Leftover scroll speed would carry the view away from the point just focused, so the command
    // has to set it to zero.
    screen->scrollVelocityX = 3.0f;
    Run(MakeFocusCamera(500.0f, 480.0f));
    EXPECT_EQ(screen->scrollVelocityX, 0.0f);
}

} // namespace

namespace {

class Setup : public testsupport::CommandWorldTest {};

// The last row uses a game type that gets no controllers and reports that it did not start. The
// checks on cash, style, map and placement list apply to it too, so the settings are written to
// the turn state whether or not the campaign starts.
TEST_F(Setup, ANewCampaignGetsItsControllersPlacementCashAndMap) {
    struct Case {
        int gameType;
        int firstSide;
        int kinds[2]; // -1: no controller
        bool started;
    } cases[] = {
        {GAME_TYPE_HOT_SEAT, SIDE_UNION, {CONTROLLER_HUMAN, CONTROLLER_HUMAN}, true},
        {GAME_TYPE_AGAINST_COMPUTER, SIDE_CONFEDERACY, {CONTROLLER_HUMAN, CONTROLLER_COMPUTER}, true},
        {GAME_TYPE_COMPUTER_ONLY, SIDE_UNION, {CONTROLLER_COMPUTER, CONTROLLER_COMPUTER}, true},
        {2, SIDE_UNION, {-1, -1}, false},
    };
    for (const Case& c : cases) {
        // A map without locations is enough, since the test looks at the turn state and the
        // controllers and not at the ground.
        dir.Write("data/ini/overviewmap1.ini", "[global]\nnumLocations=0\n");
        WriteRules("globals.ini", "[Globals]\n");
        CAppWorld& w = MakeWorld();
        NewCampaignSettings settings;
        settings.gameType = c.gameType;
        settings.firstSide = c.firstSide;
        settings.startingUnits = 3;
        settings.startingCash = 2500;
        settings.gameStyle = GAME_STYLE_FREE_FOR_ALL;
        settings.mapIndex = 1;
        EXPECT_EQ(StartNewCampaign(w, settings), c.started) << c.gameType;
        const TurnState& t = *w.GetTurnState();
        EXPECT_EQ(t.currentPlayer, 0);
        EXPECT_EQ(t.cash[0], 2500);
        EXPECT_EQ(t.cash[1], 2500);
        EXPECT_EQ(t.gameStyle, GAME_STYLE_FREE_FOR_ALL);
        EXPECT_EQ(t.mapIndex, 1);
        // Three starting groups and one general for each side.
        EXPECT_EQ(PlacementItemsPerSide(), 4);
        // Each group takes two numbers, the kind and the count, for each of two sides: 2 * 2 * 3 =
        // 12. Two general entries and the closing -1 make 15.
        EXPECT_EQ(PlacementList().size(), 2u * 2 * 3 + 3);
        for (int p = 0; p < 2; ++p) {
            // A missing controller is read as -1, which lets the row that does not start share the
            // comparison with the others.
            const CTurnController* controller = t.GetController(p);
            EXPECT_EQ(controller ? controller->GetKind() : -1, c.kinds[p]) << c.gameType << " " << p;
            if (controller) {
                // The two sides are 0 and 1, so the second player gets whichever one the first did
                // not choose.
                EXPECT_EQ(controller->GetSide(), p == 0 ? c.firstSide : 1 - c.firstSide);
            }
        }
        EXPECT_EQ(w.GetNetworkMode(), NET_SINGLE_PLAYER);
        EXPECT_NE(w.GetSessionManager()->GetLocalPlayer(), nullptr);
        Reset();
    }
}

} // namespace
