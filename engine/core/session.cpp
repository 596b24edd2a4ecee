#include "engine/core/session.h"

#include "engine/core/byte_io.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"

#include <algorithm>
#include <cstring>

namespace {

// The least session objects take their create and state messages (the owner from the state
// head) and nothing else; the network subsystem's classes read their payloads.
bool TakeStateHead(CGameObject& object, const MessageHeader* message) {
    if (!message)
        return false;
    ByteReader in = MessageReader(message);
    StateMessageHead head = StateMessageHead::Read(in);
    if (!in.Ok() || (head.header.type != MSG_CREATE && head.header.type != MSG_STATE))
        return false;
    object.owner = head.ownerId;
    return true;
}

} // namespace

bool CPlayerBase::ReceiveMessage(std::int32_t, const MessageHeader* message) {
    return TakeStateHead(*this, message);
}
bool CTeamBase::ReceiveMessage(std::int32_t, const MessageHeader* message) {
    return TakeStateHead(*this, message);
}
bool CSessionManagerBase::ReceiveMessage(std::int32_t, const MessageHeader* message) {
    return TakeStateHead(*this, message);
}

CPlayerBase::CPlayerBase() {
    SetNetworkFlags(true, true, false, false, true, true, false);
    flags |= OBJ_WORLD_TABLE;
}

void CPlayerBase::RemoveAvatar(std::int32_t objectId) {
    std::erase(avatars, objectId);
}

CGameObject* CPlayerBase::GetCurrentAvatar() {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return nullptr;
    for (std::int32_t id : avatars)
        if (CGameObject* o = world->FindObject(id); o && (o->flags & OBJ_CURRENT_AVATAR))
            return o;
    return nullptr;
}

CTeamBase::CTeamBase() {
    SetNetworkFlags(true, true, false, false, true, true, false);
    flags |= OBJ_WORLD_TABLE;
}

void CTeamBase::AddStartPosition(const float transform[12], std::uint32_t startFlags) {
    StartPosition p;
    std::memcpy(p.transform, transform, sizeof p.transform);
    p.flags = startFlags;
    startPositions.push_back(p);
}

CSessionManagerBase::CSessionManagerBase() {
    SetNetworkFlags(true, true, false, false, false, true, false);
    flags |= OBJ_WORLD_TABLE;
}

CPlayerBase* CSessionManagerBase::GetLocalPlayer() {
    CGameWorld* world = CGameWorld::GetInstance();
    return world && localPlayerId > 0 ? dynamic_cast<CPlayerBase*>(world->FindObject(localPlayerId)) : nullptr;
}

bool CSessionManagerBase::HasTeamId(std::int32_t id) const {
    return std::find(teamIds.begin(), teamIds.end(), id) != teamIds.end();
}

CTeamBase* CSessionManagerBase::GetTeam(std::uint32_t index) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world || index >= teamIds.size())
        return nullptr;
    return dynamic_cast<CTeamBase*>(world->FindObject(teamIds[index]));
}

void CSessionManagerBase::HandlePlayerDisconnect(std::uint32_t connection) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    for (std::int32_t id : playerIds)
        if (auto* p = dynamic_cast<CPlayerBase*>(world->FindObject(id)); p && p->connectionId == connection) {
            p->disconnected = true;
            p->connectionId = UNASSIGNED_CONNECTION;
        }
}
