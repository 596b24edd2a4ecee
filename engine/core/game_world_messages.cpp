// Message routing, the network modes and the network pump of the world.
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/session.h"
#include "platform/clock/clock.h"

#include <cstring>
#include <utility>

std::uint8_t* CGameWorld::GetMessageBuffer(std::uint32_t size) {
    if (size > m_messageBuffer.size()) {
        m_messageBuffer.clear();
        m_messageBuffer.shrink_to_fit();
        m_messageBuffer.resize(size);
    }
    if (m_messageBuffer.empty())
        m_messageBuffer.resize(1);
    std::memset(m_messageBuffer.data(), 0xCD, size);
    return m_messageBuffer.data();
}

void CGameWorld::DeliverLocally(std::int32_t from, const MessageHeader* message) {
    // A handler may build and send messages of its own; it reads a copy, so the shared
    // buffer can change under it without harm.
    std::uint16_t size = message->size;
    if (size < sizeof(MessageHeader)) {
        DebugPrintf("GameWorld: dropping a local message of %u bytes.\n", static_cast<unsigned>(size));
        return;
    }
    std::vector<std::uint8_t> copy(size);
    std::memcpy(copy.data(), message, size);
    ReceiveMessage(from, reinterpret_cast<const MessageHeader*>(copy.data()));
}

void CGameWorld::SendToPlayer(CPlayerBase* player, const MessageHeader* message, bool reliable, bool critical) {
    CSessionManagerBase* session = GetSessionManager();
    if (!player || !m_server || (session && player == session->GetLocalPlayer()) || player->disconnected ||
        player->connectionId == 0 || player->connectionId == 0xFFFFFFFEu)
        return;
    m_server->Send(player->connectionId, message, reliable, critical);
}

void CGameWorld::SendToRemotePlayers(const MessageHeader* message, bool reliable, bool critical) {
    CSessionManagerBase* session = GetSessionManager();
    if (!session || !m_server)
        return;
    std::vector<std::int32_t> ids = session->playerIds; // handlers may change the list
    for (std::int32_t id : ids)
        SendToPlayer(dynamic_cast<CPlayerBase*>(FindObject(id)), message, reliable, critical);
}

void CGameWorld::SendMessage(std::int32_t destination, const MessageHeader* message, bool reliable, bool critical) {
    if (!message)
        return;
    if (destination == DEST_UNKNOWN)
        DebugPrintf("CGameWorld: Warning - ignoring send to unitialized network ID, objID=%d, type=%d, size=%d\n",
                    message->targetId, message->type, message->size);
    CSessionManagerBase* session = GetSessionManager();
    bool hasLocalPlayer = session && session->GetLocalPlayer();
    switch (m_networkMode) {
        case NET_HOST:
            if (destination == DEST_LOCAL) {
                DeliverLocally(-1, message);
            } else if (destination == DEST_ALL) {
                SendToRemotePlayers(message, reliable, critical);
                if (hasLocalPlayer)
                    DeliverLocally(-1, message);
            } else if (destination == DEST_REMOTE) {
                SendToRemotePlayers(message, reliable, critical);
            } else if (m_server) {
                m_server->Send(static_cast<std::uint32_t>(destination), message, reliable, critical);
            }
            break;
        case NET_CLIENT:
            if (m_client)
                m_client->Send(message, reliable, critical);
            if (destination == DEST_ALL && hasLocalPlayer)
                DeliverLocally(0, message);
            break;
        default:
            DeliverLocally(0, message);
            break;
    }
}

namespace {

// Whether a remote connection may change or destroy an existing object: only objects its own
// player owns (following the owner chain), never the session itself.
bool RemoteMayControl(CGameWorld& world, std::int32_t from, CGameObject* target) {
    if (!target || target->id == 1)
        return false;
    // A player's own object belongs to its connection whoever its owner field names.
    auto* player = dynamic_cast<CPlayerBase*>(target);
    if (!player)
        player = dynamic_cast<CPlayerBase*>(world.FindObject(OwningPlayerId(target)));
    return player && static_cast<std::int32_t>(player->connectionId) == from;
}

} // namespace

bool CGameWorld::ReceiveMessage(std::int32_t from, const MessageHeader* message) {
    if (!message)
        return false;
    std::uint16_t size = message->size;
    if (size < sizeof(MessageHeader)) {
        DebugPrintf("GameWorld: dropping a message of %u bytes from connection %d.\n", static_cast<unsigned>(size),
                    from);
        return false;
    }
    std::uint8_t type = message->type;
    std::int32_t targetId = message->targetId;
    bool worldType = type == MSG_CREATE || type == MSG_STATE || type == MSG_DESTROY;
    if ((type == MSG_CREATE || type == MSG_STATE) && size < sizeof(StateMessageHead)) {
        DebugPrintf("GameWorld: dropping a create/state message of %u bytes for object %d.\n",
                    static_cast<unsigned>(size), targetId);
        return false;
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
    if (type == MSG_CREATE || type == MSG_STATE) {
        std::uint8_t objectClass = reinterpret_cast<const std::uint8_t*>(message)[11];
        CGameObject* object = CreateObject(objectClass);
        if (!object) {
            DebugPrintf("GameWorld: no object class %d for object %d; message dropped.\n", objectClass, targetId);
            return false;
        }
        if (!(object->flags & OBJ_NETWORKED)) {
            DebugPrintf("GameWorld: object class %d is not networked; message for %d dropped.\n", objectClass,
                        targetId);
            delete object;
            return false;
        }
        object->id = targetId;
        if (!object->ReceiveMessage(from, message)) {
            delete object;
            return false;
        }
        if (RegisterObject(object, -1) == 0)
            return false;
        object->Activate(type == MSG_CREATE);
        return true;
    }
    DebugPrintf("GameWorld: warning: Object ID %d Does not Exist to Receive Message!!!\n", targetId);
    return false;
}

bool DeliverReceivedMessage(CMessageReceiver* receiver, std::int32_t from, const void* data, std::size_t length) {
    if (!receiver || !data)
        return false;
    if (length < sizeof(MessageHeader) || length > 0xFFFF) {
        DebugPrintf("GameWorld: dropping a message of %zu bytes from connection %d.\n", length, from);
        return false;
    }
    ByteReader in(data, length);
    std::uint16_t size = in.U16();
    if (size != length) {
        DebugPrintf("GameWorld: dropping a message whose size field says %u bytes; %zu arrived from connection %d.\n",
                    static_cast<unsigned>(size), length, from);
        return false;
    }
    // The head is packed (alignment 1), so any byte address holds one.
    return receiver->ReceiveMessage(from, static_cast<const MessageHeader*>(data));
}

void CGameWorld::ReceiveEvent(const NetEvent* event) {
    if (!event)
        return;
    if (event->code == 0)
        OnPlayerDisconnect(event->connectionId);
    else
        DebugPrintf("oh you\n");
}

void CGameWorld::OnPlayerDisconnect(std::uint32_t connection) {
    DebugPrintf("CGameWorld: Handling Player Disconnect...\n");
    if (CSessionManagerBase* session = GetSessionManager())
        session->HandlePlayerDisconnect(connection);
}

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
    if (static_cast<std::int32_t>(now - lastMs) <= 10000)
        return;
    std::uint32_t current[4] = {endpoint->GetTcpBytesSent(), endpoint->GetTcpBytesReceived(),
                                endpoint->GetUdpBytesSent(), endpoint->GetUdpBytesReceived()};
    std::uint64_t rates[4], sum = 0;
    for (int i = 0; i < 4; ++i) {
        // The totals are 32-bit and wrap; their difference over the window does not.
        std::uint32_t delta = current[i] - totals[i];
        rates[i] = static_cast<std::uint64_t>(delta) * 1000 / 10000;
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
    auto ms = static_cast<std::uint32_t>(seconds * 1000.0f);
    // A handler may leave the game from inside a pump; the endpoint it closes is deleted only
    // once its Update has returned.
    ++m_pumpDepth;
    if (m_client) {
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
    if (--m_pumpDepth == 0) {
        for (CNetTrafficSource* endpoint : m_retiredEndpoints)
            delete endpoint;
        m_retiredEndpoints.clear();
    }
}

void CGameWorld::RetireEndpoint(CNetTrafficSource* endpoint) {
    if (m_pumpDepth > 0)
        m_retiredEndpoints.push_back(endpoint);
    else
        delete endpoint;
}

bool CGameWorld::CreateMatchmakerClient() {
    DebugPrintf("CGameWorld: matchmaking is not available in this build.\n");
    return false;
}
