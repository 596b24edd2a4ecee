#pragma once
// Ready-made campaign positions against the computer: the screen lists the set-ups of
// data/scenario/historical, shows the chosen one's title and description, and on Continue
// starts the campaign from the file, without a placement phase.

#include "engine/core/game_object.h"

#include <cstdint>
#include <string>
#include <vector>

class CUIListBox;
class CUIScrollListBox;
class CUISprite;
class CUITextField;

class CHistoricalReEnactmentScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/historicalreenactment/historicalreenactment.bin";
    static constexpr const char* kFolder = "data/scenario/historical";
    // What a set-up without a title gets from the profile reader.
    static constexpr const char* kNoTitle = "*G*A*R*B*A*G*E*";
    static constexpr int kBarX = 88;
    static constexpr int kBarTop = 119;
    static constexpr int kBarStep = 24;
    enum : int {
        kButtonBack = 2,
        kButtonContinue = 3,
        kScenarioList = 4,
        kSelectionBar = 5,
        kDescriptionBox = 6,
        kTitleField = 7,
    };

    CHistoricalReEnactmentScreen() = default;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "CHistoricalReEnactmentScreen"; }

    // Refreshes the title, description and selection bar when the list's selection changed.
    void ShowSelectedScenario();

    // File names as the folder scan found them; index i is line i of the list.
    std::vector<std::string> fileNames;
    CUIListBox* scenarioList = nullptr;         // owned by the UI manager
    CUITextField* titleField = nullptr;         // owned by the UI manager
    CUIScrollListBox* descriptionBox = nullptr; // owned by the UI manager
    CUISprite* selectionBar = nullptr;          // owned by the UI manager
    std::int32_t shownIndex = -1;

private:
    // Opens the map screen on the set-up of the selected line; false when nothing is selected.
    bool StartScenario();
    int m_x0 = 0;
    int m_y0 = 0;
};

// Turns a description's escapes into text: backslash n a line break, a doubled backslash one
// backslash; any other backslash stays.
std::string ConvertDescriptionEscapes(const std::string& text);
// The title a set-up shows: its ScenarioName, or without one the file name up to its first full
// stop.
std::string ScenarioTitle(const std::string& fileName);
// Sets the campaign up from the set-up with that list index: controllers, cash, first player,
// then owners, generals and units of the listed locations. Sections naming a location the map
// does not know or an owner other than -1, 0 and 1 are skipped with a debug line, as is a second
// general for one location. False when the index names no file.
bool LoadHistoricalScenario(CHistoricalReEnactmentScreen* screen, int index);
// The same from a set-up file (tests and the screen).
bool LoadHistoricalScenarioFile(const std::string& path);
