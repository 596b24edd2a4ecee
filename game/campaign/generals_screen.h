#pragma once
// The dialog in which the player picks the general to buy for the selected fort. It lies on top
// of the recruit dialog that opened it, shows the current side's three generals still in the pool
// (blanks where one is used) and, while the hidden switch is on, the side's extra general in the
// third one's place. A pick plays the general's voice, has the recruit dialog buy it and closes.

#include "engine/core/game_object.h"

#include <cstddef>
#include <cstdint>

class CRecruitFromFortScreen;
class CUIElement;

class CGeneralsScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/Recruit_Generals_Screen/Recruit_Generals_Screen.bin";
    // Ctrl+Shift+M held toggles the hidden general no more often than this.
    static constexpr float kToggleGuardSeconds = 0.3f;
    // Button ids; the pool index a click buys follows from the id and the side.
    static constexpr std::int32_t kButtonUnion1 = 0;
    static constexpr std::int32_t kButtonConfederate3 = 1;
    static constexpr std::int32_t kButtonUnion2 = 2;
    static constexpr std::int32_t kButtonConfederate1 = 3;
    static constexpr std::int32_t kButtonConfederate2 = 4;
    static constexpr std::int32_t kButtonUnion3 = 5;
    static constexpr std::int32_t kButtonHidden = 6;
    static constexpr std::int32_t kButtonCancel = 7;
    // The pool the dialog's table fits: three Union generals, three Confederate ones, then the
    // program's extra general of each side.
    static constexpr std::int32_t kPoolSize = 8;
    static constexpr std::int32_t kHiddenUnionPoolIndex = 6;
    static constexpr std::int32_t kHiddenConfederatePoolIndex = 7;

    CGeneralsScreen() = default;
    // Tells the recruit dialog that opened it, when that one is still there.
    ~CGeneralsScreen() override;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    // Input stops here; the recruit dialog below keeps updating.
    bool CapturesInput() override { return true; }
    const char* GetName() override { return "CGeneralsScreen"; }

    // The hidden general in the third general's place (show) or away; nothing when show is the
    // switch already and force is false.
    void SetHiddenGeneralShown(bool show, bool force);

    // The pool index a button buys for the side (0 Union, 1 Confederacy); -1 for cancel and
    // ids that buy nothing.
    static std::int32_t PoolIndexOfButton(std::int32_t id, std::int32_t side);
    // "DATA/Sounds/Duders/Generals/<Union|Confederate>_General_<pool index mod 3 + 1>/buy_me.wav".
    static void BuyVoicePath(std::int32_t side, std::int32_t poolIndex, char* out, std::size_t size);

    // Shared by every instance for the whole run: the switch and its repeat guard (seconds).
    static bool& HiddenGeneralSwitch();
    static float& HiddenGeneralGuard();

    CRecruitFromFortScreen* owner = nullptr; // set by the recruit dialog right after the push
    CUIElement* hiddenGeneral = nullptr;     // "button_simian", or its blank
    CUIElement* hiddenPlate = nullptr;       // "simian_plate"

private:
    // Whether the pool entry exists for the side and is free to buy.
    static bool IsPoolEntryFree(std::int32_t poolIndex, std::int32_t side);
};
