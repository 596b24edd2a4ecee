// The campaign map screen on map 0 of the demo set: its layouts and buttons, the HUD, the sprites
// that follow the campaign, moves and their animation, the fly-in into the stand-in battle and
// back, its saved record, and what it draws until the map itself is drawn.

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/battle/battle_field_logic.h"
#include "game/campaign/campaign_command.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "tests/game/campaign/map_screen_world.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Drives the map screen through its public fields and messages and compares what it shows with the
// campaign model behind it. Each test opens a world, starts a campaign and then pushes the screen,
// in that order, because the screen reads both. Tests change the model or the screen's state by
// hand, then call Step, which moves time on and brings the HUD and sprites up to date. Where a
// step would also advance or end a move, they call UpdateHud or SyncMapSprites directly. The
// helpers look up buttons, read text fields, find a pair of linked locations, place units and feed
// commands in as messages.
class MapScreen : public testsupport::MapScreenWorldTest {
protected:
    // Null both when the id is unknown and when the child is no button, since the cast turns
    // either case into null.
    CUIButton* Button(int id) { return dynamic_cast<CUIButton*>(screen->Manager()->FindChild(id)); }
    // Ids come out in ascending order, so tests can compare with a literal list. A button that
    // doesn't exist is left out just like an enabled one, so an empty list alone does not prove
    // that the buttons are there.
    std::vector<int> DisabledButtons() {
        std::vector<int> ids;
        for (int id = 0; id < MAP_BUTTON_COUNT; ++id)
            if (Button(id) && Button(id)->state == UI_DISABLED)
                ids.push_back(id);
        return ids;
    }
    // The text a field holds, its line breaks included.
    static std::string Text(const CUITextField* field) {
        std::string s;
        for (int i = 0; i < field->GetLineCount(); ++i)
            s += field->GetLineText(i);
        return s;
    }
    // Two linked locations of map 0 that are no stations (the railway rule stays out of it).
    std::pair<int, int> Neighbours() {
        for (int i = 0; i < Map().GetLocationCount(); ++i)
            for (int n : At(i).adjacent)
                if (!At(i).IsStation() && !At(n).IsStation() && At(i).IsAdjacentTo(n))
                    return {i, n};
        ADD_FAILURE() << "map 0 has no linked pair";
        return {0, 0};
    }
    // Sets the present and the movable count together, so the units can still move this turn. A
    // test that wants them to have moved clears movable afterwards.
    void Units(int location, int count) {
        At(location).units[UNIT_INFANTRY] = At(location).movable[UNIT_INFANTRY] = count;
    }
    // Hands the command straight to the screen's message handler, so its effect is there when the
    // call returns, without a step in between.
    void Run(const CampaignCommandBuffer& command) { screen->HandleCampaignMessage(command.Message()); }
};

TEST_F(MapScreen, TheColourBufferWidthPicksTheLayoutAndPlacesTheButtonsOnTheBottomPlate) {
    struct Case {
        int width, height;
        const char* layout;
        float scale;
    };
    // The two scaled layouts use width / 2048: 1600 / 2048 = 0.78125 and 1280 / 2048 = 0.625. The
    // 1024 layout is used at full size. These scales are exact in binary, which is why they can be
    // compared with EXPECT_EQ.
    for (const Case c : {Case{1600, 1200, "data/ui/mapscreen/mapscreen800.bin", 0.78125f},
                         Case{1280, 1024, "data/ui/mapscreen/mapscreen640.bin", 0.625f},
                         Case{1024, 768, "data/ui/mapscreen/mapscreen.bin", 1.0f}}) {
        SCOPED_TRACE(c.width);
        OpenWorld(c.width, c.height);
        StartCampaign();
        PushScreen();
        EXPECT_STREQ(screen->LayoutPath(), c.layout);
        EXPECT_EQ(screen->UiScale(), c.scale);
        CUIManager& ui = *screen->Manager();
        // Plates first (left, bottom), then the six buttons.
        ASSERT_GE(ui.GetChildCount(), 8);
        // Child order matters here: the bottom plate is the second child, and the button positions
        // below are measured from its top left corner.
        auto* bottom = dynamic_cast<CUISprite*>(ui.children[1]);
        ASSERT_TRUE(bottom && bottom->sprite);
        // The fraction is 19/128 of the width, cut to a whole pixel: 1600 gives 237.5 and so 237,
        // 1280 gives 190 and 1024 gives 152.
        const int x0 = static_cast<int>(c.width * 0.1484375f);
        EXPECT_EQ(bottom->x, x0);
        const int y0 = c.height - bottom->sprite->GetHeight();
        EXPECT_EQ(bottom->y, y0);
        // Plate origin and scaled offset are cut to whole pixels separately, then added. At width
        // 1600 button 0 is at 237 + int(33 * 0.78125) = 237 + 25 = 262, whereas cutting the sum
        // 263.28 would give 263.
        for (auto [id, dx, dy] : {std::tuple{0, 33, 34}, {3, 183, 34}, {5, 642, 62}}) {
            ASSERT_NE(Button(id), nullptr) << id;
            EXPECT_NE(Button(id)->sprite, nullptr) << id;
            EXPECT_EQ(Button(id)->x, x0 + static_cast<int>(dx * c.scale)) << id;
            EXPECT_EQ(Button(id)->y, y0 + static_cast<int>(dy * c.scale)) << id;
        }
        EXPECT_EQ(Button(MAP_BUTTON_NEXT)->hotKey, 9);
        EXPECT_EQ(Button(MAP_BUTTON_NEXT)->helpText, "Select next available unit - TAB");
        EXPECT_EQ(Button(MAP_BUTTON_ZOOM_IN)->helpText, "Zoom in (Mouse wheel)");
        // The whole map height fits the map area.
        EXPECT_FLOAT_EQ(screen->maxZoom, 1024.0f / (c.height * 0.892578125f));
        EXPECT_EQ(screen->zoom, screen->maxZoom);
        EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
        // Markers and general sprites are made for the whole map and the whole pool up front.
        // Later tests look them up by location and by pool index.
        EXPECT_EQ(screen->armyMarkers.size(), Map().locations.size());
        EXPECT_EQ(screen->generalSprites.size(), world->GeneralPool().size());
        // The overlay's one box spans the top of the screen.
        ASSERT_EQ(overlay->GetBoxCount(), 1);
        const ImageRect box = overlay->GetBox(0)->area;
        EXPECT_EQ(box.left, 10);
        EXPECT_EQ(box.right, c.width - 10);
        EXPECT_EQ(box.bottom, 150);
        // The world is torn down at the end of each pass, so the next resolution starts from a
        // fresh one and not from leftovers of this one.
        world.reset();
    }
}

TEST_F(MapScreen, PlacementEnablesOnlyTheZoomButtonsAndPromptsTheCurrentEntry) {
    OpenWorld();
    StartCampaign();
    SetPlacementList(1); // (infantry, 10) twice, then a general per side
    PushScreen(true);
    EXPECT_EQ(screen->mode, MAP_MODE_PLACEMENT);
    Step();
    // Buttons 4 and 5 are missing from the list because zooming stays possible while units are
    // being placed.
    EXPECT_EQ(DisabledButtons(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Text(screen->turnField), "North's Turn\nPlace 10\nMusketeer");
    // Index and player are set by hand instead of placing four entries. The prompt is worked out
    // from these two values on the next step.
    world->GetTurnState()->placementIndex = 4;
    world->GetTurnState()->SetCurrentPlayer(1);
    Step();
    EXPECT_EQ(Text(screen->turnField), "South's Turn\nPlace a\nGeneral");
    // The end of the placement phase enables them again (the recruit button wants a fort).
    screen->SetMode(MAP_MODE_IDLE);
    Step();
    // Button 0 is the recruit button. It stays disabled because no own fort is selected.
    EXPECT_EQ(DisabledButtons(), (std::vector<int>{0}));
    screen->SetMode(MAP_MODE_MOVING);
    // A negative progress means that no animation is running, so it is the mode alone that
    // disables all six buttons. The HUD is refreshed directly, because a step in this state could
    // complete the move and leave the mode.
    screen->moveProgress = -1.0f;
    screen->UpdateHud();
    EXPECT_EQ(DisabledButtons(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(MapScreen, TheHudShowsTheTurnTheBankAndTheSelectedArmy) {
    OpenWorld();
    // Side 1 gets a computer controller, which the last part of the test needs: the HUD hides its
    // figures during a computer's turn.
    StartCampaign(nullptr, new CTurnController(CONTROLLER_COMPUTER, SIDE_CONFEDERACY));
    PushScreen();
    TurnState& turn = *world->GetTurnState();
    Step();
    EXPECT_EQ(Text(screen->turnField), "North's Turn\n");
    // The starting bank is fixed at 1000, while income and turn number are asked from the world,
    // so the check covers the wording and not the map's economy.
    EXPECT_EQ(Text(screen->bankField), "Bank $1000\nIncome $" + std::to_string(world->GetIncome(0)) + "\nTurn " +
                                           std::to_string(turn.GetDisplayedTurn()) + "\n");
    EXPECT_EQ(screen->leftPlate->GetFrame(), 0);

    // An own fort selected: the recruit button, the North plate and the fort's counts.
    const int fort = Find(LOCATION_FORT);
    At(fort).owner = 0;
    At(fort).units[UNIT_CANNON] = 7;
    // The selection is set directly, without a click. The HUD picks it up on the next step, and
    // the turn text gives way to the unit counts.
    screen->selectedLocation = fort;
    Step();
    EXPECT_TRUE(DisabledButtons().empty());
    EXPECT_EQ(Text(screen->turnField), "");
    EXPECT_EQ(screen->leftPlate->GetFrame(), 1);
    EXPECT_EQ(Text(screen->unitCountFields[UNIT_CANNON]), "7");
    EXPECT_EQ(Text(screen->unitCountFields[UNIT_INFANTRY]), "0");

    // The opponent's location shows no counts.
    At(fort).owner = 1;
    Step();
    EXPECT_EQ(DisabledButtons(), (std::vector<int>{0}));
    EXPECT_EQ(screen->leftPlate->GetFrame(), 0);
    EXPECT_EQ(Text(screen->unitCountFields[UNIT_CANNON]), "");

    // The computer's turn: its plate, and neither bank nor counts.
    turn.SetCurrentPlayer(1);
    Step();
    EXPECT_EQ(screen->leftPlate->GetFrame(), 2);
    EXPECT_EQ(Text(screen->bankField), "");
    EXPECT_EQ(Text(screen->unitCountFields[UNIT_CANNON]), "");
}

TEST_F(MapScreen, SpritesFollowTheCampaignUnlessAMoveAnimates) {
    OpenWorld();
    StartCampaign();
    const auto [a, b] = Neighbours();
    At(a).owner = 0;
    At(b).owner = 1;
    Units(a, 5);
    Units(b, 5);
    PushScreen();
    // Cleared after the screen was pushed, so the paused flag has to come from the step and not
    // from the screen's set-up.
    At(b).movable[UNIT_INFANTRY] = 0;
    Step();
    EXPECT_TRUE(screen->ArmyMarker(a)->visible);
    EXPECT_EQ(screen->ArmyMarker(a)->setIndex, FLAG_SET_NORTH);
    EXPECT_FALSE(screen->ArmyMarker(a)->paused);
    EXPECT_EQ(screen->ArmyMarker(b)->setIndex, FLAG_SET_SOUTH);
    EXPECT_TRUE(screen->ArmyMarker(b)->paused) << "no movable units left";

    // A general placed for the current side: its sprite stands on the location, the location is
    // the player's and counts as moved, and the flag gives way.
    ASSERT_TRUE(screen->PlaceGeneral(a, -1));
    const GeneralRecord* general = At(a).GetGeneral();
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->side, SIDE_UNION);
    // Sprites are indexed by pool index, not by the general's id. The same index also picks the
    // sprite's image set.
    const MapSprite& sprite = *screen->GeneralSprite(general->poolIndex);
    EXPECT_TRUE(sprite.visible);
    EXPECT_EQ(sprite.setIndex, general->poolIndex);
    EXPECT_EQ(sprite.x, static_cast<float>(At(a).mapX));
    EXPECT_EQ(sprite.scale, MapSprite::kMapScale);
    EXPECT_EQ(At(a).movable[UNIT_INFANTRY], 0);
    Step();
    EXPECT_FALSE(screen->ArmyMarker(a)->visible);
    EXPECT_TRUE(sprite.paused) << "moved this turn";
    // Starting a turn gives the units their moves back, which ends the pause that the placement
    // caused.
    world->StartTurn();
    Step();
    EXPECT_FALSE(sprite.paused);

    // While a move animates the sprites are the animation's.
    screen->ArmyMarker(b)->visible = 0;
    screen->moveSource = a;
    screen->moveDestination = b;
    // Zero already counts as a running move; only a negative progress means none. SyncMapSprites
    // is called without a step so that the progress stays at zero.
    screen->moveProgress = 0.0f;
    screen->SyncMapSprites();
    EXPECT_FALSE(screen->ArmyMarker(b)->visible);
}

TEST_F(MapScreen, PlacingAGeneralNoneIsLeftForChangesNothing) {
    OpenWorld();
    StartCampaign();
    PushScreen();
    const int location = Find(LOCATION_CITY);
    // With the whole pool in use there is no general for the automatic choice (-1), and asking for
    // general 0 by index must be refused too. The location's general and owner and the list of
    // generals on the map must all stay as they were.
    for (GeneralRecord& g : world->GeneralPool())
        g.inUse = 1;
    const int owner = At(location).owner;
    EXPECT_FALSE(screen->PlaceGeneral(location, -1));
    EXPECT_FALSE(screen->PlaceGeneral(location, 0));
    EXPECT_EQ(At(location).general, -1);
    EXPECT_EQ(At(location).owner, owner);
    EXPECT_EQ(world->MapGenerals().Count(), 0u);
    EXPECT_FALSE(screen->PlaceGeneral(Map().GetLocationCount(), 0));
}

TEST_F(MapScreen, ForcesTravelAHundredAndFiftyMapUnitsASecond) {
    OpenWorld();
    StartCampaign();
    const auto [a, b] = Neighbours();
    At(a).owner = 0;
    Units(a, 8);
    PushScreen();
    // One step before the order brings the flags in line with the units, so the source's flag is
    // already showing when the move starts.
    Step();
    // Half of them go: the source keeps its flag.
    const std::int32_t counts[5] = {4, 0, 0, 0, 0};
    Run(MakeMoveUnits(a, b, counts));
    ASSERT_EQ(screen->mode, MAP_MODE_MOVING);
    const float dx = float(At(b).mapX - At(a).mapX), dy = float(At(b).mapY - At(a).mapY);
    // Straight-line distance over speed: locations 300 map units apart take 2 seconds, or 200 of
    // the steps below.
    const float duration = std::sqrt(dx * dx + dy * dy) / 150.0f;
    EXPECT_NEAR(screen->GetMoveDuration(), duration, 1e-4f);
    EXPECT_TRUE(screen->sourceKeepsUnits);
    int steps = 0;
    // The limit of 1000 steps, 10 seconds of travel, ends the loop if the move never arrives; the
    // mode check after it then fails.
    while (screen->mode == MAP_MODE_MOVING && steps < 1000) {
        Step(0.01f);
        ++steps;
        // The mode is asked again because the step just taken may have been the arrival, after
        // which the units are at b and these checks no longer hold.
        if (screen->mode == MAP_MODE_MOVING) {
            EXPECT_EQ(At(b).units[UNIT_INFANTRY], 0) << "arrived early";
            EXPECT_TRUE(screen->movingMarker.visible);
            EXPECT_TRUE(screen->ArmyMarker(a)->visible);
        }
    }
    // The tolerance is two steps of 0.01, since arrival is only noticed on a whole step and the
    // step times add up with rounding.
    EXPECT_NEAR(steps * 0.01f, duration, 0.0201f);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_EQ(At(b).units[UNIT_INFANTRY], 4);
    EXPECT_EQ(At(a).units[UNIT_INFANTRY], 4);
    EXPECT_EQ(At(b).owner, 0);
    // The moving flag became the destination's, and the stored move keeps its own code.
    EXPECT_TRUE(screen->ArmyMarker(b)->visible);
    EXPECT_EQ(screen->ArmyMarker(b)->x, screen->movingMarker.x);
    // Arrival is carried out under a different code, MESSAGE_REALLY_MOVE_UNITS. The stored order
    // must keep MESSAGE_MOVE_UNITS, because that is the code the saved record carries.
    EXPECT_EQ(screen->storedUnitsMove.header.type, MESSAGE_MOVE_UNITS);
}

TEST_F(MapScreen, AUnitsMoveFromNowhereArrivesOnTheFirstStep) {
    OpenWorld();
    StartCampaign();
    PushScreen();
    // A source of -1 means the units come from no location, so there is no path to animate.
    // Progress is negative and the duration 0 from the start.
    screen->storedUnitsMove.first = -1;
    screen->storedUnitsMove.destination = Neighbours().second;
    screen->StartMoveAnimation(false);
    screen->SetMode(MAP_MODE_MOVING);
    EXPECT_LT(screen->moveProgress, 0.0f);
    EXPECT_EQ(screen->GetMoveDuration(), 0.0f);
    // The capture has to exist before the step, as the arrival message is written to the debug
    // output during it.
    platform::DebugCapture capture;
    Step();
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_NE(capture.Text().find("MESSAGE_REALLY_MOVE_UNITS"), std::string::npos) << capture.Text();
}

TEST_F(MapScreen, AGeneralsMoveWaitsForItsOrderAnimationThenArrives) {
    OpenWorld();
    StartCampaign();
    const auto [a, b] = Neighbours();
    At(a).owner = 0;
    At(b).owner = 0;
    Units(a, 3);
    PushScreen();
    ASSERT_TRUE(screen->PlaceGeneral(a, -1));
    // Placing the general used up the location's moves for this turn, so a new turn has to start
    // before he can be ordered on.
    world->StartTurn();
    GeneralRecord* general = At(a).GetGeneral();
    ASSERT_NE(general, nullptr);
    const MapSprite& sprite = *screen->GeneralSprite(general->poolIndex);
    Step();
    const std::int32_t counts[5] = {3, 0, 0, 0, 0};
    // The order does not start the move yet. The mode goes from GENERAL_ORDERED to MOVING once the
    // accept animation has ended, and to IDLE on arrival.
    Run(MakeMoveGeneral(general->id, b, counts));
    ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_ORDERED);
    EXPECT_EQ(sprite.animation, GENERAL_ANIM_ACCEPT);
    // The accept animation of the demo set's icons plays several frames first.
    const std::size_t frames = screen->textures.GeneralFrames(general->poolIndex, GENERAL_ANIM_ACCEPT)->size();
    // With a single frame the animation could end within the next step, and the check that the
    // order is still waiting would prove nothing.
    ASSERT_GT(frames, 1u);
    Step(0.066f);
    EXPECT_EQ(screen->mode, MAP_MODE_GENERAL_ORDERED);
    // At most 20 steps of 0.066, about 1.3 seconds, are allowed for the animation. If it hangs,
    // the check below fails instead of the test running forever.
    for (int i = 0; i < 20 && screen->mode == MAP_MODE_GENERAL_ORDERED; ++i)
        Step(0.066f);
    EXPECT_NE(screen->mode, MAP_MODE_GENERAL_ORDERED);
    EXPECT_EQ(sprite.animation, GENERAL_ANIM_IDLE);
    for (int i = 0; i < 1000 && screen->mode == MAP_MODE_MOVING; ++i)
        Step(0.033f);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_EQ(At(b).general, general->id);
    EXPECT_EQ(At(b).units[UNIT_INFANTRY], 3);
    EXPECT_EQ(sprite.x, static_cast<float>(At(b).mapX));

    // Ordered once its animation has already finished: the move starts on the next step.
    world->StartTurn();
    Run(MakeMoveGeneral(general->id, a, counts));
    ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_ORDERED);
    // The finished flag is set by hand, and one step must then be enough to start the move. The
    // sprite is fetched again because the reference above is const.
    screen->GeneralSprite(general->poolIndex)->finished = 1;
    Step();
    EXPECT_EQ(screen->mode, MAP_MODE_MOVING);
}

TEST_F(MapScreen, APendingMoveFinishesAtOnceOnRequest) {
    OpenWorld();
    StartCampaign();
    const auto [a, b] = Neighbours();
    At(a).owner = 0;
    Units(a, 6);
    PushScreen();
    const std::int32_t counts[5] = {6, 0, 0, 0, 0};
    Run(MakeMoveUnits(a, b, counts));
    Step(0.01f);
    ASSERT_EQ(screen->mode, MAP_MODE_MOVING);
    // No step is needed: mode and units have changed when the call returns. Progress goes back to
    // negative, which hands the sprites back to the model.
    screen->FinishPendingMove();
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_EQ(At(b).units[UNIT_INFANTRY], 6);
    EXPECT_LT(screen->moveProgress, 0.0f);
    // The sprites follow the model again at once.
    Step();
    // All six units left, so unlike in a partial move the source loses its flag.
    EXPECT_FALSE(screen->ArmyMarker(a)->visible);
    EXPECT_TRUE(screen->ArmyMarker(b)->visible);
    // Nothing pending: nothing happens.
    screen->FinishPendingMove();
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
}

TEST_F(MapScreen, TheCheatBattleFliesInForTwentySixStepsThenRunsTheStandInBattleAndComesBack) {
    OpenWorld(1024, 768);
    StartCampaign();
    PushScreen();
    const int fort = Find(LOCATION_FORT);
    Step();
    screen->zoom = screen->maxZoom;
    screen->cheatsEnabled = true;
    // The cheat battle takes place at the location under the cursor. No armies are involved, which
    // is why attacker and defender are both -1 below.
    screen->hoveredLocation = fort;
    platform::KeyState& keys = platform::GlobalKeyState();
    const std::uint8_t cheat[] = {platform::vk::Control, platform::vk::Menu, 0x4C};
    for (std::uint8_t k : cheat)
        keys.OnKeyDown(k);
    Step();
    EXPECT_EQ(screen->cheatBattle, 1);
    EXPECT_EQ(screen->attackerLocation, -1);
    EXPECT_EQ(screen->defenderLocation, -1);
    EXPECT_EQ(screen->battleMusic, 1);
    EXPECT_TRUE(screen->IsBattleInProgress());
    // The keys stay held through the fly-in: one battle, and the view saved at its start.
    int steps = 1;
    while (screen->mode == MAP_MODE_BATTLE_STARTING && steps < 100) {
        Step();
        ++steps;
    }
    // The key state is shared by the whole process, so keys left down would still be held in the
    // next test.
    for (std::uint8_t k : cheat)
        keys.OnKeyUp(k);
    EXPECT_EQ(screen->savedZoom, screen->maxZoom);
    EXPECT_EQ(screen->savedCameraX, 512.0f);
    EXPECT_EQ(steps, 26);
    EXPECT_EQ(screen->mode, MAP_MODE_BATTLE_RUNNING);
    EXPECT_FALSE(screen->IsAnimating());
    // The camera flew towards the fort.
    EXPECT_LT(std::fabs(screen->cameraX - At(fort).mapX), 512.0f * 0.1f);
    ASSERT_NE(screen->battleLayer, nullptr);
    EXPECT_EQ(world->GetRunningBattle(), screen->battleLayer);
    EXPECT_EQ(world->Layers().back(), screen->battleLayer);
    EXPECT_EQ(screen->battleLayer->attackerLocation, -1);

    // The stand-in battle ends at once; its result brings the map back as it was.
    for (int i = 0; i < 3; ++i)
        world->Tick(0.033f);
    EXPECT_EQ(world->GetRunningBattle(), nullptr);
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
    EXPECT_EQ(screen->zoom, screen->maxZoom);
    EXPECT_EQ(screen->battleMusic, 0);
}

TEST_F(MapScreen, WithGameDebuggingAndBHeldTheBattleStartGoesThroughEveryScenario) {
    OpenWorld();
    StartCampaign();
    PushScreen();
    // The names sort before testlevel.ini, so the demo level stays the last file and is the one
    // whose battle is kept.
    const std::vector<std::string> extra = {"data/scenario/a_first.ini", "data/scenario/b_second.ini"};
    for (const std::string& path : extra)
        ASSERT_TRUE(platform::WriteFileAtomic(path, "; a scenario\n", 13));
    screen->gameDebugEnabled = true;
    platform::GlobalKeyState().OnKeyDown(0x42);
    screen->targetLocation = Find(LOCATION_FORT);
    screen->SetMode(MAP_MODE_BATTLE_STARTING);
    // Puts the view so near the end of the fly-in that a single step starts the battle.
    screen->zoom = 0.105f;
    platform::DebugCapture capture;
    Step();
    // Key and files are cleaned up before the checks, since a failing ASSERT leaves the test at
    // once and would leave them behind for others.
    platform::GlobalKeyState().OnKeyUp(0x42);
    for (const std::string& path : extra)
        platform::RemoveFile(path);
    EXPECT_EQ(screen->mode, MAP_MODE_BATTLE_RUNNING);
    // Every file but the last (the demo level) is processed and dropped; the last one's battle runs.
    EXPECT_NE(capture.Text().find("About to process data/scenario/a_first.ini\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("About to process data/scenario/b_second.ini\n"), std::string::npos);
    EXPECT_EQ(capture.Text().find("About to process data/scenario/testlevel.ini"), std::string::npos);
    ASSERT_NE(screen->battleLayer, nullptr);
    EXPECT_EQ(world->GetRunningBattle(), screen->battleLayer);
    EXPECT_EQ(world->Layers().back(), screen->battleLayer);
}

TEST_F(MapScreen, TheSavedRecordIsTheTablesAndComesBackIntoALoadedGame) {
    OpenWorld();
    StartCampaign();
    const auto [a, b] = Neighbours();
    PushScreen();
    // The stored orders, the mode and the animation fields are filled by hand with differing
    // values. The floats are exact in binary, so they must come back equal to the bit.
    screen->storedUnitsMove.first = a;
    screen->storedUnitsMove.destination = b;
    screen->storedUnitsMove.counts[UNIT_CAVALRY] = 3;
    screen->storedGeneralMove.destination = b;
    screen->SetMode(MAP_MODE_MOVING);
    screen->modeStep = 7;
    screen->scrollVelocityX = 2.5f;
    screen->brightness = 0.5f;
    screen->battleMusic = 1;
    screen->moveSource = a;
    screen->moveDestination = b;
    screen->moveProgress = 0.25f;
    screen->moveIsGeneral = 0;
    screen->movingMarker.Init(&screen->textures, MAP_SPRITE_FLAG);
    screen->movingMarker.setIndex = 1;
    screen->movingMarker.x = 300.0f;
    // Not part of the record.
    screen->cameraX = 100.0f;
    screen->zoom = 0.5f;
    screen->selectedLocation = a;
    // The byte already in the vector shows that WriteState appends and leaves earlier contents
    // alone. The record itself is the 155 bytes after it.
    std::vector<std::uint8_t> bytes{0xEE};
    screen->WriteState(bytes);
    ASSERT_EQ(bytes.size(), 1u + 155u);
    ByteReader peek(bytes.data() + 1, 155);
    EXPECT_EQ(peek.U8(), 0);
    // The stored units move starts at 36 with a 2-byte size, a 4-byte target and a 1-byte type.
    // These 7 bytes put its source location at 43.
    peek.Seek(36);
    EXPECT_EQ(peek.U16(), 35);
    EXPECT_EQ(peek.I32(), 101);
    EXPECT_EQ(peek.U8(), MESSAGE_MOVE_UNITS);
    EXPECT_EQ(peek.I32(), a);
    peek.Seek(73);
    EXPECT_EQ(peek.U8(), 0);
    EXPECT_EQ(peek.I32(), MAP_MODE_MOVING);
    // The marker's kind is written twice, at 101 and at 119, and a record is refused when the two
    // differ.
    peek.Seek(101);
    EXPECT_EQ(peek.I32(), MAP_SPRITE_FLAG);
    peek.Seek(119);
    EXPECT_EQ(peek.I32(), MAP_SPRITE_FLAG);
    peek.Seek(141);
    EXPECT_EQ(peek.I32(), a);
    peek.Seek(154);
    EXPECT_EQ(peek.U8(), 0);
    const std::vector<std::uint8_t> record(bytes.begin() + 1, bytes.end());

    // A loaded game: Activate first, then the record over what Activate set.
    world->ResetCampaign();
    StartCampaign();
    CMapScreen& loaded = PushScreen(false, true);
    ByteReader in(record.data(), record.size());
    // Reading replaces only what the record holds. Camera, zoom and selection keep the values the
    // screen was given on activation, not the 100, 0.5 and a set before saving.
    ASSERT_TRUE(loaded.ReadState(in));
    EXPECT_EQ(in.Position(), 155u);
    EXPECT_EQ(loaded.mode, MAP_MODE_MOVING);
    EXPECT_EQ(loaded.modeStep, 7);
    EXPECT_EQ(loaded.storedUnitsMove.counts[UNIT_CAVALRY], 3);
    EXPECT_EQ(loaded.storedGeneralMove.destination, b);
    EXPECT_EQ(loaded.scrollVelocityX, 2.5f);
    EXPECT_EQ(loaded.brightness, 0.5f);
    EXPECT_EQ(loaded.battleMusic, 1);
    EXPECT_EQ(loaded.moveProgress, 0.25f);
    EXPECT_EQ(loaded.movingMarker.kind, MAP_SPRITE_FLAG);
    EXPECT_EQ(loaded.movingMarker.x, 300.0f);
    // A pointer can't be saved, so reading has to tie the marker to the textures of the screen
    // that loads it.
    EXPECT_EQ(loaded.movingMarker.owner, &loaded.textures);
    EXPECT_EQ(loaded.cameraX, 512.0f);
    EXPECT_EQ(loaded.zoom, loaded.maxZoom);
    EXPECT_EQ(loaded.selectedLocation, -1);
    std::vector<std::uint8_t> again;
    loaded.WriteState(again);
    // Writing the loaded screen again must give the same bytes, which also covers the fields not
    // compared one by one above.
    EXPECT_EQ(again, record);
}

TEST_F(MapScreen, RefusedRecordsLeaveTheScreenAsItWas) {
    OpenWorld();
    StartCampaign();
    PushScreen();
    const int locations = Map().GetLocationCount();
    // The marker is given a kind so that the base record is one ReadState accepts. Each case then
    // spoils a single field of it.
    screen->movingMarker.Init(&screen->textures, MAP_SPRITE_FLAG);
    std::vector<std::uint8_t> good;
    screen->WriteState(good);
    auto i32 = [](std::int32_t v) {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    // Each case overwrites the bytes from its offset on. A one-byte entry changes just that byte,
    // so the general move's size goes from 35 to 34. Location indices are tried at the location
    // count, one past the last valid one. Both battle modes are refused although they are real
    // modes.
    const Case cases[] = {
        {"first version", 0, {1}},
        {"second version", 73, {1}},
        {"general move type", 7, {MESSAGE_REALLY_MOVE_GENERAL}},
        {"units move type", 42, {MESSAGE_MOVE_GENERAL}},
        {"general move size", 1, {34}},
        {"units move target", 38, i32(102)},
        {"units move source", 43, i32(locations)},
        {"mode 3", 74, i32(MAP_MODE_BATTLE_STARTING)},
        {"mode 4", 74, i32(MAP_MODE_BATTLE_RUNNING)},
        {"mode 11", 74, i32(11)},
        {"mode -1", 74, i32(-1)},
        {"kind mismatch", 101, i32(MAP_SPRITE_GENERAL)},
        {"marker version", 105, {1}},
        {"marker flag set", 137, i32(2)},
        {"move source", 141, i32(locations)},
        {"move destination", 145, i32(-2)},
        {"progress", 149, i32(0x7FC00000)},
    };
    // Another screen state, which a refused record must not touch.
    screen->SetMode(MAP_MODE_GENERAL_SELECTED);
    screen->moveProgress = 1.5f;
    std::vector<std::uint8_t> before;
    screen->WriteState(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        ByteReader in(bad.data(), bad.size());
        EXPECT_FALSE(screen->ReadState(in));
        std::vector<std::uint8_t> after;
        screen->WriteState(after);
        EXPECT_EQ(after, before);
    }
    // One byte short, 154 of 155, must be refused as well. The full record is then accepted by the
    // same screen, so the refusals have not left it unable to load.
    ByteReader shortRecord(good.data(), good.size() - 1);
    EXPECT_FALSE(screen->ReadState(shortRecord));
    ByteReader whole(good.data(), good.size());
    EXPECT_TRUE(screen->ReadState(whole));
    EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
}

TEST_F(MapScreen, TheMapAreaIsBlackUnderThePlatesFromTheFirstUpdateOn) {
    OpenWorld();
    StartCampaign();
    PushScreen();
    // Reads one 16-bit pixel from rows of 640 pixels: (320, 200) lies at byte (200 * 640 + 320) *
    // 2 = 256640. The copy avoids reading through a pointer that may not be aligned.
    auto pixel = [&](int x, int y) {
        std::uint16_t v = 0;
        std::memcpy(&v, raster->Pixels().data() + std::size_t(y) * 640 * 2 + std::size_t(x) * 2, 2);
        return v;
    };
    // Before the first update nothing is drawn.
    PixelBufferDesc* lock = raster->LockColorBuffer();
    // Filling every byte with 0x55 makes each pixel 0x5555, so an untouched pixel can be told from
    // one drawn black.
    std::memset(lock->bits, 0x55, std::size_t(lock->pitch) * lock->height);
    raster->UnlockColorBuffer();
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(pixel(320, 200), 0x5555);
    Step();
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(pixel(320, 200), 0) << "map area";
    int plate = 0;
    // Counts the pixels in column 30 that aren't black. More than 100 of 400 is enough to show the
    // plate without tying the test to its artwork.
    for (int y = 0; y < 400; ++y)
        plate += pixel(30, y) != 0;
    EXPECT_GT(plate, 100) << "left plate";
}

TEST_F(MapScreen, AMissingLayoutLeavesTheScreenWithoutImagesButWorking) {
    OpenWorld(700, 500); // the 640 layout
    StartCampaign();
    const std::string layout = "data/ui/mapscreen/mapscreen640.bin";
    // The layout is moved away only while the screen is pushed and put back before any check can
    // end the test, because the other tests need the file.
    std::filesystem::rename(layout, layout + ".away");
    platform::DebugCapture capture;
    PushScreen(true);
    std::filesystem::rename(layout + ".away", layout);
    EXPECT_NE(capture.Text().find("mapscreen640.bin"), std::string::npos);
    EXPECT_EQ(screen->leftPlate, nullptr);
    ASSERT_NE(Button(MAP_BUTTON_END_TURN), nullptr);
    // The buttons exist without their images, so they can still be enabled and disabled. The list
    // below is the same as in placement with images.
    EXPECT_EQ(Button(MAP_BUTTON_END_TURN)->sprite, nullptr);
    // Several steps and a drawn frame have to get by without plates or button images, since the
    // HUD update runs each time.
    for (int i = 0; i < 3; ++i)
        Step();
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(DisabledButtons(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_NE(Text(screen->turnField).find("North's Turn"), std::string::npos);
}

} // namespace
