// The maker splash and the main menu on the generated art: how the splash ends, where every menu
// button leads, the menu's music and what its activation resets, stale presses, and Exit ending
// the program's loop.

#include "engine/core/app_frame.h"
#include "engine/ui/art_set.h"
#include "game/campaign/bv_settings.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/turn_state.h"
#include "game/frontend/front_end.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/screen_flow.h"
#include "game/frontend/splash_screen_logic.h"
#include "tests/game/frontend/main_menu_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <typeinfo>

namespace {

using menutest::MenuWorldTest;

// Puts the splash and menu layers on a running world, drives them with pointer and key events and
// fixed steps, and judges them by the layer left on top, the number of screens and the sound
// requests the fixture recorded. A screen that hands over stays in the world until a later step
// removes it, so the tests step once more before they count screens. The recorded sound and
// captured text build up across a test, which is why loops and later phases clear them first. The
// exit test drops the fixture's world and lets the program's frame build one.
class MakerSplash : public MenuWorldTest {};
class MainMenu : public MenuWorldTest {};

TEST_F(MakerSplash, FollowsThePublisherSplashWhichStopsItsSound) {
    auto* publisher = new CULVXSplashScreenLogic;
    world->PushLayer(publisher);
    Step();
    ASSERT_FALSE(sound->soundRequests.empty());
    EXPECT_EQ(sound->soundRequests.front().resource, Resource(CULVXSplashScreenLogic::kSoundPath));
    ClickAndStep(publisher, CULVXSplashScreenLogic::kSkipButton);
    ASSERT_NE(TopAs<CSplashScreen>(), nullptr);
    // Comparing the whole vector checks two things at once: there was exactly one stop request,
    // and it carried false.
    EXPECT_EQ(sound->stopAllRequests, std::vector<bool>{false});
    // The maker's sound starts after the stop.
    EXPECT_EQ(sound->soundRequests.back().resource, Resource(CSplashScreen::kSoundPath));
    Step();
    EXPECT_EQ(ScreenCount(), 1);
}

TEST_F(MakerSplash, EndsAfterItsTimeOrOnAClickOrEscapeAndStopsItsSound) {
    enum class How { Time, Click, Escape };
    for (How how : {How::Time, How::Click, How::Escape}) {
        SCOPED_TRACE(static_cast<int>(how));
        // The check at the end of the round expects exactly one stop request, so those of the
        // round before must go first.
        sound->stopAllRequests.clear();
        auto* splash = new CSplashScreen;
        world->PushLayer(splash);
        Step();
        ASSERT_NE(splash->background, nullptr);
        EXPECT_TRUE(GetLayerArtset(splash)->IsMapped());
        EXPECT_EQ(splash->background->loop, 0u);
        ASSERT_FALSE(sound->soundRequests.empty());
        EXPECT_EQ(sound->soundRequests.front().resource, Resource(CSplashScreen::kSoundPath));
        switch (how) {
            case How::Time:
                // 11.8 seconds in steps of 1/30: still there after 350 of them, gone after 356.
                Step(349);
                ASSERT_EQ(Top(), splash);
                // The single step before the switch and the 349 above make 350, about 11.67
                // seconds, which is still short of 11.8. Six more make 356, about 11.87 seconds,
                // just past it.
                Step(6);
                break;
            case How::Click:
                ClickAndStep(splash, CSplashScreen::kSkipButton);
                break;
            case How::Escape:
                KeyAndStep(platform::vk::Escape);
                break;
        }
        ASSERT_NE(TopAs<CMainMenu>(), nullptr);
        Step();
        EXPECT_EQ(ScreenCount(), 1) << "the splash is gone a tick later";
        EXPECT_EQ(sound->stopAllRequests, std::vector<bool>{false});
        // The menu has to leave before the next splash is pushed. The sound list is cleared after
        // that, because the next round reads its front entry as the splash's sound and the menu's
        // music request would otherwise stand there.
        Top()->MarkForDeletion();
        Step();
        sound->soundRequests.clear();
    }
}

TEST_F(MainMenu, ActivationResetsPlacementFlushesPressesAndKeepsTheMusicGoing) {
    // Any value but zero will do: the zero read after the push then proves that activation reset
    // it.
    PlacementItemsPerSide() = 6;
    platform::KeyState& keys = platform::GlobalKeyState();
    // A key pressed and released before the menu exists leaves a press waiting for TakePressed.
    // The push alone must drop it, as no step runs before the check below.
    for (std::uint8_t key : {platform::vk::Escape, platform::vk::LButton, platform::vk::RButton, platform::vk::Space}) {
        keys.OnKeyDown(key);
        keys.OnKeyUp(key);
    }
    auto* menu = new CMainMenu;
    world->PushLayer(menu);
    EXPECT_EQ(PlacementItemsPerSide(), 0);
    for (std::uint8_t key : {platform::vk::Escape, platform::vk::LButton, platform::vk::RButton, platform::vk::Space})
        EXPECT_FALSE(keys.TakePressed(key)) << int(key);

    CUIManager* ui = GetLayerUIManager(menu);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->redrawActiveButtonsOnTop, 1);
    ASSERT_EQ(ui->GetChildCount(), 1 + CMainMenu::kButtonCount);
    // Button ids run from 0 to kButtonCount - 1, so one id finds both the child and its name in
    // kButtonNames.
    for (int id = 0; id < CMainMenu::kButtonCount; ++id) {
        auto* button = dynamic_cast<CUIButton*>(ui->FindChild(id));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_NE(button->sprite, nullptr) << CMainMenu::kButtonNames[id];
        EXPECT_EQ(button->clickSound, GlobalDialogSound(UI_SOUND_SHELL_CLICK));
        EXPECT_EQ(button->rolloverSound, GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER));
        EXPECT_GE(Centre(menu, id).first, 0) << CMainMenu::kButtonNames[id];
    }
    ASSERT_EQ(MusicRequests(CMainMenu::kMusicPath), 1);
    // Kept for the comparison after the second menu: the count of requests rises to 2 there, while
    // the handle must still be this one.
    const std::int32_t track = sound->GetMusicHandle();
    ASSERT_NE(track, kNoSoundHandle);
    EXPECT_TRUE(sound->soundRequests.back().loop);

    // A menu made again (as every screen's way back does) asks for the same track, which goes on.
    menu->Close();
    world->PushLayer(new CMainMenu);
    Step(2);
    EXPECT_EQ(MusicRequests(CMainMenu::kMusicPath), 2);
    EXPECT_EQ(sound->GetMusicHandle(), track);
    EXPECT_TRUE(sound->stoppedHandles.empty());
    EXPECT_TRUE(sound->stopAllRequests.empty());
    EXPECT_EQ(ScreenCount(), 1);
}

TEST_F(MainMenu, EveryButtonLeadsToItsScreenAndTheMenuIsGoneATickLater) {
    struct Case {
        int id;
        std::function<CGameActionLayer*()> next; // null: the program ends
    };
    // Instructions needs a lambda because its creator takes arguments; the other creators fit the
    // std::function as they are.
    const Case cases[] = {
        {CMainMenu::kButtonNew, NewNewGameScreen},
        {CMainMenu::kButtonReference, NewReferenceScreen},
        {CMainMenu::kButtonLoad, NewLoadGameScreen},
        {CMainMenu::kButtonHistory, NewHistoricalScreen},
        {CMainMenu::kButtonOptions, NewSettingsScreen},
        {CMainMenu::kButtonCredits, NewCreditsScreen},
        {CMainMenu::kButtonExit, nullptr},
        {CMainMenu::kButtonInstructions,
         [] { return NewDocumentsScreen("text_instructions", DOCUMENTS_RETURN_MAIN_MENU); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CMainMenu::kButtonNames[c.id]);
        auto* menu = new CMainMenu;
        world->PushLayer(menu);
        Step();
        ClickAndStep(menu, c.id);
        for (CGameActionLayer* layer : world->Layers())
            ASSERT_EQ(dynamic_cast<CMainMenu*>(layer), nullptr) << "the menu is gone";
        // What the flow table leads to, as its screen's creator makes it.
        std::unique_ptr<CGameActionLayer> expected(c.next ? c.next() : nullptr);
        if (!c.next) {
            EXPECT_EQ(Top(), nullptr);
        } else {
            ASSERT_NE(expected, nullptr);
            ASSERT_NE(Top(), nullptr);
            // typeid on the dereferenced pointers compares the exact run-time classes, so a class
            // derived from the expected one would fail here, where a dynamic_cast would let it
            // pass.
            EXPECT_EQ(typeid(*Top()), typeid(*expected));
        }
        // This screen was made only to read its type and never joined the world, so the unique_ptr
        // is what frees it.
        expected.reset();
        for (CGameActionLayer* layer : world->Layers())
            layer->MarkForDeletion();
        Step(2);
        ASSERT_EQ(ScreenCount(), 0);
    }
}

TEST_F(MainMenu, WithoutItsArtSetItNamesTheFileAndStillRuns) {
    const std::string layout = CMainMenu::kLayoutPath;
    // The file must be away before the menu is made, or its art would load as usual. Clearing the
    // capture next limits the counts below to what this menu writes.
    std::filesystem::rename(layout, layout + ".away");
    capture.Clear();
    auto* menu = new CMainMenu;
    world->PushLayer(menu);
    Step(3);
    // Put back before the first check, because a failing ASSERT leaves the test at once and would
    // keep the file away from later tests.
    std::filesystem::rename(layout + ".away", layout);
    // The file is named, and no line follows for each element it would have held.
    EXPECT_TRUE(capture.Contains("mainmenu.bin"));
    EXPECT_EQ(frontendtest::Count(capture.Text(), "no sprite"), 0u) << capture.Text();
    CUIManager* ui = GetLayerUIManager(menu);
    ASSERT_EQ(ui->GetChildCount(), 1 + CMainMenu::kButtonCount);
    for (int id = 0; id < CMainMenu::kButtonCount; ++id) {
        auto* button = dynamic_cast<CUIButton*>(ui->FindChild(id));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->sprite, nullptr);
    }
    // With every button's sprite null, drawing a frame must still work and a click in the middle
    // must lead nowhere, so the same menu stays on top.
    world->RenderFrame(world->GetSceneRenderer());
    Click(320, 240);
    Step();
    EXPECT_EQ(Top(), menu);
}

TEST_F(MainMenu, APressThatEndedTheSplashIsNoClickOnTheMenu) {
    // The press lands on the splash where the menu's New button will be, and is let go once
    // the menu shows.
    auto* probe = new CMainMenu;
    // A throwaway menu, laid out only to learn where its New button sits. It is closed and stepped
    // away before the splash goes up.
    world->PushLayer(probe);
    const auto [x, y] = Centre(probe, CMainMenu::kButtonNew);
    ASSERT_GE(x, 0);
    probe->Close();
    Step();
    auto* splash = new CSplashScreen;
    world->PushLayer(splash);
    Step();
    MovePointer(x, y);
    Send(platform::WindowEventType::ButtonDown, x, y);
    Step();
    // The splash ends on its Escape while the button is still held.
    platform::WindowEvent escape;
    escape.type = platform::WindowEventType::KeyDown;
    escape.key = platform::vk::Escape;
    window->PushEvent(escape);
    Step(2);
    auto* menu = TopAs<CMainMenu>();
    ASSERT_NE(menu, nullptr);
    // The release falls right on the New button. Only a press that began on the menu may turn it
    // into a click.
    Send(platform::WindowEventType::ButtonUp, x, y);
    Step(3);
    EXPECT_EQ(Top(), menu) << "the held press was not taken as a click";
    // A press made on the menu itself is.
    ClickAndStep(menu, CMainMenu::kButtonNew);
    EXPECT_NE(Top(), menu);
}

// Exit through the program's own frame, with a world of its own: the loop ends with the frame's
// shut-down line.
class MainMenuExit : public MenuWorldTest {};

TEST_F(MainMenuExit, ExitEndsTheMainLoop) {
    // The fixture's world goes first, since the frame below creates its own on the same window.
    world.reset();
    AppDefinition app;
    app.createSettings = [&] {
        auto* s = new CBVSettings;
        s->SetFolder(dir.Path());
        return s;
    };
    app.createWorld = [](platform::Window* w, CSettings* s) -> CGameWorld* { return new CAppWorld(w, s); };
    app.createFirstLayer = [] { return NewMainMenu(); };
    CAppFrame frame(app, window.get());
    frame.InitApp();
    ASSERT_TRUE(frame.AppTick());
    auto* menu = dynamic_cast<CMainMenu*>(frame.World()->Layers().back());
    ASSERT_NE(menu, nullptr);
    const auto [x, y] = Centre(menu, CMainMenu::kButtonExit);
    ASSERT_GE(x, 0);
    // One event is sent per pass, so the move, the press and the release each get a tick of their
    // own.
    const platform::WindowEventType script[] = {platform::WindowEventType::PointerMove,
                                                platform::WindowEventType::ButtonDown,
                                                platform::WindowEventType::ButtonUp};
    window->SetCursorPos(x, y);
    bool running = true;
    int steps = 0;
    // The limit of 20 passes turns an Exit that does nothing into a failed check instead of an
    // endless loop. Within a pass the queued events are handled before the tick, and a false from
    // either ends the loop.
    for (; running && steps < 20; ++steps) {
        if (steps < 3)
            Send(script[steps], x, y);
        platform::WindowEvent e;
        while (running && window->PollEvent(e))
            running = frame.HandleWindowEvent(e);
        clock.Advance(40);
        running = running && frame.AppTick();
    }
    EXPECT_FALSE(running);
    // The count includes the pass that ended the loop, since ++steps runs before the condition is
    // tested. Three passes send the events, which leaves at most three for the exit to go through.
    EXPECT_LE(steps, 6);
    EXPECT_EQ(frame.World(), nullptr);
    EXPECT_TRUE(capture.Contains("Program should quit normally now...\n"));
}

} // namespace
