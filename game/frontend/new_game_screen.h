#pragma once
// The way from the main menu into a new single-machine campaign: the new-game screen chooses the
// kind of game and the computer's difficulty, the game-play settings screen the side and the
// starting conditions, and StartNewCampaign turns those into a running campaign.

#include "engine/core/game_object.h"

#include <cstdint>

class CUIButtonGroup;
class CUITextField;
class CFont;

class CNewGameScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/newgamescreen/newgamescreen.bin";
    static constexpr const char* kNetworkNotice = "Network play is not available yet.";
    enum : int {
        kModeGroup = 1,
        kDifficultyGroup = 3,
        kButtonCpu = 4,
        kButtonHotSeat = 5,
        kButtonNetwork = 6,
        kButtonBack = 7,
        kButtonStart = 8,
        kButtonEasy = 11,
        kButtonMedium = 12,
        kButtonHard = 13,
        kButtonComputerOnly = 14,
        kNoticeField = 20,
    };

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "CNewGameScreen"; }

    // Replaces the notice line's text.
    void ShowNotice(const char* text);

    CUIButtonGroup* modeGroup = nullptr;       // owned by the UI manager
    CUIButtonGroup* difficultyGroup = nullptr; // owned by the UI manager
    CUITextField* notice = nullptr;            // owned by the UI manager
};

class CGamePlaySettings : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/gameplaysettings/gameplaysettings.bin";
    static constexpr const char* kNoMapNotice = "No campaign map is installed.";
    static constexpr const char* kStartFailedNotice = "The campaign could not be started.";
    static constexpr std::int32_t kMaxStartingUnits = 20;
    static constexpr std::int32_t kMaxStartingCash = 40000;
    static constexpr std::int32_t kCashStep = 500;
    enum : int {
        kSideGroup = 1,
        kButtonBack = 2,
        kButtonContinue = 3,
        kButtonUnion = 4,
        kButtonConfederacy = 5,
        kUnitsLeft = 6,
        kUnitsRight = 7,
        kCashLeft = 8,
        kCashRight = 9,
        kMapLeft = 10,
        kMapRight = 11,
        kStyleLeft = 12,
        kStyleRight = 13,
        kUnitsField = 14,
        kCashField = 15,
        kMapField = 16,
        kStyleField = 17,
        kNoticeField = 20,
    };

    // Counts the campaign maps installed in data/ini.
    CGamePlaySettings(std::int32_t gameType, std::int32_t difficulty);

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "CGamePlaySettings"; }

    // The side group's choice: 0 Union, 1 Confederacy.
    std::int32_t SelectedSide() const;
    // "Borders", "Open" or the map's number.
    static void MapName(std::int32_t mapIndex, char* out, std::size_t size);
    static const char* StyleName(std::int32_t style);
    void ShowUnits();
    void ShowCash();
    void ShowMap();
    void ShowStyle();
    void ShowNotice(const char* text);

    std::int32_t gameType = 1;
    std::int32_t difficulty = 1;
    CUITextField* unitsField = nullptr; // the four fields owned by the UI manager
    CUITextField* cashField = nullptr;
    CUITextField* mapField = nullptr;
    CUITextField* styleField = nullptr;
    std::int32_t startingUnits = 5;
    std::int32_t startingCash = 1000;
    std::int32_t gameStyle = 0;
    std::int32_t mapIndex = 0;
    std::int32_t mapCount = 0;
    CUIButtonGroup* sideGroup = nullptr; // owned by the UI manager
    CUITextField* notice = nullptr;      // owned by the UI manager

private:
    // Starts the campaign and pushes its map screen; false (nothing pushed) when it cannot.
    bool StartCampaign();
};

// The campaign of the screen's choices: sides, single-player session, placement list, cash,
// style, map, turn controllers, the map and its starting states. False when the campaign could
// not be set up (no world, or a game type this path does not start).
bool StartNewCampaign(CGamePlaySettings* screen);
