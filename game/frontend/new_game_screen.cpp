// The new-game and game-play settings screens, and the new campaign their choices start.

#include "game/frontend/new_game_screen.h"

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_setup.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/map_screen.h"
#include "game/frontend/front_end.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/screen_flow.h"

#include <cstdio>

namespace {

constexpr int kCursorArrow = 3;
constexpr std::uint32_t kSettingsTextColour = 0x70ff70;
constexpr std::uint32_t kNoticeColour = 0xffffff;
// The notice line, relative to the background: a strip the layouts keep free below the choices.
constexpr ImageRect kNoticeArea{120, 395, 520, 415};
// Indexed by StyleName(): entry 1 is for free-for-all, entry 0 for every other value.
constexpr const char* kStyleNames[2] = {"North vs. South", "Free For All"};

// Null when there is no world or its font manager is not a CFontManager; the fields are then
// created with a null font.
CFont* ArialFont(int height, std::uint32_t colour) {
    CAppWorld* world = CAppWorld::Get();
    auto* fonts = world ? dynamic_cast<CFontManager*>(world->GetFontManager()) : nullptr;
    return fonts ? fonts->GetFont("Arial", height, colour, true, false, false, 0, 0, 0, 0) : nullptr;
}

// The member a radio group shows selected; the group learns its own selection only at its next
// update, so the members' states are read directly.
int SelectedMember(CUIButtonGroup* group) {
    if (!group)
        return -1;
    // The first activated member wins. The group's own record is asked only when no member is
    // activated, and a missing group gives -1, which is no button's id.
    for (CUIElement* member : group->children)
        if (member->IsActivated())
            return member->id;
    return group->GetSelectedId();
}

// Adds a centred, read-only field of one line. The area is given relative to the origin x0, y0 and
// both corners are shifted: 120, 395, 520, 415 with the origin at 80, 60 becomes 200, 455, 600,
// 475. The manager keeps the field, and the returned pointer is for later text changes.
CUITextField* AddField(CUIManager* ui, int id, CFont* font, ImageRect area, int x0, int y0) {
    area.left += x0;
    area.right += x0;
    area.top += y0;
    area.bottom += y0;
    auto* field = new CUITextField(id, font, nullptr, area);
    field->alignment = 1;
    field->noWrap = 0;
    field->editable = 0;
    field->Clear(1);
    ui->AddChild(field);
    return field;
}

void ReplaceText(CUITextField* field, const char* text) {
    if (!field)
        return;
    // The old line goes first, as AppendText adds to what the field already holds. A null field
    // was skipped above, so the callers need no check of their own before Activate has run.
    field->ClearLines();
    field->AppendText(text);
}

// The manager passed in may be a button group as well; the button then becomes a member of that
// group instead of a direct child of the screen's manager. The -1 means no hot key.
CUIButton* AddButton(CUIManager* ui, const DialogLayout& layout, int id, const char* name, int click, int rollover) {
    auto* button = new CUIButton(id, layout.Sprite(name), layout.X0(), layout.Y0(), -1, click, rollover);
    ui->AddChild(button);
    return button;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// New-game screen.

void CNewGameScreen::Activate(bool) {
    clearBeforeDraw = true;
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, "CNewGameScreen", kLayoutPath);
    // The background keeps id 0, as every screen's does.
    // Without a background the code-placed widgets keep their front-end places.
    const bool framed = layout.AddBackground(ui, "Background") != nullptr;
    // The background is the last child only until the next widget is added, so its id has to be
    // set here.
    if (!ui->children.empty())
        ui->children.back()->id = 0;

    const std::int32_t click = GlobalDialogSound(UI_SOUND_SHELL_CLICK);
    const std::int32_t groupRollover = GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER);
    const std::int32_t rollover = GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER);

    // The modes are members of one radio group, and the screen's manager holds the group as a
    // single child. Update() therefore reads the choice from the group when Start is clicked and
    // does not track clicks on the modes.
    modeGroup = new CUIButtonGroup(kModeGroup);
    modeGroup->SetRadioMode();
    AddButton(modeGroup, layout, kButtonCpu, "button_cpu", click, groupRollover);
    AddButton(modeGroup, layout, kButtonNetwork, "button_network", click, groupRollover);
    AddButton(modeGroup, layout, kButtonHotSeat, "button_hotseat", click, groupRollover);
    // The computer playing itself is a testing aid.
    if (CheatsFlag)
        AddButton(modeGroup, layout, kButtonComputerOnly, "button_aivsai", click, groupRollover);
    ui->AddChild(modeGroup);
    modeGroup->Select(kButtonCpu);

    AddButton(ui, layout, kButtonStart, "button_start", click, rollover);
    AddButton(ui, layout, kButtonBack, "button_back", click, rollover);

    difficultyGroup = new CUIButtonGroup(kDifficultyGroup);
    difficultyGroup->SetRadioMode();
    AddButton(difficultyGroup, layout, kButtonEasy, "button_easy", click, groupRollover);
    AddButton(difficultyGroup, layout, kButtonMedium, "button_medium", click, groupRollover);
    AddButton(difficultyGroup, layout, kButtonHard, "button_hard", click, groupRollover);
    ui->AddChild(difficultyGroup);
    // Medium is the preset, and also what Update() falls back to when no difficulty can be read.
    difficultyGroup->Select(kButtonMedium);

    notice = AddField(ui, kNoticeField, ArialFont(14, kNoticeColour), kNoticeArea, framed ? layout.X0() : 0,
                      framed ? layout.Y0() : 0);
    SetScreenCursor(kCursorArrow);
}

void CNewGameScreen::ShowNotice(const char* text) {
    ReplaceText(notice, text);
}

void CNewGameScreen::Update(float seconds) {
    // The widgets are ticked first, then at most one click is handled. A negative id means there
    // is none.
    const int id = UpdateAndTakeClick(this, seconds);
    CUIManager* ui = GetLayerUIManager(this);
    if (id < 0 || !ui)
        return;
    if (id == kButtonBack) {
        ui->SetStateIfId(id, UI_HOVER);
        GoToScreen(this, NewMainMenu());
        return;
    }
    if (id != kButtonStart)
        return;
    // The choices are read only now, at the click on Start, so changing them earlier has no side
    // effects.
    const int mode = SelectedMember(modeGroup);
    if (mode == kButtonNetwork) {
        // The network lobby is not part of this build: say so and stay.
        ui->SetStateIfId(id, UI_NORMAL);
        ShowNotice(kNetworkNotice);
        return;
    }
    ui->SetStateIfId(id, UI_HOVER);
    const int selectedDifficulty = SelectedMember(difficultyGroup);
    // The button ids run 11, 12, 13, so subtracting kButtonEasy gives 0 for easy, 1 for medium and
    // 2 for hard. Any other id, including -1 for no selection, becomes 1.
    const std::int32_t chosen =
        selectedDifficulty >= kButtonEasy && selectedDifficulty <= kButtonHard ? selectedDifficulty - kButtonEasy : 1;
    if (CAppWorld* world = CAppWorld::Get())
        world->aiDifficulty = chosen;
    // The default covers the computer button and also a group without a selection; only the two
    // other local modes replace it.
    std::int32_t gameType = GAME_TYPE_AGAINST_COMPUTER;
    if (mode == kButtonHotSeat)
        gameType = GAME_TYPE_HOT_SEAT;
    else if (mode == kButtonComputerOnly)
        gameType = GAME_TYPE_COMPUTER_ONLY;
    // The difficulty goes to the next screen as well as into the world, where it stays after both
    // screens are gone.
    GoToScreen(this, NewGamePlaySettings(gameType, chosen));
}

// ---------------------------------------------------------------------------------------------
// Game-play settings screen.

CGamePlaySettings::CGamePlaySettings(std::int32_t gameType_, std::int32_t difficulty_)
    : gameType(gameType_), difficulty(difficulty_) {
    // The files are counted once, when the screen is made. The count is the upper limit of
    // mapIndex: three files allow 0 to 2, and none leaves the index at 0 with nothing to start.
    mapCount = static_cast<std::int32_t>(FindFiles("data/ini", "overviewmap*.*", false).size());
}

void CGamePlaySettings::Activate(bool) {
    clearBeforeDraw = true;
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    ui->redrawActiveButtonsOnTop = 1;
    DialogLayout layout(this, "CGamePlaySettings", kLayoutPath);
    const bool framed = layout.AddBackground(ui, "Background") != nullptr;
    if (!ui->children.empty())
        ui->children.back()->id = 0;

    const std::int32_t click = GlobalDialogSound(UI_SOUND_SHELL_CLICK);
    const std::int32_t rollover = GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER);
    const std::int32_t arrowRollover = GlobalDialogSound(UI_SOUND_SHELL_ARROW_ROLLOVER);

    sideGroup = new CUIButtonGroup(kSideGroup);
    sideGroup->SetRadioMode();
    AddButton(sideGroup, layout, kButtonUnion, "button_union", click, rollover);
    AddButton(sideGroup, layout, kButtonConfederacy, "button_confed", click, rollover);
    ui->AddChild(sideGroup);
    sideGroup->Select(kButtonUnion);

    AddButton(ui, layout, kButtonContinue, "button_continue", click, rollover);
    AddButton(ui, layout, kButtonBack, "button_back", click, rollover);

    // The ids decide what an arrow does, not the element names: the map arrows use the art called
    // autoplace_units_left and autoplace_units_right. The names must match the layout's elements.
    static constexpr struct {
        int id;
        const char* name;
    } kArrows[] = {
        {kUnitsLeft, "starting_units_left"}, {kUnitsRight, "starting_units_right"},
        {kCashLeft, "starting_cash_left"},   {kCashRight, "starting_cash_right"},
        {kMapLeft, "autoplace_units_left"},  {kMapRight, "autoplace_units_right"},
        {kStyleLeft, "game_style_left"},     {kStyleRight, "game_style_right"},
    };
    for (const auto& arrow : kArrows)
        AddButton(ui, layout, arrow.id, arrow.name, click, arrowRollover);

    CFont* font = ArialFont(14, kSettingsTextColour);
    // The field areas below are relative to the background's corner, or to 0, 0 when there is no
    // background.
    const int x0 = framed ? layout.X0() : 0, y0 = framed ? layout.Y0() : 0;
    unitsField = AddField(ui, kUnitsField, font, {148, 245, 311, 272}, x0, y0);
    cashField = AddField(ui, kCashField, font, {325, 245, 488, 272}, x0, y0);
    mapField = AddField(ui, kMapField, font, {148, 332, 311, 359}, x0, y0);
    styleField = AddField(ui, kStyleField, font, {319, 332, 482, 359}, x0, y0);
    notice = AddField(ui, kNoticeField, font, kNoticeArea, x0, y0);
    // The fields start out empty, and the Show methods write through the pointers set just above,
    // so these calls must follow the AddField calls.
    ShowUnits();
    ShowCash();
    ShowMap();
    ShowStyle();
    SetScreenCursor(kCursorArrow);
}

// No selection counts as Union, since only the Confederacy button's id is tested.
std::int32_t CGamePlaySettings::SelectedSide() const {
    return SelectedMember(sideGroup) == kButtonConfederacy ? SIDE_CONFEDERACY : SIDE_UNION;
}

// Index 0 and 1 have names; from 2 on the index itself is printed, so 4 gives "4". The output is
// cut to size.
void CGamePlaySettings::MapName(std::int32_t index, char* out, std::size_t size) {
    if (index == 0)
        std::snprintf(out, size, "Borders");
    else if (index == 1)
        std::snprintf(out, size, "Open");
    else
        std::snprintf(out, size, "%d", index);
}

const char* CGamePlaySettings::StyleName(std::int32_t style) {
    return kStyleNames[style == GAME_STYLE_FREE_FOR_ALL ? 1 : 0];
}

void CGamePlaySettings::ShowUnits() {
    // Sixteen bytes are enough for any 32-bit number: at most eleven characters with the sign,
    // plus the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", startingUnits);
    ReplaceText(unitsField, text);
}

void CGamePlaySettings::ShowCash() {
    char text[16];
    std::snprintf(text, sizeof text, "%d", startingCash);
    ReplaceText(cashField, text);
}

void CGamePlaySettings::ShowMap() {
    char text[16];
    MapName(mapIndex, text, sizeof text);
    ReplaceText(mapField, text);
}

void CGamePlaySettings::ShowStyle() {
    ReplaceText(styleField, StyleName(gameStyle));
}

void CGamePlaySettings::ShowNotice(const char* text) {
    ReplaceText(notice, text);
}

// Checks first, then builds the campaign, and changes the layer stack only after that has
// succeeded. On a failed check or start the settings screen stays up with its choices and a
// notice.
bool CGamePlaySettings::StartCampaign() {
    CAppWorld* world = CAppWorld::Get();
    if (!world)
        return false;
    // Without a map file there is no campaign to start (and no valid map index).
    if (mapCount <= 0 || mapIndex < 0 || mapIndex >= mapCount) {
        DebugPrintf("CGamePlaySettings: no campaign map %d (%d installed).\n", mapIndex, mapCount);
        ShowNotice(kNoMapNotice);
        return false;
    }
    if (!StartNewCampaign(this)) {
        ShowNotice(kStartFailedNotice);
        return false;
    }
    // The settings have been copied out of this screen by now, so it can close before the map
    // screen is pushed.
    Close();
    world->PushLayer(NewMapScreen(true));
    return true;
}

void CGamePlaySettings::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    CUIManager* ui = GetLayerUIManager(this);
    if (id < 0 || !ui)
        return;
    // Lets through Back (2), Continue (3) and the arrows (6 to 13). Dropped are the background
    // (0), the side group (1), the side buttons (4 and 5), whose choice the group holds, and the
    // text fields from 14 up.
    if (id < kButtonBack || id > kStyleRight || id == kButtonUnion || id == kButtonConfederacy)
        return;
    switch (id) {
        case kButtonBack:
            ui->SetStateIfId(id, UI_HOVER);
            GoToScreen(this, NewNewGameScreen());
            return;
        case kButtonContinue:
            // Set before the start, because a successful start closes this screen; after a failed
            // one the button is ready for another try.
            ui->SetStateIfId(id, UI_NORMAL);
            StartCampaign();
            return;
        default:
            break;
    }
    ui->SetStateIfId(id, UI_NORMAL);
    switch (id) {
        case kUnitsLeft:
            // The lower limit is 0 and the upper 20. At a limit the number stays and is merely
            // shown again.
            if (startingUnits >= 1)
                --startingUnits;
            ShowUnits();
            break;
        case kUnitsRight:
            if (startingUnits < kMaxStartingUnits)
                ++startingUnits;
            ShowUnits();
            break;
        case kCashLeft:
            // Cash starts at 1000 and moves in steps of 500, so it stays a multiple of 500.
            // Testing for at least 1 is therefore enough: 500 goes to 0, and 0 stays. A start
            // value or step that breaks this pattern could lead below zero.
            if (startingCash >= 1)
                startingCash -= kCashStep;
            ShowCash();
            break;
        case kCashRight:
            // 39500 still goes up to 40000, where the test stops it. This too relies on the
            // maximum being a multiple of the step.
            if (startingCash < kMaxStartingCash)
                startingCash += kCashStep;
            ShowCash();
            break;
        case kMapLeft:
        case kMapRight:
            // With no map installed there is nothing to choose between.
            if (mapCount <= 0)
                break;
            if (id == kMapLeft) {
                // The map index stops at both ends and does not wrap. With three maps, left from 0
                // gives -1 and is put back to 0; right from 2 gives 3 and is put back to 2.
                --mapIndex;
                if (mapIndex < 1)
                    mapIndex = 0;
            } else {
                ++mapIndex;
                if (mapIndex >= mapCount)
                    mapIndex = mapCount - 1;
            }
            ShowMap();
            break;
        // Only ids 12 and 13 can get here, thanks to the range test above. With two styles,
        // stepping forward and back are the same: 0 becomes 1 and 1 becomes 0.
        default: // both style arrows toggle
            gameStyle = (gameStyle + 1) % 2;
            ShowStyle();
            break;
    }
}

// Copies the screen's choices into a plain settings record, so the code that builds the campaign
// does not depend on the screen. The difficulty is not in the record: the new-game screen has
// already put it into the world's aiDifficulty.
bool StartNewCampaign(CGamePlaySettings* screen) {
    CAppWorld* world = CAppWorld::Get();
    if (!screen || !world) {
        DebugPrintf("StartNewCampaign: no settings screen or no world.\n");
        return false;
    }
    NewCampaignSettings settings;
    settings.gameType = screen->gameType;
    settings.firstSide = screen->SelectedSide();
    settings.startingUnits = screen->startingUnits;
    settings.startingCash = screen->startingCash;
    settings.gameStyle = screen->gameStyle;
    settings.mapIndex = screen->mapIndex;
    // The overload for a world and a settings record, not a call to this function again.
    return StartNewCampaign(*world, settings);
}

// ---------------------------------------------------------------------------------------------
// Creators.

CGameActionLayer* NewNewGameScreen() {
    return new CNewGameScreen;
}

CGameActionLayer* NewGamePlaySettings(std::int32_t gameType, std::int32_t difficulty) {
    return new CGamePlaySettings(gameType, difficulty);
}
