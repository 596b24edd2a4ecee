// The generals dialog: its buttons from the pool's free entries, the hidden general's switch and
// the pick handed to the recruit dialog.

#include "game/campaign/generals_screen.h"

#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/recruit_screen.h"
#include "game/campaign/turn_state.h"
#include "platform/input/keys.h"

#include <cstdio>
#include <initializer_list>

namespace {

// The shell button sounds of the global list: down-click, rollover.
constexpr int kClickSoundEntry = 2;
constexpr int kRolloverSoundEntry = 1;
constexpr std::uint8_t kKeyM = 0x4D;

// A general's place in the dialog: its button id, the pool entry it buys and the blank shown
// when that entry is used.
struct GeneralSlot {
    std::int32_t id;
    std::int32_t poolIndex;
    const char* blank;
};

constexpr int kSlotsPerSide = 3;
constexpr GeneralSlot kUnionSlots[kSlotsPerSide] = {
    {CGeneralsScreen::kButtonUnion1, 0, "image_blank_left"},
    {CGeneralsScreen::kButtonUnion2, 1, "image_blank_center"},
    {CGeneralsScreen::kButtonUnion3, 2, "image_blank_right"},
};
// The order here is that of the places on the screen, not of the pool: the third place buys entry
// 3, the lowest of the side's three.
constexpr GeneralSlot kConfederateSlots[kSlotsPerSide] = {
    {CGeneralsScreen::kButtonConfederate1, 4, "image_blank_left"},
    {CGeneralsScreen::kButtonConfederate2, 5, "image_blank_center"},
    {CGeneralsScreen::kButtonConfederate3, 3, "image_blank_right"},
};

std::int32_t CurrentSide() {
    CAppWorld* world = CAppWorld::Get();
    TurnState* turn = world ? world->GetTurnState() : nullptr;
    // Anything but a turn state that names the Confederacy counts as Union, so the dialog still
    // has a side to show when there is no campaign.
    return turn && turn->GetCurrentSide() == SIDE_CONFEDERACY ? SIDE_CONFEDERACY : SIDE_UNION;
}

} // namespace

bool& CGeneralsScreen::HiddenGeneralSwitch() {
    static bool shown = false;
    return shown;
}

float& CGeneralsScreen::HiddenGeneralGuard() {
    static float seconds = 0.0f;
    return seconds;
}

CGeneralsScreen::~CGeneralsScreen() {
    // The comparison matters: if the recruit dialog already points at another generals dialog,
    // that pointer must survive this one's end.
    if (owner && owner->generalsScreen == this)
        owner->generalsScreen = nullptr;
}

// Only the hidden button needs the side, because one id serves both. The other ids differ between
// the sides, so both tables are searched whatever the side: id 1 gives entry 3 even when Union is
// asked for.
std::int32_t CGeneralsScreen::PoolIndexOfButton(std::int32_t id, std::int32_t side) {
    if (id == kButtonHidden)
        return side == SIDE_CONFEDERACY ? kHiddenConfederatePoolIndex : kHiddenUnionPoolIndex;
    for (const GeneralSlot* slots : {kUnionSlots, kConfederateSlots})
        for (int i = 0; i < kSlotsPerSide; ++i)
            if (slots[i].id == id)
                return slots[i].poolIndex;
    return -1;
}

void CGeneralsScreen::BuyVoicePath(std::int32_t side, std::int32_t poolIndex, char* out, std::size_t size) {
    // Entry 4 gives 4 % 3 + 1 = 2, and the extra entry 7 also gives 2. Adding 3 before the second
    // remainder keeps a negative index in range: -1 becomes 2 and then number 3.
    const int number = ((poolIndex % 3) + 3) % 3 + 1;
    std::snprintf(out, size, "DATA/Sounds/Duders/Generals/%s_General_%d/buy_me.wav",
                  side == SIDE_UNION ? "Union" : "Confederate", number);
}

bool CGeneralsScreen::IsPoolEntryFree(std::int32_t poolIndex, std::int32_t side) {
    CAppWorld* world = CAppWorld::Get();
    if (!world || poolIndex < 0)
        return false;
    // A pool that is not the table's (a shorter generals file, another order of sides) shows
    // blanks where its entries do not fit.
    const std::vector<GeneralRecord>& pool = world->GeneralPool();
    if (static_cast<std::size_t>(poolIndex) >= pool.size())
        return false;
    const GeneralRecord& g = pool[static_cast<std::size_t>(poolIndex)];
    // The side is compared as well as the flag, so an entry that belongs to the other side is
    // never offered, even if its index fits the table.
    return g.side == side && !g.inUse;
}

void CGeneralsScreen::Activate(bool) {
    DialogLayout layout(this, "CGeneralsScreen", kLayoutPath);
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    auto sprite = [&](const char* name) { return layout.Sprite(name); };

    const std::int32_t side = CurrentSide();
    // The background comes first because it sets the corner that every later element is placed at.
    layout.AddBackground(ui, side == SIDE_CONFEDERACY ? "background_con" : "background_union");
    const int x0 = layout.X0(), y0 = layout.Y0();

    const std::int32_t click = GlobalDialogSound(kClickSoundEntry), rollover = GlobalDialogSound(kRolloverSoundEntry);
    auto button = [&](std::int32_t id, const char* name) -> CUIElement* {
        auto* b = new CUIButton(id, sprite(name), x0, y0, -1, click, rollover);
        ui->AddChild(b);
        return b;
    };
    // A picture: no id, no sounds.
    auto picture = [&](const char* name) -> CUIElement* {
        auto* b = new CUIButton(-1, sprite(name), x0, y0);
        ui->AddChild(b);
        return b;
    };

    button(kButtonCancel, "Button_cancel");
    // Only the current side's three places are built. A free entry gets a button with the slot's
    // id, a used one a picture with id -1, which Update ignores.
    for (const GeneralSlot& slot : side == SIDE_CONFEDERACY ? kConfederateSlots : kUnionSlots) {
        if (IsPoolEntryFree(slot.poolIndex, side)) {
            char name[32];
            // The sprite's number is the pool index and not the button id: the first Confederate
            // place, id 3, shows "button_general_4".
            std::snprintf(name, sizeof name, "button_general_%d", slot.poolIndex);
            button(slot.id, name);
        } else {
            picture(slot.blank);
        }
    }
    picture(side == SIDE_CONFEDERACY ? "con_names" : "union_names");

    const std::int32_t hiddenPool = PoolIndexOfButton(kButtonHidden, side);
    // The element is created whether or not the switch is on, and its pointer is kept, so that a
    // later toggle only has to change states.
    hiddenGeneral =
        IsPoolEntryFree(hiddenPool, side) ? button(kButtonHidden, "button_simian") : picture("image_blank_right");
    auto* plate = new CUISprite(-1, sprite("simian_plate"), x0, y0);
    ui->AddChild(plate);
    hiddenPlate = plate;

    // Forced, because the switch already holds this value and the call would otherwise return
    // before giving the new elements their states.
    SetHiddenGeneralShown(HiddenGeneralSwitch(), true);
}

void CGeneralsScreen::SetHiddenGeneralShown(bool show, bool force) {
    if (!force && show == HiddenGeneralSwitch())
        return;
    HiddenGeneralSwitch() = show;
    // The hidden general takes the third general's place.
    if (CUIManager* ui = GetLayerUIManager(this)) {
        // The ids of both sides are addressed so that the side need not be looked up. A blank in
        // the third place has id -1, so it is not addressed here and keeps its state.
        ui->SetStateIfId(kButtonUnion3, show ? UI_HIDDEN : UI_NORMAL);
        ui->SetStateIfId(kButtonConfederate3, show ? UI_HIDDEN : UI_NORMAL);
    }
    const std::int32_t state = show ? UI_NORMAL : UI_HIDDEN;
    if (hiddenGeneral)
        hiddenGeneral->state = state;
    if (hiddenPlate)
        hiddenPlate->state = state;
}

void CGeneralsScreen::Update(float seconds) {
    if (IsMarkedForDeletion())
        return;
    float& guard = HiddenGeneralGuard();
    bool checkKeys = true;
    // While the guard runs, held keys are not looked at. After a toggle it stands at 0.3: with
    // steps of 0.2 seconds it falls to 0.1, then below zero, and that second step checks the keys
    // again.
    if (guard > 0.0f) {
        guard -= seconds;
        checkKeys = guard <= 0.0f;
    }
    if (checkKeys) {
        const platform::KeyState& keys = platform::GlobalKeyState();
        if (keys.IsDown(platform::vk::Control) && keys.IsDown(platform::vk::Shift) && keys.IsDown(kKeyM)) {
            // The switch changes inside the call, which is why the negated value is passed and not
            // written first; writing it here would make the call see no change and return.
            SetHiddenGeneralShown(!HiddenGeneralSwitch(), false);
            guard = kToggleGuardSeconds;
        }
    }

    CUIActionLayer::Update(seconds);

    CUIManager* ui = GetLayerUIManager(this);
    const std::int32_t id = ui ? ui->GetActivatedId() : -1;
    if (id == -1)
        return;
    ui->SetStateIfId(id, UI_HOVER);
    if (id == kButtonCancel) {
        MarkForDeletion();
        return;
    }
    const std::int32_t side = CurrentSide();
    const std::int32_t poolIndex = PoolIndexOfButton(id, side);
    // An id without a pool entry leaves the dialog open.
    if (poolIndex < 0)
        return;
    // The longest path BuyVoicePath writes, a Confederate one, has 60 characters and its
    // terminator, so it is not cut off.
    char voice[96];
    BuyVoicePath(side, poolIndex, voice, sizeof voice);
    if (CAppWorld* world = CAppWorld::Get())
        world->PlayUISound(voice, 0);
    // Without an owner nothing is bought, but the dialog closes all the same.
    if (owner)
        owner->BuyGeneral(poolIndex);
    MarkForDeletion();
}
