// The recruit dialog: the order rows, the buttons that change the order, the hover texts and
// the purchase commands of Done and of the generals dialog.

#include "game/campaign/recruit_screen.h"

#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/generals_screen.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"

#include <cstdio>
#include <string>

namespace {

// Entries of the global UI sound list.
constexpr int kShellRollover = 1;
constexpr int kShellClick = 2;
constexpr int kInGameRollover = 3;
constexpr int kInGameClick = 4;

// Indexed by campaign kind, like the other name tables here: entry k becomes the button with id
// kButtonAddFirst + k, so the names must keep the order of the kinds.
constexpr const char* kAddButtons[UNIT_KIND_COUNT] = {"Button_Infantry1", "Button_Infantry2", "Button_Cavalry",
                                                      "Button_Cannon", "Button_Gattling"};
constexpr const char* kMinusButtons[UNIT_KIND_COUNT] = {"militia_minus", "rifleman_minus", "cavalry_minus",
                                                        "cannon_minus", "mortar_minus"};
constexpr const char* kMaxButtons[UNIT_KIND_COUNT] = {"militia_max", "rifleman_max", "cavalry_max", "cannon_max",
                                                      "mortar_max"};
// By campaign kind; ids 19 + 2 kind (Confederacy) and 20 + 2 kind (Union).
constexpr const char* kConfederateImages[UNIT_KIND_COUNT] = {
    "image_con_militia", "image_con_rifleman", "image_con_cavalry", "image_con_cannon", "image_con_mortar"};
constexpr const char* kUnionImages[UNIT_KIND_COUNT] = {
    "image_union_militia", "image_union_rifleman", "image_union_cavalry", "image_union_cannon", "image_union_mortar"};
// The unit-type record of each campaign kind for the Confederacy; the Union's are five on. The
// records list mortar before cannon.
constexpr std::int32_t kConfederateRecords[UNIT_KIND_COUNT] = {
    UNIT_TYPE_CONFEDERATE_MUSKETEER, UNIT_TYPE_CONFEDERATE_RIFLEMEN, UNIT_TYPE_CONFEDERATE_CAVALRY,
    UNIT_TYPE_CONFEDERATE_CANNON, UNIT_TYPE_CONFEDERATE_MORTAR};

constexpr const char* kGeneralText = "A general is required to lead your troups into battle.";

// Takes four edges, not a corner and a size, so callers add the dialog origin to both ends of each
// axis.
ImageRect Area(int left, int top, int right, int bottom) {
    ImageRect r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

// The values pass through C varargs, so each must be a plain type that matches its conversion; a
// std::string has to be given as c_str(). snprintf cuts the text after 2047 characters.
std::string Format(const char* format, auto... values) {
    char text[2048];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Zero takes the plural as well: 0 gives "0 units", 1 gives "1 unit".
std::string UnitsText(std::int32_t count) {
    return count == 1 ? std::string("1 unit") : Format("%d units", count);
}

} // namespace

CRecruitFromFortScreen::CRecruitFromFortScreen(CMapScreen* screen) : mapScreen(screen) {}

// The generals dialog points back through owner and would otherwise keep the address of a
// destroyed dialog. generalsScreen is followed here, so it must be null or name a dialog that
// still exists.
CRecruitFromFortScreen::~CRecruitFromFortScreen() {
    if (generalsScreen && generalsScreen->owner == this)
        generalsScreen->owner = nullptr;
}

// The stored pointer is only compared with the world's current map screen, not followed, so it may
// be stale. The result is null without a world or when another screen has taken its place; callers
// test for that each time.
CMapScreen* CRecruitFromFortScreen::MapScreen() const {
    CAppWorld* world = CAppWorld::Get();
    return world && mapScreen && world->GetMapScreen() == mapScreen ? mapScreen : nullptr;
}

// Looked up on each call instead of being kept, so it follows the map screen's selection, which
// SendOrder resets.
Location* CRecruitFromFortScreen::Fort() const {
    CMapScreen* screen = MapScreen();
    return screen ? screen->GetLocation(screen->selectedLocation) : nullptr;
}

// The ids alternate between the sides, so half the offset is the kind and its parity the side. Id
// 24 has offset 5: kind 2 (cavalry), odd, so Union. For an id outside the range both outputs stay
// as they were.
bool CRecruitFromFortScreen::HoverRecord(std::int32_t hoverId, std::int32_t& record, std::int32_t& kind) {
    if (hoverId < kImageFirst || hoverId > kImageLast)
        return false;
    kind = (hoverId - kImageFirst) / 2;
    const bool isUnion = (hoverId - kImageFirst) % 2 == 1;
    // The first Union record serves as the distance between the sides. That needs the Confederate
    // records to start at 0 and both sides to list their records in the same order.
    record = kConfederateRecords[kind] + (isUnion ? UNIT_TYPE_UNION_MUSKETEER : 0);
    return true;
}

void CRecruitFromFortScreen::Activate(bool) {
    CAppWorld* world = CAppWorld::Get();
    DialogLayout layout(this, "CRecruitFromFortScreen", kLayoutPath);
    const std::int32_t buy = RegisterDialogSound(kBuySound);
    const std::int32_t subtract = RegisterDialogSound(kSubtractSound);
    const std::int32_t buySingle = RegisterDialogSound(kBuySingleSound);

    CUIManager* ui = GetLayerUIManager(this);
    // Returning here leaves the text fields unmade, which is why FormatUnitInfo tests each field
    // before using it.
    if (!ui)
        return;
    layout.AddBackground(ui, "background");
    const int x0 = layout.X0(), y0 = layout.Y0();

    // Each button is placed at the dialog origin, without an offset of its own. The id given here
    // is what Update later compares with the activated id.
    auto button = [&](std::int32_t id, const char* name, std::int32_t click, std::int32_t rollover) {
        ui->AddChild(new CUIButton(id, layout.Sprite(name), x0, y0, -1, click, rollover));
    };
    button(kButtonDone, "button_done", GlobalDialogSound(kShellClick), GlobalDialogSound(kShellRollover));
    button(kButtonClear, "button_clear", GlobalDialogSound(kInGameClick), GlobalDialogSound(kShellRollover));
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        button(kButtonAddFirst + k, kAddButtons[k], buySingle, GlobalDialogSound(kInGameRollover));
    button(kButtonGeneral, "Button_General", GlobalDialogSound(kShellClick), GlobalDialogSound(kShellRollover));
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        button(kButtonMinusFirst + k, kMinusButtons[k], subtract, GlobalDialogSound(kInGameRollover));
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        button(kButtonMaxFirst + k, kMaxButtons[k], buy, GlobalDialogSound(kInGameRollover));
    // Only the current side's pictures; they sound nothing.
    TurnState* turn = world ? world->GetTurnState() : nullptr;
    // Also false without a turn state, in which case the Union pictures are shown.
    const bool confederate = turn && turn->GetCurrentSide() == SIDE_CONFEDERACY;
    // Kind 3 gets id 25 for the Confederacy and 26 for the Union; HoverRecord turns these back
    // into kind and side.
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        button(kImageFirst + 2 * k + (confederate ? 0 : 1), confederate ? kConfederateImages[k] : kUnionImages[k], 0,
               0);

    // Id -1 is what Update reads as "nothing activated", so a text field cannot be taken for a
    // button.
    auto field = [&](ImageRect area, int font, int alignment, int lines, bool noWrap) {
        auto* f = new CUITextField(-1, world ? world->GetFont(font) : nullptr, nullptr, area);
        f->alignment = alignment;
        f->editable = 0;
        f->noWrap = noWrap ? 1 : 0;
        f->Clear(lines);
        ui->AddChild(f);
        return f;
    };
    // The rows are 83 apart: kind 2 runs from y0 + 220 to y0 + 242.
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        orderFields[k] = field(Area(x0 + 129, y0 + 54 + 83 * k, x0 + 211, y0 + 76 + 83 * k), 1, 1, 2, true);
    cashField = field(Area(x0 + 464, y0 + 54, x0 + 583, y0 + 76), 2, 1, 2, true);
    titleField = field(Area(x0 + 344, y0 + 116, x0 + 583, y0 + 140), 4, 0, 2, true);
    // The one field that wraps, because the descriptions are long and hold blank lines; hence 50
    // lines where the others have 2.
    descriptionField = field(Area(x0 + 344, y0 + 144, x0 + 583, y0 + 395), 1, 0, 50, false);

    const std::int32_t player = turn ? turn->currentPlayer : -1;
    // The player indexes the cash array, so the -1 of a missing turn state must not reach it; the
    // dialog then starts with no money.
    availableCash = player == 0 || player == 1 ? static_cast<float>(turn->cash[player]) : 0.0f;
    for (std::int32_t& n : order)
        n = 0;
    FormatUnitInfo();
}

// Reserves the unit in the dialog's own order and cash. A refusal changes nothing, and the Max
// button's loop relies on the false result to stop.
bool CRecruitFromFortScreen::AddUnit(std::int32_t type) {
    CAppWorld* world = CAppWorld::Get();
    const Location* fort = Fort();
    if (!world || !fort || type < 0 || type >= UNIT_KIND_COUNT)
        return false;
    const std::int32_t cost = world->unitCost[type];
    // Whole dollars: 199.5 does not pay for 200.
    if (cost > static_cast<std::int32_t>(availableCash) || order[type] >= fort->fortStock[type])
        return false;
    ++order[type];
    availableCash -= static_cast<float>(cost);
    return true;
}

// The general is not entered in the order, so Clear gives nothing back for it.
void CRecruitFromFortScreen::BuyGeneral(std::int32_t poolIndex) {
    CAppWorld* world = CAppWorld::Get();
    CMapScreen* screen = MapScreen();
    const Location* fort = Fort();
    const TurnState* turn = world ? world->GetTurnState() : nullptr;
    if (screen && fort && turn && fort->general < 0 && !turn->AreGeneralsExhausted())
        SendCampaignCommand(MakeBuyGeneral(poolIndex, screen->selectedLocation));
    // Taken from the view of the cash whether or not a command went.
    if (world)
        availableCash -= static_cast<float>(world->generalCost);
    FormatUnitInfo();
}

void CRecruitFromFortScreen::SendOrder() {
    CMapScreen* screen = MapScreen();
    if (screen) {
        // Copied because the selection is cleared at the end, while each command still needs the
        // fort's index.
        const std::int32_t fortIndex = screen->selectedLocation;
        // One command per unit; each takes its unit from the stock as it runs.
        for (int k = 0; k < UNIT_KIND_COUNT; ++k)
            for (std::int32_t n = 0; n < order[k]; ++n) {
                // Fetched again before each command, since the one before may have lowered the
                // stock. The break leaves only this kind's loop; the kinds after it are still
                // sent.
                const Location* fort = screen->GetLocation(fortIndex);
                if (!fort || fort->fortStock[k] <= 0)
                    break;
                std::int32_t counts[UNIT_KIND_COUNT] = {};
                counts[k] = 1;
                SendCampaignCommand(MakeBuyUnits(fortIndex, counts));
            }
        screen->selectedLocation = -1;
    }
    // Outside the test for the map screen, so Done closes the dialog even when nothing could be
    // sent.
    MarkForDeletion();
}

void CRecruitFromFortScreen::OpenGeneralsScreen() {
    CAppWorld* world = CAppWorld::Get();
    const Location* fort = Fort();
    if (!world || !fort || fort->general >= 0 || fort->generalsInStock <= 0 ||
        static_cast<float>(world->generalCost) > availableCash) {
        // A refused click only puts the button back to hover; no dialog opens and the cash stays
        // as it is.
        if (CUIManager* ui = GetLayerUIManager(this))
            ui->SetStateIfId(kButtonGeneral, UI_HOVER);
        return;
    }
    auto* dialog = new CGeneralsScreen;
    // The links are set after the push, so code that runs during PushLayer cannot count on owner.
    // Through owner the dialog reaches BuyGeneral; through generalsScreen the destructor can undo
    // the link.
    world->PushLayer(dialog);
    dialog->owner = this;
    generalsScreen = dialog;
}

void CRecruitFromFortScreen::Update(float seconds) {
    if (IsMarkedForDeletion())
        return;
    CUIActionLayer::Update(seconds);
    if (!MapScreen()) {
        // The campaign this dialog belonged to has gone.
        DebugPrintf("CRecruitFromFortScreen: the map screen is gone; closing.\n");
        MarkForDeletion();
        return;
    }
    CUIManager* ui = GetLayerUIManager(this);
    const std::int32_t id = ui ? ui->GetActivatedId() : -1;
    if (id != -1)
        ui->SetStateIfId(id, UI_HOVER);
    // Needs no null test below: MapScreen() returned a screen above, which it does only when there
    // is a world.
    CAppWorld* world = CAppWorld::Get();
    if (id == kButtonDone) {
        SendOrder();
        return;
    }
    if (id == kButtonClear) {
        for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
            // Gives back exactly what AddUnit took: three units ordered at 200 return 600.
            availableCash += static_cast<float>(order[k]) * static_cast<float>(world->unitCost[k]);
            order[k] = 0;
        }
    } else if (id >= kButtonAddFirst && id < kButtonAddFirst + UNIT_KIND_COUNT) {
        AddUnit(id - kButtonAddFirst);
    } else if (id == kButtonGeneral) {
        OpenGeneralsScreen();
    } else if (id >= kButtonMinusFirst && id < kButtonMinusFirst + UNIT_KIND_COUNT) {
        const int k = id - kButtonMinusFirst;
        // Without this test the order could go negative and pay out cash that was never taken.
        if (order[k] > 0) {
            --order[k];
            availableCash += static_cast<float>(world->unitCost[k]);
        }
    } else if (id >= kButtonMaxFirst && id < kButtonMaxFirst + UNIT_KIND_COUNT) {
        // With 1000 in cash, a cost of 300 and enough stock, three units are added and 100 is
        // left. A kind that costs nothing still ends the loop, because the stock limits the order.
        while (AddUnit(id - kButtonMaxFirst)) {
        }
    }
    // Also without a click: the description follows the pointer.
    FormatUnitInfo();
}

// Rewrites every text from the current state, so callers change the order or the cash first and
// call this afterwards.
void CRecruitFromFortScreen::FormatUnitInfo() {
    CAppWorld* world = CAppWorld::Get();
    if (!world)
        return;
    const Location* fort = Fort();
    for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
        if (!orderFields[k])
            continue;
        // A row reads like "$200 - 2 of 5": the unit cost, the number ordered and the fort's
        // stock. The stock shown does not fall as units are ordered.
        orderFields[k]->ClearLines();
        orderFields[k]->AppendText(
            Format("$%i - %i of %i", world->unitCost[k], order[k], fort ? fort->fortStock[k] : 0).c_str());
    }

    CUIManager* ui = GetLayerUIManager(this);
    const std::int32_t hover = ui ? ui->GetHoverId() : -1;
    // Both are emptied before the hover is looked at, so they stay blank when the pointer is on
    // nothing described here.
    if (titleField)
        titleField->ClearLines();
    if (descriptionField)
        descriptionField->ClearLines();
    std::int32_t record = -1, kind = -1;
    std::string title, description;
    if (HoverRecord(hover, record, kind)) {
        // May be null; each use below then falls back to an empty text or 0.
        const UnitTypeRecord* unit = world->GetUnitType(record);
        const std::int32_t amount = world->unitsPerSpawn[kind], period = world->turnsPerSpawn[kind];
        const std::string spawn =
            amount == 1 ? Format("1 unit every %d days.", period) : Format("%d units every %d days.", amount, period);
        title = Format("%s -", unit ? unit->friendlyName : "");
        // The three damage values are added first and then cut to a whole number, so their
        // fractions can still add up to a point.
        description =
            Format("%s\n\n\nCost per Unit - $%d\n\n\nDamage - %d per unit.\n\n\nMovement - %d per "
                   "turn.\n\n\nRange - %d meters.\n\n\nSpawn Rate - %s\n\n\nCurrently Available - %s.",
                   unit ? unit->description.c_str() : "", world->unitCost[kind],
                   unit ? static_cast<int>(unit->infantryDamage + unit->cavalryDamage + unit->artilleryDamage) : 0,
                   unit ? unit->movesPerTurn : 0, unit ? static_cast<int>(unit->moveRange) : 0, spawn.c_str(),
                   UnitsText(fort ? fort->fortStock[kind] : 0).c_str());
    } else if (hover == kButtonGeneral) {
        title = "General -";
        description =
            Format("%s\n\n\nCost per Unit - $%d\n\n\nSpawn Rate - %s\n\n\nCurrently Available - %s.", kGeneralText,
                   world->generalCost, Format("1 unit every %d days.", world->turnsPerGeneral).c_str(),
                   UnitsText(fort ? fort->generalsInStock : 0).c_str());
    }
    if (titleField && !title.empty())
        titleField->AppendText(title.c_str());
    if (descriptionField && !description.empty())
        descriptionField->AppendText(description.c_str());
    if (cashField) {
        // Shown in whole dollars, as AddUnit counts them: 199.5 appears as $199.
        cashField->ClearLines();
        cashField->AppendText(Format("$%i", static_cast<int>(availableCash)).c_str());
    }
}
