// Turn controllers: the saved records and their staging read, the factory, and the human
// controller's buttons and clicks on the campaign map, driven through the window.

#include "engine/core/byte_io.h"
#include "game/campaign/ai_turn_controller.h"
#include "game/campaign/split_units_screen.h"
#include "game/campaign/turn_controller.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::MouseButton;
using testsupport::Count;
using testsupport::ScreenPoint;

// Builds the expected bytes of a saved controller by hand: one byte per prefix entry, then side
// and kind as 32-bit values. Two prefix bytes give 2 + 4 + 4 = 10 bytes, the prefixed form; one
// gives the 9 bytes of the base form. The tests compare Save against this, so a change of field
// order or width shows up here.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> prefix, std::int32_t side, std::int32_t kind) {
    ByteWriter out;
    for (int b : prefix)
        out.U8(static_cast<std::uint8_t>(b));
    out.I32(side);
    out.I32(kind);
    return out.Buffer();
}

// ---- records and the factory ----

TEST(TurnControllerRecord, EachFormWritesWhatItsReadTakesBack) {
    struct Case {
        std::int32_t kind;
        std::vector<std::uint8_t> expected;
    };
    // Kinds are written as plain numbers in the expected bytes (0 human, 2 network), so
    // renumbering the constants fails here instead of quietly changing the saved form.
    for (const Case& c : {Case{CONTROLLER_HUMAN, Bytes({0, 0}, 1, 0)}, Case{CONTROLLER_NETWORK, Bytes({0, 0}, 1, 2)}}) {
        std::unique_ptr<CTurnController> saved(CreateTurnController(c.kind, SIDE_CONFEDERACY));
        ASSERT_NE(saved, nullptr);
        ByteWriter out;
        saved->Save(out);
        EXPECT_EQ(out.Buffer(), c.expected) << c.kind;
        EXPECT_EQ(out.Size(), TurnControllerRecord::kPrefixedSize);

        // A loaded controller is made with side -1, then read.
        std::unique_ptr<CTurnController> loaded(CreateTurnController(c.kind, -1));
        ByteReader in(out.Buffer());
        EXPECT_TRUE(loaded->Load(in));
        // The side can only have come from the record, because the controller was made with -1.
        // The reader must also end exactly at the record's end, or whatever follows in a save
        // would be read from the wrong place.
        EXPECT_EQ(loaded->GetSide(), SIDE_CONFEDERACY);
        EXPECT_EQ(in.Remaining(), 0u);
    }
    // The base form has no leading byte.
    CTurnController base(CONTROLLER_COMPUTER, SIDE_UNION);
    ByteWriter out;
    base.Save(out);
    EXPECT_EQ(out.Buffer(), Bytes({0}, 0, 1));
}

// Feeds damaged or foreign records to both ways of reading. ParseRecord must leave the staged
// record at its default side of -1, and Load must leave the controller on the side it already had.
// The position after a failed Load is checked too, since it shows how far each refusal gets.
TEST(TurnControllerRecord, RefusedRecordsChangeNothing) {
    platform::DebugCapture capture;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t consumed; // bytes the read moves past
    };
    std::vector<std::uint8_t> shortRecord = Bytes({0, 0}, 1, 0);
    // Seven bytes hold both version bytes, the whole side and one byte of the kind. The read
    // therefore stops at 2 + 4 = 6, and the partial kind is not consumed.
    shortRecord.resize(7);
    // A wrong version stops the read right after that byte, so 1 or 2 bytes are gone. A bad side
    // or kind is judged only after all 10 bytes have been taken.
    const Case cases[] = {
        {"leading version", Bytes({1, 0}, 1, 0), 1},
        {"base version", Bytes({0, 3}, 1, 0), 2},
        {"side 2", Bytes({0, 0}, 2, 0), 10},
        {"side -1", Bytes({0, 0}, -1, 0), 10},
        // The kind of another controller: the whole record is still passed over.
        {"a network record", Bytes({0, 0}, 1, 2), 10},
        {"a computer record", Bytes({0, 0}, 1, 1), 10},
        {"cut short", shortRecord, 6},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        // The controller starts as Union, while most of the records carry side 1. A Load that
        // assigned the side before checking the kind would be caught by the GetSide check below.
        CHumanTurnController human(SIDE_UNION);
        ByteReader in(c.bytes);
        TurnControllerRecord staged;
        EXPECT_FALSE(human.ParseRecord(in, staged)) << c.what;
        EXPECT_EQ(staged.side, -1) << c.what;
        ByteReader again(c.bytes);
        EXPECT_FALSE(human.Load(again)) << c.what;
        EXPECT_EQ(human.GetSide(), SIDE_UNION) << c.what;
        EXPECT_EQ(again.Position(), c.consumed) << c.what;
    }
    EXPECT_TRUE(capture.Contains("CTurnController: a record of kind 2 for a controller of kind 0"));
}

// The factory's result is checked by dynamic type as well as by kind, since two classes could
// report the same number. Human and computer controllers count as local, the network one does not.
// Kinds just outside the range, 3 and -1, give null, so a caller with a kind from a file has to
// check the result.
TEST(TurnControllerFactory, EachKindGivesItsControllerAndOthersNull) {
    platform::DebugCapture capture;
    std::unique_ptr<CTurnController> human(CreateTurnController(CONTROLLER_HUMAN, SIDE_UNION));
    std::unique_ptr<CTurnController> net(CreateTurnController(CONTROLLER_NETWORK, SIDE_CONFEDERACY));
    ASSERT_NE(dynamic_cast<CHumanTurnController*>(human.get()), nullptr);
    ASSERT_NE(dynamic_cast<CNetTurnController*>(net.get()), nullptr);
    EXPECT_TRUE(human->IsLocal());
    EXPECT_FALSE(net->IsLocal());
    EXPECT_EQ(net->GetKind(), CONTROLLER_NETWORK);
    EXPECT_EQ(net->GetSide(), SIDE_CONFEDERACY);
    std::unique_ptr<CTurnController> computer(CreateTurnController(CONTROLLER_COMPUTER, SIDE_UNION));
    ASSERT_NE(dynamic_cast<CAITurnController*>(computer.get()), nullptr);
    EXPECT_TRUE(computer->IsLocal());
    EXPECT_EQ(CreateTurnController(3, SIDE_UNION), nullptr);
    EXPECT_EQ(CreateTurnController(-1, SIDE_UNION), nullptr);
}

// The voice number follows the pool index in steps of three: pool % 3 + 1. Pool 5 gives 5 % 3 + 1
// = 3, pool 3 gives 1 and pool 7 gives 2. The side picks only the Union or Confederate name. The
// asterisk stays in the path as a pattern.
TEST(TurnControllerVoices, NumberedByPoolIndexAndSide) {
    struct Case {
        std::int32_t side, pool;
        const char* what;
        const char* path;
    };
    const Case cases[] = {
        {0, 0, "select", "DATA/Sounds/Duders/Generals/Union_General_1/select_*.wav"},
        {0, 5, "attack", "DATA/Sounds/Duders/Generals/Union_General_3/attack_*.wav"},
        {1, 3, "complete_command", "DATA/Sounds/Duders/Generals/Confederate_General_1/complete_command_*.wav"},
        {1, 7, "select", "DATA/Sounds/Duders/Generals/Confederate_General_2/select_*.wav"},
    };
    for (const Case& c : cases) {
        char path[160];
        CHumanTurnController::GeneralVoicePath(c.side, c.pool, c.what, path, sizeof path);
        EXPECT_STREQ(path, c.path);
    }
}

// ---- the human controller on the map ----

class HumanController : public testsupport::CampaignScreenTest {
protected:
    // Builds the common starting point: player 0 to move, nothing selected, and two linked
    // locations, a owned by player 0 and b by nobody. Tests then add just the forces they need.
    void SetUp() override {
        CampaignScreenTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this one has to
        // stop by itself before it touches a screen that may not exist.
        if (HasFatalFailure())
            return;
        StartCampaign(false);
        Step();
        ASSERT_EQ(screen->mode, MAP_MODE_IDLE);
        ASSERT_TRUE(FindLinkedPair(a, b));
        // No forces anywhere (both sides keep their forts, so nobody has lost); a is North's.
        for (Location& l : world->GetMap()->locations)
            l.ClearForces();
        Loc(a).owner = 0;
        Loc(b).owner = -1;
        // Starting the campaign may already have printed messages; the log is emptied so that the
        // counts in the tests begin at zero.
        capture.Clear();
    }
    // A general at a that may still move, with ten infantry.
    void GeneralAtA() {
        Loc(a).AddUnits(UNIT_INFANTRY, 10);
        ASSERT_TRUE(screen->PlaceGeneral(a, -1));
        // Placing a general uses up its move for the turn. Starting a new turn gives it back and
        // makes the ten infantry movable, without which selecting a would not give the general
        // mode.
        world->StartTurn();
    }
    // Counts messages by their printed names. The newline belongs to the search text, so a name
    // that merely begins with this one is not counted.
    std::size_t Sent(const char* name) const { return Count(capture.Text(), std::string(name) + "\n"); }

    int a = -1, b = -1;
};

// The second click finds a already selected and must send nothing, so the count stays at one.
// Tests that want a location judged afresh have to select another one in between.
TEST_F(HumanController, ClickingTheSelectedLocationAgainSendsNothing) {
    Click(PointOf(a));
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 1u);
    EXPECT_EQ(screen->selectedLocation, a);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE); // nothing to move there
    EXPECT_TRUE(capture.Contains(std::string("Clicked on: ") + Loc(a).uniqueName + "\n"));
    Click(PointOf(a));
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 1u);
}

TEST_F(HumanController, SelectingSetsTheModeOfWhatStandsThere) {
    // Units that may move: mode 2, and the neighbour they may move to lights up.
    Loc(a).AddUnits(UNIT_CAVALRY, 4);
    world->StartTurn();
    Click(PointOf(a));
    EXPECT_EQ(screen->mode, MAP_MODE_UNITS_SELECTED);
    EXPECT_TRUE(Loc(b).highlighted);

    // The opponent's location is selected but gives no mode.
    Loc(b).owner = 1;
    Loc(b).AddUnits(UNIT_INFANTRY, 3);
    Click(PointOf(b));
    EXPECT_EQ(screen->selectedLocation, b);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_FALSE(Loc(b).highlighted);
}

TEST_F(HumanController, AGeneralThatHasMovedCannotBeSelected) {
    Loc(a).AddUnits(UNIT_INFANTRY, 10);
    ASSERT_TRUE(screen->PlaceGeneral(a, -1)); // placing counts as this turn's move
    Click(PointOf(a));
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 1u);
    EXPECT_EQ(screen->selectedLocation, a);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);

    world->StartTurn();
    // a is still selected from the first click, and clicking it again would send nothing.
    // Selecting b first makes the next click on a a real selection, which now sees the general
    // free to move.
    Click(PointOf(b));
    Click(PointOf(a));
    EXPECT_EQ(screen->mode, MAP_MODE_GENERAL_SELECTED);
}

// Holding Shift while clicking a neighbour asks how to divide the forces, but only when the move
// is not an attack. Against a location with enemy units the key is ignored and the whole force is
// sent at once. Both cases use the same general at a, which is possible because the split request
// itself sends no move.
TEST_F(HumanController, ShiftSplitsAMoveButNeverAnAttack) {
    struct Case {
        const char* what;
        std::int32_t owner, units;
        bool moves;
    };
    const Case cases[] = {
        {"an empty neighbour opens the split request", -1, 0, false},
        {"an enemy neighbour with units is attacked whole", 1, 5, true},
    };
    GeneralAtA();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loc(b).ClearForces();
        Loc(b).owner = c.owner;
        Loc(b).AddUnits(UNIT_RIFLEMAN, c.units);
        Click(PointOf(a));
        ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_SELECTED);
        // Selecting a has printed its own lines; clearing here leaves only what the Shift click
        // causes.
        capture.Clear();
        Key(platform::vk::Shift, true);
        Click(PointOf(b));
        Key(platform::vk::Shift, false);
        EXPECT_EQ(Sent("MESSAGE_MOVE_GENERAL"), c.moves ? 1u : 0u);
        EXPECT_EQ(capture.Contains("Split forces from"), !c.moves);
        // The split dialog lies over the map; it goes so that the next case clicks the map.
        CGameActionLayer* split = nullptr;
        for (CGameActionLayer* layer : world->Layers())
            if (dynamic_cast<CSplitUnitsScreen*>(layer))
                split = layer;
        EXPECT_EQ(split != nullptr, !c.moves);
        if (split) {
            // Marking does not remove the layer by itself. The following Step lets the world drop
            // it, so the pointer must not be used after that.
            split->MarkForDeletion();
            Step();
        }
        if (c.moves) {
            // For a general's move, first holds the general's ID. In a move of units alone, the
            // same field holds the index of the source location.
            EXPECT_EQ(screen->storedGeneralMove.first, Loc(a).general);
            EXPECT_EQ(screen->storedGeneralMove.destination, b);
            EXPECT_EQ(screen->storedGeneralMove.counts[UNIT_INFANTRY], 10);
        }
    }
}

// A click on a linked location is tried as a move first, and becomes an ordinary selection if the
// rule refuses it. The refused attack spends nothing: the same six infantry can still make the
// second move without a new turn.
TEST_F(HumanController, AMoveTheRuleRefusesSelectsTheTargetInstead) {
    // Units without a general may not attack forces.
    Loc(a).AddUnits(UNIT_INFANTRY, 6);
    Loc(b).owner = 1;
    Loc(b).AddUnits(UNIT_INFANTRY, 2);
    world->StartTurn();
    Click(PointOf(a));
    ASSERT_EQ(screen->mode, MAP_MODE_UNITS_SELECTED);
    Click(PointOf(b));
    EXPECT_EQ(Sent("MESSAGE_MOVE_UNITS"), 0u);
    EXPECT_EQ(screen->selectedLocation, b);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);

    // Into an empty neighbour they go, all of them.
    Loc(b).ClearForces();
    Loc(b).owner = -1;
    Click(PointOf(a));
    // The click on a has just sent a selection; from here on, only the messages of the move are in
    // the log.
    capture.Clear();
    Click(PointOf(b));
    EXPECT_EQ(Sent("MESSAGE_MOVE_UNITS"), 1u);
    EXPECT_EQ(screen->storedUnitsMove.first, a);
    EXPECT_EQ(screen->storedUnitsMove.destination, b);
    EXPECT_EQ(screen->storedUnitsMove.counts[UNIT_INFANTRY], 6);
    EXPECT_FALSE(Loc(b).highlighted);
}

// With nothing selected, a right click prints its line and sends no message. With a selection, it
// sends a selection of -1 wherever it lands: the click is on b, yet b is not selected and loses
// its highlight.
TEST_F(HumanController, RightClickClearsOnlyASelection) {
    Click(PointOf(a), MouseButton::Right);
    EXPECT_TRUE(capture.Contains("RIGHT-clicked\n"));
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 0u);

    GeneralAtA();
    Click(PointOf(a));
    ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_SELECTED);
    capture.Clear();
    Click(PointOf(b), MouseButton::Right);
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 1u);
    EXPECT_EQ(screen->selectedLocation, -1);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_FALSE(Loc(b).highlighted);
}

TEST_F(HumanController, PurchaseQuestionsAskTheCurrentPlayersFortsAndTheCosts) {
    const CTurnController& human = *Turn().GetController(0);
    Loc(a).type = LOCATION_FORT;
    Loc(b).type = LOCATION_FORT;
    Loc(b).owner = 1;
    // Every location's stock is emptied first, or a fort elsewhere on the map that belongs to the
    // current player could answer for the kinds tested below.
    for (Location& l : world->GetMap()->locations)
        std::fill(std::begin(l.fortStock), std::end(l.fortStock), 0);
    Loc(a).fortStock[UNIT_CAVALRY] = 1;
    Loc(b).fortStock[UNIT_CANNON] = 5; // the opponent's
    EXPECT_TRUE(human.HasFortWithStock(UNIT_CAVALRY));
    EXPECT_FALSE(human.HasFortWithStock(UNIT_CANNON));
    EXPECT_FALSE(human.HasFortWithStock(UNIT_INFANTRY));
    // Unit kinds run from 0 to 4, so 5 is the first invalid one and must be answered with false
    // instead of being used as an index into the stock.
    EXPECT_FALSE(human.HasFortWithStock(5));
    Loc(a).type = LOCATION_CITY; // stock counts only at a fort
    EXPECT_FALSE(human.HasFortWithStock(UNIT_CAVALRY));

    struct Case {
        std::int32_t kind, cash;
        bool affordable;
    };
    // Costs of the demo rules: 100, 150, 200, 400, 500.
    for (Case c : {Case{UNIT_CANNON, 400, true}, Case{UNIT_CANNON, 399, false}, Case{UNIT_INFANTRY, 100, true},
                   Case{UNIT_MORTAR, -1, false}, Case{-1, 100000, false}, Case{5, 100000, false}})
        EXPECT_EQ(human.CanAfford(c.kind, c.cash), c.affordable) << c.kind << " at " << c.cash;
}

// The points are given in window coordinates and lie on the HUD. A click there must stop at the
// plate and not reach the map drawn behind it.
TEST_F(HumanController, ClicksOnThePlatesAreNotMapClicks) {
    Click(50, 200);  // the left plate
    Click(300, 450); // the bottom plate, off its buttons
    EXPECT_FALSE(capture.Contains("Clicked on:"));
}

// With no forces on the map the search comes back empty and the button stays silent. Once two
// cannon stand at a, the same button selects a and moves the camera there, with one message for
// each.
TEST_F(HumanController, NextArmyFindsTheNextOwnForceOrSendsNothing) {
    Step();
    const ScreenPoint next = ButtonPoint(MAP_BUTTON_NEXT);
    ASSERT_TRUE(next.Valid());
    Click(next);
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 0u);

    Loc(a).AddUnits(UNIT_CANNON, 2);
    world->StartTurn();
    Click(next);
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 1u);
    EXPECT_EQ(Sent("MESSAGE_FOCUS_CAMERA"), 1u);
    EXPECT_EQ(screen->selectedLocation, a);
    EXPECT_EQ(screen->mode, MAP_MODE_UNITS_SELECTED);
    EXPECT_TRUE(Loc(b).highlighted);
}

// The turn is ended while a general is still selected. The mode and b's highlight must be cleared
// then, or the next player would start with the former player's move half made.
TEST_F(HumanController, EndTurnLeavesTheSelectionAndPassesThePlay) {
    Step();
    GeneralAtA();
    Click(PointOf(a));
    ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_SELECTED);
    Click(ButtonPoint(MAP_BUTTON_END_TURN));
    EXPECT_TRUE(capture.Contains("YOU CLICKED THE END TURN BUTTON\n"));
    EXPECT_EQ(Sent("MESSAGE_END_TURN"), 1u);
    EXPECT_EQ(Turn().currentPlayer, 1);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_FALSE(Loc(b).highlighted);
}

// One zoom step multiplies or divides by 0.9: out from 1.0 gives 1 / 0.9 = 1.1111112, in gives
// 0.9. From 0.42 a step in would give 0.378, which is held at the lower limit of 0.4. A smaller
// value is thus a closer view.
TEST_F(HumanController, ZoomButtonsRunTheirCommandHere) {
    Step();
    struct Case {
        int button;
        float from, to;
    };
    for (Case c : {Case{MAP_BUTTON_ZOOM_OUT, 1.0f, 1.1111112f}, Case{MAP_BUTTON_ZOOM_IN, 1.0f, 0.9f},
                   Case{MAP_BUTTON_ZOOM_IN, 0.42f, 0.4f}}) {
        // The zoom is set directly before each click, so no case depends on the result of the one
        // before.
        screen->zoom = c.from;
        Click(ButtonPoint(c.button));
        EXPECT_FLOAT_EQ(screen->zoom, c.to) << c.button << " from " << c.from;
    }
}

TEST_F(HumanController, RecruitPrintsItsRequestAndLeavesASelection) {
    Step();
    Loc(a).type = LOCATION_FORT;
    Loc(a).AddUnits(UNIT_INFANTRY, 3);
    world->StartTurn();
    Click(PointOf(a));
    ASSERT_EQ(screen->mode, MAP_MODE_UNITS_SELECTED);
    Step(); // the HUD enables the button for an own fort
    Click(ButtonPoint(MAP_BUTTON_RECRUIT));
    EXPECT_TRUE(capture.Contains("You clicked the RECRUIT button\n"));
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
}

// The event goes straight to HandleInput, so the result depends on the controller's own check of
// the mode and not on which layer the window would have given the click to.
TEST_F(HumanController, InABattleClicksGoToTheBattleNotTheMap) {
    screen->SetMode(MAP_MODE_BATTLE_RUNNING);
    CHumanTurnController* human = dynamic_cast<CHumanTurnController*>(Turn().GetController(0));
    ASSERT_NE(human, nullptr);
    const ScreenPoint p = PointOf(a);
    InputEvent click{};
    click.code = -INPUT_LEFT_BUTTON;
    click.x = static_cast<float>(p.x);
    click.y = static_cast<float>(p.y);
    human->HandleInput(screen, &click);
    EXPECT_FALSE(capture.Contains("Clicked on:"));
    EXPECT_EQ(Sent("MESSAGE_SELECT_LOCATION"), 0u);
}

// ---- placement ----

class HumanPlacement : public testsupport::CampaignScreenTest {};

// One click places the current item and ends the turn. North against South allows only the
// player's own locations; free for all allows unowned ones too. The opponent's are refused in
// both, and a refusal leaves units, messages and current player as they were, so the player can
// click again.
TEST_F(HumanPlacement, OnlyLocationsTheRuleAllowsTakeAPlacement) {
    struct Case {
        std::int32_t style;
        std::int32_t owner; // of the clicked location
        bool placed;
    };
    const Case cases[] = {
        {GAME_STYLE_NORTH_VS_SOUTH, 0, true},  {GAME_STYLE_NORTH_VS_SOUTH, -1, false},
        {GAME_STYLE_NORTH_VS_SOUTH, 1, false}, {GAME_STYLE_FREE_FOR_ALL, -1, true},
        {GAME_STYLE_FREE_FOR_ALL, 0, true},    {GAME_STYLE_FREE_FOR_ALL, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << ", owner " << c.owner);
        // Each case needs a new campaign, since an accepted placement has already moved the play
        // on to player 1.
        world->ResetCampaign();
        StartCampaign(true, c.style);
        Step();
        ASSERT_EQ(screen->mode, MAP_MODE_PLACEMENT);
        int a = -1, b = -1;
        ASSERT_TRUE(FindLinkedPair(a, b));
        Loc(a).owner = c.owner;
        capture.Clear();
        Click(PointOf(a));
        EXPECT_EQ(Count(capture.Text(), "MESSAGE_PLACE_UNITS\n"), c.placed ? 1u : 0u);
        EXPECT_EQ(Count(capture.Text(), "MESSAGE_END_TURN\n"), c.placed ? 1u : 0u);
        // The ten infantry are the first item of the placement list, a kind of 0 followed by a
        // count of 10.
        EXPECT_EQ(Loc(a).units[UNIT_INFANTRY], c.placed ? 10 : 0);
        EXPECT_EQ(Turn().currentPlayer, c.placed ? 1 : 0);
    }
}

TEST_F(HumanPlacement, AGeneralGoesOnlyWhereNoneStandsAndOnlyThenPassesTheTurn) {
    StartCampaign(true, GAME_STYLE_NORTH_VS_SOUTH, 0); // each side places its general only
    Step();
    // A count of -1 marks the current item as a general instead of a number of units.
    ASSERT_EQ(Turn().GetPlacementCount(), -1);
    int a = -1, b = -1;
    ASSERT_TRUE(FindLinkedPair(a, b));
    Loc(a).owner = Loc(b).owner = 0;
    // The general is put there directly through the screen, which does not end the turn, so player
    // 0 is still the one placing.
    ASSERT_TRUE(screen->PlaceGeneral(a, -1));
    capture.Clear();
    // a belongs to player 0 and would otherwise be allowed; only the general already standing
    // there makes the click fail. Ending the turn anyway would cost the player the placement.
    Click(PointOf(a));
    EXPECT_EQ(Count(capture.Text(), "MESSAGE_PLACE_GENERAL\n"), 0u);
    EXPECT_EQ(Count(capture.Text(), "MESSAGE_END_TURN\n"), 0u);
    EXPECT_EQ(Turn().currentPlayer, 0);

    Click(PointOf(b));
    EXPECT_EQ(Count(capture.Text(), "MESSAGE_PLACE_GENERAL\n"), 1u);
    EXPECT_EQ(Count(capture.Text(), "MESSAGE_END_TURN\n"), 1u);
    ASSERT_NE(Loc(b).GetGeneral(), nullptr);
    EXPECT_EQ(Loc(b).GetGeneral()->side, SIDE_UNION);
    EXPECT_EQ(Turn().currentPlayer, 1);
}

} // namespace
