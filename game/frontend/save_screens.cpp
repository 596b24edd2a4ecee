// The load screen, the save screen and the escape menu.

#include "game/frontend/save_screens.h"

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/ui/art_set.h"
#include "engine/ui/mouse_cursor.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/battle/battle_messages.h"
#include "game/campaign/app_world.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/saved_games.h"
#include "game/frontend/front_end.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/screen_flow.h"
#include "platform/files/files.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Passed as the hot key of the button that leaves a dialog, so Escape cancels the save screen and
// resumes from the escape menu.
constexpr int kKeyEscape = 27;
constexpr int kCursorArrow = 3;
// The lists' font, line spacing, text colour value and text offset.
constexpr int kListFont = 11;
constexpr int kListLineSpacing = 8;
constexpr int kListTextColour = 4;
constexpr int kListTextOffset = 2;

// Does nothing when there is no world, session or overlay, so a caller that must be sure of
// telling the player needs a second way, as the load screen has with its status line.
void ShowInMessageBox(const char* text) {
    CGameWorld* world = CGameWorld::GetInstance();
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    if (CMessageOverlay* overlay = session ? session->GetMessageOverlay() : nullptr)
        overlay->AddMessage(text, 0);
}

CFont* WorldFont(int index) {
    CAppWorld* world = CAppWorld::Get();
    return world ? world->GetFont(index) : nullptr;
}

// Null when there is no UI manager, no child of that id, or a child of another type, so callers
// test the result before using it.
template <typename T>
T* Child(CUIManager* ui, std::int32_t id) {
    return ui ? dynamic_cast<T*>(ui->FindChild(id)) : nullptr;
}

// Tells whether a list row has a path behind it. With three paths, 0 to 2 pass, while 3 and the -1
// of no selection fail.
bool IsIndexOf(std::int32_t index, const std::vector<std::string>& paths) {
    return index >= 0 && static_cast<std::size_t>(index) < paths.size();
}

// A button of the in-game dialogs, at the dialog's corner plus its own offset.
struct ButtonRow {
    const char* element;
    std::int32_t id;
    // Stays -1 for a button that no key presses.
    int hotKey = -1;
    int x = 0, y = 0;
};

// The in-game dialogs' buttons click and roll over with the in-game sounds.
void AddInGameButtons(CUIManager* ui, const DialogLayout& layout, std::initializer_list<ButtonRow> rows) {
    // Each button lands at the dialog's corner plus its row's offset: the escape menu's
    // "ResumeGame", with 11 and 20, goes to X0 + 11, Y0 + 20. Rows without offsets sit on the
    // corner itself.
    const std::int32_t click = GlobalDialogSound(UI_SOUND_INGAME_CLICK);
    const std::int32_t rollover = GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER);
    for (const ButtonRow& row : rows)
        ui->AddChild(new CUIButton(row.id, layout.Sprite(row.element), layout.X0() + row.x, layout.Y0() + row.y,
                                   row.hotKey, click, rollover));
}

} // namespace

// ---- helpers ----

const char* FindTextNoCase(const char* text, const char* pattern) {
    // Null or empty text or pattern finds nothing, so an empty pattern does not match at the start
    // as it would with strstr.
    if (!text || !pattern || !*text || !*pattern)
        return nullptr;
    const std::size_t length = std::strlen(pattern);
    for (const char* at = text; *at; ++at) {
        std::size_t i = 0;
        // The test of at[i] stops at the end of the text, so a pattern longer than what remains
        // fails there instead of reading past the terminator. The casts keep characters above 127
        // from reaching tolower as negative values.
        while (i < length && at[i] &&
               std::tolower(static_cast<unsigned char>(at[i])) == std::tolower(static_cast<unsigned char>(pattern[i])))
            ++i;
        if (i == length)
            return at;
    }
    return nullptr;
}

// Keeps what lies between the last separator of either kind and the first ".sav" after it, in any
// case: "a/b\Camp.SAV" gives "Camp". The search starts at the name, so a folder with ".sav" in it
// does not cut the result. A name without the extension comes back whole, and a null path gives an
// empty string.
std::string GetSaveDisplayName(const char* path) {
    if (!path)
        return {};
    const char* name = path;
    for (const char* at = path; *at; ++at)
        if (*at == '/' || *at == '\\')
            name = at + 1;
    const char* extension = FindTextNoCase(name, ".sav");
    return extension ? std::string(name, extension) : std::string(name);
}

// Saving needs a campaign world with its map screen, no battle in progress, and a game that is
// neither a network client nor a host. The answer can change while a menu is open, so both in-game
// screens ask again in each Update.
bool CanSaveGame() {
    CAppWorld* world = CAppWorld::Get();
    if (!world)
        return false;
    const auto* screen = dynamic_cast<const CMapScreen*>(world->GetMapScreen());
    if (!screen || screen->IsBattleInProgress())
        return false;
    const std::int32_t mode = world->GetNetworkMode();
    return mode != NET_CLIENT && mode != NET_HOST;
}

// Fills the list box in the order of the paths, so a row's index is also the index of its path;
// loading and deleting rely on this. Without a list box the paths are still refreshed.
void ListSavedGames(std::vector<std::string>& paths, CUIListBox* list) {
    paths.clear();
    ScanFolder(kSavedGamesFolder, "*.sav", paths, false);
    if (!list)
        return;
    list->Clear();
    for (const std::string& path : paths)
        list->AddLine(GetSaveDisplayName(path.c_str()).c_str());
}

// ---- load screen ----

void CLoadGameScreen::Activate(bool) {
    // Builds the screen from its art set. The shell screen places everything at fixed screen
    // positions, unlike the in-game dialogs, which add their corner.
    DialogLayout layout(this, "CLoadGameScreen", kLayoutPath);
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    clearBeforeDraw = true;
    layout.AddBackground(ui, "Background", false);
    const std::int32_t click = GlobalDialogSound(UI_SOUND_SHELL_CLICK);
    const std::int32_t rollover = GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER);
    ui->AddChild(new CUIButton(kButtonLoad, layout.Sprite("Button_Load"), 0, 0, -1, click, rollover));
    ui->AddChild(new CUIButton(kButtonMainMenu, layout.Sprite("Button_MainMenu"), 0, 0, -1, click, rollover));

    CArtsetSprite* highlight = layout.Sprite("highlight");
    CArtsetSprite* up = layout.Sprite("ScrollUp");
    CArtsetSprite* down = layout.Sprite("ScrollDown");
    CArtsetSprite* track = layout.Sprite("slider_bar");
    CArtsetSprite* thumb = layout.Sprite("scroll_nub");
    CFont* font = WorldFont(kListFont);
    ui->AddChild(new CUIScrollListBox(kList, font, highlight, 90, 130, 485, 365, kListLineSpacing, 0, 0, down, up,
                                      track, thumb, kListTextColour, kListTextOffset));

    // Under the list, where a failed load says so.
    auto* status = new CUITextField(kStatus, font, nullptr, ImageRect{90, 370, 485, 392});
    status->noWrap = 1;
    status->editable = 0;
    status->alignment = 1;
    ui->AddChild(status);

    SetScreenCursor(kCursorArrow);
    // Comes after the list box is added, because ListSaves looks it up by id and would otherwise
    // fill only the paths.
    ListSaves();
}

void CLoadGameScreen::ListSaves() {
    ListSavedGames(savePaths, Child<CUIListBox>(GetLayerUIManager(this), kList));
}

void CLoadGameScreen::Update(float seconds) {
    const std::int32_t id = UpdateAndTakeClick(this, seconds);
    // The update itself may have closed the screen, and then its children are left alone.
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    if (id == kButtonLoad) {
        auto* list = Child<CUIListBox>(ui, kList);
        CAppWorld* world = CAppWorld::Get();
        const std::int32_t selected = list ? list->GetSelectedIndex() : -1;
        // With no row chosen the click is dropped and the button comes back up, ready for another
        // try.
        if (!world || !IsIndexOf(selected, savePaths)) {
            ui->SetStateIfId(kButtonLoad, UI_NORMAL);
            return;
        }
        auto* status = Child<CUITextField>(ui, kStatus);
        // Removes the error of an earlier attempt before trying again.
        if (status)
            status->ClearLines();
        // The game's display mode is set before loading and kept on success; a failed load goes
        // back to the shell's mode below.
        SetGameDisplayMode();
        if (LoadGame(*world, savePaths[static_cast<std::size_t>(selected)].c_str())) {
            // A loaded game is for this machine alone, whatever game came before.
            world->StopNetwork();
            Close();
            return;
        }
        // The message box may not exist here, so the failure is also written to the status line.
        ShowInMessageBox(kLoadError);
        if (status)
            status->SetLineText("Error Loading Game", 0);
        SetShellDisplayMode();
        ui->SetStateIfId(kButtonLoad, UI_NORMAL);
    } else if (id == kButtonMainMenu) {
        ui->SetStateIfId(kButtonMainMenu, UI_NORMAL);
        GoToScreen(this, NewMainMenu());
    }
}

// ---- save screen ----

bool CSaveGameScreen::PausesLayersBelow() {
    // Follows the same session rule as the escape menu, so moving between the two screens does not
    // change whether the layers below are held.
    return CEscapeMenuScreen::SessionHoldsLayersBelow();
}

void CSaveGameScreen::Activate(bool) {
    DialogLayout layout(this, "CSaveGameScreen", kLayoutPath);
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    layout.AddBackground(ui, "Background");
    // The list and the name field have no layout offsets of their own, so the dialog's corner is
    // added to each coordinate by hand.
    const int bx = layout.X0(), by = layout.Y0();
    AddInGameButtons(
        ui, layout,
        {{"button_cancel", kButtonCancel, kKeyEscape}, {"button_save", kButtonSave}, {"button_delete", kButtonDelete}});

    CArtsetSprite* highlight = layout.Sprite("highlight");
    CArtsetSprite* up = layout.Sprite("IncButton");
    CArtsetSprite* down = layout.Sprite("DecButton");
    CArtsetSprite* track = layout.Sprite("vert_scrollbar");
    CArtsetSprite* thumb = layout.Sprite("vert_scrollnub");
    CFont* font = WorldFont(kListFont);
    ui->AddChild(new CUIScrollListBox(kList, font, highlight, bx + 90, by + 168, bx + 486, by + 365, kListLineSpacing,
                                      bx, by, down, up, track, thumb, kListTextColour, kListTextOffset));

    auto* name =
        new CUITextField(kNameField, font, layout.Sprite("cursor"), ImageRect{bx + 85, by + 107, bx + 333, by + 125});
    name->noWrap = 1;
    name->SetFinishOnEnter();
    name->enabled = 1;
    name->keepCase = 1;
    ui->AddChild(name);

    ListSaves();
}

void CSaveGameScreen::ListSaves() {
    ListSavedGames(savePaths, Child<CUIListBox>(GetLayerUIManager(this), kList));
    // The old index may now stand for another file. With -1, delete does nothing until Update has
    // seen a selection again, and picking the same row number counts as a new choice.
    rememberedSelection = -1;
}

void CSaveGameScreen::Update(float seconds) {
    const std::int32_t id = UpdateAndTakeClick(this, seconds);
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    auto* name = Child<CUITextField>(ui, kNameField);
    auto* list = Child<CUIListBox>(ui, kList);
    // The rest of Update uses both without further tests, so a dialog that lacks either one is
    // left at once.
    if (!name || !list) {
        DebugPrintf("CSaveGameScreen: no name field or list; back to the escape menu.\n");
        GoToScreen(this, NewEscapeMenuScreen());
        return;
    }
    const std::int32_t selected = list->GetSelectedIndex();
    // The name is proposed only when the selection changes. Copying it in every Update would
    // overwrite what the player types after picking a row.
    if (selected != rememberedSelection) {
        rememberedSelection = selected;
        // Picking a save proposes its name for overwriting it.
        if (IsIndexOf(selected, savePaths)) {
            name->Clear(1);
            name->SetLineText(GetSaveDisplayName(savePaths[static_cast<std::size_t>(selected)].c_str()).c_str(), 0);
        }
    }
    // Turning to the name field drops the chosen row. The next Update then remembers -1, which has
    // no path, so the text in the field stays and delete has no target.
    if (name->state == UI_ACTIVATED)
        list->SetSelection(-1, false);

    // Tested in each Update, not just on a click, so the screen gives way to the escape menu as
    // soon as saving stops being possible, for instance when a battle begins.
    if (!CanSaveGame() || id == kButtonCancel) {
        GoToScreen(this, NewEscapeMenuScreen());
        return;
    }
    if (id == kButtonSave) {
        // An empty path skips the save without a message, and the button just comes back up.
        const std::string path = SavedGamePath(name->GetLineText(0));
        CAppWorld* world = CAppWorld::Get();
        if (!path.empty() && world) {
            if (SaveGame(*world, path.c_str())) {
                // A successful save closes the dialog outright, without going back through the
                // escape menu.
                Close();
                return;
            }
            ShowInMessageBox(kSaveError);
        }
        ui->SetStateIfId(kButtonSave, UI_NORMAL);
    } else if (id == kButtonDelete) {
        ui->SetStateIfId(kButtonDelete, UI_NORMAL);
        if (IsIndexOf(rememberedSelection, savePaths)) {
            // Only a path of the folder scan; whether it went is shown by the list rebuilt.
            platform::RemoveFile(savePaths[static_cast<std::size_t>(rememberedSelection)]);
            ListSaves();
        }
    }
}

// ---- escape menu ----

namespace {

// Looked up afresh by both the constructor and the destructor, since the cursor or its sprite may
// have changed or gone while the menu was up.
CArtsetSprite* CursorSprite() {
    CGameWorld* world = CGameWorld::GetInstance();
    auto* mouse = world ? dynamic_cast<MouseCursor*>(world->GetMouseCursor()) : nullptr;
    return mouse ? mouse->GetSprite() : nullptr;
}

} // namespace

CEscapeMenuScreen::CEscapeMenuScreen() {
    // The pointer's settings are stored before they are overwritten, and the destructor puts them
    // back. This happens on construction, before the menu is activated.
    if (CArtsetSprite* sprite = CursorSprite()) {
        hadCursor = true;
        cursorLoop = static_cast<std::uint8_t>(sprite->loop);
        cursorVisible = static_cast<std::uint8_t>(sprite->visible);
        cursorAnimate = static_cast<std::uint8_t>(sprite->animate);
        // A still pointer while the menu is up.
        sprite->loop = 0;
        sprite->visible = 1;
        sprite->animate = 0;
    }
}

CEscapeMenuScreen::~CEscapeMenuScreen() {
    // Without a cursor sprite at construction no settings were stored, so there is nothing to put
    // back.
    if (!hadCursor)
        return;
    if (CArtsetSprite* sprite = CursorSprite()) {
        sprite->loop = cursorLoop;
        sprite->visible = cursorVisible;
        sprite->animate = cursorAnimate;
    }
}

// True when neither the 2 nor the 4 bit of the session state is set: states 0 and 1 hold the
// layers below, while 2, 4 and 5 let them run. Without a session the state counts as SESSION_NONE.
// It is static so that the save screen can ask without an escape menu.
bool CEscapeMenuScreen::SessionHoldsLayersBelow() {
    CGameWorld* world = CGameWorld::GetInstance();
    const CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    const std::uint32_t state = session ? session->GetState() : SESSION_NONE;
    return (state & 6u) == 0;
}

bool CEscapeMenuScreen::PausesLayersBelow() {
    return SessionHoldsLayersBelow();
}

void CEscapeMenuScreen::Activate(bool) {
    DialogLayout layout(this, "CEscapeMenuScreen", kLayoutPath);
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    layout.AddBackground(ui, "Background");
    AddInGameButtons(ui, layout,
                     {{"ResumeGame", kButtonResume, kKeyEscape, 11, 20},
                      {"Button_SaveGame", kButtonSave, -1, 11, 90},
                      {"AbortGame", kButtonAbort, -1, 11, 146}});
    // Remembers what the save button currently shows, for Update to compare against.
    saveAllowed = CanSaveGame() ? 1 : 0;
    if (!saveAllowed)
        ui->SetStateIfId(kButtonSave, UI_HIDDEN);
}

void CEscapeMenuScreen::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    CGameWorld* world = CGameWorld::GetInstance();
    const bool canSave = CanSaveGame();
    // The button is touched only when the answer changes. Setting it to normal in every Update
    // would wipe out a rollover or a click before it could be read below.
    if (ui && canSave != (saveAllowed != 0)) {
        ui->SetStateIfId(kButtonSave, canSave ? UI_NORMAL : UI_HIDDEN);
        saveAllowed = canSave ? 1 : 0;
    }
    // The map screen below must not take the pointer meant for the menu.
    if (world)
        world->pointerSuppress = true;
    // Without a UI manager the id is -1, which matches no button.
    switch (ui ? ui->GetActivatedId() : -1) {
        case kButtonSave:
            GoToScreen(this, NewSaveGameScreen());
            break;
        case kButtonResume:
            Close();
            break;
        case kButtonAbort:
            AbandonGame();
            break;
        default:
            break;
    }
}

// Tears the game down in order: the battle first, then the level, the session and the campaign,
// and last the shell's display mode and the main menu. Without a campaign world only the change of
// screen is left to do.
void CEscapeMenuScreen::AbandonGame() {
    Close();
    CAppWorld* world = CAppWorld::Get();
    if (!world) {
        GoToScreen(nullptr, NewMainMenu());
        return;
    }
    if (CGameActionLayer* battle = world->GetRunningBattle()) {
        // The battle ends while its level is still there; marked for deletion, it sends no
        // result afterwards, and the campaign reset finds no battle left to end.
        world->SendMessage(DEST_ALL, AsMessage(WriteBattleCommand(BF_MESSAGE_END_BATTLE)), true, true);
        battle->MarkForDeletion();
        world->SetRunningBattle(nullptr);
    }
    // Must follow the end of the battle, which still needs its level.
    world->UnloadLevel(true);
    if (CRasterizerInterface* raster = world->GetRasterizer())
        raster->ClearCustomTextures();
    world->LeaveSession();
    world->ResetCampaign();
    SetShellDisplayMode();
    if (CSoundManagerInterface* sound = world->GetSoundManager())
        sound->StopAllSounds(false);
    // This menu was already closed at the top, so no layer is passed for closing.
    GoToScreen(nullptr, NewMainMenu());
}

// ---- creators ----

CGameActionLayer* NewLoadGameScreen() {
    return new CLoadGameScreen;
}
CGameActionLayer* NewSaveGameScreen() {
    return new CSaveGameScreen;
}
CGameActionLayer* NewEscapeMenuScreen() {
    // Making the menu already changes the mouse pointer, so create one only when it is about to be
    // shown.
    return new CEscapeMenuScreen;
}
