#pragma once
// The one-line chat entry over the campaign: Enter sends the typed line to everybody in the
// session, the escape action closes it unsent.

#include "engine/core/game_object.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CUITextField;

class CChatScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/chatscreen/chatscreen.bin";
    // The most characters a chat line carries.
    static constexpr std::size_t kMaxChatLength = 200;
    static constexpr int kFont = 10;
    static constexpr std::uint32_t kTextCursor = 1;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;
    const char* GetName() override { return "<Chat Screen>"; }
    bool CapturesInput() override { return true; }

    CUITextField* entryField = nullptr; // owned by the layer's manager
};

// The line a chat sends: "<local player's name>: <text>\n" ("Unknown" without a local player),
// the text cut to CChatScreen::kMaxChatLength characters; empty for an empty text.
std::string FormatChatLine(const char* text);
// Sends the line to everybody in the session (which shows it in box 0 of the overlay) and
// marks that the player has chatted; nothing for an empty text.
void SendChatText(const char* text);
