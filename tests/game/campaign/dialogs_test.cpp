// The recruit, generals and split dialogs on map 0 of the demo set, driven by the mouse through
// the window: what they order, what they send, and what the map screen opens them from.

#include "engine/core/resource_registry.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_sound.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/generals_screen.h"
#include "game/campaign/recruit_screen.h"
#include "game/campaign/split_units_screen.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <filesystem>
#include <fstream>
#include <limits>

namespace {

using testsupport::ScreenPoint;

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" is
// found once in "aaa". The searched text must not be empty, or the position would never advance.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Ends every line with a newline, so a field holding one empty line gives "\n" while a null field
// or one without lines gives "".
std::string Text(const CUITextField* field) {
    std::string all;
    for (int i = 0; field && i < field->GetLineCount(); ++i)
        all += std::string(field->GetLineText(i)) + "\n";
    return all;
}

// Tests drive the dialogs with real clicks: Centre finds a button on the screen, ClickButton
// presses it, and Sent and LastSound read back which messages and sounds followed. SetUp prepares
// one fort that can sell every unit type and a general, so a test changes only what it is about.
class Dialogs : public testsupport::CampaignScreenTest {
protected:
    void SetUp() override {
        CampaignScreenTest::SetUp();
        // The same world again, with a sound manager that records what it is asked to play.
        world.reset();
        // The services must be set before the new world is made, because that world is the one
        // meant to use the recording sound manager.
        EngineServices services;
        InstallFontManagerCreator(services);
        InstallUIManagerCreator(services);
        InstallMessageManagerCreator(services);
        // The creator keeps the pointer for LastSound and hands the object to the engine; the
        // fixture never deletes it.
        services.createSoundManager = [this]() -> CSoundManagerInterface* {
            return sound = new CRecordingSoundManager;
        };
        SetEngineServices(services);
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        raster = testsupport::AttachMemoryScreen(*world);
        // The hidden general's switch and its guard time are static and outlive a dialog and its
        // world, so they are cleared both here and in TearDown to keep tests independent of their
        // order.
        CGeneralsScreen::HiddenGeneralSwitch() = false;
        CGeneralsScreen::HiddenGeneralGuard() = 0.0f;
        StartCampaign(false);
        Step();
        // A fort of the current player, selected, with stock and a full purse.
        for (int i = 0; i < world->GetMap()->GetLocationCount() && fort < 0; ++i)
            if (Loc(i).type == LOCATION_FORT)
                fort = i;
        ASSERT_GE(fort, 0);
        Loc(fort).owner = 0;
        // Both players get the same purse, so tests that switch to player 1 can buy as well.
        Turn().cash[0] = Turn().cash[1] = 5000;
        for (int k = 0; k < UNIT_KIND_COUNT; ++k)
            Loc(fort).fortStock[k] = 5;
        Loc(fort).generalsInStock = 1;
        // The recruit dialog is constructed with the map screen alone, so the selection is what
        // tells it which fort it serves.
        screen->selectedLocation = fort;
    }
    void TearDown() override {
        CGeneralsScreen::HiddenGeneralSwitch() = false;
        CGeneralsScreen::HiddenGeneralGuard() = 0.0f;
        CampaignScreenTest::TearDown();
    }

    // Returns the last matching layer in the world's list, or null. Layers marked for deletion are
    // skipped, so a dialog counts as closed from the moment it is marked, even while it is still
    // in the list.
    template <typename T>
    T* Open() {
        T* found = nullptr;
        for (CGameActionLayer* layer : world->Layers())
            if (auto* t = dynamic_cast<T*>(layer); t && !t->IsMarkedForDeletion())
                found = t;
        return found;
    }
    // The dialog belongs to the world's layers once pushed. Tests get rid of it with
    // MarkForDeletion and a Step, not with delete.
    CRecruitFromFortScreen* OpenRecruit() {
        auto* dialog = new CRecruitFromFortScreen(screen);
        world->PushLayer(dialog);
        Step();
        return dialog;
    }
    // The middle of a dialog button's hit area.
    ScreenPoint Centre(CUIActionLayer* layer, int id) {
        // Asks the button about each pixel of the 640 by 480 screen and averages those that hit:
        // hits at x 100 to 103 sum to 406, and 406 / 4 gives 101. A missing button, or one that is
        // hit nowhere, gives a default point, which ClickButton rejects through Valid.
        CUIManager* ui = GetLayerUIManager(layer);
        auto* button = ui ? dynamic_cast<CUIButton*>(ui->FindChild(id)) : nullptr;
        if (!button)
            return {};
        long sx = 0, sy = 0, n = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (button->HitTest(x, y)) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        return n ? ScreenPoint{static_cast<int>(sx / n), static_cast<int>(sy / n)} : ScreenPoint{};
    }
    // The point is worked out once for all clicks, so the button has to stay where it is. A failed
    // assertion here leaves only this helper; the calling test goes on.
    void ClickButton(CUIActionLayer* layer, int id, int times = 1) {
        const ScreenPoint p = Centre(layer, id);
        ASSERT_TRUE(p.Valid()) << "button " << id;
        for (int i = 0; i < times; ++i)
            Click(p);
    }
    // The newline keeps a name from also matching a longer one that starts with it. The count
    // covers everything since the last capture.Clear(), which is why tests clear right before the
    // action they measure.
    std::size_t Sent(const char* name) const { return Count(capture.Text(), std::string(name) + "\n"); }
    // The path of the last sound played without a position ("" when none or it had no file).
    std::string LastSound() const {
        // Searches from the newest request backwards and passes over positional sounds, so other
        // sounds on the map do not hide a dialog's voice.
        for (auto it = sound->soundRequests.rbegin(); it != sound->soundRequests.rend(); ++it)
            if (it->operation == CRecordingSoundManager::Operation::NonPositional) {
                const std::string* path = world->GetResourceRegistry()->GetPath(it->resource);
                return path ? *path : std::string();
            }
        return {};
    }
    // Voice files, so that their plays can be told apart.
    void WriteSound(const std::string& path) {
        // The path is relative to the working directory. Four bytes are enough, because the tests
        // compare only which path was played.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "RIFF";
    }

    CRecordingSoundManager* sound = nullptr;
    // Stays -1 when the map has no fort, which the assertion in SetUp catches.
    int fort = -1;
};

// ---- recruiting ----

TEST_F(Dialogs, DoneSendsOnePurchasePerOrderedUnit) {
    CRecruitFromFortScreen* dialog = OpenRecruit();
    ClickButton(dialog, CRecruitFromFortScreen::kButtonAddFirst + UNIT_RIFLEMAN, 3);
    ClickButton(dialog, CRecruitFromFortScreen::kButtonAddFirst + UNIT_CANNON, 2);
    // The field shows the price of one unit, not of the order: 3 x 150 + 2 x 400 = 1250, and 5000
    // - 1250 leaves the 3750 in the cash field.
    EXPECT_EQ(Text(dialog->orderFields[UNIT_RIFLEMAN]), "$150 - 3 of 5\n");
    EXPECT_EQ(Text(dialog->orderFields[UNIT_CANNON]), "$400 - 2 of 5\n");
    EXPECT_EQ(Text(dialog->cashField), "$3750\n");
    // Nothing is bought before Done.
    EXPECT_EQ(Sent("MESSAGE_BUY_UNITS"), 0u);
    // Until Done, the dialog spends from its own copy of the cash; the player's purse stays at
    // 5000.
    EXPECT_EQ(Turn().cash[0], 5000);

    // Units the fort already holds are noted first, so the checks below measure only the increase.
    const int riflemen = Loc(fort).units[UNIT_RIFLEMAN], cannons = Loc(fort).units[UNIT_CANNON];
    capture.Clear();
    ClickButton(dialog, CRecruitFromFortScreen::kButtonDone);
    // One message for each unit, not for each type: 3 riflemen and 2 cannons make 5.
    EXPECT_EQ(Sent("MESSAGE_BUY_UNITS"), 5u);
    EXPECT_EQ(Loc(fort).units[UNIT_RIFLEMAN], riflemen + 3);
    EXPECT_EQ(Loc(fort).units[UNIT_CANNON], cannons + 2);
    EXPECT_EQ(Loc(fort).fortStock[UNIT_RIFLEMAN], 2);
    EXPECT_EQ(Loc(fort).fortStock[UNIT_CANNON], 3);
    EXPECT_EQ(Loc(fort).fortStock[UNIT_INFANTRY], 5);
    EXPECT_EQ(Turn().cash[0], 3750);
    EXPECT_EQ(screen->selectedLocation, -1);
    EXPECT_EQ(Open<CRecruitFromFortScreen>(), nullptr);
}

// The order is the smaller of the stock and the whole units the cash pays for. With 2450 and a
// price of 400 that is 6, with 50 left over. In every row one more unit must then be refused,
// either for lack of cash or for lack of stock.
TEST_F(Dialogs, TheMaxButtonOrdersWhatCashAndStockAllow) {
    struct Case {
        const char* what;
        float cash;
        std::int32_t kind, stock, ordered;
    };
    // Cavalry cost 200, cannons 400.
    const Case cases[] = {
        {"199.5 does not pay for 200", 199.5f, UNIT_CAVALRY, 10, 0},
        {"the stock of 4 limits", 10000.0f, UNIT_CAVALRY, 4, 4},
        {"cash for 6 of a stock of 10", 2450.0f, UNIT_CANNON, 10, 6},
        {"no stock", 10000.0f, UNIT_CANNON, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loc(fort).fortStock[c.kind] = c.stock;
        CRecruitFromFortScreen* dialog = OpenRecruit();
        // Set on the open dialog, because it counts with its own copy of the cash. The player's
        // purse plays no part here.
        dialog->availableCash = c.cash;
        ClickButton(dialog, CRecruitFromFortScreen::kButtonMaxFirst + c.kind);
        EXPECT_EQ(dialog->order[c.kind], c.ordered);
        EXPECT_FLOAT_EQ(dialog->availableCash, c.cash - static_cast<float>(c.ordered * world->unitCost[c.kind]));
        EXPECT_FALSE(dialog->AddUnit(c.kind));
        // Close the dialog before the next row, so that only one recruit dialog is open at a time.
        dialog->MarkForDeletion();
        Step();
    }
}

TEST_F(Dialogs, MinusAndClearGiveTheCashBack) {
    CRecruitFromFortScreen* dialog = OpenRecruit();
    ClickButton(dialog, CRecruitFromFortScreen::kButtonAddFirst + UNIT_INFANTRY, 3);
    ClickButton(dialog, CRecruitFromFortScreen::kButtonAddFirst + UNIT_MORTAR);
    ClickButton(dialog, CRecruitFromFortScreen::kButtonMinusFirst + UNIT_INFANTRY);
    EXPECT_EQ(dialog->order[UNIT_INFANTRY], 2);
    // Two infantry at 100 and one mortar at 500 remain ordered: 5000 - 700 = 4300.
    EXPECT_EQ(Text(dialog->cashField), "$4300\n");
    // One less of a type with none ordered changes nothing.
    ClickButton(dialog, CRecruitFromFortScreen::kButtonMinusFirst + UNIT_CAVALRY);
    // A count must not go below zero, as that would also credit cash for a unit nobody ordered.
    EXPECT_EQ(dialog->order[UNIT_CAVALRY], 0);
    ClickButton(dialog, CRecruitFromFortScreen::kButtonClear);
    for (std::int32_t n : dialog->order)
        EXPECT_EQ(n, 0);
    EXPECT_EQ(Text(dialog->cashField), "$5000\n");
    // Done with an empty order must send no purchase at all.
    ClickButton(dialog, CRecruitFromFortScreen::kButtonDone);
    EXPECT_EQ(Sent("MESSAGE_BUY_UNITS"), 0u);
}

// The pictures come in pairs for each unit type, the odd id for the Confederates and the even one
// for the Union, from 19 to 28. HoverRecord turns an id into the unit type record to describe and
// the kind used for stock and price.
TEST(RecruitHover, ImagesShowTheirSidesRecordInBattleOrder) {
    struct Case {
        std::int32_t id, record, kind;
    };
    const Case cases[] = {
        {19, UNIT_TYPE_CONFEDERATE_MUSKETEER, UNIT_INFANTRY}, {20, UNIT_TYPE_UNION_MUSKETEER, UNIT_INFANTRY},
        {21, UNIT_TYPE_CONFEDERATE_RIFLEMEN, UNIT_RIFLEMAN},  {22, UNIT_TYPE_UNION_RIFLEMEN, UNIT_RIFLEMAN},
        {23, UNIT_TYPE_CONFEDERATE_CAVALRY, UNIT_CAVALRY},    {24, UNIT_TYPE_UNION_CAVALRY, UNIT_CAVALRY},
        {25, UNIT_TYPE_CONFEDERATE_CANNON, UNIT_CANNON},      {26, UNIT_TYPE_UNION_CANNON, UNIT_CANNON},
        {27, UNIT_TYPE_CONFEDERATE_MORTAR, UNIT_MORTAR},      {28, UNIT_TYPE_UNION_MORTAR, UNIT_MORTAR},
    };
    for (const Case& c : cases) {
        // Starting from -1 makes a row fail if the function returns true without filling in both
        // values.
        std::int32_t record = -1, kind = -1;
        ASSERT_TRUE(CRecruitFromFortScreen::HoverRecord(c.id, record, kind)) << c.id;
        EXPECT_EQ(record, c.record) << c.id;
        EXPECT_EQ(kind, c.kind) << c.id;
    }
    std::int32_t record = -1, kind = -1;
    // 18 and 29 lie just outside the range on either side; ids without a unit picture must be
    // refused.
    for (std::int32_t id : {-1, 8, 18, 29})
        EXPECT_FALSE(CRecruitFromFortScreen::HoverRecord(id, record, kind)) << id;
}

TEST_F(Dialogs, HoveringTheConfederateMortarShowsItsRecord) {
    // The side has to change before the dialog is made, because the dialog creates pictures only
    // for the side in play.
    Turn().SetCurrentPlayer(1);
    Loc(fort).owner = 1;
    // A stock of one also checks the singular, "1 unit."
    Loc(fort).fortStock[UNIT_MORTAR] = 1;
    screen->selectedLocation = fort;
    CRecruitFromFortScreen* dialog = OpenRecruit();
    CUIManager* ui = GetLayerUIManager(dialog);
    // Only the current side's pictures are there.
    EXPECT_EQ(ui->FindChild(28), nullptr);
    const ScreenPoint mortar = Centre(dialog, 27);
    ASSERT_TRUE(mortar.Valid());
    MovePointer(mortar.x, mortar.y);
    Step(2);
    EXPECT_EQ(Text(dialog->titleField), "Confederate Mortar -\n");
    const std::string text = Text(dialog->descriptionField);
    // Each line is looked for on its own, so the test does not depend on the order of the lines in
    // the description.
    for (const char* line : {"Confederate mortar of the demo set.", "Cost per Unit - $500", "Damage - 38 per unit.",
                             "Movement - 1 per turn.", "Range - 6 meters.", "Spawn Rate - 2 units every 4 days.",
                             "Currently Available - 1 unit."})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    const ScreenPoint general = Centre(dialog, CRecruitFromFortScreen::kButtonGeneral);
    MovePointer(general.x, general.y);
    Step(2);
    EXPECT_EQ(Text(dialog->titleField), "General -\n");
    EXPECT_NE(Text(dialog->descriptionField).find("Cost per Unit - $1000"), std::string::npos);
    // Away from everything the texts are empty.
    MovePointer(2, 2);
    Step(2);
    // One empty line, not a field without lines, which would give "".
    EXPECT_EQ(Text(dialog->titleField), "\n");
}

// ---- generals ----

TEST_F(Dialogs, AGeneralIsPickedInItsDialogAndBoughtAtOnce) {
    // Written before the purchase, since LastSound gives "" for a sound without a file.
    WriteSound("DATA/Sounds/Duders/Generals/Union_General_2/buy_me.wav");
    CRecruitFromFortScreen* recruit = OpenRecruit();
    ClickButton(recruit, CRecruitFromFortScreen::kButtonGeneral);
    CGeneralsScreen* generals = Open<CGeneralsScreen>();
    ASSERT_NE(generals, nullptr);
    EXPECT_EQ(generals->owner, recruit);
    // The recruit dialog below takes no clicks while the generals dialog is open.
    capture.Clear();
    ClickButton(generals, CGeneralsScreen::kButtonUnion2);
    EXPECT_EQ(LastSound(), "DATA/Sounds/Duders/Generals/Union_General_2/buy_me.wav");
    EXPECT_EQ(Sent("MESSAGE_BUY_GENERAL"), 1u);
    const GeneralRecord* bought = Loc(fort).GetGeneral();
    ASSERT_NE(bought, nullptr);
    // The second Union button stands for pool index 1, as the pool counts from 0.
    EXPECT_EQ(bought->poolIndex, 1);
    EXPECT_EQ(Turn().cash[0], 4000);
    // The purchase takes 1000 from the purse at once, and the recruit dialog's own copy has to
    // follow, or it would go on offering cash that is already spent.
    EXPECT_FLOAT_EQ(recruit->availableCash, 4000.0f);
    EXPECT_EQ(Text(recruit->cashField), "$4000\n");
    EXPECT_EQ(Open<CGeneralsScreen>(), nullptr);
    // The closed dialog is only marked at first. One more step passes before the recruit dialog's
    // pointer to it is expected to be null.
    Step();
    EXPECT_EQ(recruit->generalsScreen, nullptr);

    // With a general at the fort the button opens nothing.
    ClickButton(recruit, CRecruitFromFortScreen::kButtonGeneral);
    EXPECT_EQ(Open<CGeneralsScreen>(), nullptr);
}

// All three conditions are needed: no general at the fort, one in stock, and cash for the full
// price. With 999.5 the dialog stays shut, so the cash is not rounded up.
TEST_F(Dialogs, TheGeneralButtonOpensItsDialogOnlyWhenAGeneralCanBeHad) {
    struct Case {
        const char* what;
        bool generalThere;
        std::int32_t stock;
        float cash;
        bool opens;
    };
    // A general costs 1000.
    const Case cases[] = {
        {"stock and cash", false, 1, 1000.0f, true},
        {"no general in stock", false, 0, 5000.0f, false},
        {"a dollar short", false, 1, 999.5f, false},
        {"a general stands there", true, 1, 5000.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The general placed here is not taken away again, so the row that uses it has to stay the
        // last one.
        if (c.generalThere) {
            ASSERT_TRUE(screen->PlaceGeneral(fort, -1));
        }
        Loc(fort).generalsInStock = c.stock;
        CRecruitFromFortScreen* recruit = OpenRecruit();
        // The button goes by the dialog's own cash, not by the player's purse.
        recruit->availableCash = c.cash;
        ClickButton(recruit, CRecruitFromFortScreen::kButtonGeneral);
        CGeneralsScreen* generals = Open<CGeneralsScreen>();
        EXPECT_EQ(generals != nullptr, c.opens);
        if (generals)
            generals->MarkForDeletion();
        recruit->MarkForDeletion();
        Step();
    }
}

// With its three generals in use the side counts as exhausted, and BuyGeneral sends nothing. The
// dialog's copy of the cash still drops by 1000, while the player's purse keeps its 5000.
TEST_F(Dialogs, TheGeneralsCashFallsEvenWhenNothingWasSent) {
    // Three generals of the side in play: the pool is exhausted for it.
    CRecruitFromFortScreen* recruit = OpenRecruit();
    for (int p = 0; p < 3; ++p)
        world->GeneralPool()[static_cast<std::size_t>(p)].inUse = 1;
    ASSERT_TRUE(Turn().AreGeneralsExhausted());
    recruit->BuyGeneral(6);
    EXPECT_EQ(Sent("MESSAGE_BUY_GENERAL"), 0u);
    EXPECT_EQ(Loc(fort).general, -1);
    EXPECT_FLOAT_EQ(recruit->availableCash, 4000.0f);
    EXPECT_EQ(Turn().cash[0], 5000);
}

TEST_F(Dialogs, UsedGeneralsAreBlanksAndTheHiddenOneTogglesEveryThirdOfASecond) {
    std::vector<GeneralRecord>& pool = world->GeneralPool();
    ASSERT_EQ(pool.size(), 8u);
    // Index 0 is the first Union general, so its button must be missing while the second and third
    // are there.
    pool[0].inUse = 1;
    CRecruitFromFortScreen* recruit = OpenRecruit();
    ClickButton(recruit, CRecruitFromFortScreen::kButtonGeneral);
    CGeneralsScreen* generals = Open<CGeneralsScreen>();
    ASSERT_NE(generals, nullptr);
    CUIManager* ui = GetLayerUIManager(generals);
    EXPECT_EQ(ui->FindChild(CGeneralsScreen::kButtonUnion1), nullptr);
    ASSERT_NE(ui->FindChild(CGeneralsScreen::kButtonUnion2), nullptr);
    CUIElement* third = ui->FindChild(CGeneralsScreen::kButtonUnion3);
    ASSERT_NE(third, nullptr);
    // The hidden general's button and plate exist from the start and are merely not shown. He
    // shares his place with the third general, so exactly one of the two is visible at a time.
    ASSERT_NE(generals->hiddenGeneral, nullptr);
    EXPECT_EQ(generals->hiddenGeneral->id, CGeneralsScreen::kButtonHidden);
    EXPECT_EQ(generals->hiddenGeneral->state, UI_HIDDEN);
    EXPECT_EQ(generals->hiddenPlate->state, UI_HIDDEN);

    // Held down, the keys toggle at once and then once for every 0.3 s they stay held.
    Key(platform::vk::Control, true);
    Key(platform::vk::Shift, true);
    Key(0x4D, true);
    // Records the switch after each step, so that toggles can be counted as changes between
    // neighbours.
    std::vector<bool> shown;
    for (int i = 0; i < 21; ++i) {
        Step();
        shown.push_back(CGeneralsScreen::HiddenGeneralSwitch());
    }
    Key(0x4D, false);
    Key(platform::vk::Shift, false);
    Key(platform::vk::Control, false);
    // Starts at 1 for the toggle in the first step, which has no earlier entry to differ from;
    // shown.front() confirms that it happened.
    int toggles = 1;
    for (std::size_t i = 1; i < shown.size(); ++i)
        toggles += shown[i] != shown[i - 1];
    // 21 steps of 1/30 s: at 0, about 0.3 and about 0.6 s.
    EXPECT_EQ(toggles, 3);
    EXPECT_TRUE(shown.front());
    // The buttons must agree with the switch: the hidden general shows when it is on, the third
    // general when it is off.
    const bool now = CGeneralsScreen::HiddenGeneralSwitch();
    EXPECT_EQ(generals->hiddenGeneral->state != UI_HIDDEN, now);
    EXPECT_EQ(third->state == UI_HIDDEN, now);

    // The switch outlives the dialog.
    CGeneralsScreen::HiddenGeneralSwitch() = true;
    ClickButton(generals, CGeneralsScreen::kButtonCancel);
    EXPECT_EQ(Open<CGeneralsScreen>(), nullptr);
    EXPECT_EQ(Sent("MESSAGE_BUY_GENERAL"), 0u);
    ClickButton(recruit, CRecruitFromFortScreen::kButtonGeneral);
    generals = Open<CGeneralsScreen>();
    ASSERT_NE(generals, nullptr);
    EXPECT_EQ(generals->hiddenGeneral->state, UI_NORMAL);
    EXPECT_EQ(GetLayerUIManager(generals)->FindChild(CGeneralsScreen::kButtonUnion3)->state, UI_HIDDEN);
}

// The numbers fit the pool index modulo 3, plus 1: index 6 gives voice 1 and index 7 gives voice
// 2. The hidden generals thus speak with the voices of ordinary ones.
TEST_F(Dialogs, TheHiddenGeneralSpeaksWithTheVoiceOfHisPoolIndex) {
    struct Case {
        std::int32_t player, pool;
        const char* voice;
    };
    const Case cases[] = {
        {0, 6, "DATA/Sounds/Duders/Generals/Union_General_1/buy_me.wav"},
        {1, 7, "DATA/Sounds/Duders/Generals/Confederate_General_2/buy_me.wav"},
    };
    // Must be on before the dialogs open, or the hidden general's button could not be clicked.
    CGeneralsScreen::HiddenGeneralSwitch() = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        WriteSound(c.voice);
        Turn().SetCurrentPlayer(c.player);
        Loc(fort).owner = c.player;
        screen->selectedLocation = fort;
        CRecruitFromFortScreen* recruit = OpenRecruit();
        ClickButton(recruit, CRecruitFromFortScreen::kButtonGeneral);
        CGeneralsScreen* generals = Open<CGeneralsScreen>();
        ASSERT_NE(generals, nullptr);
        ClickButton(generals, CGeneralsScreen::kButtonHidden);
        EXPECT_EQ(LastSound(), c.voice);
        const GeneralRecord* bought = Loc(fort).GetGeneral();
        ASSERT_NE(bought, nullptr);
        EXPECT_EQ(bought->poolIndex, c.pool);
        // Undo the purchase before the next row. A general left at the fort, or an empty stock,
        // would keep the button from opening the dialog.
        world->RemoveGeneral(bought->id);
        Loc(fort).general = -1;
        Loc(fort).generalsInStock = 1;
        recruit->MarkForDeletion();
        Step();
    }
}

TEST(GeneralsVoices, NumberedByPoolIndexPerSide) {
    struct Case {
        std::int32_t side, pool;
        const char* path;
    };
    const Case cases[] = {
        {0, 0, "DATA/Sounds/Duders/Generals/Union_General_1/buy_me.wav"},
        {0, 2, "DATA/Sounds/Duders/Generals/Union_General_3/buy_me.wav"},
        {1, 3, "DATA/Sounds/Duders/Generals/Confederate_General_1/buy_me.wav"},
        {1, 5, "DATA/Sounds/Duders/Generals/Confederate_General_3/buy_me.wav"},
    };
    for (const Case& c : cases) {
        // The longest path here has 60 characters and its end mark, so it fits; the size is passed
        // along as the limit for the writer.
        char path[96];
        CGeneralsScreen::BuyVoicePath(c.side, c.pool, path, sizeof path);
        EXPECT_STREQ(path, c.path);
    }
    // The table's pool index of each button, by side.
    EXPECT_EQ(CGeneralsScreen::PoolIndexOfButton(CGeneralsScreen::kButtonConfederate3, SIDE_CONFEDERACY), 3);
    // The Confederate buttons do not follow the pool order: button 3 stands for index 3 and button
    // 1 for index 4. Code must go through PoolIndexOfButton and not calculate from the id.
    EXPECT_EQ(CGeneralsScreen::PoolIndexOfButton(CGeneralsScreen::kButtonConfederate1, SIDE_CONFEDERACY), 4);
    EXPECT_EQ(CGeneralsScreen::PoolIndexOfButton(CGeneralsScreen::kButtonHidden, SIDE_UNION), 6);
    // -1 means that the button stands for no general.
    EXPECT_EQ(CGeneralsScreen::PoolIndexOfButton(CGeneralsScreen::kButtonCancel, SIDE_UNION), -1);
}

TEST_F(Dialogs, WithEveryGeneralUsedOnlyBlanksAndCancelRemain) {
    struct Case {
        const char* what;
        std::size_t poolSize;
    };
    // A generals file with fewer generals shows blanks for the entries it lacks.
    const Case cases[] = {{"all used", 8}, {"a short pool", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marking comes before the resize, and the short pool comes last. Growing from 2 back to 8
        // would create entries this loop has not marked.
        for (GeneralRecord& g : world->GeneralPool())
            if (g.side == SIDE_UNION)
                g.inUse = 1;
        world->GeneralPool().resize(c.poolSize);
        auto* generals = new CGeneralsScreen;
        world->PushLayer(generals);
        // Even with the switch on, a hidden general who is used or lacking must not get a button.
        CGeneralsScreen::HiddenGeneralSwitch() = true;
        Step();
        CUIManager* ui = GetLayerUIManager(generals);
        std::vector<int> ids;
        // Blanks and other plain pictures have negative ids, so what remains are the elements that
        // can be clicked as buttons.
        for (CUIElement* child : ui->children)
            if (child->id >= 0)
                ids.push_back(child->id);
        EXPECT_EQ(ids, std::vector<int>{CGeneralsScreen::kButtonCancel});
        generals->MarkForDeletion();
        Step();
    }
}

// ---- splitting ----

class SplitDialog : public Dialogs {
protected:
    // Adds a linked pair to the fort setup: an own source with 5, 3 and 1 units of the first three
    // kinds, and a neutral destination. The turn is started after the units are added and before a
    // dialog opens.
    void SetUp() override {
        Dialogs::SetUp();
        ASSERT_TRUE(FindLinkedPair(a, b));
        Loc(a).owner = 0;
        Loc(b).owner = -1;
        Loc(a).AddUnits(UNIT_INFANTRY, 5);
        Loc(a).AddUnits(UNIT_RIFLEMAN, 3);
        Loc(a).AddUnits(UNIT_CAVALRY, 1);
        world->StartTurn();
    }
    CSplitUnitsScreen* OpenSplit() {
        auto* dialog = new CSplitUnitsScreen(a, b);
        world->PushLayer(dialog);
        Step();
        return dialog;
    }
    // Keeps the part of each entry before its first newline, or the whole entry if it has none.
    static std::vector<std::string> Lines(const CUIListBox* list) {
        std::vector<std::string> out;
        for (const std::string& line : list->lines)
            out.push_back(line.substr(0, line.find('\n')));
        return out;
    }
    // Each type has four buttons in a row: 0 leaves all, 1 takes one more, 2 takes all, 3 leaves
    // one more. Type 2 with button 3 is thus the first id plus 11.
    int Button(int type, int which) const { return CSplitUnitsScreen::kButtonTypeFirst + 4 * type + which; }

    int a = -1, b = -1;
};

TEST_F(SplitDialog, DoneWithNothingTakenSendsNothing) {
    CSplitUnitsScreen* dialog = OpenSplit();
    // Without a general the dialog starts with everything moving, so doing nothing and pressing
    // Done would move the whole force.
    EXPECT_EQ(Lines(dialog->moveList), (std::vector<std::string>{"5", "3", "1", "0", "0"}));
    for (int t = 0; t < UNIT_KIND_COUNT; ++t)
        ClickButton(dialog, Button(t, 0));
    EXPECT_EQ(Lines(dialog->stayList), (std::vector<std::string>{"5", "3", "1", "0", "0"}));
    capture.Clear();
    ClickButton(dialog, CSplitUnitsScreen::kButtonDone);
    // With every count at zero there is no move to send, but the dialog still closes.
    EXPECT_EQ(Sent("MESSAGE_MOVE_UNITS"), 0u);
    EXPECT_EQ(Open<CSplitUnitsScreen>(), nullptr);
    EXPECT_EQ(Loc(a).units[UNIT_INFANTRY], 5);
}

TEST_F(SplitDialog, CountsStayWithinTheUnitsAtTheSource) {
    CSplitUnitsScreen* dialog = OpenSplit();
    // Riflemen start at 3 of 3, so two more clicks must not ask for units that are not there.
    ClickButton(dialog, Button(UNIT_RIFLEMAN, 1), 2); // take one more, at the top already
    EXPECT_EQ(dialog->moveCounts[UNIT_RIFLEMAN], 3);
    ClickButton(dialog, Button(UNIT_CAVALRY, 3), 3); // leave one more, down to none
    EXPECT_EQ(dialog->moveCounts[UNIT_CAVALRY], 0);
    ClickButton(dialog, Button(UNIT_CANNON, 1)); // none there to take
    EXPECT_EQ(dialog->moveCounts[UNIT_CANNON], 0);
    ClickButton(dialog, Button(UNIT_INFANTRY, 0));
    ClickButton(dialog, Button(UNIT_INFANTRY, 1), 2);
    // Infantry was set to 0 and raised twice. In each row the units that move and those that stay
    // add up to the total: 2 + 3 = 5 infantry, 3 + 0 = 3 riflemen.
    EXPECT_EQ(Lines(dialog->moveList), (std::vector<std::string>{"2", "3", "0", "0", "0"}));
    EXPECT_EQ(Lines(dialog->stayList), (std::vector<std::string>{"3", "0", "1", "0", "0"}));
    EXPECT_EQ(Lines(dialog->totalList), (std::vector<std::string>{"5", "3", "1", "0", "0"}));
    ClickButton(dialog, Button(UNIT_CAVALRY, 2)); // leave none: all go
    EXPECT_EQ(dialog->moveCounts[UNIT_CAVALRY], 1);

    // Done moves what was chosen; the map goes back to idle and then into the move.
    screen->SetMode(MAP_MODE_UNITS_SELECTED);
    capture.Clear();
    ClickButton(dialog, CSplitUnitsScreen::kButtonDone);
    EXPECT_EQ(Sent("MESSAGE_MOVE_UNITS"), 1u);
    // For a move of units, "first" is the source location; for a general's move it is the
    // general's id.
    EXPECT_EQ(screen->storedUnitsMove.first, a);
    EXPECT_EQ(screen->storedUnitsMove.destination, b);
    const std::int32_t expected[UNIT_KIND_COUNT] = {2, 3, 1, 0, 0};
    for (int t = 0; t < UNIT_KIND_COUNT; ++t)
        EXPECT_EQ(screen->storedUnitsMove.counts[t], expected[t]) << t;
    EXPECT_EQ(screen->mode, MAP_MODE_MOVING);
    EXPECT_EQ(Open<CSplitUnitsScreen>(), nullptr);
}

// Five counts of 2147483647 add up to 10737418235. A test for "anything chosen" that summed them
// in an int would overflow, so the counts have to be judged without such a sum. Movable is written
// along with units because no turn is started afterwards.
TEST_F(SplitDialog, FullCountsOfEveryKindStillMove) {
    // Counts a saved game may hold: their sum does not fit an int.
    for (int t = 0; t < UNIT_KIND_COUNT; ++t)
        Loc(a).units[t] = Loc(a).movable[t] = std::numeric_limits<std::int32_t>::max();
    CSplitUnitsScreen* dialog = OpenSplit();
    capture.Clear();
    ClickButton(dialog, CSplitUnitsScreen::kButtonDone);
    EXPECT_EQ(Sent("MESSAGE_MOVE_UNITS"), 1u);
    for (int t = 0; t < UNIT_KIND_COUNT; ++t)
        EXPECT_EQ(screen->storedUnitsMove.counts[t], std::numeric_limits<std::int32_t>::max()) << t;
}

// The first counts are the smaller of army and units for each kind: an army of 2, 7, 0, 4, 0
// against units of 5, 3, 1, 0, 0 gives 2, 3, 0, 0, 0.
TEST_F(SplitDialog, AGeneralsSmallerArmySetsTheFirstCountsAndTheMoveIsHis) {
    ASSERT_TRUE(screen->PlaceGeneral(a, -1));
    GeneralRecord* general = Loc(a).GetGeneral();
    ASSERT_NE(general, nullptr);
    const std::int32_t army[UNIT_KIND_COUNT] = {2, 7, 0, 4, 0};
    std::copy(std::begin(army), std::end(army), general->army);
    world->StartTurn();
    CSplitUnitsScreen* dialog = OpenSplit();
    // The army where it is smaller, the units where they are fewer.
    EXPECT_EQ(Lines(dialog->moveList), (std::vector<std::string>{"2", "3", "0", "0", "0"}));
    EXPECT_EQ(Lines(dialog->stayList), (std::vector<std::string>{"3", "0", "1", "0", "0"}));
    // The army sets only the starting counts. Cavalry can go up to the 1 unit present although the
    // army had 0.
    ClickButton(dialog, Button(UNIT_CAVALRY, 1));
    capture.Clear();
    ClickButton(dialog, CSplitUnitsScreen::kButtonDone);
    EXPECT_EQ(Sent("MESSAGE_MOVE_GENERAL"), 1u);
    EXPECT_EQ(screen->storedGeneralMove.first, general->id);
    EXPECT_EQ(screen->storedGeneralMove.destination, b);
    const std::int32_t expected[UNIT_KIND_COUNT] = {2, 3, 1, 0, 0};
    for (int t = 0; t < UNIT_KIND_COUNT; ++t) {
        EXPECT_EQ(screen->storedGeneralMove.counts[t], expected[t]) << t;
        // Done also stores the chosen counts as the general's new army, so the earlier 7 and 4 are
        // gone.
        EXPECT_EQ(general->army[t], expected[t]) << t;
    }
}

// ---- opened from the map ----

TEST_F(Dialogs, TheMapsRecruitButtonOpensTheDialogOverAPausedMap) {
    ASSERT_TRUE(PointOf(fort).Valid());
    // Drops the selection made by SetUp, so that the click on the fort has to bring it back.
    screen->selectedLocation = -1;
    Click(PointOf(fort));
    ASSERT_EQ(screen->selectedLocation, fort);
    Step(); // the HUD enables the button for an own fort
    Click(ButtonPoint(MAP_BUTTON_RECRUIT));
    CRecruitFromFortScreen* dialog = Open<CRecruitFromFortScreen>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->mapScreen, screen);
    EXPECT_FLOAT_EQ(dialog->availableCash, 5000.0f);
    // The map below neither thinks nor takes clicks: a click on the end-turn button's place
    // ends no turn.
    capture.Clear();
    // The end-turn button's place is looked up while the dialog is open, and the click goes there
    // as it would on the bare map; only the dialog on top keeps it from the map.
    Click(ButtonPoint(MAP_BUTTON_END_TURN));
    EXPECT_EQ(Sent("MESSAGE_END_TURN"), 0u);
    ClickButton(dialog, CRecruitFromFortScreen::kButtonAddFirst + UNIT_INFANTRY);
    ClickButton(dialog, CRecruitFromFortScreen::kButtonDone);
    // The click that the map did not get must not have disturbed the dialog either: its order of
    // one unit still goes through.
    EXPECT_EQ(Sent("MESSAGE_BUY_UNITS"), 1u);
    EXPECT_EQ(Open<CRecruitFromFortScreen>(), nullptr);
}

} // namespace
