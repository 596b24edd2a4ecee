// The split dialog: the counts that go and stay per unit type, and the move Done sends.

#include "game/campaign/split_units_screen.h"

#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kShellClick = 2;
constexpr int kInGameRollover = 3;
constexpr const char* kBuySound = "data/sounds/ui/buy.wav";
constexpr const char* kSubtractSound = "data/sounds/ui/subtract_buy.wav";
constexpr const char* kBuySingleSound = "data/sounds/ui/buy_single.wav";
// Indexed by unit kind, so the order must match that of the counts in units and army. The names
// also form the sprite names: kind 2 with button 1 gives "button_cav_take_plus".
constexpr const char* kTypeNames[UNIT_KIND_COUNT] = {"militia", "rifle", "cav", "cannon", "mortar"};
// The position here is the remainder that Update switches on, so reordering these means reordering
// its cases too.
constexpr const char* kButtonKinds[4] = {"take_min", "take_plus", "leave_min", "leave_plus"};

// Null when there is no world or when its map screen is not a CMapScreen; Update takes null as the
// sign to close.
CMapScreen* WorldMapScreen() {
    CAppWorld* world = CAppWorld::Get();
    return world ? dynamic_cast<CMapScreen*>(world->GetMapScreen()) : nullptr;
}

} // namespace

// Only the two location indices are stored here; the counts and the lists are filled in by
// Activate.
CSplitUnitsScreen::CSplitUnitsScreen(std::int32_t source_, std::int32_t destination_)
    : source(source_), destination(destination_) {}

// Looked up anew on each call instead of keeping a pointer, so callers must handle null each time.
Location* CSplitUnitsScreen::Source() const {
    CAppWorld* world = CAppWorld::Get();
    OverviewMap* map = world ? world->GetMap() : nullptr;
    return map ? map->GetLocation(source) : nullptr;
}

// Negative counts read as 0, which keeps the upper bound of the clamp in Activate from falling
// below its lower bound.
std::int32_t CSplitUnitsScreen::UnitsAtSource(std::int32_t type) const {
    const Location* l = Source();
    return l && type >= 0 && type < UNIT_KIND_COUNT ? std::max(0, l->units[type]) : 0;
}

// Without a UI manager this returns early and the list pointers stay null, which RefreshLists
// checks for. The counts must be set before the lists are first filled.
void CSplitUnitsScreen::Activate(bool) {
    CAppWorld* world = CAppWorld::Get();
    DialogLayout layout(this, "CSplitUnitsScreen", kLayoutPath);
    RegisterDialogSound(kBuySound);
    const std::int32_t subtract = RegisterDialogSound(kSubtractSound);
    const std::int32_t buySingle = RegisterDialogSound(kBuySingleSound);

    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    auto sprite = [&](const char* name) { return layout.Sprite(name); };
    layout.AddBackground(ui, "background");
    const int x0 = layout.X0(), y0 = layout.Y0();

    const std::int32_t rollover = GlobalDialogSound(kInGameRollover);
    // Ids run on without gaps as 2 + 4t + b, from 2 up to 2 + 16 + 3 = 21, which is kButtonLast.
    // Update undoes this sum to find the type and the action.
    for (int t = 0; t < UNIT_KIND_COUNT; ++t)
        for (int b = 0; b < 4; ++b) {
            char name[48];
            std::snprintf(name, sizeof name, "button_%s_%s", kTypeNames[t], kButtonKinds[b]);
            // Taking sounds like buying, leaving like taking back.
            ui->AddChild(new CUIButton(kButtonTypeFirst + 4 * t + b, sprite(name), x0, y0, -1,
                                       b < 2 ? buySingle : subtract, rollover));
        }
    ui->AddChild(new CUIButton(kButtonDone, sprite("button_done"), x0, y0, -1, GlobalDialogSound(kShellClick), 0));

    const Location* from = Source();
    const GeneralRecord* general = from ? from->GetGeneral() : nullptr;
    // With a general the split starts from his present army, cut to what stands at the source: an
    // army of 12 where 9 remain starts at 9. Without one, all units start as going.
    for (int t = 0; t < UNIT_KIND_COUNT; ++t)
        moveCounts[t] = general ? std::clamp(general->army[t], 0, UnitsAtSource(t)) : UnitsAtSource(t);

    CFont* font = world ? world->GetFont(1) : nullptr;
    // A font with taller lines than the layout's still shows all five types: the list grows
    // downwards to hold them.
    const int lineHeight = (font ? font->GetLineHeight() : 0) + kLineSpacing;
    // A line height of 50 needs 66 + 250 - 1 = 315, so a bottom of 316 stays; a line height of 56
    // needs 345 and moves it down.
    auto list = [&](int left, int top, int right, int bottom) {
        bottom = std::max(bottom, top + UNIT_KIND_COUNT * lineHeight - 1);
        auto* l = new CUIListBox(-1, font, nullptr, x0 + left, y0 + top, x0 + right, y0 + bottom, kLineSpacing, 0, 0);
        l->alignment = 1;
        ui->AddChild(l);
        return l;
    };
    totalList = list(95, 66, 145, 316);
    moveList = list(239, 66, 289, 316);
    stayList = list(356, 67, 406, 317);
    RefreshLists();
}

void CSplitUnitsScreen::RefreshLists() {
    if (!stayList || !moveList || !totalList)
        return;
    stayList->Clear();
    moveList->Clear();
    totalList->Clear();
    for (int t = 0; t < UNIT_KIND_COUNT; ++t) {
        char text[16];
        // The staying count is not stored but derived from the total, so 10 units with 4 going
        // show 6. Lines are added in unit kind order, which keeps a type on the same row in all
        // three lists.
        std::snprintf(text, sizeof text, "%d", UnitsAtSource(t) - moveCounts[t]);
        stayList->AddLine(text);
        std::snprintf(text, sizeof text, "%d", moveCounts[t]);
        moveList->AddLine(text);
        std::snprintf(text, sizeof text, "%d", UnitsAtSource(t));
        totalList->AddLine(text);
    }
}

// The dialog closes in every case, but a command goes out only when at least one unit is chosen
// and the source still exists. A general with all counts at zero therefore does not move either.
void CSplitUnitsScreen::SendMove() {
    // Whether any unit goes: a sum of full counts would not fit.
    const bool any = std::any_of(std::begin(moveCounts), std::end(moveCounts), [](std::int32_t n) { return n > 0; });
    CMapScreen* screen = WorldMapScreen();
    const Location* from = Source();
    if (any && from) {
        CAppWorld* world = CAppWorld::Get();
        GeneralRecord* general = from->GetGeneral();
        CampaignCommandBuffer command;
        if (!general) {
            command = MakeMoveUnits(source, destination, moveCounts);
            if (screen)
                screen->SetMode(MAP_MODE_IDLE);
        } else {
            command = MakeMoveGeneral(general->id, destination, moveCounts);
            // The other machines learn the army from the move's arrival.
            std::copy(std::begin(moveCounts), std::end(moveCounts), general->army);
            const TurnState* turn = world ? world->GetTurnState() : nullptr;
            // With no turn state the Union sound is used.
            const bool isUnion = !turn || turn->GetCurrentSide() == SIDE_UNION;
            if (world)
                world->PlayUISound(isUnion ? "DATA/Sounds/Duders/Generals/Union_General_1/complete_command_*.wav"
                                           : "DATA/Sounds/Duders/Generals/Confederate_General_1/complete_command_*.wav",
                                   0);
        }
        SendCampaignCommand(command);
        if (screen)
            screen->ClearHighlights();
    }
    MarkForDeletion();
}

void CSplitUnitsScreen::Update(float seconds) {
    // Once Done has marked the dialog, a further update must not act on a button again and send a
    // second move.
    if (IsMarkedForDeletion())
        return;
    CUIActionLayer::Update(seconds);
    if (!WorldMapScreen()) {
        // The campaign this dialog belonged to has gone.
        DebugPrintf("CSplitUnitsScreen: the map screen is gone; closing.\n");
        MarkForDeletion();
        return;
    }
    CUIManager* ui = GetLayerUIManager(this);
    // Without a manager the id becomes -1, which the range check below turns away.
    const std::int32_t id = ui ? ui->GetActivatedId() : -1;
    if (id < kButtonDone || id > kButtonLast)
        return;
    ui->SetStateIfId(id, UI_HOVER);
    if (id == kButtonDone) {
        SendMove();
        return;
    }
    // The range check and the handling of Done leave ids 2 to 21, so the type is 0 to 4 and fits
    // the array. Id 11 gives 9 / 4 = 2 (cav) and remainder 1, one more to go.
    const int t = (id - kButtonTypeFirst) / 4;
    std::int32_t& count = moveCounts[t];
    // The count is of units that go, so the leave buttons work in reverse: leaving none sends all,
    // leaving one more takes one off. Single steps stop at 0 and at the number at the source.
    switch ((id - kButtonTypeFirst) % 4) {
        case 0:
            count = 0;
            break;
        case 1:
            if (count < UnitsAtSource(t))
                ++count;
            break;
        case 2:
            count = UnitsAtSource(t);
            break;
        default:
            if (count > 0)
                --count;
            break;
    }
    RefreshLists();
}
