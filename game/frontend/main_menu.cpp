/*
 * Shows the splash and the main menu, and holds the sound, cursor and mouse helpers that other
 * front-end screens use too. The helpers look up the game world on each call and do nothing when
 * the service they need is absent. Both screens arm a held-press filter in Activate and pass
 * pointer input through it, so the click that led to them is not taken again. Their Update methods
 * take one clicked button id from the UI and turn it into a change of screen.
 */
#include "game/frontend/main_menu.h"

#include "engine/core/app_frame.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/resource_registry.h"
#include "engine/ui/art_set.h"
#include "engine/ui/mouse_cursor.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/turn_state.h"
#include "game/frontend/front_end.h"
#include "game/frontend/screen_flow.h"
#include "platform/input/keys.h"

namespace {

// Lets the splash's skip button answer to a key as well as to a click.
constexpr int kEscapeKey = 27;

// The registry's index of a path, -1 without one (or for a file that is not there).
std::int32_t RegisterSound(CGameWorld* world, const char* path) {
    ResourceRegistry* registry = world->GetResourceRegistry();
    return registry ? registry->Register(path) : -1;
}

} // namespace

// With loadNow the resource is fetched before playback is requested, so loading does not delay the
// sound's start. The index is checked first because Get needs a registered resource, and an index
// of 0 or more also shows that the registry exists.
void PlayScreenSound(const char* path, bool loadNow) {
    CGameWorld* world = CGameWorld::GetInstance();
    CSoundManagerInterface* sound = world ? world->GetSoundManager() : nullptr;
    if (!sound)
        return;
    const std::int32_t index = RegisterSound(world, path);
    if (loadNow && index >= 0)
        world->GetResourceRegistry()->Get(index);
    sound->PlayNonPositional(index, 0, false, 1.0f, -1);
}

void PlayScreenMusic(const char* path, bool loop) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (CSoundManagerInterface* sound = world ? world->GetSoundManager() : nullptr)
        sound->PlayMusic(RegisterSound(world, path), loop, 1.0f);
}

void StopScreenSounds() {
    CGameWorld* world = CGameWorld::GetInstance();
    if (CSoundManagerInterface* sound = world ? world->GetSoundManager() : nullptr)
        sound->StopAllSounds(false);
}

// Does nothing when the world's cursor is not a MouseCursor, since only that type has frames to
// choose from.
void SetScreenCursor(int frame) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (auto* cursor = world ? dynamic_cast<MouseCursor*>(world->GetMouseCursor()) : nullptr)
        cursor->SetFrame(frame);
}

// Without an input manager the state comes from the platform's global keys. When the button is up,
// waiting becomes false and Filter passes everything through from the start.
void HeldPressFilter::Arm() {
    CGameWorld* world = CGameWorld::GetInstance();
    CInputMan* input = world ? world->GetInputManager() : nullptr;
    waiting = input ? input->IsLeftButtonDown() : platform::GlobalKeyState().IsDown(platform::vk::LButton);
}

// After arming with the button held, the inputs down, down, up, down come out as up, up, up, down.
// The first release ends the waiting, and only a new press gets through.
bool HeldPressFilter::Filter(bool buttonDown) {
    if (!waiting)
        return buttonDown;
    if (!buttonDown)
        waiting = false;
    return false;
}

// ---- maker splash ----

void CSplashScreen::Activate(bool) {
    DialogLayout layout(this, "Splash Screen", kLayoutPath, DialogLayout::Read::Mapped);
    clearBeforeDraw = true;
    // Loaded now, so that it starts with the picture.
    PlayScreenSound(kSoundPath, true);
    CUIManager* ui = GetLayerUIManager(this);
    if (ui) {
        background = layout.AddBackground(ui, "Background", false);
        // The skip button reports the same id for a click and for the key, so Update has a single
        // case to test.
        ui->AddChild(new CUIButton(kSkipButton, layout.Sprite("NillButton"), 0, 0, kEscapeKey));
    }
    if (background) {
        // Played once; it holds its last frame until the splash ends.
        background->loop = 0;
        background->visible = 1;
        background->animate = 1;
    }
    FlushStaleClicks();
    // Must run when the screen opens, as it samples the button at that moment.
    heldPress.Arm();
    SetScreenCursor(kCursorArrow);
    countdown = kShowSeconds;
}

void CSplashScreen::PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) {
    CUIActionLayer::PointerUpdate(x, y, heldPress.Filter(buttonDown));
}

void CSplashScreen::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    if (IsMarkedForDeletion())
        return;
    countdown -= seconds;
    if (id != kSkipButton && countdown > 0.0f)
        return;
    // The splash sound may still be playing after a skip, so it is stopped before the menu is
    // created.
    StopScreenSounds();
    if (CUIManager* ui = GetLayerUIManager(this))
        ui->SetStateIfId(kSkipButton, UI_NORMAL);
    GoToScreen(this, NewMainMenu());
}

// ---- main menu ----

void CMainMenu::Activate(bool) {
    DialogLayout layout(this, "Main Menu", kLayoutPath);
    // Nothing is being placed while the menus show.
    PlacementItemsPerSide() = 0;
    clearBeforeDraw = true;
    CUIManager* ui = GetLayerUIManager(this);
    if (ui) {
        layout.AddBackground(ui, "Background");
        // Looked up once and shared by all the buttons.
        const std::int32_t click = GlobalDialogSound(UI_SOUND_SHELL_CLICK);
        const std::int32_t rollover = GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER);
        // The buttons' images carry their screen positions.
        for (int id = 0; id < kButtonCount; ++id)
            ui->AddChild(new CUIButton(id, layout.Sprite(kButtonNames[id]), 0, 0, -1, click, rollover));
    }
    FlushStaleClicks();
    heldPress.Arm();
    // The sound manager keeps the track going when it is already the current one, so coming back
    // from another screen does not start it again.
    PlayScreenMusic(kMusicPath, true);
    if (ui)
        ui->redrawActiveButtonsOnTop = 1;
}

// Keeps the press that closed the previous screen from choosing a menu entry that happens to lie
// under the pointer.
void CMainMenu::PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) {
    CUIActionLayer::PointerUpdate(x, y, heldPress.Filter(buttonDown));
}

void CMainMenu::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    CUIManager* ui = GetLayerUIManager(this);
    // Anything outside 0 to kButtonCount - 1 is not a menu button, which covers an update without
    // a click.
    if (!ui || id < 0 || id >= kButtonCount)
        return;
    // Takes the button out of its clicked state before the switch, so the same click is not found
    // again. Some cases then set it to normal.
    ui->SetStateIfId(id, UI_HOVER);
    switch (id) {
        case kButtonNew:
            GoToScreen(this, NewNewGameScreen());
            break;
        case kButtonReference:
            ui->SetStateIfId(id, UI_NORMAL);
            GoToScreen(this, NewReferenceScreen());
            break;
        case kButtonLoad:
            GoToScreen(this, NewLoadGameScreen());
            break;
        case kButtonHistory:
            GoToScreen(this, NewHistoricalScreen());
            ui->SetStateIfId(id, UI_NORMAL);
            break;
        case kButtonOptions:
            GoToScreen(this, NewSettingsScreen());
            ui->SetStateIfId(id, UI_NORMAL);
            break;
        case kButtonCredits:
            GoToScreen(this, NewCreditsScreen());
            break;
        case kButtonExit:
            Close();
            // Only posts the request to quit, so this method still returns normally and the
            // program ends when its message loop receives it.
            PostQuitMessage(0);
            break;
        case kButtonInstructions:
            // The return code tells the document viewer that its Back leads to this menu.
            GoToScreen(this, NewDocumentsScreen("text_instructions", DOCUMENTS_RETURN_MAIN_MENU), true);
            break;
        default:
            break;
    }
}

CGameActionLayer* NewMakerSplash() {
    return new CSplashScreen;
}

// Each call makes a new menu, so nothing kept in a menu object survives a visit to another screen.
CGameActionLayer* NewMainMenu() {
    return new CMainMenu;
}
