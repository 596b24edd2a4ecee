#pragma once
// The screens of saved games and of leaving a game: the load screen of the front end, and the
// escape menu and the save screen that take turns over the campaign map screen.

#include "engine/core/game_object.h"

#include <cstdint>
#include <string>
#include <vector>

class CUIListBox;
class CUITextField;

// A save's name as the lists show it: the file name without its folder, cut at the first ".sav"
// in any case.
std::string GetSaveDisplayName(const char* path);
// The first place in text where pattern stands, letters compared without case; null when either
// is null or empty or the pattern is not there.
const char* FindTextNoCase(const char* text, const char* pattern);
// Saving is for a single machine, and not while a battle runs.
bool CanSaveGame();

// Saves of data/savedgames in the order the folder lists them; the list box gets their names.
void ListSavedGames(std::vector<std::string>& paths, CUIListBox* list);

class CLoadGameScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/loadgamescreen/loadgamescreen.bin";
    static constexpr std::int32_t kButtonLoad = 1;
    static constexpr std::int32_t kButtonMainMenu = 3;
    static constexpr std::int32_t kList = 4;
    // The screen's own line for its errors: the message overlay has no box in the front end.
    static constexpr std::int32_t kStatus = 5;
    static constexpr const char* kLoadError = "Error Loading Game\n";

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Load Game Screen>"; }
    void ListSaves();

    std::vector<std::string> savePaths;
};

class CSaveGameScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/Save_Game_Screen/save_game_screen.bin";
    static constexpr std::int32_t kButtonCancel = 0;
    static constexpr std::int32_t kButtonSave = 1;
    static constexpr std::int32_t kButtonDelete = 2;
    static constexpr std::int32_t kList = 3;
    static constexpr std::int32_t kNameField = 4;
    static constexpr const char* kSaveError = "Error Saving Game\n";

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Save Game Screen>"; }
    bool CapturesInput() override { return true; }
    bool PausesLayersBelow() override;
    void ListSaves();

    std::int32_t rememberedSelection = -1;
    std::vector<std::string> savePaths;
};

class CEscapeMenuScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/EscapeMenu/EscapeMenu.bin";
    static constexpr std::int32_t kButtonSave = 4;
    static constexpr std::int32_t kButtonAbort = 6;
    static constexpr std::int32_t kButtonResume = 7;

    // Keeps the mouse cursor's animation flags and holds the pointer still while the menu is up.
    CEscapeMenuScreen();
    // Gives the cursor its flags back.
    ~CEscapeMenuScreen() override;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Escape Menu>"; }
    bool CapturesInput() override { return true; }
    // The body the save screen shares: the layers below are held only while the session is
    // none or waiting; a running game goes on under the menu.
    bool PausesLayersBelow() override;
    static bool SessionHoldsLayersBelow();
    // Ends the battle, then unloads its level, leaves the session, empties the campaign and
    // goes back to the main menu.
    void AbandonGame();

    std::uint8_t cursorLoop = 1;
    std::uint8_t cursorVisible = 1;
    std::uint8_t cursorAnimate = 1;
    std::uint8_t saveAllowed = 0;
    bool hadCursor = false;
};
