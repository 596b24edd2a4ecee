/*
 * Checks how a CGameWorld routes, accepts, refuses and builds objects from messages, with no real
 * network behind it. The fixture swaps the network factories for recorders, so what the world
 * sends is copied into g_net, and the byte totals it reads back come from there too. On the
 * receiving side a registered Probe notes the sender and type of what reaches it. Tests push
 * messages in through the world and compare these records, the object count and the captured debug
 * text. Services and clock are installed before the world is built and restored after it is
 * deleted.
 */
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

// One message as it was handed to the network. The bytes are a copy, because the world reuses its
// message buffer and a kept pointer would later show another message. connection is 0 for a
// client's sends, which name no connection.
struct Sent {
    std::uint32_t connection;
    std::uint8_t type;
    bool reliable, critical;
    std::vector<std::uint8_t> bytes;
};

// Copies the whole message, header included, by taking the reader's full span before anything has
// been read from it.
Sent Record(std::uint32_t connection, const MessageHeader* m, bool reliable, bool critical) {
    ByteReader in = MessageReader(m);
    return {connection, ReadMessageHeader(m).type, reliable, critical,
            std::vector<std::uint8_t>(in.Data(), in.Data() + in.Size())};
}

// What the world handed to the network, and the traffic totals it reads back.
struct NetRecord {
    std::vector<Sent> server, client;
    // Indexed as TCP sent, TCP received, UDP sent, UDP received. Both recorders read the same
    // four, so a test sets them once for either role.
    std::uint32_t totals[4] = {};
};
// Global so that the records outlive the recorders, which the world drops when it changes mode.
// SetUp clears it before each test.
NetRecord g_net;

class RecordingServer : public CNetServerInterface {
public:
    void SetReceiver(CMessageReceiver*) override {}
    void Update(std::uint32_t) override {}
    void Send(std::uint32_t connection, const MessageHeader* m, bool reliable, bool critical) override {
        g_net.server.push_back(Record(connection, m, reliable, critical));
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
        g_net.client.push_back(Record(0, m, reliable, critical));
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
    // Answers true to whatever arrives, so a false from the world means the message was stopped
    // before it got here.
    bool ReceiveMessage(std::int32_t from, const MessageHeader* m) override {
        MessageHeader head = ReadMessageHeader(m);
        froms.push_back(from);
        // Noted before the nested send below, which is why the test finds 60 ahead of 61.
        types.push_back(head.type);
        if (head.type == 60) {
            CGameWorld* world = CGameWorld::GetInstance();
            ByteWriter inner;
            // The inner message takes 400 bytes against the outer 32 and gets its buffer from the
            // world in the same way. If the two shared memory, the zeros written here would
            // replace the outer payload.
            MessageHeader{400, id, 61}.Write(inner);
            inner.Zeros(400 - MessageHeader::kSize);
            std::uint8_t* buffer = world->GetMessageBuffer(400);
            std::memcpy(buffer, inner.Buffer().data(), 400);
            world->SendMessage(DEST_LOCAL, reinterpret_cast<const MessageHeader*>(buffer), true, true);
            // Reads m afresh after the nested send. The earlier head is a copy and would look
            // right even if the memory behind m had changed.
            ByteReader in = MessageReader(m);
            head = MessageHeader::Read(in);
            outerIntact = head.size == 32 && head.type == 60 && head.targetId == id;
            // Each payload byte holds its own offset in the message, up to 31, so a shifted or
            // overwritten byte shows.
            for (int i = MessageHeader::kSize; i < 32; ++i)
                outerIntact = outerIntact && in.U8() == i;
        }
        return true;
    }
    std::vector<std::int32_t> froms;
    std::vector<std::uint8_t> types;
    bool outerIntact = false;
};

// Builds a create or state message: the head, then zeros up to size. size counts the whole message
// and must be at least StateMessageHead::kSize, because the subtraction for the padding is
// unsigned and would wrap round.
std::vector<std::uint8_t> StateMessage(std::uint8_t type, std::int32_t target, std::uint8_t objectClass,
                                       std::int32_t owner, std::size_t size = StateMessageHead::kSize) {
    ByteWriter w;
    StateMessageHead{{static_cast<std::uint16_t>(size), target, type}, 7, objectClass, owner}.Write(w);
    w.Zeros(size - StateMessageHead::kSize);
    return w.Buffer();
}

class Messages : public ::testing::Test {
protected:
    // The services must be in place before a test calls SetNetworkMode, since that is when the
    // world asks the factories for a server or client. The previous services are kept so that
    // TearDown can put them back.
    void SetUp() override {
        g_net = {};
        m_previous = GetEngineServices();
        // Starts from a copy of the services in force, so that everything but the two network
        // factories stays as it was.
        EngineServices services = m_previous;
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new RecordingServer); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new RecordingClient); };
        SetEngineServices(services);
        platform::SetCurrentClock(&clock);
        world = new CGameWorld(nullptr, nullptr);
        probe = new Probe;
        // Asks for ID 100. Later checks rely on it: the warning text names objID=100, and the next
        // ID handed out is expected to be probeId + 1.
        probeId = world->RegisterObject(probe, 100);
    }
    // The world goes first, while the clock and the recorders it may still use are installed.
    // Tests do not delete the objects they register.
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
        // Players are registered and listed in playerIds in table order, and the send tests expect
        // connections in that same order, 5 before 7.
        for (auto& p : players) {
            auto* player = new CPlayerBase;
            player->connectionId = p.connection;
            player->disconnected = p.disconnected;
            // A failed assertion here ends this helper but not the test that called it, so the
            // later players would be absent while the test goes on.
            ASSERT_EQ(world->RegisterObject(player, p.id), p.id);
            session->playerIds.push_back(p.id);
        }
        // -1 means that no player belongs to this machine. Player 20 stays registered either way.
        session->localPlayerId = withLocal ? 20 : -1;
    }

    void Send(std::int32_t destination, bool reliable, bool critical) {
        // A header with no payload: two bytes of size, four of target ID and one of type make the
        // 7. The target is the probe whatever the destination, so the destination alone decides
        // the route.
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

// Single player hands the message to the probe for any destination, as from 0. A host delivers its
// own as from -1 and reaches remote players over 5 and 7 alone: 20 is this machine, 22 has dropped
// and 23 has no connection yet. A client passes each message to its server, even DEST_LOCAL, and
// adds a local delivery just for DEST_ALL with a local player.
TEST_F(Messages, DeliveryFollowsModeDestinationAndLocalPlayer) {
    constexpr std::uint32_t kUnassigned = 0xFFFFFFFEu;
    struct Case {
        std::int32_t mode, destination;
        bool localPlayer;
        // The sender IDs the probe should note; an empty list means no local delivery.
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
        // The players are added once and the local one is switched per row, so each row needs both
        // this and the mode set again.
        world->GetSessionManager()->localPlayerId = c.localPlayer ? 20 : -1;
        world->SetNetworkMode(c.mode);
        ASSERT_EQ(world->GetNetworkMode(), c.mode);
        for (bool reliable : {false, true}) {
            g_net.server.clear();
            g_net.client.clear();
            probe->froms.clear();
            capture.Clear();
            // critical is the opposite of reliable in both rounds, so two swapped arguments on the
            // way to the network cannot go unnoticed.
            Send(c.destination, reliable, !reliable);
            EXPECT_EQ(probe->froms, c.localFroms);
            std::vector<std::uint32_t> connections;
            for (const Sent& s : g_net.server) {
                connections.push_back(s.connection);
                EXPECT_EQ(s.reliable, reliable);
                EXPECT_EQ(s.critical, !reliable);
            }
            // Compared without sorting, so a repeated, lost or reordered connection fails.
            EXPECT_EQ(connections, c.serverConnections);
            ASSERT_EQ(g_net.client.size(), c.clientSends);
            for (const Sent& s : g_net.client)
                EXPECT_TRUE(s.reliable == reliable && s.critical == !reliable);
            // The warning is due exactly for DEST_UNKNOWN, in each mode. It does not stop the
            // message: single player still delivers it and a host still sends it to 0xFFFFFFFE.
            EXPECT_EQ(capture.Contains("Warning - ignoring send to unitialized network ID, objID=100, type=50, size=7"),
                      c.destination == DEST_UNKNOWN);
        }
    }
    // Back in single player the world must have given up both network objects.
    world->SetNetworkMode(NET_SINGLE_PLAYER);
    EXPECT_EQ(world->GetNetServer(), nullptr);
    EXPECT_EQ(world->GetNetClient(), nullptr);
}

// The probe already holds the ID, so the create message is passed to it like any other and the
// factory makes nothing, which the unchanged count shows.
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
    // The message asked for 500, but the object gets 101, the ID after the probe's 100. Class 3
    // yields a player, and the owner 77 is taken from the message.
    auto* player = dynamic_cast<CPlayerBase*>(world->FindObject(probeId + 1));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->owner, 77);

    // As a client the world keeps the message's 600. A state message for an unknown ID creates the
    // object just as a create message does, here class 4, a team.
    world->SetNetworkMode(NET_CLIENT);
    auto state = StateMessage(MSG_STATE, 600, 4, 0);
    EXPECT_TRUE(world->ReceiveMessage(0, AsMessage(state)));
    EXPECT_NE(dynamic_cast<CTeamBase*>(world->FindObject(600)), nullptr);
}

TEST_F(Messages, ACreatedObjectIsReportedOnlyWhenItWasRegistered) {
    // A client keeps the ID in the message, so 0 and the negative IDs cannot be taken; a
    // single player hands out its own.
    struct Case {
        std::int32_t mode;
        std::uint8_t type;
        std::int32_t target;
        bool taken;
    } cases[] = {
        {NET_CLIENT, MSG_CREATE, 0, false},       {NET_CLIENT, MSG_STATE, 0, false},
        {NET_CLIENT, MSG_CREATE, -1, false},      {NET_CLIENT, MSG_STATE, -7, false},
        {NET_CLIENT, MSG_CREATE, 800, true},      {NET_SINGLE_PLAYER, MSG_CREATE, 0, true},
        {NET_SINGLE_PLAYER, MSG_STATE, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", type " << int{c.type} << ", target " << c.target);
        world->SetNetworkMode(c.mode);
        // Counted per row, because objects made by earlier rows stay in the world when the mode
        // changes.
        std::size_t before = world->WorldObjectCount();
        capture.Clear();
        auto message = StateMessage(c.type, c.target, OBJECT_TYPE_TEAM, 0);
        EXPECT_EQ(world->ReceiveMessage(0, AsMessage(message)), c.taken);
        EXPECT_EQ(world->WorldObjectCount(), before + (c.taken ? 1 : 0));
        if (!c.taken) {
            EXPECT_TRUE(capture.Contains("which no object can have")) << capture.Text();
        }
        // Also holds for the single player rows that asked for 0 and -1: their objects were
        // registered under other IDs.
        EXPECT_EQ(world->FindObject(0), nullptr);
        EXPECT_EQ(world->FindObject(-1), nullptr);
    }
}

// Each row stops at a different check. The raw bytes are little-endian: 0xBC, 2 is 0x02BC, or 700.
// A size of 5 is less than a header, and the 12-byte create message ends after its class, before
// the owner. The last two are well formed, but their types cannot create the missing object.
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
    // The 5-byte message was addressed to 100, the probe itself, so its size was refused before
    // any delivery.
    EXPECT_TRUE(probe->types.empty());
}

TEST_F(Messages, ArrivingBytesMustMatchTheSizeField) {
    // 20 bytes in the size field and 20 in the vector; the calls below keep the field and change
    // just the count that arrived.
    auto state = StateMessage(MSG_STATE, probeId, 3, 0, 20);
    EXPECT_TRUE(DeliverReceivedMessage(world, 0, state.data(), state.size()));
    EXPECT_FALSE(DeliverReceivedMessage(world, 0, state.data(), state.size() - 1)); // size field says more
    state.push_back(0);
    EXPECT_FALSE(DeliverReceivedMessage(world, 0, state.data(), state.size())); // more arrived than it says
    // Three bytes cannot even hold the header, so the size field must not be relied on here.
    EXPECT_FALSE(DeliverReceivedMessage(world, 0, state.data(), 3));
    // The one delivery is the first call; the three refused ones never reached the probe.
    EXPECT_EQ(probe->types.size(), 1u);
    EXPECT_TRUE(capture.Contains("size field says 20 bytes; 19 arrived"));
}

TEST_F(Messages, NestedSendInsideAHandlerLeavesTheOuterMessageIntact) {
    // Composed outside the world's buffer and copied in afterwards, because GetMessageBuffer
    // overwrites what it hands out with 0xCD.
    ByteWriter outer;
    MessageHeader{32, probeId, 60}.Write(outer);
    for (int i = MessageHeader::kSize; i < 32; ++i)
        outer.U8(static_cast<std::uint8_t>(i));
    std::uint8_t* buffer = world->GetMessageBuffer(32);
    std::memcpy(buffer, outer.Buffer().data(), 32);
    world->SendMessage(DEST_LOCAL, reinterpret_cast<const MessageHeader*>(buffer), true, true);
    // Both types are present as soon as SendMessage returns, so local delivery runs inside the
    // call and the second message is handled within the first.
    EXPECT_EQ(probe->types, (std::vector<std::uint8_t>{60, 61}));
    EXPECT_TRUE(probe->outerIntact);
}

TEST_F(Messages, MessageBufferIsReusedAndFilled) {
    std::uint8_t* big = world->GetMessageBuffer(100);
    std::memset(big, 0, 100);
    // A smaller request returns the same memory, so whatever an earlier call handed out is
    // overwritten. Callers must finish with one message before asking for the next buffer.
    std::uint8_t* small = world->GetMessageBuffer(20);
    EXPECT_EQ(small, big);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(small[i], 0xCD);
    // Byte 20 keeps its zero: the fill covers the 20 bytes asked for, not the whole buffer.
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

    // ID 1 is the session manager, which no client owns. A connection must not be able to end the
    // session for everybody.
    MessageHeader destroySession{7, 1, MSG_DESTROY};
    EXPECT_FALSE(world->ReceiveMessage(5, &destroySession));
    EXPECT_FALSE(world->GetSessionManager()->IsMarkedForDeletion());
    EXPECT_TRUE(capture.Contains("refusing message type 8 for object 1 from connection 5"));

    MessageHeader destroyOther{7, otherId, MSG_DESTROY};
    EXPECT_FALSE(world->ReceiveMessage(5, &destroyOther));
    EXPECT_FALSE(other->IsMarkedForDeletion());
    // The message claims owner 21, the sender's own player, yet the object belongs to 24. The host
    // must judge by the owner it has on record, not by the one in the message.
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
    // Player 21 has no owner set here; it counts as the sender's because its connection is 5.
    auto stateOfPlayer = StateMessage(MSG_STATE, 21, 3, 0);
    EXPECT_TRUE(world->ReceiveMessage(5, AsMessage(stateOfPlayer)));
    // Type 50 reaches an object owned by someone else, since the ownership check covers the
    // create, state and destroy messages.
    MessageHeader command{7, otherId, 50};
    EXPECT_TRUE(world->ReceiveMessage(5, &command));
    MessageHeader destroyOwn{7, ownId, MSG_DESTROY};
    EXPECT_TRUE(world->ReceiveMessage(5, &destroyOwn));
    // Destroying marks the object and leaves it in memory, so own can still be read here.
    EXPECT_TRUE(own->IsMarkedForDeletion());
    // This machine's own messages (from -1) are not questioned.
    MessageHeader destroyLocal{7, otherId, MSG_DESTROY};
    EXPECT_TRUE(world->ReceiveMessage(-1, &destroyLocal));
}

TEST_F(Messages, LostConnectionMarksItsPlayerDisconnected) {
    AddPlayers(true);
    // Event 0 on connection 7 belongs to player 24, who is found by connection, not by ID.
    NetEvent lost{0, 7};
    world->ReceiveEvent(&lost);
    auto* player = dynamic_cast<CPlayerBase*>(world->FindObject(24));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->disconnected);
    EXPECT_TRUE(capture.Contains("CGameWorld: Handling Player Disconnect...\n"));
    // Another event code on connection 5 is logged but must leave player 21 connected.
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
    // 5,000 ms after the baseline there is no report yet; 10,001 ms after it there is one.
    clock.Advance(5000);
    world->UpdateNetwork(0.033f);
    EXPECT_FALSE(capture.Contains("Network Use Report"));
    clock.Advance(5001);
    world->UpdateNetwork(0.033f);
    EXPECT_TRUE(capture.Contains("Network Use Report (Server)"));
    // 100,000,000 bytes × 1000 / 10,000 gives 10,000,000, and 20,000 gives 2,000. Dividing by the
    // 10,001 ms that really passed would give 9,999,000 instead.
    EXPECT_TRUE(capture.Contains("TCP Send: 10000000, TCP Rec: 0, UDP Send: 0, UDP Rec: 2000, Total: 10002000"))
        << capture.Text();
}

} // namespace

namespace {

// An object that the host announces when it adds it: its full state, with a payload byte.
class AnnouncedObject : public CGameObject {
public:
    explicit AnnouncedObject(std::uint32_t announceFlags) { flags = OBJ_NETWORKED | OBJ_WORLD_TABLE | announceFlags; }
    // Returns memory from the world's shared buffer, good until the next GetMessageBuffer call.
    // The last byte is set to 0x5A so that an announcement with a lost or zeroed payload differs.
    MessageHeader* GetStateMessage(bool) override {
        state = StateMessage(MSG_STATE, id, OBJECT_TYPE_TEAM, owner, 20);
        state.back() = 0x5A;
        std::uint8_t* buffer = CGameWorld::GetInstance()->GetMessageBuffer(20);
        std::memcpy(buffer, state.data(), state.size());
        return reinterpret_cast<MessageHeader*>(buffer);
    }
    std::vector<std::uint8_t> state;
};

TEST_F(Messages, AHostAnnouncesANewObjectAsACreateMessage) {
    AddPlayers(true);
    world->SetNetworkMode(NET_HOST);
    // With the owner flag the message goes to the owner's connection, or nowhere if that player is
    // local, dropped or not yet connected. Adding the flag for all gives 5 and 7 once each, so
    // owner 21 gets no second copy. Without either flag nothing is sent.
    const struct {
        std::uint32_t flags;
        std::int32_t owner;
        std::vector<std::uint32_t> connections;
        bool critical;
    } cases[] = {
        {OBJ_STATE_TO_OWNER, 21, {5}, true},
        {OBJ_STATE_TO_OWNER, 24, {7}, true},
        {OBJ_STATE_TO_OWNER, 20, {}, true}, // this machine's player
        {OBJ_STATE_TO_OWNER, 22, {}, true}, // disconnected
        {OBJ_STATE_TO_OWNER, 23, {}, true}, // not connected yet
        {OBJ_STATE_TO_ALL | OBJ_STATE_TO_OWNER, 21, {5, 7}, true},
        {OBJ_STATE_TO_ALL | OBJ_NON_CRITICAL, 0, {5, 7}, false},
        {0, 21, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", owner " << c.owner);
        g_net.server.clear();
        auto* o = new AnnouncedObject(c.flags);
        o->owner = c.owner;
        ASSERT_NE(world->AddObject(o, NEXT_OBJECT_ID), INVALID_OBJECT_ID);
        // Built after AddObject, because the ID is chosen there. The object supplied a state
        // message, so the type is the one thing that may differ on the wire.
        std::vector<std::uint8_t> create = StateMessage(MSG_CREATE, o->id, OBJECT_TYPE_TEAM, c.owner, 20);
        create.back() = 0x5A;
        std::vector<std::uint32_t> got;
        for (const Sent& s : g_net.server) {
            got.push_back(s.connection);
            EXPECT_EQ(s.bytes, create);
            EXPECT_TRUE(s.reliable);
            EXPECT_EQ(s.critical, c.critical);
        }
        EXPECT_EQ(got, c.connections);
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
    // Static, because the server may be gone by the time the test reads it.
    static inline bool updatedAfterReset = false;

private:
    int m_calls = 0;
};

TEST_F(Messages, LeavingTheGameFromInsideThePumpIsSafe) {
    // Replaces the fixture's factory before the mode is set, so that becoming host creates this
    // server. TearDown restores the services as usual.
    EngineServices services = GetEngineServices();
    services.createNetServer = [] { return static_cast<CNetServerInterface*>(new LeavingServer); };
    SetEngineServices(services);
    world->SetNetworkMode(NET_HOST);
    LeavingServer::updatedAfterReset = false;
    // The reset arrives while the world is inside the server's Update. The server has to stay
    // alive until that call returns and be gone by the end of UpdateNetwork, which the last check
    // confirms.
    world->UpdateNetwork(0.033f);
    EXPECT_TRUE(LeavingServer::updatedAfterReset);
    EXPECT_EQ(world->GetNetworkMode(), NET_SINGLE_PLAYER);
    EXPECT_EQ(world->GetNetServer(), nullptr);
}

} // namespace
