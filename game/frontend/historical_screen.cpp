// The historical set-ups: their list, title and description, and the campaign one of them
// starts.

#include "game/frontend/historical_screen.h"

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/app_world.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "game/frontend/front_end.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/screen_flow.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCursorArrow = 3;
// Room for a title or a description, the terminator included.
constexpr std::size_t kLongTextSize = 8196;
constexpr std::size_t kUniqueNameSize = 256;
// A missing "ownership" key, and every value at or below it, ends the location list.
constexpr std::int32_t kEndOfLocations = -2;
// The capacity given to the title field when its placeholder text is removed.
constexpr int kTitleCapacity = 50;
// The order is that of the unit kinds: the index of a key is the kind passed to AddUnits, so a new
// kind needs its key at the same position.
constexpr const char* kUnitKeys[UNIT_KIND_COUNT] = {"num_muskets", "num_rifles", "num_cavalry", "num_cannon",
                                                    "num_mortar"};

// Gives null when there is no world or when its font manager is not a CFontManager, and the
// widgets are then created with a null font.
CFont* ArialFont(int height) {
    CAppWorld* world = CAppWorld::Get();
    auto* fonts = world ? dynamic_cast<CFontManager*>(world->GetFontManager()) : nullptr;
    return fonts ? fonts->GetFont("Arial", height, 0, true, false, false, 0, 0, 0, 0) : nullptr;
}

// fileNames holds bare names, so the folder is put back in front here for every read of a set-up.
std::string ScenarioPath(const std::string& fileName) {
    return platform::WorkingDirectory() + "/" + CHistoricalReEnactmentScreen::kFolder + "/" + fileName;
}

} // namespace

// Works in one pass from left to right, so a character made by one escape is never read as the
// start of another. Two backslashes followed by n become one backslash and an n, not a line break.
std::string ConvertDescriptionEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test comes before the look at the next character, so a single backslash at
        // the very end is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            // Steps over the second character of the pair, which would otherwise be copied as
            // well.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ScenarioTitle(const std::string& fileName) {
    std::vector<char> title(kLongTextSize);
    platform::GetProfileString("GENERAL_INFO", "ScenarioName", CHistoricalReEnactmentScreen::kNoTitle, title.data(),
                               title.size(), ScenarioPath(fileName));
    // Getting the default back means that the set-up has no ScenarioName, which is why the default
    // is a text no real title would use.
    if (std::string(title.data()) != CHistoricalReEnactmentScreen::kNoTitle)
        return title.data();
    // For "first.day.ini" this gives "first". A name without a full stop is returned whole, since
    // substr then takes everything.
    return fileName.substr(0, fileName.find('.'));
}

void CHistoricalReEnactmentScreen::Activate(bool) {
    clearBeforeDraw = true;
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, "CHistoricalReEnactmentScreen", kLayoutPath);
    // Without a background the code-placed widgets keep their front-end places.
    const bool framed = layout.AddBackground(ui, "Background") != nullptr;
    // The background was the last child added, so back() finds it. Id 0 lies outside the range 2
    // to 7 used by this screen's own widgets. The test for emptiness is needed because back() has
    // no meaning on an empty list.
    if (!ui->children.empty())
        ui->children.back()->id = 0;
    // Kept in members because ShowSelectedScenario places the selection bar again long after the
    // layout object is gone.
    m_x0 = framed ? layout.X0() : 0;
    m_y0 = framed ? layout.Y0() : 0;
    const int x0 = m_x0, y0 = m_y0;

    const std::int32_t click = GlobalDialogSound(UI_SOUND_SHELL_CLICK);
    const std::int32_t rollover = GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER);
    ui->AddChild(new CUIButton(kButtonContinue, layout.Sprite("button_continue"), x0, y0, -1, click, rollover));
    ui->AddChild(new CUIButton(kButtonBack, layout.Sprite("button_back"), x0, y0, -1, click, rollover));

    CArtsetSprite* bar = layout.Sprite("highlightbar");
    CArtsetSprite* up = layout.Sprite("ScrollUp");
    CArtsetSprite* down = layout.Sprite("ScrollDown");
    CArtsetSprite* track = layout.Sprite("vert_scrollbar");
    CArtsetSprite* nub = layout.Sprite("vert_scrollnub");
    selectionBar = new CUISprite(kSelectionBar, bar, x0 + kBarX, y0 + kBarTop);
    ui->AddChild(selectionBar);

    CFont* font14 = ArialFont(14);
    CFont* font12 = ArialFont(12);
    // Created here but handed to the manager only after the scan below has filled it.
    scenarioList = new CUIListBox(kScenarioList, font14, nullptr, x0 + 88, y0 + 119, x0 + 243, y0 + 365, 8, 2, 2);

    titleField = new CUITextField(kTitleField, font14, nullptr, {x0 + 257, y0 + 119, x0 + 487, y0 + 140});
    titleField->noWrap = 0;
    // The title is shown and not typed, so the field takes no editing.
    titleField->editable = 0;
    titleField->SetFinishOnEnter();
    titleField->Clear(1);
    titleField->AppendText("This is the title");
    ui->AddChild(titleField);

    descriptionBox = new CUIScrollListBox(kDescriptionBox, font12, nullptr, x0 + 257, y0 + 140, x0 + 487, y0 + 365, 0,
                                          x0 + 533, y0 + 131, down, up, track, nub, 0, 0);
    ui->AddChild(descriptionBox);
    // The title starts empty.
    titleField->Clear(kTitleCapacity);

    // Sorted without case, so every machine lists the set-ups alike.
    for (const platform::FoundFile& found : platform::FindFiles(std::string(kFolder) + "/*.ini")) {
        // The four characters are the ".ini" ending. Without this test a shorter name would make
        // the unsigned subtraction below wrap around, and a name of just ".ini" would give an
        // empty line.
        if (found.isDirectory || found.name.size() <= 4)
            continue;
        // Both lists grow together, which keeps index i of fileNames on line i of the box. A file
        // skipped in one must be skipped in the other.
        fileNames.push_back(found.name);
        scenarioList->AddLine(found.name.substr(0, found.name.size() - 4).c_str());
    }
    scenarioList->SetSelection(0, false);
    ui->AddChild(scenarioList);
    SetScreenCursor(kCursorArrow);
}

// Runs on every Update, but goes on only when the selection differs from shownIndex, so the set-up
// file is not read again each frame.
void CHistoricalReEnactmentScreen::ShowSelectedScenario() {
    if (!scenarioList || !titleField || !descriptionBox)
        return;
    const int index = scenarioList->GetSelectedIndex();
    if (index == shownIndex)
        return;
    titleField->ClearLines();
    descriptionBox->Clear();
    // Stored before the index is checked, so an index without a file is also handled once and not
    // on every frame.
    shownIndex = index;
    const bool valid = index >= 0 && index < static_cast<int>(fileNames.size());
    if (selectionBar) {
        // No bar where no line is chosen.
        selectionBar->state = valid ? UI_NORMAL : UI_HIDDEN;
        selectionBar->x = m_x0 + kBarX;
        selectionBar->y = m_y0 + kBarTop + kBarStep * (valid ? index : 0);
        selectionBar->SetPosition();
    }
    if (!valid)
        return;
    const std::string& file = fileNames[static_cast<std::size_t>(index)];
    titleField->AppendText(ScenarioTitle(file).c_str());
    std::vector<char> description(kLongTextSize);
    // The description is stored on one line of the profile, so its line breaks are written as
    // escapes and converted before they are shown. Text beyond the buffer is cut.
    platform::GetProfileString("GENERAL_INFO", "ScenarioDescription", "", description.data(), description.size(),
                               ScenarioPath(file));
    descriptionBox->AppendText(ConvertDescriptionEscapes(description.data()).c_str());
}

// All checks come before Close, so Continue without a usable selection leaves the screen open and
// the world untouched.
bool CHistoricalReEnactmentScreen::StartScenario() {
    CAppWorld* world = CAppWorld::Get();
    if (!world || !scenarioList || !scenarioList->GetSelectedText())
        return false;
    const int index = scenarioList->GetSelectedIndex();
    if (index < 0 || index >= static_cast<int>(fileNames.size()))
        return false;
    // This object is still used after Close: LoadHistoricalScenario below reads the file name from
    // it.
    Close();
    // A network game before this one may have left the world hosting or joined; this campaign
    // is played at one machine.
    world->StopNetwork();
    CMapScreen* screen = NewMapScreen(false);
    if (TurnState* turn = world->GetTurnState()) {
        turn->gameStyle = 0;
        turn->mapIndex = 0;
    }
    // Set-ups name the locations of the first campaign map.
    world->StartCampaign(0);
    // Has to follow StartCampaign, because the loader looks up the location names on the world's
    // map and changes the turn state of the running campaign.
    LoadHistoricalScenario(this, index);
    // Pushed last, when the controllers, cash and locations are already in place.
    world->PushLayer(screen);
    return true;
}

// The selection is shown before the buttons are handled, so a click on Continue starts from a
// refreshed panel. The early return keeps a screen that is already closing from starting a
// campaign or opening the menu.
void CHistoricalReEnactmentScreen::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    CUIManager* ui = GetLayerUIManager(this);
    if (IsMarkedForDeletion() || !ui)
        return;
    ShowSelectedScenario();
    if (id == kButtonBack) {
        ui->SetStateIfId(id, UI_HOVER);
        GoToScreen(this, NewMainMenu());
    } else if (id == kButtonContinue) {
        ui->SetStateIfId(id, UI_NORMAL);
        StartScenario();
    }
}

bool LoadHistoricalScenario(CHistoricalReEnactmentScreen* screen, int index) {
    if (!screen || index < 0 || index >= static_cast<int>(screen->fileNames.size())) {
        DebugPrintf("LoadHistoricalScenario: no set-up %d.\n", index);
        return false;
    }
    return LoadHistoricalScenarioFile(ScenarioPath(screen->fileNames[static_cast<std::size_t>(index)]));
}

// Both controllers are set before the locations are read, since a general's side is taken from the
// controller of the owner. A file that cannot be read still gives a result: the human plays the
// Union, both players have 1000 cash, no location is changed and the answer is true.
bool LoadHistoricalScenarioFile(const std::string& path) {
    CAppWorld* world = CAppWorld::Get();
    TurnState* turn = world ? world->GetTurnState() : nullptr;
    if (!turn) {
        DebugPrintf("LoadHistoricalScenario: no campaign to set up.\n");
        return false;
    }
    const platform::ProfileSnapshot file(path);
    if (!file.Exists())
        DebugPrintf("LoadHistoricalScenario: '%s' cannot be read; every value takes its default.\n", path.c_str());
    // Any value other than SIDE_CONFEDERACY counts as the Union, so the side is valid whatever the
    // file says.
    const std::int32_t humanSide =
        file.GetInt("PLAYER1SETUP", "side", SIDE_UNION) == SIDE_CONFEDERACY ? SIDE_CONFEDERACY : SIDE_UNION;
    // Derived from the human's side and not read from PLAYER2SETUP, so the two players cannot end
    // up on the same side.
    const std::int32_t computerSide = humanSide == SIDE_CONFEDERACY ? SIDE_UNION : SIDE_CONFEDERACY;
    turn->SetController(1, CreateTurnController(CONTROLLER_COMPUTER, computerSide));
    turn->cash[0] = file.GetInt("PLAYER1SETUP", "cash", 1000);
    turn->cash[1] = file.GetInt("PLAYER2SETUP", "cash", 1000);
    turn->SetCurrentPlayer(0);
    turn->SetController(0, CreateTurnController(CONTROLLER_HUMAN, humanSide));

    OverviewMap* map = world->GetMap();
    // Sections are numbered without gaps from LOCATION0. With LOCATION0, LOCATION1 and LOCATION3
    // in the file, the loop stops at the missing number 2 and never reads LOCATION3.
    for (int n = 0;; ++n) {
        // Large enough for any n: the 8 letters, at most 10 digits and the terminator take 19
        // characters.
        char section[32];
        std::snprintf(section, sizeof section, "%s%d", "LOCATION", n);
        const std::int32_t owner = file.GetInt(section, "ownership", kEndOfLocations);
        // An owner of -1 passes, as it stands for a location that belongs to neither player.
        if (owner <= kEndOfLocations)
            break;
        char uniqueName[kUniqueNameSize] = {};
        file.GetString(section, "unique_name", "NONE", uniqueName, sizeof uniqueName);
        const int at = map ? map->FindLocation(uniqueName) : -1;
        Location* location = map ? map->GetLocation(at) : nullptr;
        // An unknown name skips just this section, so the ones after it are still read.
        if (!location) {
            DebugPrintf("LoadHistoricalScenario: %s names no location \"%s\"; skipped.\n", section, uniqueName);
            continue;
        }
        // Past this point owner is -1, 0 or 1, which the controller lookup below relies on. The
        // test comes before any change to the location, so a skipped section leaves it as it was.
        if (owner > 1) {
            DebugPrintf("LoadHistoricalScenario: %s gives \"%s\" to player %d; skipped.\n", section, uniqueName, owner);
            continue;
        }
        if (file.GetInt(section, "general", 0) != 0) {
            if (location->general != -1) {
                DebugPrintf("LoadHistoricalScenario: \"%s\" has a general already; the second is skipped.\n",
                            uniqueName);
            } else {
                const CTurnController* controller = owner >= 0 ? turn->GetController(owner) : nullptr;
                // A general in an unowned location gets side -1, as does one whose owner has no
                // controller. Owner 1 gives the computer's side.
                const std::int32_t side = owner >= 0 ? (controller ? controller->GetSide() : -1) : owner;
                world->AddGeneral(side, at, 0);
            }
        }
        location->SetOwner(owner);
        // A count below 0 would leave the location owing units.
        for (int kind = 0; kind < UNIT_KIND_COUNT; ++kind)
            location->AddUnits(kind, std::max(0, file.GetInt(section, kUnitKeys[kind], 0)));
    }
    // Skipped sections do not count as a failure; false is returned only without a turn state.
    return true;
}

CGameActionLayer* NewHistoricalScreen() {
    return new CHistoricalReEnactmentScreen;
}
