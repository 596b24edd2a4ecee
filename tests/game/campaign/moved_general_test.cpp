// Selecting the location of a general that has moved, while another army is selected.

#include "tests/game/campaign/campaign_screen_fixture.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// A general that has moved stays where it is, with its army.
class MovedGeneral : public testsupport::CampaignScreenTest {
protected:
    // a: an own location with a general that has moved and its units; b: a's empty neighbour;
    // x: another own location, not linked with a, with units that may move and, if asked, a
    // general that may move. x is then selected.
    void Build(bool generalAtX) {
        StartCampaign(false);
        Step();
        ASSERT_EQ(screen->mode, MAP_MODE_IDLE);
        ASSERT_TRUE(FindLinkedPair(a, b));
        OverviewMap& map = *world->GetMap();
        for (Location& l : map.locations)
            l.ClearForces();
        for (int i = 0; i < map.GetLocationCount() && x < 0; ++i) {
            const Location& l = map.locations[static_cast<std::size_t>(i)];
            const bool linked = std::find(l.adjacent.begin(), l.adjacent.end(), a) != l.adjacent.end() ||
                                std::find(Loc(a).adjacent.begin(), Loc(a).adjacent.end(), i) != Loc(a).adjacent.end();
            if (i != a && i != b && !linked && !l.IsStation() && l.type != LOCATION_FORT && PointOf(i).Valid())
                x = i;
        }
        ASSERT_GE(x, 0);
        Loc(a).owner = Loc(x).owner = 0;
        Loc(b).owner = -1;
        Loc(a).AddUnits(UNIT_INFANTRY, 5);
        Loc(x).AddUnits(UNIT_INFANTRY, 5);
        if (generalAtX) {
            ASSERT_TRUE(screen->PlaceGeneral(x, -1));
        }
        ASSERT_TRUE(screen->PlaceGeneral(a, -1));
        world->StartTurn();
        moved = Loc(a).general;
        Loc(a).MarkAllMoved();
        Click(PointOf(x));
        ASSERT_EQ(screen->mode, generalAtX ? MAP_MODE_GENERAL_SELECTED : MAP_MODE_UNITS_SELECTED);
    }
    // Clicks a, then its neighbour b: nothing may move.
    void ClickTheMovedArmyThenItsNeighbour() {
        Click(PointOf(a));
        EXPECT_EQ(screen->selectedLocation, a);
        capture.Clear();
        Click(PointOf(b));
        EXPECT_FALSE(capture.Contains("MESSAGE_MOVE_GENERAL\n"));
        EXPECT_FALSE(capture.Contains("MESSAGE_MOVE_UNITS\n"));
        Step(200);
        EXPECT_EQ(Loc(a).general, moved);
        EXPECT_EQ(Loc(a).units[UNIT_INFANTRY], 5);
        EXPECT_EQ(Loc(b).units[UNIT_INFANTRY], 0);
    }
    int a = -1, b = -1, x = -1, moved = -1;
};

TEST_F(MovedGeneral, ClickingItsLocationFromAnotherGeneralDoesNotLetItMoveAgain) {
    Build(true);
    if (!HasFatalFailure())
        ClickTheMovedArmyThenItsNeighbour();
}

TEST_F(MovedGeneral, ClickingItsLocationFromSelectedUnitsDoesNotLetItsUnitsMoveAgain) {
    Build(false);
    if (!HasFatalFailure())
        ClickTheMovedArmyThenItsNeighbour();
}

} // namespace
