// The chat entry over a campaign on map 0 and the map screen's escape and chat actions: typed
// lines go out under the local player's name and show in the overlay's message box, an empty
// line and the escape action close the entry unsent, and lines are capped.

#include "engine/core/input_event.h"
#include "engine/core/session.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "game/frontend/chat_screen.h"
#include "game/frontend/save_screens.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ChatScreen : public testsupport::CampaignScreenTest {
protected:
    // A failed ASSERT in the base SetUp returns only from that function, so the failure is checked
    // before its world is used. The step lets the session produce its local player, whose name the
    // expected lines start with.
    void SetUp() override {
        CampaignScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        StartCampaign(false);
        Step();
        CPlayerBase* local = Session()->GetLocalPlayer();
        ASSERT_NE(local, nullptr);
        std::strcpy(local->playerName, "Ann");
    }
    CSessionManagerBase* Session() const { return world->GetSessionManager(); }
    CMessageManager* Overlay() const { return dynamic_cast<CMessageManager*>(Session()->GetMessageOverlay()); }
    // The lines of the message box that hold text.
    std::vector<std::string> Messages() const {
        // Trailing newlines are cut and blank lines skipped, so only real messages are compared.
        // Without an overlay or box the list is empty too, which is why the first test checks for
        // them separately.
        std::vector<std::string> out;
        const CUITextField* box = Overlay() ? Overlay()->GetBox(0) : nullptr;
        if (!box)
            return out;
        for (std::string line : box->lines) {
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (!line.empty())
                out.push_back(line);
        }
        return out;
    }
    // Searches from the topmost layer down and passes over those marked for deletion, so a closed
    // screen counts as gone before a step has removed it.
    template <typename T>
    T* Top() const {
        const auto& layers = world->Layers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (auto* layer = dynamic_cast<T*>(*it); layer && !layer->IsMarkedForDeletion())
                return layer;
        return nullptr;
    }
    // Gives the action straight to the map screen. The entry is pushed during the call, so it can
    // be found without a step.
    CChatScreen* OpenChat() {
        const InputEvent chat{INPUT_ACTION_CHAT, 0.0f, 0.0f, 1.0f, 0, {}};
        screen->HandleInput(&chat);
        return Top<CChatScreen>();
    }
    // Queues one text event for each character, and a single step then handles them all. Each
    // event carries one byte, so this is for plain ASCII only.
    void Type(const std::string& text) {
        for (char c : text) {
            platform::WindowEvent e;
            e.type = platform::WindowEventType::Text;
            e.text[0] = c;
            window->PushEvent(e);
        }
        Step();
    }
    // The key is down for one step and released afterwards; that release is left for the next step
    // to handle.
    void Enter() {
        Key(platform::vk::Return, true);
        Step();
        Key(platform::vk::Return, false);
    }
};

TEST_F(ChatScreen, ATypedLineGoesOutUnderThePlayersNameAndShowsInTheMessageBox) {
    ASSERT_NE(Overlay(), nullptr);
    ASSERT_EQ(Overlay()->GetBoxCount(), 1); // the map screen's message box
    CChatScreen* chat = OpenChat();
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(chat->entryField, nullptr);
    EXPECT_EQ(chat->entryField->state, UI_ACTIVATED); // typing at once
    EXPECT_TRUE(chat->CapturesInput());
    Step();
    Type("hello");
    EXPECT_STREQ(chat->entryField->GetCurrentLineText(), "hello");
    // Typing alone does not set the flag; it changes to 1 once the line is sent.
    EXPECT_EQ(Session()->chatFlag, 0u);
    Enter();
    EXPECT_EQ(Top<CChatScreen>(), nullptr);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Ann: hello"});
    EXPECT_EQ(Session()->chatFlag, 1u);
}

TEST_F(ChatScreen, AnEmptyLineOrTheEscapeActionClosesTheEntryUnsent) {
    CChatScreen* chat = OpenChat();
    ASSERT_NE(chat, nullptr);
    Step();
    Enter();
    EXPECT_EQ(Top<CChatScreen>(), nullptr);

    chat = OpenChat();
    Step();
    Type("never sent");
    const InputEvent escape{INPUT_ACTION_ESCAPE, 0.0f, 0.0f, 1.0f, 0, {}};
    chat->HandleInput(&escape);
    EXPECT_TRUE(chat->IsMarkedForDeletion());
    EXPECT_EQ(world->inputSwallowed, 1); // the map below does not open its menu on it
    Step(2);
    EXPECT_EQ(Top<CChatScreen>(), nullptr);
    EXPECT_EQ(Top<CEscapeMenuScreen>(), nullptr);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Session()->chatFlag, 0u);
}

TEST_F(ChatScreen, LinesAreCappedAndNameTheirSender) {
    struct Case {
        std::string typed;
        std::string line;
    };
    const std::string longText(250, 'x');
    // The cap applies to the typed text alone: 250 characters are cut to 200, and the name and
    // newline come on top. An empty text gives an empty result, without even the name.
    for (const Case& c :
         {Case{"hello", "Ann: hello\n"}, Case{"", ""}, Case{longText, "Ann: " + std::string(200, 'x') + "\n"}})
        EXPECT_EQ(FormatChatLine(c.typed.c_str()), c.line);
    EXPECT_EQ(FormatChatLine(nullptr), "");
    // With no local player to be found, the line is still made, under the name "Unknown".
    Session()->localPlayerId = -1;
    EXPECT_EQ(FormatChatLine("hi"), "Unknown: hi\n");

    // The entry itself takes no more than the cap.
    CChatScreen* chat = OpenChat();
    ASSERT_NE(chat, nullptr);
    Step();
    Type(longText);
    EXPECT_EQ(std::strlen(chat->entryField->GetCurrentLineText()), CChatScreen::kMaxChatLength);
}

TEST_F(ChatScreen, TheMapScreensEscapeActionOpensTheEscapeMenu) {
    const InputEvent escape{INPUT_ACTION_ESCAPE, 0.0f, 0.0f, 1.0f, 0, {}};
    screen->HandleInput(&escape);
    CEscapeMenuScreen* menu = Top<CEscapeMenuScreen>();
    ASSERT_NE(menu, nullptr);
    Step();
    // The overlay moves back above the new menu during the step, so the menu is looked up by its
    // type and not as the last layer.
    EXPECT_EQ(world->Layers().back(), Overlay()); // the overlay is back on top
    EXPECT_EQ(Top<CEscapeMenuScreen>(), menu);
    menu->Close();
    Step();
    EXPECT_EQ(Top<CEscapeMenuScreen>(), nullptr);
}

} // namespace
