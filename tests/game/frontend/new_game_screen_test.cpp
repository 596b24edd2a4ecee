// The new-game and game-play settings screens on the generated demo data, in a running game
// world: their defaults, the ranges of the arrows, the choices handed on, and the campaign that
// Continue starts.

#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "game/frontend/front_end.h"
#include "game/frontend/new_game_screen.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Pushes the setup screens through their creator functions, makes choices by selecting in button
// groups or activating buttons, and reads the result from text fields, the layer list and the turn
// state. Control runs from the new-game screen to the settings screen and on to the map screen,
// and a screen that hands over is marked first and removed a tick later. The two layer helpers
// tell these states apart: Live passes over marked screens, while CountOf still counts them. The
// cheat flag is global and is switched off again after each test.
class NewGameScreens : public testsupport::CampaignScreenTest {
protected:
    void TearDown() override {
        // Tests here switch the flag on, and as a global it would otherwise stay on for whatever
        // runs next.
        CheatsFlag = false;
        CampaignScreenTest::TearDown();
    }

    // Returns the first layer of the type in list order, or null. The mark is checked because a
    // closed screen stays in the list until the next tick and would otherwise be found in place of
    // its successor.
    template <typename T>
    T* Live() {
        for (CGameActionLayer* layer : world->Layers())
            if (auto* t = dynamic_cast<T*>(layer); t && !t->IsMarkedForDeletion())
                return t;
        return nullptr;
    }
    // Counts marked layers too, so zero means the screen has really left the world and not just
    // been closed.
    template <typename T>
    int CountOf() {
        int n = 0;
        for (CGameActionLayer* layer : world->Layers())
            n += dynamic_cast<T*>(layer) != nullptr;
        return n;
    }
    // The new screen is looked up with Live, which returns the first match. An earlier new-game
    // screen still open below would be returned instead, so callers that loop must close theirs
    // and step before pushing again.
    CNewGameScreen* PushNewGame() {
        world->PushLayer(NewNewGameScreen());
        return Live<CNewGameScreen>();
    }
    // The default difficulty of 1 is Medium, as the table in the Start test pairs them.
    CGamePlaySettings* PushSettings(std::int32_t gameType, std::int32_t difficulty = 1) {
        world->PushLayer(NewGamePlaySettings(gameType, difficulty));
        return Live<CGamePlaySettings>();
    }
    // A click as the UI manager reports it: the button activated, then steps until the screen
    // has read it (the manager reports one activated element a step, in turn).
    void Press(CUIActionLayer* layer, int id) {
        CUIManager* ui = GetLayerUIManager(layer);
        // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
        // with its next line.
        ASSERT_NE(ui, nullptr);
        CUIElement* button = ui->FindChild(id);
        ASSERT_NE(button, nullptr) << id;
        // Setting the state directly needs no pointer position and no sprite to hit, which is why
        // Press also works in the test that removes the art.
        button->state = UI_ACTIVATED;
        // Stops as soon as the state changes. Callers still look at the closed screen after Press
        // returns, and one more step would remove it. Eight steps bound the wait, so a button
        // nobody reads fails the check below instead of hanging.
        for (int i = 0; i < 8 && button->state == UI_ACTIVATED; ++i)
            Step();
        EXPECT_NE(button->state, UI_ACTIVATED) << "button " << id << " was never read";
    }
    // Reads the first line only. A missing field gives a text no test expects, so the comparison
    // fails instead of following a null pointer.
    static std::string Text(const CUITextField* field) {
        return field ? field->GetLineText(0) : std::string("<no field>");
    }
    static bool HasMember(CUIButtonGroup* group, int id) {
        for (CUIElement* e : group->children)
            if (e->id == id)
                return true;
        return false;
    }
};

} // namespace

TEST_F(NewGameScreens, TheNewGameScreenStartsOnTheComputerAtMediumAndOffersComputerOnlyOnlyWithCheats) {
    for (const bool cheats : {false, true}) {
        // Set before the screen is made: the members of the mode group are checked right after the
        // push, before any step has run.
        CheatsFlag = cheats;
        CNewGameScreen* screen = PushNewGame();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->modeGroup, nullptr);
        ASSERT_NE(screen->difficultyGroup, nullptr);
        EXPECT_EQ(HasMember(screen->modeGroup, CNewGameScreen::kButtonComputerOnly), cheats);
        EXPECT_TRUE(HasMember(screen->modeGroup, CNewGameScreen::kButtonNetwork));
        Step();
        EXPECT_EQ(screen->modeGroup->GetSelectedId(), CNewGameScreen::kButtonCpu);
        EXPECT_EQ(screen->difficultyGroup->GetSelectedId(), CNewGameScreen::kButtonMedium);
        screen->Close();
        Step();
    }
}

TEST_F(NewGameScreens, StartHandsTheModeAndDifficultyToTheSettingsScreen) {
    // The last case selects Computer Only, which is in the mode group only while cheats are on.
    CheatsFlag = true;
    // Shows how buttons become numbers. Hot Seat is game type 0, the computer opponent 1 and
    // Computer Only 3; Easy, Medium and Hard are 0, 1 and 2. Hot Seat with Hard must therefore
    // arrive as 0 and 2.
    const struct {
        int mode, difficultyButton;
        std::int32_t gameType, difficulty;
    } cases[] = {
        {CNewGameScreen::kButtonCpu, CNewGameScreen::kButtonMedium, 1, 1},
        {CNewGameScreen::kButtonCpu, CNewGameScreen::kButtonEasy, 1, 0},
        {CNewGameScreen::kButtonHotSeat, CNewGameScreen::kButtonHard, 0, 2},
        {CNewGameScreen::kButtonComputerOnly, CNewGameScreen::kButtonEasy, 3, 0},
    };
    for (const auto& c : cases) {
        CNewGameScreen* screen = PushNewGame();
        ASSERT_NE(screen, nullptr);
        screen->modeGroup->Select(c.mode);
        screen->difficultyGroup->Select(c.difficultyButton);
        Press(screen, CNewGameScreen::kButtonStart);
        EXPECT_TRUE(screen->IsMarkedForDeletion());
        CGamePlaySettings* settings = Live<CGamePlaySettings>();
        ASSERT_NE(settings, nullptr) << c.mode;
        EXPECT_EQ(settings->gameType, c.gameType);
        EXPECT_EQ(settings->difficulty, c.difficulty);
        // The difficulty also goes to the world at this point, before any campaign has been
        // started.
        EXPECT_EQ(world->aiDifficulty, c.difficulty);
        Step();
        // The old screen is gone one tick later.
        EXPECT_EQ(CountOf<CNewGameScreen>(), 0);
        // Closed and stepped away so that Live finds the next round's settings screen and not this
        // one.
        settings->Close();
        Step();
    }
}

TEST_F(NewGameScreens, TheNetworkChoiceSaysItIsNotAvailableAndStays) {
    CNewGameScreen* screen = PushNewGame();
    ASSERT_NE(screen, nullptr);
    // An empty text also proves the field exists, since Text returns "<no field>" for null.
    EXPECT_EQ(Text(screen->notice), "");
    screen->modeGroup->Select(CNewGameScreen::kButtonNetwork);
    Press(screen, CNewGameScreen::kButtonStart);
    Step(3);
    EXPECT_FALSE(screen->IsMarkedForDeletion());
    EXPECT_EQ(Live<CNewGameScreen>(), screen);
    EXPECT_EQ(Live<CGamePlaySettings>(), nullptr);
    EXPECT_EQ(Text(screen->notice), "Network play is not available yet.");
    // The button is ready for the next click; another mode then goes on.
    EXPECT_EQ(GetLayerUIManager(screen)->FindChild(CNewGameScreen::kButtonStart)->state, UI_NORMAL);
    screen->modeGroup->Select(CNewGameScreen::kButtonHotSeat);
    Press(screen, CNewGameScreen::kButtonStart);
    ASSERT_NE(Live<CGamePlaySettings>(), nullptr);
    EXPECT_EQ(Live<CGamePlaySettings>()->gameType, 0);
}

TEST_F(NewGameScreens, BackLeavesForTheMenuAndTheSettingsBackMakesAFreshNewGameScreen) {
    CNewGameScreen* screen = PushNewGame();
    Press(screen, CNewGameScreen::kButtonBack);
    EXPECT_TRUE(screen->IsMarkedForDeletion());
    Step();
    EXPECT_EQ(CountOf<CNewGameScreen>(), 0);

    // Game type 0 and difficulty 2 differ from the new-game screen's defaults. The fresh screen
    // showing the computer opponent and Medium below therefore proves that these choices are not
    // carried back.
    CGamePlaySettings* settings = PushSettings(0, 2);
    Press(settings, CGamePlaySettings::kButtonBack);
    EXPECT_TRUE(settings->IsMarkedForDeletion());
    CNewGameScreen* fresh = Live<CNewGameScreen>();
    ASSERT_NE(fresh, nullptr);
    Step();
    EXPECT_EQ(CountOf<CGamePlaySettings>(), 0);
    EXPECT_EQ(fresh->modeGroup->GetSelectedId(), CNewGameScreen::kButtonCpu);
    EXPECT_EQ(fresh->difficultyGroup->GetSelectedId(), CNewGameScreen::kButtonMedium);
}

TEST_F(NewGameScreens, TheSettingsStartAtTheirDefaultsAndCountTheInstalledMaps) {
    CGamePlaySettings* s = PushSettings(1);
    ASSERT_NE(s, nullptr);
    // The expected count comes from a search of the data folder, so the test holds for however
    // many maps are installed. The check after it makes sure there is at least one.
    const std::size_t maps = FindFiles("data/ini", "overviewmap*.*", false).size();
    ASSERT_GE(maps, 1u);
    EXPECT_EQ(s->mapCount, static_cast<std::int32_t>(maps));
    EXPECT_EQ(Text(s->unitsField), "5");
    EXPECT_EQ(Text(s->cashField), "1000");
    EXPECT_EQ(Text(s->mapField), "Borders");
    EXPECT_EQ(Text(s->styleField), "North vs. South");
    EXPECT_EQ(s->SelectedSide(), SIDE_UNION);
    EXPECT_EQ(s->unitsField->alignment, 1);
}

TEST_F(NewGameScreens, TheArrowsStepAndStopAtTheirLimits) {
    CGamePlaySettings* s = PushSettings(1);
    ASSERT_NE(s, nullptr);
    using S = CGamePlaySettings;
    // A click changes by one step; many clicks stop at the limit.
    const struct {
        int arrow;
        int clicks;
        const char* afterOne;
        const char* atLimit;
        CUITextField* S::*field;
    } cases[] = {
        {S::kUnitsRight, 30, "6", "20", &S::unitsField},
        {S::kUnitsLeft, 30, "19", "0", &S::unitsField},
        {S::kCashRight, 100, "1500", "40000", &S::cashField},
        {S::kCashLeft, 100, "39500", "0", &S::cashField},
    };
    for (const auto& c : cases) {
        Press(s, c.arrow);
        EXPECT_EQ(Text(s->*c.field), c.afterOne) << c.arrow;
        EXPECT_EQ(GetLayerUIManager(s)->FindChild(c.arrow)->state, UI_NORMAL);
        // Starts at 1 because the press above was the first of the clicks.
        for (int i = 1; i < c.clicks; ++i)
            Press(s, c.arrow);
        EXPECT_EQ(Text(s->*c.field), c.atLimit) << c.arrow;
    }
    // The numbers behind the texts must stop at the limit too, not only what is shown.
    EXPECT_EQ(s->startingUnits, 0);
    EXPECT_EQ(s->startingCash, 0);

    // Either style arrow switches between the two styles.
    Press(s, S::kStyleLeft);
    EXPECT_EQ(Text(s->styleField), "Free For All");
    Press(s, S::kStyleLeft);
    EXPECT_EQ(Text(s->styleField), "North vs. South");
    Press(s, S::kStyleRight);
    EXPECT_EQ(Text(s->styleField), "Free For All");
    // Three presses have been made since the start, an odd number, so the second style is left
    // selected, with index 1.
    EXPECT_EQ(s->gameStyle, 1);
}

TEST_F(NewGameScreens, TheMapArrowsStopAtTheFirstAndLastMap) {
    CGamePlaySettings* s = PushSettings(1);
    ASSERT_NE(s, nullptr);
    using S = CGamePlaySettings;
    // Set by hand so that the limits do not depend on the installed files. Valid indexes are now 0
    // to 3.
    s->mapCount = 4;
    // The first press left stays at index 0. Three presses right go to 1, 2 and 3, the fourth
    // stays at 3, and three presses left return to 0. Indexes 0 and 1 show names, while 2 and 3
    // show the number itself.
    const struct {
        int arrow;
        const char* shown;
    } clicks[] = {
        {S::kMapLeft, "Borders"}, {S::kMapRight, "Open"}, {S::kMapRight, "2"},   {S::kMapRight, "3"},
        {S::kMapRight, "3"},      {S::kMapLeft, "2"},     {S::kMapLeft, "Open"}, {S::kMapLeft, "Borders"},
    };
    for (const auto& c : clicks) {
        Press(s, c.arrow);
        EXPECT_EQ(Text(s->mapField), c.shown);
    }
    EXPECT_EQ(s->mapIndex, 0);
}

TEST_F(NewGameScreens, WithoutAMapTheArrowsDoNothingAndContinueSaysSo) {
    CGamePlaySettings* s = PushSettings(1);
    ASSERT_NE(s, nullptr);
    // With no maps, the count less one would be -1. Neither arrow may move the index there or
    // beyond 0, in whichever order they are pressed.
    s->mapCount = 0;
    for (const int arrow : {CGamePlaySettings::kMapRight, CGamePlaySettings::kMapLeft, CGamePlaySettings::kMapRight}) {
        Press(s, arrow);
        EXPECT_EQ(s->mapIndex, 0);
        EXPECT_EQ(Text(s->mapField), "Borders");
    }
    Press(s, CGamePlaySettings::kButtonContinue);
    // Two further steps give a delayed start the chance to show itself before the checks that
    // nothing was started.
    Step(2);
    EXPECT_FALSE(s->IsMarkedForDeletion());
    EXPECT_EQ(world->GetMapScreen(), nullptr);
    EXPECT_EQ(Live<CMapScreen>(), nullptr);
    EXPECT_EQ(Text(s->notice), CGamePlaySettings::kNoMapNotice);
    EXPECT_TRUE(capture.Contains("CGamePlaySettings: no campaign map"));
}

TEST_F(NewGameScreens, ContinueStartsTheCampaignOfTheChoicesInPlacement) {
    // game type, side button -> the two controllers' kinds and sides; player 0 moves first.
    const struct {
        // Player 0 takes the chosen side and player 1 the other. Type 1 sets a human against the
        // computer, type 0 two humans and type 3 two computers. Type 1 with Confederacy thus gives
        // a human Confederacy first and a computer Union second.
        std::int32_t gameType;
        int sideButton;
        std::int32_t kind0, side0, kind1, side1;
    } cases[] = {
        {1, CGamePlaySettings::kButtonUnion, CONTROLLER_HUMAN, SIDE_UNION, CONTROLLER_COMPUTER, SIDE_CONFEDERACY},
        {1, CGamePlaySettings::kButtonConfederacy, CONTROLLER_HUMAN, SIDE_CONFEDERACY, CONTROLLER_COMPUTER, SIDE_UNION},
        {0, CGamePlaySettings::kButtonUnion, CONTROLLER_HUMAN, SIDE_UNION, CONTROLLER_HUMAN, SIDE_CONFEDERACY},
        {3, CGamePlaySettings::kButtonConfederacy, CONTROLLER_COMPUTER, SIDE_CONFEDERACY, CONTROLLER_COMPUTER,
         SIDE_UNION},
    };
    for (const auto& c : cases) {
        // Clears away the campaign of the round before. Live returns the first map screen it
        // meets, so one left over would be taken for this round's.
        world->ResetCampaign();
        Step();
        CGamePlaySettings* s = PushSettings(c.gameType);
        ASSERT_NE(s, nullptr);
        s->sideGroup->Select(c.sideButton);
        // These presses move settings off their defaults, so the checks below cannot pass on
        // starting values: the style becomes Free For All, and cash goes from 1000 to 1500 for
        // both players.
        Press(s, CGamePlaySettings::kStyleRight);
        Press(s, CGamePlaySettings::kUnitsLeft);
        Press(s, CGamePlaySettings::kCashRight);
        Press(s, CGamePlaySettings::kButtonContinue);
        EXPECT_TRUE(s->IsMarkedForDeletion());
        auto* map = dynamic_cast<CMapScreen*>(world->GetMapScreen());
        ASSERT_NE(map, nullptr);
        // The map screen the world has on record and the one in the layer list must be the same
        // object.
        EXPECT_EQ(Live<CMapScreen>(), map);
        EXPECT_TRUE(map->placementPhase);
        EXPECT_FALSE(map->restored);
        TurnState& turn = Turn();
        EXPECT_EQ(turn.currentPlayer, 0);
        EXPECT_EQ(turn.cash[0], 1500);
        EXPECT_EQ(turn.cash[1], 1500);
        EXPECT_EQ(turn.gameStyle, GAME_STYLE_FREE_FOR_ALL);
        EXPECT_EQ(PlacementItemsPerSide(), 5);
        ASSERT_NE(turn.GetController(0), nullptr);
        ASSERT_NE(turn.GetController(1), nullptr);
        EXPECT_EQ(turn.GetController(0)->kind, c.kind0);
        EXPECT_EQ(turn.GetController(0)->GetSide(), c.side0);
        EXPECT_EQ(turn.GetController(1)->kind, c.kind1);
        EXPECT_EQ(turn.GetController(1)->GetSide(), c.side1);
        ASSERT_NE(world->GetMap(), nullptr);
        EXPECT_GT(world->GetMap()->GetLocationCount(), 0);
        EXPECT_EQ(world->GetNetworkMode(), NET_SINGLE_PLAYER);
        Step();
        EXPECT_EQ(CountOf<CGamePlaySettings>(), 0);
    }
}

TEST_F(NewGameScreens, WithoutTheirArtSetsTheScreensSayWhatIsMissingAndStillWork) {
    // Both folders go before either screen is pushed, so that each screen's own layout fails to
    // load.
    for (const char* folder : {"data/ui/newgamescreen", "data/ui/gameplaysettings"})
        std::filesystem::remove_all(generated->Path() + "/" + folder);
    CNewGameScreen* screen = PushNewGame();
    ASSERT_NE(screen, nullptr);
    // Exactly one line is expected for the missing layout.
    EXPECT_EQ(testsupport::Count(capture.Text(), "layout 'data/ui/newgamescreen/newgamescreen.bin' not loaded"), 1u);
    Press(screen, CNewGameScreen::kButtonStart);
    CGamePlaySettings* s = Live<CGamePlaySettings>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(testsupport::Count(capture.Text(), "layout 'data/ui/gameplaysettings/gameplaysettings.bin' not loaded"),
              1u);
    // The code-placed fields keep their front-end places.
    EXPECT_EQ(s->unitsField->area.left, 148);
    EXPECT_EQ(s->styleField->area.bottom, 359);
    Press(s, CGamePlaySettings::kUnitsRight);
    EXPECT_EQ(Text(s->unitsField), "6");
    Press(s, CGamePlaySettings::kButtonContinue);
    // Reaching the map screen shows that the whole way from Start to Continue works without the
    // art of either screen.
    EXPECT_NE(world->GetMapScreen(), nullptr);
}
