// The historical set-ups screen and loader on the generated demo data: the list of the folder's
// files, titles and descriptions, the selection, the campaign a set-up gives, and the sections
// the loader refuses.

#include "engine/core/message.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "game/frontend/front_end.h"
#include "game/frontend/historical_screen.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Drives the historical set-ups screen and its loader against small ini files written to a folder
// the fixture empties before a test runs. Screen tests write files first, then push the screen,
// step the world so it reacts to the selection, and read its widgets or the map screen that
// Continue opens. Loader tests start a fresh campaign and call LoadHistoricalScenarioFile
// directly, then look at locations, generals, cash and controllers. The world, its turn state and
// the log capture are shared by both kinds, so a campaign has to be started before a set-up is
// loaded into it.
class HistoricalScreen : public testsupport::CampaignScreenTest {
protected:
    // The base SetUp has to run first because it provides the generated data folder. Clearing the
    // folder removes set-ups that came with the demo data, so a test sees only the files it writes
    // itself.
    void SetUp() override {
        CampaignScreenTest::SetUp();
        folder = generated->Path() + "/data/scenario/historical";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        platform::FlushProfileCache();
    }
    // The cache is flushed after the write so that a file rewritten under the same path is read
    // anew and not answered from earlier contents.
    void Write(const std::string& name, const std::string& text) {
        generated->Write("data/scenario/historical/" + name, text);
        platform::FlushProfileCache();
    }
    // Files must be written before this call if the list is to show them. The result is null when
    // the top layer is of another type, so tests that need the screen assert on it.
    CHistoricalReEnactmentScreen* Push() {
        world->PushLayer(NewHistoricalScreen());
        return dynamic_cast<CHistoricalReEnactmentScreen*>(world->Layers().back());
    }
    // Closed layers can stay on the stack with their deletion mark, so a plain type search could
    // return a screen that is already on its way out. Gives the first unmarked match, or null.
    template <typename T>
    T* Live() {
        for (CGameActionLayer* layer : world->Layers())
            if (auto* t = dynamic_cast<T*>(layer); t && !t->IsMarkedForDeletion())
                return t;
        return nullptr;
    }
    // A click as the UI manager reports it, read within a few steps.
    void Press(CUIActionLayer* layer, int id) {
        // A failed assertion here leaves only Press, not the calling test, which runs on with the
        // failure recorded.
        CUIElement* button = GetLayerUIManager(layer)->FindChild(id);
        ASSERT_NE(button, nullptr) << id;
        button->state = UI_ACTIVATED;
        // The screen takes the click by moving the button out of UI_ACTIVATED. Eight steps bound
        // the wait, so an ignored button fails the check below and does not hang the test.
        for (int i = 0; i < 8 && button->state == UI_ACTIVATED; ++i)
            Step();
        EXPECT_NE(button->state, UI_ACTIVATED) << "button " << id << " was never read";
    }
    static std::string Title(const CHistoricalReEnactmentScreen* s) { return s->titleField->GetLineText(0); }
    // A fresh campaign on map 0 with no owners, as the screen's Continue starts it.
    void FreshMap() {
        world->ResetCampaign();
        world->StartCampaign(0);
    }
    int LocationNamed(const char* name) { return world->GetMap()->FindLocation(name); }

    std::string folder;
};

// Builds one LOCATION section. The owner is a player index, not a side, and -1 means nobody.
// Numbers left at their default are still written out as 0, and n must run on without gaps for
// later sections to be reached.
std::string Section(int n, const char* name, int owner, int general = 0, int muskets = 0, int mortars = 0) {
    return "[LOCATION" + std::to_string(n) + "]\nunique_name=" + name + "\nownership=" + std::to_string(owner) +
           "\ngeneral=" + std::to_string(general) + "\nnum_muskets=" + std::to_string(muskets) +
           "\nnum_mortar=" + std::to_string(mortars) + "\n";
}

} // namespace

TEST(HistoricalDescription, EscapesBecomeLineBreaksAndBackslashes) {
    // Escapes are taken in pairs from the left: in a\\nb the two backslashes become one first, so
    // the n after them stays a letter. Unknown pairs such as \x and a lone backslash at the end
    // pass through unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"one\\ntwo", "one\ntwo"},          {"a\\\\b", "a\\b"}, {"a\\\\nb", "a\\nb"},
        {"c:\\x and \\t", "c:\\x and \\t"}, {"end\\", "end\\"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertDescriptionEscapes(c.in), c.out) << c.in;
}

TEST_F(HistoricalScreen, ListsTheFolderSortedAndTitlesFilesWithoutANameByTheirFirstPart) {
    Write("Bull.Run.ini", "[GENERAL_INFO]\nScenarioDescription=x\n");
    Write("Bull Run.ini", "[GENERAL_INFO]\n");
    // Section and key are in lower case here to show that they are found whatever their case.
    Write("b.ini", "[general_info]\nscenarioname=Named Here\n");
    Write("notes.txt", "not a set-up");
    CHistoricalReEnactmentScreen* s = Push();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->scenarioList->GetLineCount(), 3);
    // The order ignores case, or the capital B names would come before b. Space sorts before the
    // dot, which puts "Bull Run" ahead of "Bull.Run".
    EXPECT_EQ(s->scenarioList->lines[0], "b\n");
    EXPECT_EQ(s->scenarioList->lines[1], "Bull Run\n");
    EXPECT_EQ(s->scenarioList->lines[2], "Bull.Run\n");
    // File names run parallel to the list lines and keep their extension, since the line text
    // alone does not name the file.
    ASSERT_EQ(s->fileNames.size(), 3u);
    EXPECT_EQ(s->fileNames[2], "Bull.Run.ini");
    // Empty until the first step shows line 0.
    EXPECT_EQ(Title(s), "");
    Step();
    EXPECT_EQ(s->shownIndex, 0);
    EXPECT_EQ(Title(s), "Named Here");
    const struct {
        int line;
        const char* title;
    } titles[] = {{1, "Bull Run"}, {2, "Bull"}, {0, "Named Here"}};
    for (const auto& t : titles) {
        s->scenarioList->SetSelection(t.line, false);
        Step();
        EXPECT_EQ(Title(s), t.title);
        // The bar follows in the same step.
        EXPECT_EQ(s->selectionBar->y, 119 + 24 * t.line);
        EXPECT_EQ(s->selectionBar->x, 88);
    }
}

TEST_F(HistoricalScreen, TheDescriptionShowsItsLinesAndTheSameSelectionIsNotRedrawn) {
    Write("One.ini", "[GENERAL_INFO]\nScenarioName=First\nScenarioDescription=Line one\\nLine two \\\\ back\n");
    Write("Two.ini", "[GENERAL_INFO]\nScenarioName=Second\nScenarioDescription=Only\n");
    CHistoricalReEnactmentScreen* s = Push();
    Step();
    ASSERT_EQ(s->descriptionBox->GetLineCount(), 2);
    // Lines before the last keep their line break in the box; the last has none.
    EXPECT_EQ(s->descriptionBox->lines[0], "Line one\n");
    EXPECT_EQ(s->descriptionBox->lines[1], "Line two \\ back");

    // The same line again leaves what is shown alone.
    s->titleField->SetLineText("kept", 0);
    s->scenarioList->SetSelection(0, false);
    Step();
    EXPECT_EQ(Title(s), "kept");

    s->scenarioList->SetSelection(1, false);
    Step();
    EXPECT_EQ(Title(s), "Second");
    ASSERT_EQ(s->descriptionBox->GetLineCount(), 1);
    EXPECT_EQ(s->descriptionBox->lines[0], "Only");
}

TEST_F(HistoricalScreen, AnEmptyFolderGivesAnEmptyListAndContinueIsIgnored) {
    CHistoricalReEnactmentScreen* s = Push();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scenarioList->GetLineCount(), 0);
    Step();
    // Press itself checks that the click was read, so what follows proves Continue was handled and
    // refused, not missed.
    Press(s, CHistoricalReEnactmentScreen::kButtonContinue);
    Step(2);
    EXPECT_FALSE(s->IsMarkedForDeletion());
    EXPECT_EQ(world->GetMapScreen(), nullptr);
    EXPECT_EQ(GetLayerUIManager(s)->FindChild(CHistoricalReEnactmentScreen::kButtonContinue)->state, UI_NORMAL);
    // Back leads away.
    Press(s, CHistoricalReEnactmentScreen::kButtonBack);
    EXPECT_TRUE(s->IsMarkedForDeletion());
}

TEST_F(HistoricalScreen, ASetUpGivesItsOwnersGeneralsUnitsAndCashAndStopsAtTheFirstMissingSection) {
    const std::string path = folder + "/Test.ini";
    // Player 2 has no side key and must get the side player 1 left free.
    Write("Test.ini", "[PLAYER1SETUP]\nside=1\ncash=2500\n[PLAYER2SETUP]\ncash=700\n" +
                          Section(0, "richmond", 0, 1, 12) + Section(1, "fort_dodge", 1, 1, 0, 3) +
                          Section(2, "lake_shore", -1, 1, 4) + Section(3, "atlanta", 0) +
                          Section(5, "columbus", 1, 0, 9));
    FreshMap();
    ASSERT_TRUE(LoadHistoricalScenarioFile(path));
    TurnState& turn = Turn();
    // The human plays the Confederacy and still moves first; the computer has the Union.
    ASSERT_NE(turn.GetController(0), nullptr);
    ASSERT_NE(turn.GetController(1), nullptr);
    EXPECT_EQ(turn.GetController(0)->kind, CONTROLLER_HUMAN);
    EXPECT_EQ(turn.GetController(0)->GetSide(), SIDE_CONFEDERACY);
    EXPECT_EQ(turn.GetController(1)->kind, CONTROLLER_COMPUTER);
    EXPECT_EQ(turn.GetController(1)->GetSide(), SIDE_UNION);
    EXPECT_EQ(turn.currentPlayer, 0);
    EXPECT_EQ(turn.cash[0], 2500);
    EXPECT_EQ(turn.cash[1], 700);

    Location& richmond = Loc(LocationNamed("richmond"));
    EXPECT_EQ(richmond.owner, 0);
    // Index 0 of the units holds muskets and index 4 mortars.
    EXPECT_EQ(richmond.units[0], 12);
    ASSERT_NE(richmond.GetGeneral(), nullptr);
    EXPECT_EQ(richmond.GetGeneral()->side, SIDE_CONFEDERACY);
    Location& dodge = Loc(LocationNamed("fort_dodge"));
    EXPECT_EQ(dodge.owner, 1);
    EXPECT_EQ(dodge.units[4], 3);
    ASSERT_NE(dodge.GetGeneral(), nullptr);
    EXPECT_EQ(dodge.GetGeneral()->side, SIDE_UNION);
    // No owner: no side for a general, but the units stand there.
    Location& lake = Loc(LocationNamed("lake_shore"));
    EXPECT_EQ(lake.owner, -1);
    EXPECT_EQ(lake.general, -1);
    EXPECT_EQ(lake.units[0], 4);
    EXPECT_EQ(Loc(LocationNamed("atlanta")).owner, 0);
    // Section 4 is missing, so section 5 is never read.
    EXPECT_EQ(Loc(LocationNamed("columbus")).owner, -1);
    EXPECT_EQ(Loc(LocationNamed("columbus")).units[0], 0);
}

TEST_F(HistoricalScreen, SectionsWithAnUnknownPlaceOrOwnerAndSecondGeneralsAreSkipped) {
    const std::string path = folder + "/Bad.ini";
    // An absent section ends the reading, but one that exists without a usable name, such as NONE
    // or section 5, is only passed over. Raleigh in section 6 proves the loop got that far.
    Write("Bad.ini", Section(0, "atlantis", 0, 1, 5) + Section(1, "richmond", 2, 1, 7) + Section(2, "NONE", 1) +
                         Section(3, "atlanta", 1, 1, 3) + Section(4, "atlanta", 1, 1, 2) +
                         "[LOCATION5]\nownership=1\n" + Section(6, "raleigh", 0, 0, 1));
    FreshMap();
    const std::size_t generalsBefore = world->MapGenerals().Count();
    // Bad sections are logged and do not make the load fail.
    ASSERT_TRUE(LoadHistoricalScenarioFile(path));
    EXPECT_TRUE(capture.Contains("LOCATION0 names no location \"atlantis\""));
    EXPECT_TRUE(capture.Contains("LOCATION1 gives \"richmond\" to player 2"));
    EXPECT_TRUE(capture.Contains("\"atlanta\" has a general already"));
    // The owner 2 section changes nothing at its location.
    Location& richmond = Loc(LocationNamed("richmond"));
    EXPECT_EQ(richmond.owner, -1);
    EXPECT_EQ(richmond.units[0], 0);
    EXPECT_EQ(richmond.general, -1);
    // The second section for atlanta adds its units but not a second general.
    Location& atlanta = Loc(LocationNamed("atlanta"));
    EXPECT_EQ(atlanta.owner, 1);
    // 3 muskets from section 3 and 2 from section 4.
    EXPECT_EQ(atlanta.units[0], 5);
    EXPECT_EQ(world->MapGenerals().Count(), generalsBefore + 1);
    // Sections without a name are skipped, and reading goes on after them.
    EXPECT_EQ(Loc(LocationNamed("raleigh")).owner, 0);
    EXPECT_EQ(Loc(LocationNamed("raleigh")).units[0], 1);
}

TEST_F(HistoricalScreen, ContinueOpensTheMapScreenWithoutPlacementAtOneMachine) {
    Write("Set.ini", "[GENERAL_INFO]\nScenarioName=Set\n[PLAYER1SETUP]\ncash=1200\n" + Section(0, "richmond", 1, 1, 8) +
                         Section(1, "fort_dodge", 0, 1, 8));
    // A network game before this one left the world hosting with nobody there.
    world->SetNetworkMode(NET_HOST);
    // Set to a value other than the 0 expected after Continue, so the check below cannot pass by
    // default.
    world->GetTurnState()->gameStyle = 1;
    CHistoricalReEnactmentScreen* s = Push();
    Step();
    Press(s, CHistoricalReEnactmentScreen::kButtonContinue);
    EXPECT_TRUE(s->IsMarkedForDeletion());
    EXPECT_EQ(world->GetNetworkMode(), NET_SINGLE_PLAYER);
    auto* map = dynamic_cast<CMapScreen*>(world->GetMapScreen());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Live<CMapScreen>(), map);
    EXPECT_FALSE(map->placementPhase);
    EXPECT_FALSE(map->restored);
    EXPECT_EQ(Turn().gameStyle, 0);
    EXPECT_EQ(Turn().mapIndex, 0);
    EXPECT_EQ(Turn().cash[0], 1200);
    EXPECT_EQ(Loc(LocationNamed("richmond")).owner, 1);
    // Only the listed locations change hands: no starting states.
    EXPECT_EQ(Loc(LocationNamed("des_moines")).owner, -1);
    // The campaign goes on: it is not ended for a lost network opponent.
    Step(10);
    EXPECT_EQ(world->GetMapScreen(), map);
    EXPECT_FALSE(map->IsMarkedForDeletion());
}

TEST_F(HistoricalScreen, TheDemoSetUpNamesOnlyLocationsOfTheFirstMap) {
    // Read from the source data, because SetUp has emptied the generated folder.
    const std::string demo = std::string(BREVOLT_SOURCE_DATA) + "/scenario/historical";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(demo)) {
        ++files;
        // Owners and generals from the previous file would otherwise count towards this one, and
        // its log lines would too without the clear.
        FreshMap();
        capture.Clear();
        ASSERT_TRUE(LoadHistoricalScenarioFile(entry.path().string()));
        EXPECT_FALSE(capture.Contains("skipped")) << entry.path();
        int owned[2] = {};
        for (const ::Location& l : world->GetMap()->locations)
            if (l.owner >= 0)
                ++owned[l.owner];
        EXPECT_GT(owned[0], 0);
        EXPECT_GT(owned[1], 0);
        EXPECT_GT(world->MapGenerals().Count(), 0u);
    }
    // With no files the loop would check nothing and the test would still pass.
    EXPECT_GE(files, 1);
}
