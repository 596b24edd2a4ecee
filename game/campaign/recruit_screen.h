#pragma once
// The dialog in which the current player orders units, and a general, at the selected fort. It
// keeps an order and a view of the cash of its own: nothing changes in the campaign until Done
// sends one purchase command per unit ordered. A general is bought at once, through the generals
// dialog, which hands its pick to BuyGeneral.

#include "engine/core/game_object.h"
#include "game/campaign/turn_state.h"

#include <cstdint>

class CGeneralsScreen;
class CMapScreen;
class CUITextField;
struct Location;

class CRecruitFromFortScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/recruitfromfortscreen/recruitfromfortscreen.bin";
    static constexpr const char* kBuySound = "data/sounds/ui/buy.wav";
    static constexpr const char* kSubtractSound = "data/sounds/ui/subtract_buy.wav";
    static constexpr const char* kBuySingleSound = "data/sounds/ui/buy_single.wav";
    // Button ids: Done, Clear, one more unit (3 + type), the general, one less (9 + type), as many
    // as possible (14 + type); the unit images hover from 19 (Confederacy odd, Union even).
    static constexpr std::int32_t kButtonDone = 1;
    static constexpr std::int32_t kButtonClear = 2;
    static constexpr std::int32_t kButtonAddFirst = 3;
    static constexpr std::int32_t kButtonGeneral = 8;
    static constexpr std::int32_t kButtonMinusFirst = 9;
    static constexpr std::int32_t kButtonMaxFirst = 14;
    static constexpr std::int32_t kImageFirst = 19;
    static constexpr std::int32_t kImageLast = 28;

    explicit CRecruitFromFortScreen(CMapScreen* mapScreen);
    // Leaves a generals dialog still open without its owner.
    ~CRecruitFromFortScreen() override;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    // The map screen below gets no input and no update while the dialog is open.
    bool CapturesInput() override { return true; }
    bool PausesLayersBelow() override { return true; }
    const char* GetName() override { return "CRecruitFromFortScreen"; }

    // One more unit of the type when the available cash (whole dollars) pays for it and the
    // fort's stock has one not yet ordered.
    bool AddUnit(std::int32_t type);
    // The generals dialog's pick: sent when the fort has no general and the side may still buy
    // one; the available cash falls by the general's cost either way.
    void BuyGeneral(std::int32_t poolIndex);
    // Every text of the dialog: the order rows, the hovered element's title and description,
    // the cash.
    void FormatUnitInfo();

    // The unit-type record and campaign unit kind a hovered id shows; false for other ids
    // (the General button shows no record).
    static bool HoverRecord(std::int32_t hoverId, std::int32_t& record, std::int32_t& kind);

    // The fort (the map screen's selected location); null when there is none.
    Location* Fort() const;
    // The map screen while the world still runs it.
    CMapScreen* MapScreen() const;

    CMapScreen* mapScreen = nullptr;
    CUITextField* titleField = nullptr;
    CUITextField* descriptionField = nullptr;
    CUITextField* orderFields[UNIT_KIND_COUNT] = {};
    float availableCash = 0.0f;
    std::int32_t order[UNIT_KIND_COUNT] = {};
    CUITextField* cashField = nullptr;
    // The generals dialog this one opened, while it is open (not owned).
    CGeneralsScreen* generalsScreen = nullptr;

private:
    void SendOrder();
    void OpenGeneralsScreen();
};
