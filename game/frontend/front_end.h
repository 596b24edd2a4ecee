#pragma once
// Creators of the front-end screens. Each screen's own file defines its creators, so screens lead
// to one another without knowing each other's classes. A creator returns a new screen for the
// caller to push; the caller owns it until the push.

#include <cstdint>

class CGameActionLayer;
struct MessageHeader;

// Game types the new-game screen hands on (the campaign set-up's values, and 2 for network).
enum : std::int32_t { FRONT_END_GAME_NETWORK = 2 };

// Return codes of the document viewer: the page its Back leads to.
enum : std::int32_t {
    DOCUMENTS_RETURN_PAGE1 = 1,
    DOCUMENTS_RETURN_PAGE2 = 2,
    DOCUMENTS_RETURN_CAUSES = 3,
    DOCUMENTS_RETURN_MAIN_MENU = 4,
};

// Splashes, main menu and the end-of-campaign screen (main_menu.cpp, final_movie.cpp).
CGameActionLayer* NewMakerSplash();
CGameActionLayer* NewMainMenu();
// gameOver: the campaign's game-over message (header and winner byte).
CGameActionLayer* NewFinalMovie(const MessageHeader* gameOver);

// New game, game-play settings and historical set-ups (new_game_screen.cpp,
// historical_screen.cpp).
CGameActionLayer* NewNewGameScreen();
CGameActionLayer* NewGamePlaySettings(std::int32_t gameType, std::int32_t difficulty);
CGameActionLayer* NewHistoricalScreen();

// Saved games and the in-game menus (save_screens.cpp, chat_screen.cpp).
CGameActionLayer* NewLoadGameScreen();
CGameActionLayer* NewSaveGameScreen();
CGameActionLayer* NewEscapeMenuScreen();
CGameActionLayer* NewChatScreen();

// Settings and the reference section (settings_screen.cpp, reference_screens.cpp).
CGameActionLayer* NewSettingsScreen();
CGameActionLayer* NewReferenceScreen();
CGameActionLayer* NewCreditsScreen();
CGameActionLayer* NewDocumentsScreen(const char* documentName, std::int32_t returnCode);
