// What the other machine of a network game may send the campaign: the world's routing lets a
// remote command through only when it is that machine's to give; local commands are untouched.

#include "tests/game/campaign/command_fixture.h"

#include "engine/core/engine_services.h"
#include "engine/core/session.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Counts = std::int32_t[5];

// A client whose host's messages wait until the world pumps the network, as they would arrive.
class QueueClient : public CNullNetClient {
public:
    void SetReceiver(CMessageReceiver* r) override { receiver = r; }
    void Update(std::uint32_t) override {
        std::vector<std::vector<std::uint8_t>> pending;
        pending.swap(inbox);
        for (const auto& bytes : pending)
            DeliverReceivedMessage(receiver, 0, bytes.data(), bytes.size());
    }
    void Send(const MessageHeader* m, bool, bool) override { sent.push_back(ReadMessageHeader(m).type); }
    CMessageReceiver* receiver = nullptr;
    static inline std::vector<std::vector<std::uint8_t>> inbox;
    static inline std::vector<std::uint8_t> sent;
};

// A server that records what goes to its connections.
class RecordingServer : public CNullNetServer {
public:
    void Send(std::uint32_t, const MessageHeader* m, bool, bool) override { sent.push_back(ReadMessageHeader(m).type); }
    static inline std::vector<std::uint8_t> sent;
};

class Routing : public testsupport::CommandWorldTest {
protected:
    // Player 0 plays here (human), player 1 on the other machine; forts on both sides, an army
    // of each at 0 and 2.
    void Open(std::int32_t networkMode, int currentPlayer, bool localPlayer = false) {
        MakeCampaign();
        AddLocation({LOCATION_FORT, 0, {5}});
        AddLocation({LOCATION_OPEN, 0});
        AddLocation({LOCATION_FORT, 1, {5}});
        AddLocation({LOCATION_OPEN, 1});
        SetControllers(new CHumanTurnController(SIDE_UNION), new CNetTurnController(SIDE_CONFEDERACY));
        world->GetTurnState()->SetCurrentPlayer(currentPlayer);
        EngineServices services = GetEngineServices();
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new RecordingServer); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new QueueClient); };
        SetEngineServices(services);
        QueueClient::inbox.clear();
        QueueClient::sent.clear();
        RecordingServer::sent.clear();
        if (localPlayer) {
            // A player of this machine, so that a send to everyone also runs here.
            const std::int32_t id = world->RegisterObject(new CPlayerBase, NEXT_OBJECT_ID);
            world->GetSessionManager()->localPlayerId = id;
        }
        world->SetNetworkMode(networkMode);
        ASSERT_EQ(world->GetNetworkMode(), networkMode);
        OpenScreen();
    }
    // A command from the other machine: a client's connection on a host, the host on a client.
    void FromRemote(const CampaignCommandBuffer& command) {
        if (world->GetNetworkMode() == NET_HOST) {
            DeliverReceivedMessage(world.get(), 5, command.bytes.data(), command.size);
            return;
        }
        QueueClient::inbox.emplace_back(command.bytes.begin(), command.bytes.begin() + command.size);
        world->UpdateNetwork(0.033f);
    }
};

struct Case {
    const char* what;
    CampaignCommandBuffer command;
    int mode;
    bool hostAccepts[2];   // while player 0 (local) or player 1 (remote) is current
    bool clientAccepts[2]; // the same on a client
};

TEST_F(Routing, RemoteCommandsPassOnlyWhenTheyAreTheOtherMachinesToGive) {
    const Counts one = {1, 0, 0, 0, 0}, none = {0, 0, 0, 0, 0};
    const Case cases[] = {
        {"end turn", MakeEndTurn(), MAP_MODE_IDLE, {false, true}, {false, true}},
        {"select", MakeSelectLocation(-1), MAP_MODE_IDLE, {false, true}, {false, true}},
        {"move units", MakeMoveUnits(-9, 1, one), MAP_MODE_IDLE, {false, true}, {false, true}},
        {"buy units", MakeBuyUnits(-9, none), MAP_MODE_IDLE, {false, true}, {false, true}},
        {"zoom in", MakeZoomIn(), MAP_MODE_IDLE, {false, false}, {false, false}},
        {"zoom out", MakeZoomOut(), MAP_MODE_IDLE, {false, false}, {false, false}},
        {"focus", MakeFocusCamera(1.0f, 2.0f), MAP_MODE_IDLE, {false, false}, {false, false}},
        {"really move units", MakeReallyMoveUnits(0, 1, one), MAP_MODE_IDLE, {false, false}, {false, false}},
        {"really move general", MakeReallyMoveGeneral(0, 1, one), MAP_MODE_IDLE, {false, false}, {false, false}},
        {"battle results", MakeBattleResults(true, none, none), MAP_MODE_BATTLE_RUNNING, {false, false}, {true, true}},
        {"game over", MakeGameOver(1, 3), MAP_MODE_IDLE, {false, false}, {true, true}},
    };
    for (const std::int32_t mode : {NET_HOST, NET_CLIENT}) {
        for (int current = 0; current < 2; ++current) {
            for (const Case& c : cases) {
                Open(mode, current);
                screen->SetMode(c.mode);
                platform::DebugCapture capture;
                FromRemote(c.command);
                const bool accepted = !capture.Contains("from the other machine") && !capture.Contains("from a client");
                const bool expected = mode == NET_HOST ? c.hostAccepts[current] : c.clientAccepts[current];
                EXPECT_EQ(accepted, expected) << c.what << (mode == NET_HOST ? " on a host" : " on a client")
                                              << ", player " << current << " to move";
                world->StopNetwork();
                Reset();
            }
        }
    }
}

TEST_F(Routing, AnAcceptedRemoteCommandRunsAndAnUnknownTypeIsDropped) {
    Open(NET_HOST, 1);
    FromRemote(MakeEndTurn());
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 0);
    CampaignCommandBuffer odd = MakeEndTurn();
    odd.bytes[6] = 40;
    platform::DebugCapture capture;
    const std::string before = Snapshot();
    FromRemote(odd);
    EXPECT_TRUE(capture.Contains("from the other machine dropped"));
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Routing, LocalCommandsAreNotFiltered) {
    for (const std::int32_t mode : {NET_HOST, NET_CLIENT}) {
        Open(mode, 0);
        screen->zoom = 1.0f;
        // A host's own deliveries carry -1, a client's 0 outside the network pump.
        world->ReceiveMessage(mode == NET_HOST ? -1 : 0, MakeZoomOut().Message());
        EXPECT_FLOAT_EQ(screen->zoom, 0.9f) << mode;
        world->ReceiveMessage(mode == NET_HOST ? -1 : 0, MakeEndTurn().Message());
        EXPECT_EQ(world->GetTurnState()->currentPlayer, 1) << mode;
        world->StopNetwork();
        Reset();
    }
}

TEST_F(Routing, AClientsCommandsGoToTheHostAndRunHereFirst) {
    Open(NET_CLIENT, 1, true);
    // Player 1 plays on this client, player 0 on the host.
    SetControllers(new CNetTurnController(SIDE_UNION), new CHumanTurnController(SIDE_CONFEDERACY));
    ASSERT_NE(world->GetSessionManager()->GetLocalPlayer(), nullptr);
    SendCampaignCommand(MakeEndTurn());
    ASSERT_EQ(QueueClient::sent.size(), 1u);
    EXPECT_EQ(QueueClient::sent[0], MESSAGE_END_TURN);
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 0);
    // The host's answer on its own turn passes: it is the network controller's turn now.
    FromRemote(MakeEndTurn());
    EXPECT_EQ(world->GetTurnState()->currentPlayer, 1);
}

} // namespace
