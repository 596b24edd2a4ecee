#include "engine/core/byte_io.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Sent {
    std::uint32_t connection;
    std::uint8_t type;
    bool reliable, critical;
};

// What the world handed to the network, and the traffic totals it reads back.
struct NetRecord {
    std::vector<Sent> server, client;
    std::uint32_t totals[4] = {};
};
NetRecord g_net;

class RecordingServer : public CNetServerInterface {
public:
    void SetReceiver(CMessageReceiver*) override {}
    void Update(std::uint32_t) override {}
    void Send(std::uint32_t connection, const MessageHeader* m, bool reliable, bool critical) override {
        g_net.server.push_back({connection, m->type, reliable, critical});
    }
    void Close() override {}
    std::uint32_t GetTcpBytesSent() override { return g_net.totals[0]; }
    std::uint32_t GetTcpBytesReceived() override { return g_net.totals[1]; }
    std::uint32_t GetUdpBytesSent() override { return g_net.totals[2]; }
    std::uint32_t GetUdpBytesReceived() override { return g_net.totals[3]; }
};

class RecordingClient : public CNetClientInterface {
public:
    void SetReceiver(CMessageReceiver*) override {}
    void Update(std::uint32_t) override {}
    void Send(const MessageHeader* m, bool reliable, bool critical) override {
        g_net.client.push_back({0, m->type, reliable, critical});
    }
    void Close() override {}
    std::uint32_t GetTcpBytesSent() override { return g_net.totals[0]; }
    std::uint32_t GetTcpBytesReceived() override { return g_net.totals[1]; }
    std::uint32_t GetUdpBytesSent() override { return g_net.totals[2]; }
    std::uint32_t GetUdpBytesReceived() override { return g_net.totals[3]; }
};

// An object that records what reaches it; on type 60 it sends a larger message to itself
// from inside its handler and then checks that what it is reading is still there.
class Probe : public CGameObject {
public:
    Probe() { flags |= OBJ_NETWORKED | OBJ_WORLD_TABLE; }
    bool ReceiveMessage(std::int32_t from, const MessageHeader* m) override {
        froms.push_back(from);
        types.push_back(m->type);
        if (m->type == 60) {
            CGameWorld* world = CGameWorld::GetInstance();
            auto* inner = reinterpret_cast<MessageHeader*>(world->GetMessageBuffer(400));
            inner->size = 400;
            inner->targetId = id;
            inner->type = 61;
            world->SendMessage(DEST_LOCAL, inner, true, true);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m);
            outerIntact = m->size == 32 && m->type == 60 && m->targetId == id;
            for (int i = 7; i < 32; ++i)
                outerIntact = outerIntact && bytes[i] == i;
        }
        return true;
    }
    std::vector<std::int32_t> froms;
    std::vector<std::uint8_t> types;
    bool outerIntact = false;
};

std::vector<std::uint8_t> StateMessage(std::uint8_t type, std::int32_t target, std::uint8_t objectClass,
                                       std::int32_t owner, std::size_t size = 16) {
    ByteWriter w;
    w.U16(static_cast<std::uint16_t>(size));
    w.I32(target);
    w.U8(type);
    w.U32(7);
    w.U8(objectClass);
    w.I32(owner);
    w.Zeros(size - 16);
    return w.Buffer();
}

const MessageHeader* AsMessage(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const MessageHeader*>(bytes.data());
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        g_net = {};
        m_previous = GetEngineServices();
        EngineServices services = m_previous;
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new RecordingServer); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new RecordingClient); };
        SetEngineServices(services);
        platform::SetCurrentClock(&clock);
        world = new CGameWorld(nullptr, nullptr);
        probe = new Probe;
        probeId = world->RegisterObject(probe, 100);
    }
    void TearDown() override {
        delete world;
        platform::SetCurrentClock(nullptr);
        SetEngineServices(m_previous);
    }

    // Players: 20 this machine's, 21 on connection 5, 22 disconnected (6), 23 on a connection
    // not assigned yet, 24 on connection 7.
    void AddPlayers(bool withLocal) {
        CSessionManagerBase* session = world->GetSessionManager();
        struct {
            std::int32_t id;
            std::uint32_t connection;
            bool disconnected;
        } players[] = {{20, 0, false}, {21, 5, false}, {22, 6, true}, {23, 0xFFFFFFFEu, false}, {24, 7, false}};
        for (auto& p : players) {
            auto* player = new CPlayerBase;
            player->connectionId = p.connection;
            player->disconnected = p.disconnected;
            ASSERT_EQ(world->RegisterObject(player, p.id), p.id);
            session->playerIds.push_back(p.id);
        }
        session->localPlayerId = withLocal ? 20 : -1;
    }

    void Send(std::int32_t destination, bool reliable, bool critical) {
        MessageHeader m{7, probeId, 50};
        world->SendMessage(destination, &m, reliable, critical);
    }

    platform::TestClock clock{50000};
    platform::DebugCapture capture;
    CGameWorld* world = nullptr;
    Probe* probe = nullptr;
    std::int32_t probeId = 0;

private:
    EngineServices m_previous;
};

TEST_F(Messages, DeliveryFollowsModeDestinationAndLocalPlayer) {
    constexpr std::uint32_t kUnassigned = 0xFFFFFFFEu;
    struct Case {
        std::int32_t mode, destination;
        bool localPlayer;
        std::vector<std::int32_t> localFroms;
        std::vector<std::uint32_t> serverConnections;
        std::size_t clientSends;
    } cases[] = {
        {NET_SINGLE_PLAYER, DEST_LOCAL, true, {0}, {}, 0},
        {NET_SINGLE_PLAYER, DEST_ALL, true, {0}, {}, 0},
        {NET_SINGLE_PLAYER, DEST_REMOTE, false, {0}, {}, 0},
        {NET_SINGLE_PLAYER, DEST_UNKNOWN, false, {0}, {}, 0},
        {NET_SINGLE_PLAYER, 5, false, {0}, {}, 0},
        {NET_HOST, DEST_LOCAL, true, {-1}, {}, 0},
        {NET_HOST, DEST_ALL, true, {-1}, {5, 7}, 0},
        {NET_HOST, DEST_ALL, false, {}, {5, 7}, 0},
        {NET_HOST, DEST_REMOTE, true, {}, {5, 7}, 0},
        {NET_HOST, DEST_UNKNOWN, true, {}, {kUnassigned}, 0},
        {NET_HOST, 5, true, {}, {5}, 0},
        {NET_CLIENT, DEST_LOCAL, true, {}, {}, 1},
        {NET_CLIENT, DEST_ALL, true, {0}, {}, 1},
        {NET_CLIENT, DEST_ALL, false, {}, {}, 1},
        {NET_CLIENT, DEST_REMOTE, true, {}, {}, 1},
        {NET_CLIENT, DEST_UNKNOWN, true, {}, {}, 1},
        {NET_CLIENT, 5, true, {}, {}, 1},
    };
    bool withLocal = true;
    AddPlayers(withLocal);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", destination " << c.destination << ", local player "
                                        << c.localPlayer);
        world->GetSessionManager()->localPlayerId = c.localPlayer ? 20 : -1;
        world->SetNetworkMode(c.mode);
        ASSERT_EQ(world->GetNetworkMode(), c.mode);
        for (bool reliable : {false, true}) {
            g_net.server.clear();
            g_net.client.clear();
            probe->froms.clear();
            capture.Clear();
            Send(c.destination, reliable, !reliable);
            EXPECT_EQ(probe->froms, c.localFroms);
            std::vector<std::uint32_t> connections;
            for (const Sent& s : g_net.server) {
                connections.push_back(s.connection);
                EXPECT_EQ(s.reliable, reliable);
                EXPECT_EQ(s.critical, !reliable);
            }
            EXPECT_EQ(connections, c.serverConnections);
            ASSERT_EQ(g_net.client.size(), c.clientSends);
            for (const Sent& s : g_net.client)
                EXPECT_TRUE(s.reliable == reliable && s.critical == !reliable);
            EXPECT_EQ(capture.Contains("Warning - ignoring send to unitialized network ID, objID=100, type=50, size=7"),
                      c.destination == DEST_UNKNOWN);
        }
    }
    world->SetNetworkMode(NET_SINGLE_PLAYER);
    EXPECT_EQ(world->GetNetServer(), nullptr);
    EXPECT_EQ(world->GetNetClient(), nullptr);
}

TEST_F(Messages, CreateForAnExistingIdGoesToTheObject) {
    std::size_t before = world->WorldObjectCount();
    auto create = StateMessage(MSG_CREATE, probeId, 3, 0);
    EXPECT_TRUE(world->ReceiveMessage(0, AsMessage(create)));
    EXPECT_EQ(probe->types, std::vector<std::uint8_t>{MSG_CREATE});
    EXPECT_EQ(world->WorldObjectCount(), before);
}

TEST_F(Messages, CreateAndStateMakeObjectsThroughTheFactory) {
    // A single player hands out its own IDs; a client keeps the one in the message.
    auto create = StateMessage(MSG_CREATE, 500, 3, 77);
    EXPECT_TRUE(world->ReceiveMessage(0, AsMessage(create)));
    EXPECT_EQ(world->FindObject(500), nullptr);
    auto* player = dynamic_cast<CPlayerBase*>(world->FindObject(probeId + 1));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->owner, 77);

    world->SetNetworkMode(NET_CLIENT);
    auto state = StateMessage(MSG_STATE, 600, 4, 0);
    EXPECT_TRUE(world->ReceiveMessage(0, AsMessage(state)));
    EXPECT_NE(dynamic_cast<CTeamBase*>(world->FindObject(600)), nullptr);
}

TEST_F(Messages, UnknownClassesAndShortMessagesAreDropped) {
    std::size_t before = world->WorldObjectCount();
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* diagnostic;
    } cases[] = {
        {StateMessage(MSG_CREATE, 700, 9, 0), "no object class 9"},
        {StateMessage(MSG_CREATE, 700, 0, 0), "no object class 0"},
        {StateMessage(MSG_STATE, 700, 5, 0), "object class 5 is not available"},
        {StateMessage(MSG_CREATE, 700, 7, 0), "object class 7 is not available"},
        {{5, 0, 100, 0, 0, 0, 50}, "dropping a message of 5 bytes"},
        {{12, 0, 0xBC, 2, 0, 0, MSG_CREATE, 0, 0, 0, 0, 3}, "dropping a create/state message of 12 bytes"},
        {{7, 0, 0xBC, 2, 0, 0, 50}, "Object ID 700 Does not Exist to Receive Message!!!"},
        {{7, 0, 0xBC, 2, 0, 0, MSG_DESTROY}, "Object ID 700 Does not Exist to Receive Message!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diagnostic);
        capture.Clear();
        EXPECT_FALSE(world->ReceiveMessage(0, AsMessage(c.bytes)));
        EXPECT_TRUE(capture.Contains(c.diagnostic)) << capture.Text();
        EXPECT_EQ(world->WorldObjectCount(), before);
    }
    EXPECT_TRUE(probe->types.empty());
}

TEST_F(Messages, ArrivingBytesMustMatchTheSizeField) {
    auto state = StateMessage(MSG_STATE, probeId, 3, 0, 20);
    EXPECT_TRUE(DeliverReceivedMessage(world, 0, state.data(), state.size()));
    EXPECT_FALSE(DeliverReceivedMessage(world, 0, state.data(), state.size() - 1)); // size field says more
    state.push_back(0);
    EXPECT_FALSE(DeliverReceivedMessage(world, 0, state.data(), state.size())); // more arrived than it says
    EXPECT_FALSE(DeliverReceivedMessage(world, 0, state.data(), 3));
    EXPECT_EQ(probe->types.size(), 1u);
    EXPECT_TRUE(capture.Contains("size field says 20 bytes; 19 arrived"));
}

TEST_F(Messages, NestedSendInsideAHandlerLeavesTheOuterMessageIntact) {
    std::uint8_t* buffer = world->GetMessageBuffer(32);
    auto* outer = reinterpret_cast<MessageHeader*>(buffer);
    outer->size = 32;
    outer->targetId = probeId;
    outer->type = 60;
    for (int i = 7; i < 32; ++i)
        buffer[i] = static_cast<std::uint8_t>(i);
    world->SendMessage(DEST_LOCAL, outer, true, true);
    EXPECT_EQ(probe->types, (std::vector<std::uint8_t>{60, 61}));
    EXPECT_TRUE(probe->outerIntact);
}

TEST_F(Messages, MessageBufferIsReusedAndFilled) {
    std::uint8_t* big = world->GetMessageBuffer(100);
    std::memset(big, 0, 100);
    std::uint8_t* small = world->GetMessageBuffer(20);
    EXPECT_EQ(small, big);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(small[i], 0xCD);
    EXPECT_EQ(small[20], 0);
}

TEST_F(Messages, HostAcceptsWorldMessagesFromAClientOnlyForWhatItOwns) {
    AddPlayers(true);
    world->SetNetworkMode(NET_HOST);
    auto* own = new Probe;
    own->owner = 21; // the player on connection 5
    std::int32_t ownId = world->RegisterObject(own, 300);
    auto* other = new Probe;
    other->owner = 24; // connection 7's
    std::int32_t otherId = world->RegisterObject(other, 301);

    MessageHeader destroySession{7, 1, MSG_DESTROY};
    EXPECT_FALSE(world->ReceiveMessage(5, &destroySession));
    EXPECT_FALSE(world->GetSessionManager()->IsMarkedForDeletion());
    EXPECT_TRUE(capture.Contains("refusing message type 8 for object 1 from connection 5"));

    MessageHeader destroyOther{7, otherId, MSG_DESTROY};
    EXPECT_FALSE(world->ReceiveMessage(5, &destroyOther));
    EXPECT_FALSE(other->IsMarkedForDeletion());
    auto stateOfOther = StateMessage(MSG_STATE, otherId, 3, 21);
    EXPECT_FALSE(world->ReceiveMessage(5, AsMessage(stateOfOther)));
    EXPECT_TRUE(other->types.empty());

    // Clients never create world objects on the host, whatever ownership they claim.
    std::size_t before = world->WorldObjectCount();
    for (std::int32_t claimedOwner : {24, 21}) {
        auto create = StateMessage(MSG_CREATE, 900, 4, claimedOwner);
        EXPECT_FALSE(world->ReceiveMessage(5, AsMessage(create)));
        auto state = StateMessage(MSG_STATE, 901, 3, claimedOwner);
        EXPECT_FALSE(world->ReceiveMessage(5, AsMessage(state)));
    }
    EXPECT_EQ(world->WorldObjectCount(), before);

    // Its own things and its own player: accepted. Other message types are the objects' own.
    auto stateOfOwn = StateMessage(MSG_STATE, ownId, 3, 21);
    EXPECT_TRUE(world->ReceiveMessage(5, AsMessage(stateOfOwn)));
    auto stateOfPlayer = StateMessage(MSG_STATE, 21, 3, 0);
    EXPECT_TRUE(world->ReceiveMessage(5, AsMessage(stateOfPlayer)));
    MessageHeader command{7, otherId, 50};
    EXPECT_TRUE(world->ReceiveMessage(5, &command));
    MessageHeader destroyOwn{7, ownId, MSG_DESTROY};
    EXPECT_TRUE(world->ReceiveMessage(5, &destroyOwn));
    EXPECT_TRUE(own->IsMarkedForDeletion());
    // This machine's own messages (from -1) are not questioned.
    MessageHeader destroyLocal{7, otherId, MSG_DESTROY};
    EXPECT_TRUE(world->ReceiveMessage(-1, &destroyLocal));
}

TEST_F(Messages, LostConnectionMarksItsPlayerDisconnected) {
    AddPlayers(true);
    NetEvent lost{0, 7};
    world->ReceiveEvent(&lost);
    auto* player = dynamic_cast<CPlayerBase*>(world->FindObject(24));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->disconnected);
    EXPECT_TRUE(capture.Contains("CGameWorld: Handling Player Disconnect...\n"));
    NetEvent other{3, 5};
    world->ReceiveEvent(&other);
    EXPECT_TRUE(capture.Contains("oh you\n"));
    EXPECT_FALSE(dynamic_cast<CPlayerBase*>(world->FindObject(21))->disconnected);
}

TEST_F(Messages, TrafficReportCountsBeyondFourGigabytesPerThousand) {
    world->SetNetworkMode(NET_HOST);
    world->UpdateNetwork(0.033f); // the first report sets the baseline
    capture.Clear();
    g_net.totals[0] = 100'000'000; // times 1000 does not fit in 32 bits
    g_net.totals[3] = 20'000;
    clock.Advance(5000);
    world->UpdateNetwork(0.033f);
    EXPECT_FALSE(capture.Contains("Network Use Report"));
    clock.Advance(5001);
    world->UpdateNetwork(0.033f);
    EXPECT_TRUE(capture.Contains("Network Use Report (Server)"));
    EXPECT_TRUE(capture.Contains("TCP Send: 10000000, TCP Rec: 0, UDP Send: 0, UDP Rec: 2000, Total: 10002000"))
        << capture.Text();
}

} // namespace

namespace {

// An object whose full state goes to its owner only when the host adds it.
class OwnedObject : public CGameObject {
public:
    OwnedObject() { flags = OBJ_NETWORKED | OBJ_WORLD_TABLE | OBJ_STATE_TO_OWNER; }
    MessageHeader* GetStateMessage(bool) override {
        auto* m = reinterpret_cast<MessageHeader*>(CGameWorld::GetInstance()->GetMessageBuffer(16));
        m->size = 16;
        m->targetId = id;
        m->type = MSG_STATE;
        return m;
    }
};

TEST_F(Messages, OwnerOnlyStateGoesToTheOwnersConnectionAlone) {
    AddPlayers(true);
    world->SetNetworkMode(NET_HOST);
    const struct {
        std::int32_t owner;
        std::vector<std::uint32_t> connections;
    } cases[] = {{21, {5}}, {24, {7}}, {20, {}}, {22, {}}, {23, {}}};
    for (const auto& c : cases) {
        g_net.server.clear();
        auto* o = new OwnedObject;
        o->owner = c.owner;
        world->AddObject(o, -1);
        std::vector<std::uint32_t> got;
        for (const Sent& s : g_net.server)
            got.push_back(s.connection);
        EXPECT_EQ(got, c.connections) << "owner " << c.owner;
        EXPECT_TRUE(probe->types.empty()); // nothing is echoed locally
    }
}

// A server whose pump makes the world leave the network game, as a lobby message would.
class LeavingServer : public RecordingServer {
public:
    void Update(std::uint32_t) override {
        CGameWorld::GetInstance()->ResetSession(NET_SINGLE_PLAYER);
        updatedAfterReset = ++m_calls > 0; // touches this object: it must still be alive
    }
    static inline bool updatedAfterReset = false;

private:
    int m_calls = 0;
};

TEST_F(Messages, LeavingTheGameFromInsideThePumpIsSafe) {
    EngineServices services = GetEngineServices();
    services.createNetServer = [] { return static_cast<CNetServerInterface*>(new LeavingServer); };
    SetEngineServices(services);
    world->SetNetworkMode(NET_HOST);
    LeavingServer::updatedAfterReset = false;
    world->UpdateNetwork(0.033f);
    EXPECT_TRUE(LeavingServer::updatedAfterReset);
    EXPECT_EQ(world->GetNetworkMode(), NET_SINGLE_PLAYER);
    EXPECT_EQ(world->GetNetServer(), nullptr);
}

} // namespace
