// The single-player session on the engine's own session classes: teams, a join delivered
// locally that creates the named local player, chat into the overlay, the end of a session,
// and all of it again.

#include "engine/core/byte_io.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// An overlay layer that keeps what it was asked to show.
class RecordingOverlay : public CGameActionLayer, public CMessageOverlay {
public:
    // The object is a layer and the message overlay at once. Registering itself is how the session
    // finds it, and the destructor takes the registration back so that no pointer to a deleted
    // overlay stays behind.
    RecordingOverlay() { RegisterMessageOverlay(this); }
    ~RecordingOverlay() override { UnregisterMessageOverlay(this); }
    void AddMessage(const char* text, std::int32_t box) override { lines.emplace_back(text, box); }
    void ClearAllBoxes() override { ++clears; }

    std::vector<std::pair<std::string, std::int32_t>> lines;
    int clears = 0;
};

// Builds a world with a recording overlay, a clock that the test controls and settings in a
// temporary folder. The tests drive the world's session manager directly and deliver time by
// calling Tick.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        saved = GetEngineServices();
        // A copy of the current services with one factory exchanged, so the other services stay as
        // they were. It must be set before the world is created, because the world already has its
        // overlay layer when a test begins.
        EngineServices services = saved;
        services.createMessageOverlay = []() -> CGameActionLayer* { return new RecordingOverlay; };
        SetEngineServices(services);
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        world = new CGameWorld(nullptr, &settings);
    }
    void TearDown() override {
        // The world goes first, while the clock and the services it was built with are still
        // installed. Deleting it also destroys the overlay layer.
        delete world;
        platform::SetCurrentClock(nullptr);
        SetEngineServices(saved);
        // The delay is a global reached through a reference. Putting back 30 seconds keeps the
        // short delay of one test from leaking into others, among them the test of the defaults at
        // the end.
        PlayerDisconnectDelay() = 30.0f;
    }
    CSessionManagerBase* Manager() const { return world->GetSessionManager(); }
    // Casts across from the overlay interface to the recording class. The result is null if no
    // overlay is registered or if it is of another type.
    RecordingOverlay* Overlay() const { return dynamic_cast<RecordingOverlay*>(Manager()->GetMessageOverlay()); }
    CTeamBase* Team(std::int32_t id) const { return dynamic_cast<CTeamBase*>(world->FindObject(id)); }
    // A campaign's set-up: two sides and the neutral team, two players, teams by choice.
    void StartCampaignSession(bool assignTeams = false) {
        // Three teams, at most two players, joins accepted and no password check. The last
        // argument a test can vary is whether the session assigns the teams itself.
        Manager()->StartSession(3, 2, true, assignTeams, false, "Campaign", nullptr, false, false);
    }

    EngineServices saved;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
};

TEST_F(Session, AJoinDeliveredLocallyCreatesTheNamedLocalPlayer) {
    CSessionManagerBase* session = Manager();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetState(), SESSION_NONE);
    EXPECT_EQ(session->GetLocalPlayer(), nullptr);

    StartCampaignSession();
    EXPECT_EQ(session->GetState(), SESSION_RUNNING);
    ASSERT_EQ(session->teamIds.size(), 3u);
    // A team can be reached by its index or by its object id, and both ways must agree:
    // teamIds[i], GetTeamId(i) and the team's own teamIndex describe the same team.
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(session->GetTeam(i), nullptr);
        EXPECT_EQ(session->GetTeam(i)->teamIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(session->GetTeamId(i), session->teamIds[i]);
    }
    EXPECT_STREQ(session->GetTeam(0)->Name(), "Neutral");
    // With three teams the valid indices are 0 to 2, so 3 gives -1 instead of an id.
    EXPECT_EQ(session->GetTeamId(3), -1);
    EXPECT_STREQ(session->sessionName, "Campaign");

    // The request is handled before the call returns, so the local player can be read straight
    // away. The last argument is a team index, while the player's owner holds the team's object
    // id, here teamIds[2].
    session->SendJoinRequest("Ann", 64000, 2);
    CPlayerBase* ann = session->GetLocalPlayer();
    ASSERT_NE(ann, nullptr);
    EXPECT_STREQ(ann->PlayerName(), "Ann");
    EXPECT_EQ(ann->bitsPerSecond, 64000u);
    EXPECT_EQ(ann->owner, session->teamIds[2]); // the requested team
    // Membership is kept in two places, the session's list of players and the list of the owning
    // team, and a join has to enter the player's id in both.
    EXPECT_EQ(session->playerIds, std::vector<std::int32_t>{ann->id});
    EXPECT_EQ(Team(ann->owner)->memberPlayers, std::vector<std::int32_t>{ann->id});
    EXPECT_EQ(session->CountRemotePlayers(), 0u);
    EXPECT_EQ(session->GetState(), SESSION_RUNNING);
    EXPECT_TRUE(capture.Contains("Received Local Player ID = " + std::to_string(ann->id) + ", Player = Ann\n"));
}

TEST_F(Session, NamesAreCutAndTeamsChosenWhenNoneFits) {
    StartCampaignSession(/*assignTeams=*/false);
    CSessionManagerBase* session = Manager();
    // Leaves room beyond the two joins of this test, so neither can be refused for a full session.
    session->maxPlayers = 4;
    const std::string longName(40, 'n');
    session->SendJoinRequest(longName.c_str(), 1, 7); // no team 7: the least loaded team
    CPlayerBase* first = session->GetLocalPlayer();
    ASSERT_NE(first, nullptr);
    // The name of 40 letters is cut to its first 31.
    EXPECT_EQ(std::string(first->PlayerName()), longName.substr(0, 31));
    EXPECT_EQ(first->owner, session->teamIds[1]); // the neutral team is never chosen

    // A team of -1 makes no request, so the load decides: team 1 has one member and team 2 none,
    // which gives team 2. The newest local join also replaces the earlier one as local player,
    // while playerIds keeps both in the order they joined.
    session->SendJoinRequest("Second", 1, -1);
    CPlayerBase* second = session->GetLocalPlayer();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->owner, session->teamIds[2]); // team 1 carries the first player now
    EXPECT_EQ(session->playerIds, (std::vector<std::int32_t>{first->id, second->id}));
}

TEST_F(Session, RefusedJoinsCreateNoPlayer) {
    struct Case {
        const char* name;
        bool acceptJoins;
        bool checkPassword;
        std::uint32_t maxPlayers;
        const char* reason;
    };
    // Each row breaks one condition and meets the other two: joins closed, a password demanded, or
    // room for zero players. The reason number in the log shows which check refused the join.
    const Case cases[] = {
        {"closed", false, false, 2, "reason 2"},
        {"password", true, true, 2, "reason 1"},
        {"full", true, false, 0, "reason 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh session, and the manager is fetched after the reset. Clearing the
        // capture ensures that the reason found below was logged by this row.
        world->ResetSession(NET_SINGLE_PLAYER);
        capture.Clear();
        CSessionManagerBase* session = Manager();
        session->StartSession(3, c.maxPlayers, c.acceptJoins, true, c.checkPassword, "Locked", "secret", false, false);
        session->SendJoinRequest("Ann", 64000, -1); // the request carries no password
        EXPECT_EQ(session->GetLocalPlayer(), nullptr);
        EXPECT_TRUE(session->playerIds.empty());
        EXPECT_TRUE(capture.Contains(c.reason));
    }
}

// Two full rounds on one world. The second start meets a session that has ended, so leftovers from
// Ann's round would show up in Bob's as extra teams, a stale end-game value or a wrong player.
TEST_F(Session, SessionsEndAndStartAgain) {
    for (const char* name : {"Ann", "Bob"}) {
        SCOPED_TRACE(name);
        StartCampaignSession(/*assignTeams=*/true);
        CSessionManagerBase* session = Manager();
        EXPECT_EQ(session->endGameValue, 0);
        EXPECT_EQ(session->teamIds.size(), 3u); // the teams of the last session were replaced
        session->SendJoinRequest(name, 64000, -1);
        CPlayerBase* player = session->GetLocalPlayer();
        ASSERT_NE(player, nullptr);
        EXPECT_STREQ(player->PlayerName(), name);
        // Both ids are noted now because the player object is gone after the tick below, and
        // FindObject then needs the id alone.
        const std::int32_t id = player->id;
        const std::int32_t teamId = player->owner;

        // Leaving: the end-game value, the teams emptied, the player destroyed, the session ended.
        session->endGameValue = 6;
        for (std::uint32_t i = 0; i < session->teamIds.size(); ++i)
            session->GetTeam(i)->Reset();
        // Resetting a team empties its member list but leaves the player object alive; that is
        // destroyed separately in the next step.
        EXPECT_TRUE(Team(teamId)->memberPlayers.empty());
        // Destroy logs and marks the player without freeing it, which is why the pointer can still
        // be asked about the mark. The object leaves the world in the next Tick, and with it go
        // its entry in playerIds and its role as local player.
        player->Destroy();
        EXPECT_TRUE(
            capture.Contains("CPlayer: Destroying Player. ID = " + std::to_string(id) + ", name = " + name + "\n"));
        EXPECT_TRUE(player->IsMarkedForDeletion());
        session->EndSession();
        EXPECT_EQ(session->GetState(), SESSION_ENDED);
        world->Tick(0.033f);
        EXPECT_EQ(world->FindObject(id), nullptr);
        EXPECT_TRUE(session->playerIds.empty());
        EXPECT_EQ(session->GetLocalPlayer(), nullptr);
    }
    // A reset session starts from nothing with the same overlay.
    RecordingOverlay* overlay = Overlay();
    // The count is taken before the reset, since earlier sessions may have cleared the overlay
    // too. The reset must add exactly one.
    const int clears = overlay->clears;
    world->ResetSession(NET_SINGLE_PLAYER);
    EXPECT_EQ(Manager()->GetState(), SESSION_NONE);
    EXPECT_TRUE(Manager()->teamIds.empty());
    EXPECT_EQ(Overlay(), overlay);
    EXPECT_EQ(overlay->clears, clears + 1);
}

TEST_F(Session, TheOverlayIsPushedOnceAndKeepsNothingRunning) {
    // The world pushes the overlay while it is being constructed, so one layer is there before a
    // session starts. A reset must reuse it and not push a second one.
    ASSERT_EQ(world->Layers().size(), 1u);
    RecordingOverlay* overlay = Overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(world->Layers()[0], overlay);
    EXPECT_FALSE(world->HasLayers()); // alone it does not keep the program going
    world->ResetSession(NET_SINGLE_PLAYER);
    EXPECT_EQ(world->Layers().size(), 1u);

    StartCampaignSession();
    Manager()->SendJoinRequest("Ann", 64000, -1);
    Manager()->SendChatText(-1, CHAT_TO_ALL, "Ann: hello\n");
    Manager()->SendChatText(Manager()->localPlayerId, CHAT_TO_PLAYER, "to Ann\n");
    // No player has the id 12345, so the text reaches nobody and the overlay ends with two lines,
    // one sent to everybody and one to the local player.
    Manager()->SendChatText(12345, CHAT_TO_PLAYER, "to nobody\n");
    EXPECT_EQ(overlay->lines,
              (std::vector<std::pair<std::string, std::int32_t>>{{"Ann: hello\n", 0}, {"to Ann\n", 0}}));

    // The session forgets an overlay that went with the layers.
    delete world;
    // The old overlay unregistered itself when its world was deleted, so the new world has to
    // create and register another. The overlay pointer from above is no longer valid; TearDown
    // deletes this second world.
    world = new CGameWorld(nullptr, &settings);
    EXPECT_NE(Overlay(), nullptr);
}

TEST_F(Session, ALostPlayerGoesAfterTheDisconnectDelay) {
    // Set before the disconnect so that the test needs about two simulated seconds instead of
    // thirty.
    PlayerDisconnectDelay() = 2.0f;
    StartCampaignSession();
    Manager()->SendJoinRequest("Ann", 64000, -1);
    CPlayerBase* ann = Manager()->GetLocalPlayer();
    ASSERT_NE(ann, nullptr);
    const std::int32_t id = ann->id;
    // The loss is reported by connection, not by player id. The player is flagged and announced at
    // once but stays in the world until the delay has run out.
    Manager()->HandlePlayerDisconnect(ann->connectionId);
    EXPECT_TRUE(ann->disconnected);
    EXPECT_EQ(Overlay()->lines.back().first, "Player Ann has left the game.\n");
    for (int i = 0; i < 19; ++i)
        world->Tick(0.1f);
    EXPECT_EQ(world->FindObject(id), ann); // 1.9 s
    // Three ticks take the time from 1.9 to 2.2 seconds. That passes the 2 second delay and leaves
    // a further step for the removal, even if the float sum falls slightly short of 2.0.
    for (int i = 0; i < 3; ++i)
        world->Tick(0.1f); // past the delay, then removed in the next step
    EXPECT_EQ(world->FindObject(id), nullptr);
    EXPECT_TRUE(Manager()->playerIds.empty());
}

TEST_F(Session, AHostTakesItsSessionStateFromNoPlayer) {
    EngineServices services = GetEngineServices();
    // Hosting needs a server, and the null one is enough because messages are fed in by hand. The
    // factory has to be in place before SetNetworkMode; TearDown restores the saved services.
    services.createNetServer = []() -> CNetServerInterface* { return new CNullNetServer; };
    SetEngineServices(services);
    world->SetNetworkMode(NET_HOST);
    ASSERT_EQ(world->GetNetworkMode(), NET_HOST);
    StartCampaignSession();
    Manager()->SendJoinRequest("Host", 64000, -1); // the host's own join, delivered locally
    ASSERT_NE(Manager()->GetLocalPlayer(), nullptr);
    const std::int32_t local = Manager()->localPlayerId;
    // Builds a raw session message and hands it to the world as if it had come from the given
    // connection. The size in the header must match the contents: 11 for a player id, which is 7
    // bytes of header and 4 of value, and the header alone for the other types.
    auto send = [&](std::int32_t from, std::uint8_t type, std::int32_t value) {
        ByteWriter out;
        MessageHeader{type == SESSION_MSG_PLAYER_ID ? std::uint16_t{11} : MessageHeader::kSize, SESSION_MANAGER_ID,
                      type}
            .Write(out);
        if (type == SESSION_MSG_PLAYER_ID)
            out.I32(value);
        return world->ReceiveMessage(from, AsMessage(out.Buffer()));
    };
    for (std::uint8_t type :
         {SESSION_MSG_SESSION_ENDED, SESSION_MSG_PAUSED, SESSION_MSG_WAITING, SESSION_MSG_PLAYER_ID})
        send(5, type, 99); // from a player's connection
    // Had one of the four messages been obeyed, the state would have changed or localPlayerId
    // would now be 99.
    EXPECT_EQ(Manager()->GetState(), SESSION_RUNNING);
    EXPECT_EQ(Manager()->localPlayerId, local);
    EXPECT_TRUE(capture.Contains("ignoring session message 25 from connection 5"));
    send(-1, SESSION_MSG_SESSION_ENDED, 0); // the host's own
    EXPECT_EQ(Manager()->GetState(), SESSION_ENDED);
}

TEST_F(Session, AHostPassesOnTheLongestChatAPlayerCanSendCutToFitAMessage) {
    EngineServices services = GetEngineServices();
    services.createNetServer = []() -> CNetServerInterface* { return new CNullNetServer; };
    SetEngineServices(services);
    world->SetNetworkMode(NET_HOST);
    StartCampaignSession();
    // A full-size chat message whose text fills it without a NUL.
    ByteWriter out;
    // 0xFFFF is the largest size a 16-bit field can state. The buffer is filled up to exactly that
    // length below, so the header tells the truth about it.
    MessageHeader{0xFFFF, SESSION_MANAGER_ID, SESSION_MSG_CHAT}.Write(out);
    out.I32(-1);
    out.U8(CHAT_TO_ALL);
    out.Buffer().resize(0xFFFF, 'a');
    world->ReceiveMessage(5, AsMessage(out.Buffer()));
    ASSERT_EQ(Overlay()->lines.size(), 1u);
    // Ahead of the text come 7 bytes of header, 4 of id and 1 of chat type, and the text needs one
    // more for its closing NUL. From 65535 bytes that leaves 65522 letters, one fewer than
    // arrived.
    EXPECT_EQ(Overlay()->lines[0].first, std::string(0xFFFF - 13, 'a'));
}

// Reads the globals without the fixture. The delay is 30 here even after the disconnect test,
// because the fixture puts it back.
TEST(SessionGlobals, LanIdentityAndDelayStartAtTheEngineDefaults) {
    EXPECT_EQ(LanAnnouncementMagic(), 0x91E5B7C4u);
    EXPECT_EQ(LanAnnouncementVersion(), 100);
    EXPECT_FLOAT_EQ(PlayerDisconnectDelay(), 30.0f);
}

} // namespace
