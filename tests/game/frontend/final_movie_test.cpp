// The end-of-campaign screen on the generated art: which animation and message a game over
// shows for whom, its music, its dismissal, and game overs that name nobody.

#include "engine/ui/art_set.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/campaign_setup.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "game/campaign/turn_state.h"
#include "game/frontend/final_movie.h"
#include "game/frontend/main_menu.h"
#include "tests/game/frontend/main_menu_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts a campaign, puts the end screen over it and reads the screen's public fields. The
// campaign has to come first, because the screen looks up the winner among the campaign's
// controllers.
class FinalMovie : public menutest::MenuWorldTest {
protected:
    void StartCampaign(std::int32_t gameType, std::int32_t firstSide) {
        NewCampaignSettings s;
        s.gameType = gameType;
        s.firstSide = firstSide;
        ASSERT_TRUE(StartNewCampaign(*App(), s));
    }
    // Returns the pushed screen after one world step. The tests never delete it; they close or
    // dismiss it and let the world step.
    CFinalMovie* PushEnd(std::uint8_t winner) {
        // The message lives in a temporary buffer that is gone after this statement, so the
        // constructor has to take what it needs from it at once.
        auto* end = new CFinalMovie(MakeGameOver(winner, GAME_OVER_CONQUEST).Message());
        world->PushLayer(end);
        Step();
        return end;
    }
};

// The two choices are independent. With firstSide 0, player 1 is the Union, so winner 2 gives the
// South's movie, and against the computer also the defeat message. With firstSide 1, winner 1
// gives the South's movie with the victory message.
TEST_F(FinalMovie, TheWinnersSideChoosesTheAnimationAndThePlayerHereTheMessage) {
    struct Case {
        const char* what;
        std::int32_t gameType, firstSide;
        // The player's number counted from 1, not a controller index: winner 1 is controller 0.
        std::uint8_t winner;
        const char* movie;
        bool won;
    };
    const Case cases[] = {
        {"the computer's Confederacy beats a human Union", GAME_TYPE_AGAINST_COMPUTER, 0, 2,
         CFinalMovie::kSouthVictoryPath, false},
        {"a human Union beats the computer", GAME_TYPE_AGAINST_COMPUTER, 0, 1, CFinalMovie::kNorthVictoryPath, true},
        {"a human Confederacy beats the computer", GAME_TYPE_AGAINST_COMPUTER, 1, 1, CFinalMovie::kSouthVictoryPath,
         true},
        {"hot seat, the second player's Confederacy wins", GAME_TYPE_HOT_SEAT, 0, 2, CFinalMovie::kSouthVictoryPath,
         false},
        // Neither controller is human: the message is the one for player 2.
        {"computer against computer, player 2 wins", GAME_TYPE_COMPUTER_ONLY, 0, 2, CFinalMovie::kSouthVictoryPath,
         true},
        {"computer against computer, player 1 wins", GAME_TYPE_COMPUTER_ONLY, 0, 1, CFinalMovie::kNorthVictoryPath,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCampaign(c.gameType, c.firstSide);
        // Drops the requests of earlier cases and of the campaign's start, so that the count of
        // one below belongs to this screen.
        sound->soundRequests.clear();
        CFinalMovie* end = PushEnd(c.winner);
        EXPECT_EQ(end->moviePath, c.movie);
        EXPECT_EQ(end->messagePath, c.won ? CFinalMovie::kVictoryPath : CFinalMovie::kDefeatPath);
        EXPECT_EQ(end->localPlayerWon, c.won ? 1 : 0);
        ASSERT_NE(end->movie, nullptr);
        ASSERT_NE(end->message, nullptr);
        EXPECT_EQ(end->movie->GetWidth(), 640);
        EXPECT_EQ(end->movie->GetHeight(), 336);
        EXPECT_EQ(end->movie->loop, 0u);
        EXPECT_EQ(end->message->loop, 0u);
        EXPECT_TRUE(GetLayerArtset(end)->IsMapped());
        EXPECT_EQ(MusicRequests(c.won ? CFinalMovie::kWinMusicPath : CFinalMovie::kLoseMusicPath), 1);
        EXPECT_FALSE(sound->soundRequests.back().loop);
        // The 640 x 336 picture and the message over it are centred on the 640 x 480 screen.
        CUIManager* ui = GetLayerUIManager(end);
        // Guards the indexing below. The height of 336 leaves 480 - 336 = 144 rows, half of them
        // above the picture, hence y = 72.
        ASSERT_EQ(ui->GetChildCount(), 3);
        for (int i = 0; i < 2; ++i) {
            auto* picture = dynamic_cast<CUISprite*>(ui->children[static_cast<std::size_t>(i)]);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->x, 0);
            EXPECT_EQ(picture->y, 72);
        }
        end->Close();
        Step();
    }
}

// The South's movie is what proves the order. Had the campaign been reset first, no controller
// would be found and the screen would fall back to the North, while the defeat message would look
// the same either way.
TEST_F(FinalMovie, TheMapScreensGameOverPushesItBeforeTheCampaignIsReset) {
    StartCampaign(GAME_TYPE_AGAINST_COMPUTER, 0);
    auto* map = new CMapScreen(false, false);
    App()->SetMapScreen(map);
    world->PushLayer(map);
    Step(2);
    world->SendMessage(DEST_ALL, MakeGameOver(2, GAME_OVER_CONQUEST).Message(), true, true);
    Step(3);
    auto* end = TopAs<CFinalMovie>();
    ASSERT_NE(end, nullptr);
    // Read from the campaign's controllers, which are gone now.
    EXPECT_EQ(end->moviePath, CFinalMovie::kSouthVictoryPath);
    EXPECT_EQ(end->messagePath, CFinalMovie::kDefeatPath);
    EXPECT_EQ(App()->GetMapScreen(), nullptr);
    EXPECT_EQ(App()->GetTurnState()->GetController(0), nullptr);
    EXPECT_EQ(ScreenCount(), 1);
}

// Valid winners are 1 and 2. Player 1 holds the Confederacy here, so a bad number mistaken for
// player 1 would show the South and fail.
TEST_F(FinalMovie, AGameOverThatNamesNobodyShowsTheNorthAndDefeat) {
    struct Case {
        const char* what;
        bool campaign;
        std::uint8_t winner;
    };
    for (const Case c : {Case{"winner 0", true, 0}, Case{"winner 3", true, 3}, Case{"winner 255", true, 255},
                         Case{"no controllers", false, 1}}) {
        SCOPED_TRACE(c.what);
        if (c.campaign)
            StartCampaign(GAME_TYPE_AGAINST_COMPUTER, 1);
        else
            App()->ResetCampaign();
        // Cleared after the campaign is set up, so that the line found below was logged for this
        // case.
        capture.Clear();
        CFinalMovie* end = PushEnd(c.winner);
        EXPECT_EQ(end->moviePath, CFinalMovie::kNorthVictoryPath);
        EXPECT_EQ(end->messagePath, CFinalMovie::kDefeatPath);
        EXPECT_EQ(end->localPlayerWon, 0);
        EXPECT_NE(end->movie, nullptr);
        EXPECT_NE(end->message, nullptr);
        EXPECT_TRUE(capture.Contains("CFinalMovie: no controller for winner"));
        end->Close();
        Step();
    }
    // A message cut short of its winner byte reads as naming nobody.
    StartCampaign(GAME_TYPE_AGAINST_COMPUTER, 0);
    // A whole message with winner 1 would show victory to this human Union, so defeat can only
    // mean that the winner was not read.
    CampaignCommandBuffer shortMessage = MakeGameOver(1, GAME_OVER_CONQUEST);
    shortMessage.bytes[0] = 7;
    shortMessage.bytes[1] = 0;
    // Never pushed: the constructor alone settles the message path.
    CFinalMovie end(shortMessage.Message());
    EXPECT_EQ(end.messagePath, CFinalMovie::kDefeatPath);
}

TEST_F(FinalMovie, EscapeOrAFreshClickDismissesButNotTheClickThatEndedTheCampaign) {
    StartCampaign(GAME_TYPE_AGAINST_COMPUTER, 0);
    // The press that ended the campaign is still held when the screen comes.
    MovePointer(320, 240);
    Send(platform::WindowEventType::ButtonDown, 320, 240);
    Step();
    CFinalMovie* end = PushEnd(1);
    Send(platform::WindowEventType::ButtonUp, 320, 240);
    Step(3);
    ASSERT_EQ(Top(), end) << "the held press was not taken as a dismissal";
    // Stopping the sounds is part of the dismissal, so there must be no such request yet.
    EXPECT_TRUE(sound->stopAllRequests.empty());

    ClickAndStep(end, CFinalMovie::kDismissButton);
    EXPECT_NE(TopAs<CMainMenu>(), nullptr);
    EXPECT_EQ(sound->stopAllRequests, std::vector<bool>{false});
    Step();
    EXPECT_EQ(ScreenCount(), 1);

    // Takes the main menu away and forgets the first stop request, so that Escape is judged by its
    // own single request.
    Top()->MarkForDeletion();
    sound->stopAllRequests.clear();
    end = PushEnd(2);
    KeyAndStep(platform::vk::Escape);
    EXPECT_NE(TopAs<CMainMenu>(), nullptr);
    EXPECT_EQ(sound->stopAllRequests, std::vector<bool>{false});
}

} // namespace
