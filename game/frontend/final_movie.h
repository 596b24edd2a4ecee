#pragma once
// The screen that ends a campaign: the winning side's victory animation, the local player's
// victory or defeat message over it, and the win or lose music; a click or Escape leads back to
// the main menu.

#include "engine/core/game_object.h"
#include "game/frontend/main_menu.h"

#include <cstdint>
#include <string>

class CArtset;
class CArtsetSprite;
struct MessageHeader;

class CFinalMovie : public CUIActionLayer {
public:
    static constexpr const char* kNorthVictoryPath = "data/ui/WinLose/NorthVictory.bin";
    static constexpr const char* kSouthVictoryPath = "data/ui/WinLose/SouthVictory.bin";
    static constexpr const char* kVictoryPath = "data/ui/WinLose/victory.bin";
    static constexpr const char* kDefeatPath = "data/ui/WinLose/defeat.bin";
    static constexpr const char* kWinMusicPath = "data/sounds/music/music_win.ogg";
    static constexpr const char* kLoseMusicPath = "data/sounds/music/music_lose.ogg";
    static constexpr int kDismissButton = 0;
    static constexpr int kCursorArrow = 3;

    // gameOver: the game-over message (head, then the winner byte); the campaign's turn state
    // says whose side won and who plays here, so it is read now, before the campaign is reset.
    explicit CFinalMovie(const MessageHeader* gameOver);
    ~CFinalMovie() override;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) override;
    bool CapturesInput() override { return true; }
    const char* GetName() override { return "<Final Movie>"; }

    CArtset* messageArtset = nullptr;
    CArtsetSprite* movie = nullptr;   // owned by the layer's art set
    CArtsetSprite* message = nullptr; // owned by messageArtset
    std::uint8_t localPlayerWon = 0;
    std::string moviePath;
    std::string messagePath;
    // The click that ended the campaign may still be held.
    HeldPressFilter heldPress;
};
