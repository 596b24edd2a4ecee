// Message routing, the network modes and the network pump of the world.
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/session.h"
#include "platform/clock/clock.h"

#include <cstring>
#include <limits>
#include <utility>

namespace {

// What a fresh message buffer holds until the sender writes its message.
constexpr std::uint8_t kMessageBufferFill = 0xCD;
// The traffic report's window.
constexpr std::uint32_t kTrafficReportMs = 10000;
// The sender that messages a world delivers to itself carry: -1 on a host, so that handlers
// can tell them from a remote player's, 0 elsewhere.
constexpr std::int32_t kFromThisHost = -1;
constexpr std::int32_t kFromThisMachine = 0;

} // namespace

// Hands out one buffer that every caller shares, so a message built in it must be sent or copied
// before the next call, which refills the bytes. A request larger than the buffer also moves it,
// leaving earlier pointers dangling.
std::uint8_t* CGameWorld::GetMessageBuffer(std::uint32_t size) {
    if (size > m_messageBuffer.size()) {
        // Emptying the vector before it grows means the old bytes are not carried over to the new
        // block; they would be overwritten by the fill anyway.
        m_messageBuffer.clear();
        m_messageBuffer.shrink_to_fit();
        m_messageBuffer.resize(size);
    }
    // A request for 0 bytes on a fresh buffer still has to yield a usable address, and data() of
    // an empty vector may be null.
    if (m_messageBuffer.empty())
        m_messageBuffer.resize(1);
    std::memset(m_messageBuffer.data(), kMessageBufferFill, size);
    return m_messageBuffer.data();
}

// Runs the handler at once, so its effects are in place when the caller continues. The message
// must really hold as many bytes as its size field says, because the copy is made to that length.
void CGameWorld::DeliverLocally(std::int32_t from, const MessageHeader* message) {
    // A handler may build and send messages of its own; it reads a copy, so the shared
    // buffer can change under it without harm.
    std::uint16_t size = ReadMessageHeader(message).size;
    // A shorter copy would not even hold the header that ReceiveMessage reads first.
    if (size < MessageHeader::kSize) {
        DebugPrintf("GameWorld: dropping a local message of %u bytes.\n", static_cast<unsigned>(size));
        return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    ReceiveMessage(from, AsMessage(copy));
}

// The filter behind both the broadcast and the owner-only send. A null player is accepted, so
// callers can pass the result of a failed lookup or cast straight in. Without a session there is
// no local player to compare with, and only the other checks apply.
void CGameWorld::SendToPlayer(CPlayerBase* player, const MessageHeader* message, bool reliable, bool critical) {
    CSessionManagerBase* session = GetSessionManager();
    if (!player || !m_server || (session && player == session->GetLocalPlayer()) || player->disconnected ||
        player->connectionId == 0 || player->connectionId == UNASSIGNED_CONNECTION)
        return;
    m_server->Send(player->connectionId, message, reliable, critical);
}

void CGameWorld::SendToRemotePlayers(const MessageHeader* message, bool reliable, bool critical) {
    CSessionManagerBase* session = GetSessionManager();
    if (!session || !m_server)
        return;
    std::vector<std::int32_t> ids = session->playerIds; // handlers may change the list
    // Each ID is looked up only when its turn comes, so an ID that no longer names a player gives
    // null and is skipped by SendToPlayer.
    for (std::int32_t id : ids)
        SendToPlayer(dynamic_cast<CPlayerBase*>(FindObject(id)), message, reliable, critical);
}

// Routes by network mode first and destination second. A host picks between itself, the remote
// players and a single connection. A client passes everything to its endpoint, whatever the
// destination, and also handles DEST_ALL itself if it has a local player. In single player every
// destination, even DEST_REMOTE, ends up in this world.
void CGameWorld::SendMessage(std::int32_t destination, const MessageHeader* message, bool reliable, bool critical) {
    if (!message)
        return;
    if (destination == DEST_UNKNOWN) {
        MessageHeader head = ReadMessageHeader(message);
        DebugPrintf("CGameWorld: Warning - ignoring send to unitialized network ID, objID=%d, type=%d, size=%d\n",
                    head.targetId, head.type, head.size);
    }
    CSessionManagerBase* session = GetSessionManager();
    bool hasLocalPlayer = session && session->GetLocalPlayer();
    switch (m_networkMode) {
        case NET_HOST:
            if (destination == DEST_LOCAL) {
                DeliverLocally(kFromThisHost, message);
            } else if (destination == DEST_ALL) {
                // The remote sends must come before the local delivery: message may point into the
                // shared buffer, and a local handler that builds its own message would overwrite
                // it.
                SendToRemotePlayers(message, reliable, critical);
                if (hasLocalPlayer)
                    DeliverLocally(kFromThisHost, message);
            } else if (destination == DEST_REMOTE) {
                SendToRemotePlayers(message, reliable, critical);
            } else if (m_server) {
                // Any other destination on a host is taken as a connection ID.
                m_server->Send(static_cast<std::uint32_t>(destination), message, reliable, critical);
            }
            break;
        case NET_CLIENT:
            if (m_client)
                m_client->Send(message, reliable, critical);
            if (destination == DEST_ALL && hasLocalPlayer)
                DeliverLocally(kFromThisMachine, message);
            break;
        default:
            DeliverLocally(kFromThisMachine, message);
            break;
    }
}

// Meant for a host: in single player SendMessage would deliver the create message back to this
// world instead of to other players. Objects with neither state flag are not announced.
void CGameWorld::AnnounceNewObject(CGameObject* object) {
    if (!(object->flags & (OBJ_STATE_TO_ALL | OBJ_STATE_TO_OWNER)))
        return;
    const MessageHeader* state = object->GetStateMessage(true);
    if (!state)
        return;
    // The object builds a state message; the players get it as a create message.
    ByteReader in = MessageReader(state);
    MessageHeader head = MessageHeader::Read(in);
    if (head.size < MessageHeader::kSize) {
        DebugPrintf("GameWorld: the state of object ID %d is %u bytes; it is not announced.\n", object->id,
                    static_cast<unsigned>(head.size));
        return;
    }
    // Only the type changes. The body is copied unaltered behind the rewritten header, so the size
    // field stays correct.
    head.type = MSG_CREATE;
    ByteWriter create;
    head.Write(create);
    create.Bytes(in.Current(), in.Remaining());
    const bool critical = !(object->flags & OBJ_NON_CRITICAL);
    // OBJ_STATE_TO_ALL wins if both flags are set. Otherwise only the owner is told, and nobody is
    // if the owner ID does not name a player.
    if (object->flags & OBJ_STATE_TO_ALL)
        SendMessage(DEST_REMOTE, AsMessage(create.Buffer()), true, critical);
    else if (auto* player = dynamic_cast<CPlayerBase*>(FindObject(object->owner)))
        SendToPlayer(player, AsMessage(create.Buffer()), true, critical);
}

namespace {

// Whether a remote connection may change or destroy an existing object: only objects its own
// player owns (following the owner chain), never the session itself.
bool RemoteMayControl(CGameWorld& world, std::int32_t from, CGameObject* target) {
    // Refusing a missing target is also what keeps a client from creating objects: a create
    // message for an unused ID finds nothing to control.
    if (!target || target->id == SESSION_MANAGER_ID)
        return false;
    // A player's own object belongs to its connection whoever its owner field names.
    auto* player = dynamic_cast<CPlayerBase*>(target);
    if (!player)
        player = dynamic_cast<CPlayerBase*>(world.FindObject(OwningPlayerId(target)));
    // A player whose connection ID is 0 cannot match here, since the caller only asks when from is
    // above 0.
    return player && static_cast<std::int32_t>(player->connectionId) == from;
}

} // namespace

// Checks the message, finds its target and either hands the message on or builds a new object from
// it. True means a target accepted it, an object was marked for deletion, or a new object was
// registered.
bool CGameWorld::ReceiveMessage(std::int32_t from, const MessageHeader* message) {
    if (!message)
        return false;
    const MessageHeader head = ReadMessageHeader(message);
    if (head.size < MessageHeader::kSize) {
        DebugPrintf("GameWorld: dropping a message of %u bytes from connection %d.\n", static_cast<unsigned>(head.size),
                    from);
        return false;
    }
    const std::uint8_t type = head.type;
    const std::int32_t targetId = head.targetId;
    const bool stateType = type == MSG_CREATE || type == MSG_STATE;
    const bool worldType = stateType || type == MSG_DESTROY;
    StateMessageHead state{};
    if (stateType) {
        ByteReader in = MessageReader(message);
        // The state head is parsed before the target is looked up, so a truncated create or state
        // message is dropped even when the object already exists.
        state = StateMessageHead::Read(in);
        if (!in.Ok()) {
            DebugPrintf("GameWorld: dropping a create/state message of %u bytes for object %d.\n",
                        static_cast<unsigned>(head.size), targetId);
            return false;
        }
    }
    CGameObject* target = FindObject(targetId);
    // Clients never create world objects on the host; they may only touch their own.
    if (m_networkMode == NET_HOST && from > 0 && worldType) {
        if (!RemoteMayControl(*this, from, target)) {
            DebugPrintf("GameWorld: refusing message type %d for object %d from connection %d.\n", type, targetId,
                        from);
            return false;
        }
    }
    if (target) {
        if (type == MSG_DESTROY) {
            DebugPrintf("GameWorld: Handling Destroy Message for Object ID=%d, %s\n", targetId, target->GetName());
            target->MarkForDeletion();
            return true;
        }
        return target->ReceiveMessage(from, message);
    }
    // A state message for an unknown ID builds the object just as a create message does, so the
    // object can still appear when no create message came first. Other types need an existing
    // target.
    if (!stateType) {
        DebugPrintf("GameWorld: warning: Object ID %d Does not Exist to Receive Message!!!\n", targetId);
        return false;
    }
    // A client registers the object under the ID in the message, so it must be one an object
    // can have.
    if (m_networkMode == NET_CLIENT && !IsNetworkedObjectId(targetId)) {
        DebugPrintf("GameWorld: dropping a create/state message for object ID %d, which no object can have.\n",
                    targetId);
        return false;
    }
    CGameObject* object = CreateObject(state.objectClass);
    if (!object) {
        DebugPrintf("GameWorld: no object class %d for object %d; message dropped.\n", state.objectClass, targetId);
        return false;
    }
    // Until RegisterObject takes the object over, this function owns it and must delete it on each
    // early exit.
    if (!(object->flags & OBJ_NETWORKED)) {
        DebugPrintf("GameWorld: object class %d is not networked; message for %d dropped.\n", state.objectClass,
                    targetId);
        delete object;
        return false;
    }
    // The ID is set first so that the object already carries it while reading its state, and
    // because a client registers it under the carried ID.
    object->id = targetId;
    // The object reads its first state before it enters the table, so one that rejects the message
    // is never visible to lookups.
    if (!object->ReceiveMessage(from, message)) {
        delete object;
        return false;
    }
    if (RegisterObject(object, NEXT_OBJECT_ID) == INVALID_OBJECT_ID)
        return false; // refused and destroyed
    // Activation waits until the object is registered. The argument tells a real creation (true)
    // from an object built out of a state message (false).
    object->Activate(type == MSG_CREATE);
    return true;
}

// The entry for raw bytes from outside. Later code relies on the size field alone, so it has to
// equal the arrived length: 200 bytes claiming to be 300 are dropped, as are 300 claiming 200.
bool DeliverReceivedMessage(CMessageReceiver* receiver, std::int32_t from, const void* data, std::size_t length) {
    if (!receiver || !data)
        return false;
    // The size field has 16 bits, so no message longer than 65535 bytes could state its own
    // length.
    if (length < MessageHeader::kSize || length > std::numeric_limits<std::uint16_t>::max()) {
        DebugPrintf("GameWorld: dropping a message of %zu bytes from connection %d.\n", length, from);
        return false;
    }
    ByteReader in(data, length);
    std::uint16_t size = MessageHeader::Read(in).size;
    if (size != length) {
        DebugPrintf("GameWorld: dropping a message whose size field says %u bytes; %zu arrived from connection %d.\n",
                    static_cast<unsigned>(size), length, from);
        return false;
    }
    // The head is packed (alignment 1), so any byte address holds one; handlers read it
    // through the byte reader.
    return receiver->ReceiveMessage(from, static_cast<const MessageHeader*>(data));
}

void CGameWorld::ReceiveEvent(const NetEvent* event) {
    if (!event)
        return;
    if (event->code == NET_EVENT_CONNECTION_LOST)
        OnPlayerDisconnect(event->connectionId);
    else
        DebugPrintf("oh you\n");
}

void CGameWorld::OnPlayerDisconnect(std::uint32_t connection) {
    DebugPrintf("CGameWorld: Handling Player Disconnect...\n");
    if (CSessionManagerBase* session = GetSessionManager())
        session->HandlePlayerDisconnect(connection);
}

// Asking for the mode already in use is not a no-op: host and client both stop the network and
// build a new endpoint. An unknown mode changes nothing.
void CGameWorld::SetNetworkMode(std::int32_t mode) {
    if (mode == NET_SINGLE_PLAYER)
        StopNetwork();
    else if (mode == NET_HOST)
        StartHost();
    else if (mode == NET_CLIENT)
        StartClient();
}

void CGameWorld::StopNetwork() {
    if (m_client) {
        m_client->Close();
        // The member is cleared before the endpoint is retired, which is how UpdateNetwork notices
        // that a handler closed it during the pump.
        RetireEndpoint(std::exchange(m_client, nullptr));
    }
    if (m_server) {
        m_server->Close();
        RetireEndpoint(std::exchange(m_server, nullptr));
    }
    m_networkMode = NET_SINGLE_PLAYER;
}

namespace {

// Creates a network endpoint with the installed creator and makes the world its receiver.
template <typename Endpoint, typename Creator>
Endpoint* CreateEndpoint(const Creator& create, CMessageReceiver* receiver) {
    Endpoint* endpoint = create ? create() : nullptr;
    if (!endpoint) {
        DebugPrintf("CGameWorld: networking is not available; staying in single player.\n");
        return nullptr;
    }
    endpoint->SetReceiver(receiver);
    return endpoint;
}

} // namespace

void CGameWorld::StartHost() {
    // Stopping first leaves at most one kind of endpoint and resets the mode, so a failed creation
    // simply remains in single player.
    StopNetwork();
    m_server = CreateEndpoint<CNetServerInterface>(GetEngineServices().createNetServer, this);
    if (m_server)
        m_networkMode = NET_HOST;
}

void CGameWorld::StartClient() {
    StopNetwork();
    m_client = CreateEndpoint<CNetClientInterface>(GetEngineServices().createNetClient, this);
    if (m_client)
        m_networkMode = NET_CLIENT;
}

namespace {

void ReportTraffic(CNetTrafficSource* endpoint, std::uint32_t& lastMs, std::uint32_t totals[4], const char* title) {
    std::uint32_t now = platform::Milliseconds();
    // The signed difference survives the clock's wrap: from 4294967000 to 10704 it is 11000 ms,
    // which is past the window.
    if (static_cast<std::int32_t>(now - lastMs) <= static_cast<std::int32_t>(kTrafficReportMs))
        return;
    std::uint32_t current[4] = {endpoint->GetTcpBytesSent(), endpoint->GetTcpBytesReceived(),
                                endpoint->GetUdpBytesSent(), endpoint->GetUdpBytesReceived()};
    std::uint64_t rates[4], sum = 0;
    for (int i = 0; i < 4; ++i) {
        // The totals are 32-bit and wrap; their difference over the window does not.
        std::uint32_t delta = current[i] - totals[i];
        // Widened to 64 bits because delta * 1000 would overflow 32 bits from about 4.3 million
        // bytes on. For example, 50000 bytes give 5000 per second.
        rates[i] = static_cast<std::uint64_t>(delta) * 1000 / kTrafficReportMs; // bytes per second
        sum += rates[i];
        totals[i] = current[i];
    }
    lastMs = now;
    DebugPrintf("%s", title);
    DebugPrintf("TCP Send: %llu, TCP Rec: %llu, UDP Send: %llu, UDP Rec: %llu, Total: %llu In BytesPerSecond\n",
                static_cast<unsigned long long>(rates[0]), static_cast<unsigned long long>(rates[1]),
                static_cast<unsigned long long>(rates[2]), static_cast<unsigned long long>(rates[3]),
                static_cast<unsigned long long>(sum));
}

} // namespace

void CGameWorld::UpdateNetwork(float seconds) {
    // The fraction is cut off, so 0.0335 s is passed on as 33 ms.
    auto ms = static_cast<std::uint32_t>(seconds * 1000.0f);
    // A handler may leave the game from inside a pump; the endpoint it closes is deleted only
    // once its Update has returned.
    ++m_pumpDepth;
    if (m_client) {
        // The member is tested again afterwards because a handler may have closed or replaced the
        // endpoint. A host started by such a handler is pumped further down in the same call.
        m_client->Update(ms);
        if (m_client)
            ReportTraffic(m_client, m_clientTraffic.lastReportMs, m_clientTraffic.totals,
                          "<********************* Network Use Report (Client) ********************>\n");
    }
    if (m_server) {
        m_server->Update(ms);
        if (m_server)
            ReportTraffic(m_server, m_serverTraffic.lastReportMs, m_serverTraffic.totals,
                          "<********************** Network Use Report (Server) *********************>\n");
    }
    // Only the outermost call deletes. In a nested call the depth falls from 2 to 1 and the list
    // is kept, since the outer Update may still be running on one of those endpoints.
    if (--m_pumpDepth == 0) {
        for (CNetTrafficSource* endpoint : m_retiredEndpoints)
            delete endpoint;
        m_retiredEndpoints.clear();
    }
}

// Takes ownership of the endpoint; the caller must already have dropped its own pointer. Outside a
// pump it is deleted immediately.
void CGameWorld::RetireEndpoint(CNetTrafficSource* endpoint) {
    if (m_pumpDepth > 0)
        m_retiredEndpoints.push_back(endpoint);
    else
        delete endpoint;
}

// Virtual, so a derived world can supply a client; this base version always answers false.
bool CGameWorld::CreateMatchmakerClient() {
    DebugPrintf("CGameWorld: matchmaking is not available in this build.\n");
    return false;
}
