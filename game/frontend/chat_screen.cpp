// The chat entry of the campaign.

#include "game/frontend/chat_screen.h"

#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/session.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/campaign/app_world.h"
#include "game/campaign/dialog_layout.h"
#include "game/frontend/front_end.h"

#include <cstring>

// The player name is measured with a bound of kSessionTextSize, so a name that fills its buffer
// without a terminator is not read past its end. A player called Ann who types "hi" gives "Ann:
// hi" and a line break. The empty result for null or empty text is what SendChatText takes as
// nothing to send.
std::string FormatChatLine(const char* text) {
    if (!text || !*text)
        return {};
    CGameWorld* world = CGameWorld::GetInstance();
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    CPlayerBase* local = session ? session->GetLocalPlayer() : nullptr;
    std::string line = local ? std::string(local->PlayerName(), strnlen(local->PlayerName(), kSessionTextSize))
                             : std::string("Unknown");
    line += ": ";
    // Cuts by length and not by word: of 250 typed characters the first 200 stay. The name and the
    // colon do not count towards the limit.
    line.append(text, strnlen(text, CChatScreen::kMaxChatLength));
    line += "\n";
    return line;
}

void SendChatText(const char* text) {
    const std::string line = FormatChatLine(text);
    if (line.empty())
        return;
    CGameWorld* world = CGameWorld::GetInstance();
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    if (!session) {
        DebugPrintf("CChatScreen: no session to send the chat line to.\n");
        return;
    }
    // Set only once there is both a line and a session, so an empty entry does not count as
    // chatting.
    session->chatFlag = 1;
    session->SendChatText(-1, CHAT_TO_ALL, line.c_str());
}

void CChatScreen::Activate(bool) {
    DialogLayout layout(this, "CChatScreen", kLayoutPath);
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    CAppWorld* world = CAppWorld::Get();
    CArtsetSprite* background = layout.Sprite("Background");
    // Each half on its own, as the entry's place in the layout was measured.
    const int x = (world ? world->GetClientWidth() : 0) / 2 - (background ? background->GetWidth() : 0) / 2;
    // With a client height of 768 and a background 31 high this gives 384 - 15 = 369, while
    // halving the difference would give 368. A missing world or background counts as 0.
    const int y = (world ? world->GetClientHeight() : 0) / 2 - (background ? background->GetHeight() : 0) / 2;
    ui->AddChild(new CUISprite(-1, background, x, y));

    CFont* font = world ? world->GetFont(kFont) : nullptr;
    CArtsetSprite* cursor = world ? world->GetTextCursor(kTextCursor) : nullptr;
    // The field is placed relative to the background's corner, so it moves with the frame when the
    // client size changes.
    entryField = new CUITextField(-1, font, cursor, ImageRect{x + 7, y + 7, x + 304, y + 23});
    entryField->noWrap = 1;
    entryField->state = UI_ACTIVATED; // typing at once
    entryField->SetFinishOnEnter();
    entryField->keepCase = 1;
    entryField->enabled = 1;
    entryField->alignment = 0;
    // The same limit as the cut in FormatChatLine, so what fits in the field is sent whole.
    entryField->maxChars = static_cast<std::int32_t>(kMaxChatLength);
    ui->AddChild(entryField);
}

// Polls the field for the end of typing: the state UI_DISABLED is taken as the finished entry. A
// screen already marked for deletion sends nothing, and without a UI manager entryField stays
// null.
void CChatScreen::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (IsMarkedForDeletion() || !entryField)
        return;
    if (entryField->state != UI_DISABLED)
        return;
    // The text has to be taken before ClearLines empties the field.
    SendChatText(entryField->GetCurrentLineText());
    entryField->ClearLines();
    Close();
}

// Closing here goes past SendChatText, so the typed text is dropped. The event still reaches the
// base class afterwards.
void CChatScreen::HandleInput(const InputEvent* event) {
    if (event && event->code == INPUT_ACTION_ESCAPE) {
        Close();
        // The key closed this screen; the map screen must not open its menu on it as well.
        if (CGameWorld* world = CGameWorld::GetInstance())
            world->inputSwallowed = 1;
    }
    CUIActionLayer::HandleInput(event);
}

CGameActionLayer* NewChatScreen() {
    return new CChatScreen;
}
