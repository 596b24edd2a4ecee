/*
 * Ends a campaign with an animation for the winning side and a message for the local player, then
 * returns to the main menu. The constructor turns the winner byte and the turn state into two
 * layout paths and a won flag, and these are all that Activate later needs from the campaign.
 * Activate opens both layouts, starts the music and adds one invisible-style button that answers
 * to a click or Escape. Pointer input passes through the held-press filter first, and Update waits
 * for that button before it changes screens.
 */
#include "game/frontend/final_movie.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/dialog_layout.h"
#include "game/campaign/turn_controller.h"
#include "game/campaign/turn_state.h"
#include "game/frontend/front_end.h"
#include "game/frontend/screen_flow.h"

namespace {

// Given to the dismiss button as its key, so the key and the mouse produce the same button id.
constexpr int kEscapeKey = 27;
// The victory animation is 640 x 336, centred.
constexpr int kMovieHalfWidth = 320;
constexpr int kMovieHalfHeight = 168;

// The winner byte (1 or 2), 0 for a message too short to hold one.
std::uint8_t ReadWinner(const MessageHeader* gameOver) {
    if (!gameOver)
        return 0;
    ByteReader in = MessageReader(gameOver);
    in.Skip(MessageHeader::kSize);
    const std::uint8_t winner = in.U8();
    // Checked after the read, because only the read shows whether the message was long enough to
    // hold the byte.
    return in.Ok() ? winner : 0;
}

} // namespace

// The winner byte counts players from 1 and the controllers count from 0, so winner 2 is looked up
// as controller 1. Nothing keeps the message pointer, so the message need not outlive this call.
CFinalMovie::CFinalMovie(const MessageHeader* gameOver) {
    const std::uint8_t winner = ReadWinner(gameOver);
    CAppWorld* world = CAppWorld::Get();
    const TurnState* turn = world ? world->GetTurnState() : nullptr;
    const CTurnController* first = turn ? turn->GetController(0) : nullptr;
    const CTurnController* winning =
        turn && (winner == 1 || winner == 2) ? turn->GetController(static_cast<std::int32_t>(winner) - 1) : nullptr;
    // localPlayerWon keeps its 0 here, so Activate plays the lose music to go with the defeat
    // message.
    if (!winning) {
        // Nobody to name as the winner: the North's animation, and no victory for anyone here.
        DebugPrintf("CFinalMovie: no controller for winner %u; showing the defeat message.\n", winner);
        moviePath = kNorthVictoryPath;
        messagePath = kDefeatPath;
        return;
    }
    moviePath = winning->GetSide() == 1 ? kSouthVictoryPath : kNorthVictoryPath;
    // The player at this machine: the first one when it is human, else the second.
    const std::uint8_t local = first && first->GetKind() == CONTROLLER_HUMAN ? 1 : 2;
    // With a human first player, local is 1 and a winner byte of 2 means defeat. With any other
    // kind of first controller, local is 2 and the same byte means victory.
    localPlayerWon = winner == local ? 1 : 0;
    messagePath = localPlayerWon ? kVictoryPath : kDefeatPath;
}

CFinalMovie::~CFinalMovie() {
    // The widgets hold the message's sprite: they go before its art set.
    if (CUIManager* ui = GetLayerUIManager(this))
        ui->DeleteChildren();
    delete messageArtset;
}

void CFinalMovie::Activate(bool) {
    DialogLayout layout(this, "CFinalMovie", moviePath.c_str(), DialogLayout::Read::Mapped);
    // Kept as a member because the message sprite belongs to it and must last as long as the
    // widgets. If the file does not load, message stays null and the rest of the screen still
    // works.
    messageArtset = new CArtset;
    if (!messageArtset->MapFile(messagePath.c_str()))
        DebugPrintf("CFinalMovie: layout '%s' not loaded; no message is shown.\n", messagePath.c_str());
    clearBeforeDraw = true;
    PlayScreenMusic(localPlayerWon ? kWinMusicPath : kLoseMusicPath, false);
    CGameWorld* world = CGameWorld::GetInstance();
    // On a client area of 1024 x 768 the corner lies at 512 - 320 = 192 and 384 - 168 = 216.
    const int x = (world ? world->GetClientWidth() : 0) / 2 - kMovieHalfWidth;
    const int y = (world ? world->GetClientHeight() : 0) / 2 - kMovieHalfHeight;
    movie = layout.Sprite("Movie");
    message = messageArtset->GetData() ? messageArtset->CreateSprite("Message") : nullptr;
    if (messageArtset->GetData() && !message)
        DebugPrintf("CFinalMovie: no sprite \"Message\" in '%s'.\n", messagePath.c_str());
    // Both play once and hold their last frame.
    for (CArtsetSprite* s : {movie, message})
        if (s) {
            s->loop = 0;
            s->visible = 1;
            s->animate = 1;
        }
    if (CUIManager* ui = GetLayerUIManager(this)) {
        // Movie and message share one corner, so the two animations line up.
        ui->AddChild(new CUISprite(-1, movie, x, y));
        ui->AddChild(new CUISprite(-1, message, x, y));
        ui->AddChild(new CUIButton(kDismissButton, layout.Sprite("NillButton"), 0, 0, kEscapeKey));
    }
    FlushStaleClicks();
    // Records whether the button is down at this moment, so it belongs here, before the first
    // pointer update.
    heldPress.Arm();
    SetScreenCursor(kCursorArrow);
}

// A press carried over from the campaign reads as released until the button has really come up, so
// it cannot dismiss the movie at once.
void CFinalMovie::PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) {
    CUIActionLayer::PointerUpdate(x, y, heldPress.Filter(buttonDown));
}

void CFinalMovie::Update(float seconds) {
    if (UpdateAndTakeClick(this, seconds) != kDismissButton)
        return;
    // Silences the win or lose music before the menu is created and can start its own.
    StopScreenSounds();
    if (CUIManager* ui = GetLayerUIManager(this))
        ui->SetStateIfId(kDismissButton, UI_NORMAL);
    GoToScreen(this, NewMainMenu());
}

CGameActionLayer* NewFinalMovie(const MessageHeader* gameOver) {
    return new CFinalMovie(gameOver);
}
