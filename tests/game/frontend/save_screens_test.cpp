// The load and save screens and the escape menu over a campaign on map 0: names of saves, the
// lists built from the folder, saving, loading and deleting through the screens' own widgets,
// the save button that follows whether saving is possible, the cursor kept and given back, the
// layers below held only outside a running session, and abandoning a game with its battle.

#include "engine/core/engine_services.h"
#include "engine/core/input_event.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/ui/art_set.h"
#include "engine/ui/mouse_cursor.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/battle/battle_field_logic.h"
#include "game/campaign/saved_games.h"
#include "game/frontend/chat_screen.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/save_screens.h"
#include "platform/files/files.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A layer that counts its updates, to see whether the layers below a menu are held.
class CountingLayer : public CGameActionLayer {
public:
    // The elapsed time is ignored, so the count is simply how many updates reached the layer,
    // whatever step length the fixture uses.
    void Update(float) override { ++updates; }
    int updates = 0;
};

class SaveScreens : public testsupport::CampaignScreenTest {
protected:
    // The old world is destroyed before the services are replaced, and the new one is built after,
    // so the world under test is constructed with the replaced entries already in place.
    void SetUp() override {
        CampaignScreenTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the code below would go on to use a window or world that may not have been made.
        if (HasFatalFailure())
            return;
        // Again with the game's mouse cursor, and network endpoints that open no socket.
        world.reset();
        // This is a copy of the installed services. Three entries are replaced and the rest stay
        // as the base fixture left them.
        EngineServices services = GetEngineServices();
        services.createMouseCursor = [](const char* layout) -> CMouseCursorInterface* {
            return new MouseCursor(layout);
        };
        // The cast gives the lambda the interface pointer as its return type. Without it the
        // deduced type would be a pointer to the null class.
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new CNullNetServer); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new CNullNetClient); };
        SetEngineServices(services);
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        // The memory screen was attached to the world that has just been destroyed, so the new
        // world needs its own.
        raster = testsupport::AttachMemoryScreen(*world);
        std::vector<std::string> old;
        // Several tests compare the whole list or the whole folder, so a save left over from
        // another test would make them fail. ScanFolder gives paths with the folder in front,
        // which is why each one can be removed as it stands.
        ScanFolder(kSavedGamesFolder, "*", old, false);
        for (const std::string& path : old)
            platform::RemoveFile(path);
    }

    // The topmost live layer of that class, or null.
    template <typename T>
    T* Top() const {
        const auto& layers = world->Layers();
        // The walk goes from the back because the top of the stack is at the end. A closed layer
        // can stay in the list until a later step, and skipping marked ones lets a test expect
        // null right after a close.
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (auto* layer = dynamic_cast<T*>(*it); layer && !layer->IsMarkedForDeletion())
                return layer;
        return nullptr;
    }
    template <typename T>
    T* Push() {
        auto* layer = new T;
        // The tests do not delete what they push. They close or mark the layer and let a step take
        // it away, so the returned pointer must not be used after that.
        world->PushLayer(layer);
        return layer;
    }
    // A click as the widget reports it, and the steps until the screen has taken it (the poll
    // of activated widgets goes round, and the lists count as activated too). With `direct`
    // only the screen's own update runs, nothing below it.
    void Press(CUIActionLayer* layer, std::int32_t id, bool direct = false) {
        CUIElement* widget = Widget(layer, id);
        // Setting the state directly needs no pointer position and no button image, so this also
        // works for screens whose art is missing. ButtonAt with Click is the way that goes through
        // the pixels.
        widget->state = UI_ACTIVATED;
        // A screen that has handled the click either puts the widget back to normal or closes
        // itself, and both end the loop. The limit of four keeps a widget that is never taken from
        // hanging the test; it stays activated and the caller's check of its state fails.
        for (int i = 0; i < 4 && !layer->IsMarkedForDeletion() && widget->IsActivated(); ++i) {
            if (direct)
                layer->Update(0.0f);
            else
                Step();
        }
    }
    static CUIElement* Widget(CUIActionLayer* layer, std::int32_t id) {
        // The lookup is by id alone and returns the base type, so callers that need a list or a
        // text field cast the result and check it.
        return GetLayerUIManager(layer)->FindChild(id);
    }
    void Type(const std::string& text) {
        for (char c : text) {
            platform::WindowEvent e;
            e.type = platform::WindowEventType::Text;
            // Each event carries one char in the first place of its text, so this helper suits
            // plain ASCII only.
            e.text[0] = c;
            window->PushEvent(e);
        }
        // The events are queued before this single step, so the whole text arrives within one
        // step. The target field must already have been activated by a click.
        Step();
    }
    static std::vector<std::string> Lines(const CUIListBox* list) {
        std::vector<std::string> out;
        // Each line is taken by value, so stripping the line ends below leaves the list box itself
        // unchanged.
        for (std::string line : list->lines) {
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    // The middle of the pixels where the button's image takes the pointer.
    static testsupport::ScreenPoint ButtonAt(CUIActionLayer* layer, std::int32_t id) {
        auto* button = dynamic_cast<CUIButton*>(Widget(layer, id));
        // Hits are collected row by row over the 640 by 480 screen. If the id is not a button, the
        // outer loop does not run and the default point is returned.
        std::vector<testsupport::ScreenPoint> hits;
        for (int y = 0; button && y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (button->HitTest(x, y))
                    hits.push_back({x, y});
        // The element halfway through the hits is itself a pixel that passed HitTest. With 9 hits
        // it is index 4. An averaged centre could fall into a hole of an irregular image and miss
        // the button.
        return hits.empty() ? testsupport::ScreenPoint{} : hits[hits.size() / 2];
    }
    // The path is relative, so the answer depends on the current working directory, which one of
    // the tests below changes.
    static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
    CSessionManagerBase* Session() const { return world->GetSessionManager(); }
};

TEST(SaveNames, DisplayNamesAndCaseFreeSearch) {
    struct NameCase {
        const char* path;
        const char* shown;
    };
    // Both kinds of slash end a folder, even mixed in one path, and the extension is recognised in
    // any case. "A.SAV.sav" loses both endings and shows as "A", which the list tests below rely
    // on.
    for (const NameCase& c :
         {NameCase{"data/savedgames/A.SAV.sav", "A"}, NameCase{"data/savedgames/mygame.sav", "mygame"},
          NameCase{"C:\\games\\Old.Sav", "Old"}, NameCase{"a/b\\c/last.sav", "last"}, NameCase{"plain", "plain"},
          NameCase{"folder/", ""}, NameCase{"", ""}})
        EXPECT_EQ(GetSaveDisplayName(c.path), c.shown) << c.path;
    EXPECT_EQ(GetSaveDisplayName(nullptr), "");

    const char* text = "Save.SAV.sav";
    EXPECT_EQ(FindTextNoCase(text, ".sav"), text + 4);
    EXPECT_EQ(FindTextNoCase(text, "SAVE"), text);
    // The match may begin anywhere, not just at a dot: in "Save.SAV.sav" the 'e' is at index 3,
    // followed by the dot and a capital S.
    EXPECT_EQ(FindTextNoCase(text, "e.s"), text + 3);
    // From index 5 the text matches the first seven characters, "SAV.sav", and then ends while the
    // searched text goes on. A match cut off by the end of the text must count as no match.
    EXPECT_EQ(FindTextNoCase(text, "sav.sav.sav"), nullptr);
    EXPECT_EQ(FindTextNoCase(text, ""), nullptr);
    EXPECT_EQ(FindTextNoCase("", "a"), nullptr);
    EXPECT_EQ(FindTextNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(FindTextNoCase(text, nullptr), nullptr);
}

TEST_F(SaveScreens, ATypedNameKeepsItsLettersAndDigitsAndTheGameGoesOn) {
    StartCampaign(false);
    auto* save = Push<CSaveGameScreen>();
    auto* name = dynamic_cast<CUITextField*>(Widget(save, CSaveGameScreen::kNameField));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->keepCase, 1);
    // A few pixels in from the corner is inside the field. The click is what activates it, and the
    // text events of Type go to the activated field.
    Click(name->area.left + 4, name->area.top + 4);
    EXPECT_EQ(name->state, UI_ACTIVATED);
    Type("my game!");
    // The field keeps the text exactly as typed. The space and the exclamation mark are dropped
    // when the file name is made, so "my game!" becomes mygame.sav.
    EXPECT_STREQ(name->GetLineText(0), "my game!");
    Press(save, CSaveGameScreen::kButtonSave);
    EXPECT_TRUE(Exists("data/savedgames/mygame.sav"));
    EXPECT_EQ(Top<CSaveGameScreen>(), nullptr);
    EXPECT_EQ(Top<CEscapeMenuScreen>(), nullptr); // straight back to the game
    Step();
    EXPECT_NE(Top<CMapScreen>(), nullptr);

    // A name with nothing left, or none at all, writes nothing and the screen stays.
    for (const char* typed : {"!!! ...", ""}) {
        SCOPED_TRACE(typed);
        save = Push<CSaveGameScreen>();
        name = dynamic_cast<CUITextField*>(Widget(save, CSaveGameScreen::kNameField));
        name->SetLineText(typed, 0);
        Press(save, CSaveGameScreen::kButtonSave);
        EXPECT_EQ(Top<CSaveGameScreen>(), save);
        // The button must return to normal after a refused save, or it would still count as
        // activated and could not be pressed afresh.
        EXPECT_EQ(Widget(save, CSaveGameScreen::kButtonSave)->state, UI_NORMAL);
        save->Close();
        Step();
    }
    std::vector<std::string> saves;
    // The whole folder is compared rather than one path, so a refused save that wrote a file under
    // some unexpected name would show up here.
    ScanFolder(kSavedGamesFolder, "*", saves, false);
    EXPECT_EQ(saves, std::vector<std::string>{"data/savedgames/mygame.sav"});

    // A long name is cut to the most a save name keeps.
    save = Push<CSaveGameScreen>();
    name = dynamic_cast<CUITextField*>(Widget(save, CSaveGameScreen::kNameField));
    name->SetLineText(std::string(80, 'x').c_str(), 0);
    // Eighty letters go in and the file name keeps exactly kMaxSaveNameLength of them, with the
    // extension added after the cut.
    Press(save, CSaveGameScreen::kButtonSave);
    EXPECT_TRUE(Exists("data/savedgames/" + std::string(kMaxSaveNameLength, 'x') + ".sav"));
}

TEST_F(SaveScreens, TheListProposesANameTypingClearsTheSelectionAndDeleteRemovesTheFile) {
    StartCampaign(false);
    ASSERT_TRUE(SaveGame(*world, "data/savedgames/A.SAV.sav"));
    ASSERT_TRUE(SaveGame(*world, "data/savedgames/beta.sav"));
    auto* save = Push<CSaveGameScreen>();
    auto* list = dynamic_cast<CUIListBox*>(Widget(save, CSaveGameScreen::kList));
    auto* name = dynamic_cast<CUITextField*>(Widget(save, CSaveGameScreen::kNameField));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"A", "beta"}));
    EXPECT_EQ(save->savePaths, (std::vector<std::string>{"data/savedgames/A.SAV.sav", "data/savedgames/beta.sav"}));

    // The field is given other text first, so that finding "beta" afterwards proves the selection
    // replaced it. The line count of 1 rules out that the name was added as a second line.
    name->SetLineText("typed", 0);
    list->SetSelection(1, true);
    Step();
    EXPECT_EQ(save->rememberedSelection, 1);
    EXPECT_STREQ(name->GetLineText(0), "beta");
    EXPECT_EQ(name->GetLineCount(), 1);

    // Clicking into the name field to type takes the selection away.
    Click(name->area.left + 4, name->area.top + 4);
    // A negative index means no selection. The proposed name stays in the field, so it can be
    // edited into a new one.
    EXPECT_LT(list->GetSelectedIndex(), 0);
    EXPECT_STREQ(name->GetLineText(0), "beta");

    // Delete without a selection does nothing; with one it removes that file.
    Press(save, CSaveGameScreen::kButtonDelete);
    EXPECT_TRUE(Exists("data/savedgames/beta.sav"));
    // The name field is still activated from the click above, and typing in it takes the selection
    // away. It is put back to normal first so that the new selection can stand.
    name->state = UI_NORMAL;
    list->SetSelection(0, true);
    Step();
    Press(save, CSaveGameScreen::kButtonDelete);
    EXPECT_FALSE(Exists("data/savedgames/A.SAV.sav"));
    EXPECT_EQ(Lines(list), std::vector<std::string>{"beta"});
    // After the deletion index 0 stands for beta.sav instead of A.SAV.sav. Forgetting the
    // selection keeps a second press of Delete from removing a file nobody picked.
    EXPECT_LT(save->rememberedSelection, 0);
    EXPECT_EQ(Widget(save, CSaveGameScreen::kButtonDelete)->state, UI_NORMAL);
}

TEST_F(SaveScreens, CancelOrSavingGoneImpossibleBringsTheEscapeMenuBack) {
    StartCampaign(false);
    auto* save = Push<CSaveGameScreen>();
    Press(save, CSaveGameScreen::kButtonCancel);
    EXPECT_EQ(Top<CSaveGameScreen>(), nullptr);
    ASSERT_NE(Top<CEscapeMenuScreen>(), nullptr);
    // The menu is closed and stepped away before the second half, so that finding one at the end
    // can only mean the save screen brought it back again.
    Top<CEscapeMenuScreen>()->Close();
    Step();

    save = Push<CSaveGameScreen>();
    // One step with saving still possible shows that the screen stays up by itself, so its closing
    // below is due to the changed mode.
    Step();
    EXPECT_EQ(Top<CSaveGameScreen>(), save);
    screen->SetMode(MAP_MODE_BATTLE_RUNNING);
    Step();
    EXPECT_EQ(Top<CSaveGameScreen>(), nullptr);
    EXPECT_NE(Top<CEscapeMenuScreen>(), nullptr);
}

TEST_F(SaveScreens, TheSaveButtonShowsOnlyWhereSavingIsPossible) {
    StartCampaign(false);
    struct Case {
        std::int32_t mode;
        std::int32_t network;
        bool canSave;
    };
    // Saving needs both conditions at once: a single player game and no battle starting or
    // running. Placement passes, which shows that a mode other than idle does not by itself forbid
    // saving.
    for (const Case c :
         {Case{MAP_MODE_IDLE, NET_SINGLE_PLAYER, true}, Case{MAP_MODE_BATTLE_STARTING, NET_SINGLE_PLAYER, false},
          Case{MAP_MODE_BATTLE_RUNNING, NET_SINGLE_PLAYER, false}, Case{MAP_MODE_IDLE, NET_HOST, false},
          Case{MAP_MODE_IDLE, NET_CLIENT, false}, Case{MAP_MODE_PLACEMENT, NET_SINGLE_PLAYER, true}}) {
        SCOPED_TRACE(std::to_string(c.mode) + " in network mode " + std::to_string(c.network));
        screen->SetMode(c.mode);
        world->SetNetworkMode(c.network);
        EXPECT_EQ(CanSaveGame(), c.canSave);
        auto* menu = Push<CEscapeMenuScreen>();
        // No step has run since the push, so the menu must have worked out its save button while
        // it was being put on the stack.
        EXPECT_EQ(menu->saveAllowed, c.canSave ? 1 : 0);
        EXPECT_EQ(Widget(menu, CEscapeMenuScreen::kButtonSave)->state, c.canSave ? UI_NORMAL : UI_HIDDEN);
        // The button follows while the menu is up.
        screen->SetMode(MAP_MODE_IDLE);
        world->SetNetworkMode(NET_SINGLE_PLAYER);
        // The menu's own update is called instead of a world step, so the map never runs in the
        // battle mode set here, which has no battle behind it. The mode goes back to idle before
        // the Step at the end of the round for the same reason.
        menu->Update(0.0f);
        EXPECT_EQ(Widget(menu, CEscapeMenuScreen::kButtonSave)->state, UI_NORMAL);
        screen->SetMode(MAP_MODE_BATTLE_RUNNING);
        menu->Update(0.0f);
        EXPECT_EQ(Widget(menu, CEscapeMenuScreen::kButtonSave)->state, UI_HIDDEN);
        EXPECT_EQ(menu->saveAllowed, 0);
        menu->Close();
        screen->SetMode(MAP_MODE_IDLE);
        Step();
    }
    world->SetMapScreen(nullptr);
    EXPECT_FALSE(CanSaveGame()); // no campaign on the screen
}

TEST_F(SaveScreens, ResumeAndEscapeCloseTheMenuAndTheCursorLooksAsBefore) {
    StartCampaign(false);
    auto* cursor = dynamic_cast<MouseCursor*>(world->GetMouseCursor());
    ASSERT_NE(cursor, nullptr);
    CArtsetSprite* sprite = cursor->GetSprite();
    ASSERT_NE(sprite, nullptr);
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Escape" : "Resume");
        // These three values are the opposite of what the menu sets. If they matched, a menu that
        // forgot to give the cursor back would pass unnoticed.
        sprite->loop = 1;
        sprite->visible = 0;
        sprite->animate = 1;
        auto* menu = Push<CEscapeMenuScreen>();
        // The cursor changes as soon as the menu is pushed, before any step.
        EXPECT_EQ(sprite->loop, 0u);
        EXPECT_EQ(sprite->visible, 1u);
        EXPECT_EQ(sprite->animate, 0u);
        Step();
        if (byKey) {
            Key(platform::vk::Escape, true);
            // The key goes down and up on different sides of a step, so the menu sees it held for
            // one step as with a real key press.
            Step();
            Key(platform::vk::Escape, false);
        } else {
            Press(menu, CEscapeMenuScreen::kButtonResume);
        }
        Step();
        Step();
        EXPECT_EQ(Top<CEscapeMenuScreen>(), nullptr);
        EXPECT_EQ(sprite->loop, 1u);
        EXPECT_EQ(sprite->visible, 0u);
        EXPECT_EQ(sprite->animate, 1u);
        EXPECT_NE(Top<CMapScreen>(), nullptr);
    }
}

TEST_F(SaveScreens, TheLayersBelowAreHeldOnlyWhileTheSessionIsNoneOrWaiting) {
    StartCampaign(false);
    ASSERT_NE(Session(), nullptr);
    EXPECT_EQ(Session()->GetState(), SESSION_RUNNING); // every new campaign runs
    // The state is written straight into the session to reach every value without playing through
    // them. The loop relies on the states being consecutive numbers from SESSION_NONE to
    // SESSION_ENDED.
    for (std::uint32_t state = SESSION_NONE; state <= SESSION_ENDED; ++state) {
        SCOPED_TRACE(state);
        Session()->state = state;
        const bool held = state == SESSION_NONE || state == SESSION_WAITING;
        auto* below = Push<CountingLayer>();
        auto* menu = Push<CEscapeMenuScreen>();
        EXPECT_EQ(menu->PausesLayersBelow(), held);
        // This screen is a temporary that is never pushed, so its answer comes from the session
        // state and not from a place in the stack.
        EXPECT_EQ(CSaveGameScreen().PausesLayersBelow(), held);
        Step(3);
        // With nothing held, three steps give exactly three updates. This also shows that pushing
        // a layer does not itself update it.
        EXPECT_EQ(below->updates, held ? 0 : 3);
        EXPECT_TRUE(world->pointerSuppress); // the map below does not see the pointer
        menu->Close();
        // Both layers go before the next state is tried, so each round starts with a fresh counter
        // and a single menu.
        below->MarkForDeletion();
        Step();
    }
}

TEST_F(SaveScreens, TheLoadScreenLoadsTheSelectedSaveAsItWasSaved) {
    StartCampaign(false);
    Step(2);
    ASSERT_TRUE(SaveGame(*world, "data/savedgames/first.sav"));
    // No step runs between the two saves, so both files and these bytes describe the same moment
    // of the campaign.
    const std::vector<std::uint8_t> saved = BuildSavedGame(*world);
    ASSERT_TRUE(SaveGame(*world, "data/savedgames/A.SAV.sav"));
    world->ResetCampaign();
    world->SetNetworkMode(NET_HOST); // left over from a network game
    // The step lets the layers of the reset campaign go before the load screen is opened.
    Step();

    auto* load = Push<CLoadGameScreen>();
    auto* list = dynamic_cast<CUIListBox*>(Widget(load, CLoadGameScreen::kList));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"A", "first"}));

    // Without a selection the button only comes back.
    Press(load, CLoadGameScreen::kButtonLoad);
    EXPECT_EQ(Top<CLoadGameScreen>(), load);
    EXPECT_EQ(Widget(load, CLoadGameScreen::kButtonLoad)->state, UI_NORMAL);
    EXPECT_EQ(world->GetMapScreen(), nullptr);

    // Index 1 is "first", since "A" sorts before it.
    list->SetSelection(1, true);
    Press(load, CLoadGameScreen::kButtonLoad);
    EXPECT_EQ(Top<CLoadGameScreen>(), nullptr);
    ASSERT_NE(world->GetMapScreen(), nullptr);
    EXPECT_EQ(world->GetNetworkMode(), NET_SINGLE_PLAYER);
    // Building the save again from the loaded world and comparing the bytes checks everything the
    // format stores at once, without naming its parts.
    EXPECT_EQ(BuildSavedGame(*world), saved);
}

TEST_F(SaveScreens, AFailedLoadSaysSoOnTheScreenAndLeavesEverythingAsItWas) {
    StartCampaign(false);
    ASSERT_TRUE(SaveGame(*world, "data/savedgames/good.sav"));
    const std::vector<std::uint8_t> before = BuildSavedGame(*world);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the load screen scans the folder.
    std::ofstream("data/savedgames/broken.sav") << "not a saved game";
    CMapScreen* running = screen;

    auto* load = Push<CLoadGameScreen>();
    auto* list = dynamic_cast<CUIListBox*>(Widget(load, CLoadGameScreen::kList));
    auto* status = dynamic_cast<CUITextField*>(Widget(load, CLoadGameScreen::kStatus));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(Lines(list), (std::vector<std::string>{"broken", "good"}));
    list->SetSelection(0, true);
    // With direct set, only the load screen's update runs. A full step would let the campaign
    // below move on, and the byte comparison that follows could then differ without the load being
    // at fault.
    Press(load, CLoadGameScreen::kButtonLoad, true);
    EXPECT_EQ(Top<CLoadGameScreen>(), load);
    EXPECT_STREQ(status->GetLineText(0), "Error Loading Game");
    EXPECT_EQ(Widget(load, CLoadGameScreen::kButtonLoad)->state, UI_NORMAL);
    // The pointer is compared, not just tested for null: a failed load must leave the very same
    // map screen, not build a new one.
    EXPECT_EQ(world->GetMapScreen(), running);
    EXPECT_EQ(BuildSavedGame(*world), before);

    // The save went between the scan and the click: the same failure, nothing else.
    list->SetSelection(1, true);
    // The list was filled when the folder was scanned, so its line for good.sav is still there and
    // can be selected although the file is gone.
    platform::RemoveFile("data/savedgames/good.sav");
    Press(load, CLoadGameScreen::kButtonLoad);
    EXPECT_EQ(Top<CLoadGameScreen>(), load);
    EXPECT_EQ(world->GetMapScreen(), running);
}

TEST_F(SaveScreens, AbandoningEndsTheBattleBeforeItsLevelGoesAndEmptiesTheCampaign) {
    StartCampaign(false);
    Session()->GetMessageOverlay()->AddMessage("before\n", 0);
    auto* battle = new CBattleFieldLogic;
    battle->Init(0, 1, false);
    world->PushLayer(battle);
    // The battle is set up by hand in three places: on the layer stack, as the world's running
    // battle and in the map's mode. Abandoning has to undo all three.
    world->SetRunningBattle(battle);
    screen->SetMode(MAP_MODE_BATTLE_RUNNING);

    auto* menu = Push<CEscapeMenuScreen>();
    EXPECT_EQ(Widget(menu, CEscapeMenuScreen::kButtonSave)->state, UI_HIDDEN);
    capture.Clear();
    // The method is called directly instead of through its button, so no step runs before the
    // checks. The battle, the menu and the map screen are only marked by then, and their pointers
    // can still be read.
    menu->AbandonGame();
    // The battle took its end command and is going without having run its end-of-battle step.
    EXPECT_TRUE(battle->IsMarkedForDeletion());
    EXPECT_FALSE(battle->started);
    EXPECT_EQ(world->GetRunningBattle(), nullptr);
    EXPECT_EQ(testsupport::Count(capture.Text(), "BF_MESSAGE_END_BATTLE"), 1u);
    EXPECT_TRUE(menu->IsMarkedForDeletion());
    EXPECT_EQ(world->GetMapScreen(), nullptr);
    EXPECT_TRUE(screen->IsMarkedForDeletion());
    EXPECT_EQ(Session()->GetState(), SESSION_ENDED);
    // These steps remove the marked layers, so from here on the old pointers must not be used and
    // the checks go through the world. The log is still being captured, so output from the layers'
    // last steps counts too.
    Step(2);
    EXPECT_EQ(capture.Text().find("not fought"), std::string::npos);
    EXPECT_EQ(Top<CBattleFieldLogic>(), nullptr);
    EXPECT_EQ(Top<CMapScreen>(), nullptr);
    EXPECT_FALSE(CanSaveGame());
}

TEST_F(SaveScreens, WithoutTheirArtTheScreensSayItOnceAndStillWork) {
    StartCampaign(false);
    Step();
    ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path())); // no data/ui here
    capture.Clear();
    auto* menu = Push<CEscapeMenuScreen>();
    auto* chat = Push<CChatScreen>();
    Step();
    const std::string text = capture.Text();
    // Two screens were pushed, the escape menu and the chat, and each reports its missing art set
    // once. Their individual sprites must not be reported on top of that.
    EXPECT_EQ(testsupport::Count(text, "not loaded"), 2u);
    EXPECT_EQ(testsupport::Count(text, "no sprite \""), 0u);
    ASSERT_NE(chat->entryField, nullptr);
    chat->Close();
    Press(menu, CEscapeMenuScreen::kButtonSave);
    auto* save = Top<CSaveGameScreen>();
    ASSERT_NE(save, nullptr);
    dynamic_cast<CUITextField*>(Widget(save, CSaveGameScreen::kNameField))->SetLineText("bare", 0);
    // The save path is relative, so the working directory has to return to the generated folder
    // before the button is pressed. The save screen itself was opened without its art.
    ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
    Press(save, CSaveGameScreen::kButtonSave);
    EXPECT_TRUE(Exists("data/savedgames/bare.sav"));
}

TEST_F(SaveScreens, ByThePointerEscapeSaveAbortAndLoadTheSameCampaign) {
    StartCampaign(false);
    Step(2);
    const InputEvent escape{INPUT_ACTION_ESCAPE, 0.0f, 0.0f, 1.0f, 0, {}};
    // The map screen is handed the escape event directly, and it answers by pushing the menu. The
    // same event is used again after the save.
    screen->HandleInput(&escape);
    auto* menu = Top<CEscapeMenuScreen>();
    ASSERT_NE(menu, nullptr);
    Step();
    Click(ButtonAt(menu, CEscapeMenuScreen::kButtonSave));
    auto* save = Top<CSaveGameScreen>();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(Top<CEscapeMenuScreen>(), nullptr);
    auto* name = dynamic_cast<CUITextField*>(Widget(save, CSaveGameScreen::kNameField));
    Click(name->area.left + 4, name->area.top + 4);
    Type("Walk 1");
    // The bytes are taken just before the click on Save, so they must describe the same campaign
    // state as the file.
    const std::vector<std::uint8_t> saved = BuildSavedGame(*world);
    Click(ButtonAt(save, CSaveGameScreen::kButtonSave));
    ASSERT_TRUE(Exists("data/savedgames/Walk1.sav"));
    EXPECT_EQ(Top<CSaveGameScreen>(), nullptr);

    screen->HandleInput(&escape);
    menu = Top<CEscapeMenuScreen>();
    ASSERT_NE(menu, nullptr);
    Step();
    Click(ButtonAt(menu, CEscapeMenuScreen::kButtonAbort));
    EXPECT_EQ(world->GetMapScreen(), nullptr);
    auto* mainMenu = Top<CMainMenu>();
    ASSERT_NE(mainMenu, nullptr);
    Step(2);
    Click(ButtonAt(mainMenu, CMainMenu::kButtonLoad));
    auto* load = Top<CLoadGameScreen>();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->savePaths, std::vector<std::string>{"data/savedgames/Walk1.sav"});
    // List lines have no id of their own to look up, so this click goes to a fixed place on the
    // screen.
    Click(100, 140); // the first line of the list
    Click(ButtonAt(load, CLoadGameScreen::kButtonLoad));
    EXPECT_EQ(Top<CLoadGameScreen>(), nullptr);
    ASSERT_NE(world->GetMapScreen(), nullptr);
    // This closes the whole round by pointer: saved, abandoned, loaded from the main menu, and
    // byte for byte the same campaign again.
    EXPECT_EQ(BuildSavedGame(*world), saved);
}

} // namespace
