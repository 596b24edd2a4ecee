/*
 * Keeps the players, teams, state and chat of a session, with one machine as host and the others
 * following its messages. A join request reaches the session manager, which creates a player
 * object, answers with its id and then sends the current state. Players and teams enter the
 * manager's id lists when activated and leave them when destroyed, and objects are looked up by id
 * through the world at each use, so an id whose object is gone yields null. State changes go
 * through one method per state, which sets the state on the machine it runs on and is broadcast by
 * the host alone. Chat is routed by the host and shown through a single registered overlay.
 */
#include "engine/core/session.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The least session objects take their create and state messages (the owner from the state
// head) and nothing else; the network subsystem's classes read their payloads.
bool TakeStateHead(CGameObject& object, const MessageHeader* message) {
    if (!message)
        return false;
    ByteReader in = MessageReader(message);
    StateMessageHead head = StateMessageHead::Read(in);
    // Both tests come before the owner is written, so a short message or one of another type
    // leaves the object as it was.
    if (!in.Ok() || (head.header.type != MSG_CREATE && head.header.type != MSG_STATE))
        return false;
    object.owner = head.ownerId;
    return true;
}

// At most one overlay is registered at a time. The pointer is not owned here.
CMessageOverlay* g_overlay = nullptr;

CSessionManagerBase* Session() {
    CGameWorld* world = CGameWorld::GetInstance();
    return world ? world->GetSessionManager() : nullptr;
}

// Copies a text into a 32-byte field: 31 characters at most, NUL-terminated.
void CopySessionText(char (&field)[kSessionTextSize], const char* text) {
    // Zeroing the whole field first supplies the NUL, since strncpy adds none when the text fills
    // its limit. A 40-character name keeps 31 characters and byte 31 stays zero. A null text
    // leaves the field empty.
    std::memset(field, 0, sizeof field);
    if (text)
        std::strncpy(field, text, kSessionTextSize - 1);
}

std::vector<std::uint8_t> HeadOnly(std::int32_t target, std::uint8_t type) {
    ByteWriter out;
    MessageHeader{MessageHeader::kSize, target, type}.Write(out);
    return out.Buffer();
}

// False without a world, and also in a game that is neither host nor client, so such a game
// broadcasts no state messages.
bool IsHost() {
    CGameWorld* world = CGameWorld::GetInstance();
    return world && world->GetNetworkMode() == NET_HOST;
}

// The messages by which a machine follows the host's session.
bool FollowsTheHost(std::uint8_t type) {
    // The range test relies on the codes from RUNNING to GAME_INFO being contiguous; a new code
    // placed between them becomes host-only as well.
    return type == SESSION_MSG_PLAYER_ID || (type >= SESSION_MSG_RUNNING && type <= SESSION_MSG_GAME_INFO) ||
           type == SESSION_MSG_SESSION_ENDED;
}

// The 79-byte join request.
constexpr std::uint16_t kJoinRequestSize = 79;
// Sizes on the wire count the 7-byte header: 7 + 4 for the player id.
constexpr std::uint16_t kPlayerIdSize = 11;
// 7 for the header + 2 for the reason.
constexpr std::uint16_t kJoinRefusedSize = 9;
// 7 for the header + 4 for the address + 1 for the scope. The longest text is therefore 65535 - 12
// - 1 = 65522 characters, which makes the size field exactly 65535.
constexpr std::uint16_t kChatHeadSize = 12;
// The longest chat text a message can carry with its NUL.
constexpr std::size_t kMaxChatText = 0xFFFF - kChatHeadSize - 1;

// A chat message: the address field (the destination, or the sender's connection when the host
// passes a message on), the scope and the text with its NUL; length is at most kMaxChatText.
std::vector<std::uint8_t> BuildChatMessage(std::int32_t address, std::uint8_t scope, const char* text,
                                           std::size_t length) {
    ByteWriter out;
    out.Buffer().reserve(kChatHeadSize + length + 1);
    // The size counts the closing NUL: a text of 5 characters gives 12 + 5 + 1 = 18. A length
    // above kMaxChatText would wrap the 16-bit size, so callers cut the text first.
    MessageHeader{static_cast<std::uint16_t>(kChatHeadSize + length + 1), SESSION_MANAGER_ID, SESSION_MSG_CHAT}.Write(
        out);
    out.I32(address);
    out.U8(scope);
    out.Bytes(text, length);
    out.U8(0);
    return std::move(out.Buffer());
}

} // namespace

CMessageOverlay* GetRegisteredMessageOverlay() {
    return g_overlay;
}
bool RegisterMessageOverlay(CMessageOverlay* overlay) {
    // The first overlay keeps its place: a different one is refused until it unregisters, while
    // registering the same one again succeeds.
    if (g_overlay && g_overlay != overlay)
        return false;
    g_overlay = overlay;
    return true;
}
void UnregisterMessageOverlay(CMessageOverlay* overlay) {
    // Only the registered overlay can clear the entry, so one that was refused can unregister
    // without removing the one in use.
    if (g_overlay == overlay)
        g_overlay = nullptr;
}

// Returned by reference, so a caller can replace the value for the whole program; the same holds
// for the version and the delay below.
std::uint32_t& LanAnnouncementMagic() {
    static std::uint32_t magic = 0x91E5B7C4;
    return magic;
}
std::uint8_t& LanAnnouncementVersion() {
    static std::uint8_t version = 100;
    return version;
}
// How long a disconnected player object is kept before CPlayerBase::Update destroys it.
float& PlayerDisconnectDelay() {
    static float seconds = 30.0f;
    return seconds;
}

// ---- players ----

CPlayerBase::CPlayerBase() {
    SetNetworkFlags(true, true, false, false, true, true, false);
    flags |= OBJ_WORLD_TABLE;
}

CPlayerBase::~CPlayerBase() {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    // Undoes what Activate did. Erasing an id that was never listed does nothing, so a player that
    // was never activated can be destroyed too.
    if (CSessionManagerBase* session = world->GetSessionManager())
        session->RemovePlayerId(id);
    if (auto* team = dynamic_cast<CTeamBase*>(world->FindObject(owner)))
        std::erase(team->memberPlayers, id);
}

// Enters the player in the session's list and in its team's list. The owner field holds the team
// id, so it must be set before this runs. The search before push_back keeps a second activation
// from listing the player twice in the team.
void CPlayerBase::Activate(bool) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world || !IsNetworkedObjectId(id))
        return;
    if (CSessionManagerBase* session = world->GetSessionManager())
        session->AddPlayerId(id);
    if (auto* team = dynamic_cast<CTeamBase*>(world->FindObject(owner)))
        if (std::find(team->memberPlayers.begin(), team->memberPlayers.end(), id) == team->memberPlayers.end())
            team->memberPlayers.push_back(id);
}

bool CPlayerBase::ReceiveMessage(std::int32_t, const MessageHeader* message) {
    return TakeStateHead(*this, message);
}

void CPlayerBase::Update(float seconds) {
    // The deletion mark is tested too, so Destroy is not repeated while a marked object still gets
    // updates.
    if (!disconnected || IsMarkedForDeletion())
        return;
    // Counts up from the moment HandlePlayerDisconnect sets the flag. With the default delay of 30
    // and steps of 0.5 seconds, a count starting at zero reaches the limit on the 60th call.
    disconnectedSeconds += seconds;
    if (disconnectedSeconds >= PlayerDisconnectDelay())
        Destroy();
}

void CPlayerBase::Init(const char* name, std::int32_t teamId, std::uint32_t connection, std::uint32_t bps) {
    CopySessionText(playerName, name);
    // A player's owner is its team; an avatar's owner is its player, as Destroy shows.
    owner = teamId;
    connectionId = connection;
    bitsPerSecond = bps;
}

// Releases the avatars and marks the player for deletion. The avatars are not deleted, and the
// player's own id leaves the session and team lists only when the destructor runs.
void CPlayerBase::Destroy() {
    DebugPrintf("CPlayer: Destroying Player. ID = %d, name = %s\n", id, playerName);
    if (CGameWorld* world = CGameWorld::GetInstance())
        for (std::int32_t avatar : avatars)
            if (CGameObject* o = world->FindObject(avatar)) {
                o->flags &= ~OBJ_CURRENT_AVATAR;
                // An avatar that has already passed to another owner keeps that owner.
                if (o->owner == id)
                    o->owner = -1;
            }
    avatars.clear();
    MarkForDeletion();
}

void CPlayerBase::RemoveAvatar(std::int32_t objectId) {
    std::erase(avatars, objectId);
}

CGameObject* CPlayerBase::GetCurrentAvatar() {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return nullptr;
    // The loop's id hides the player's own id member. Avatars whose objects are gone are skipped,
    // and the first one with the flag wins.
    for (std::int32_t id : avatars)
        if (CGameObject* o = world->FindObject(id); o && (o->flags & OBJ_CURRENT_AVATAR))
            return o;
    return nullptr;
}

// ---- teams ----

CTeamBase::CTeamBase() {
    SetNetworkFlags(true, true, false, false, true, true, false);
    flags |= OBJ_WORLD_TABLE;
}

CTeamBase::~CTeamBase() {
    if (CSessionManagerBase* session = Session())
        session->RemoveTeamId(id);
}

void CTeamBase::Activate(bool) {
    // Only a team with a networked id is listed, as with players.
    if (!IsNetworkedObjectId(id))
        return;
    if (CSessionManagerBase* session = Session())
        session->AddTeamId(id);
}

bool CTeamBase::ReceiveMessage(std::int32_t, const MessageHeader* message) {
    return TakeStateHead(*this, message);
}

void CTeamBase::AddStartPosition(const float transform[12], std::uint32_t startFlags) {
    StartPosition p;
    // The size comes from the member because the array parameter is really a pointer, whose sizeof
    // would be that of a pointer.
    std::memcpy(p.transform, transform, sizeof p.transform);
    p.flags = startFlags;
    startPositions.push_back(p);
}

// Forgets the members and objects but keeps the start positions. The players' owner fields are not
// touched.
void CTeamBase::Reset() {
    memberPlayers.clear();
    controlledObjects.clear();
    keyObjects.clear();
}

// ---- session ----

CSessionManagerBase::CSessionManagerBase() {
    SetNetworkFlags(true, true, false, false, false, true, false);
    flags |= OBJ_WORLD_TABLE;
    // An overlay left by an earlier session is used again, with its old messages cleared, instead
    // of pushing a second layer.
    if (CMessageOverlay* registered = GetRegisteredMessageOverlay()) {
        overlay = registered;
        overlay->ClearAllBoxes();
        return;
    }
    const auto& create = GetEngineServices().createMessageOverlay;
    CGameWorld* world = CGameWorld::GetInstance();
    if (!create || !world)
        return;
    CGameActionLayer* layer = create();
    if (!layer)
        return;
    // Null if the created layer is not a message overlay; the layer is pushed all the same, and
    // GetMessageOverlay then returns null.
    overlay = dynamic_cast<CMessageOverlay*>(layer);
    world->PushLayer(layer); // the layer stack owns it for the rest of the run
}

// Handles the messages addressed to the session manager. True means the message was dealt with,
// which includes those ignored or found too short; false comes only from a null message or from
// TakeStateHead in the default case.
bool CSessionManagerBase::ReceiveMessage(std::int32_t from, const MessageHeader* message) {
    if (!message)
        return false;
    ByteReader in = MessageReader(message);
    const MessageHeader head = MessageHeader::Read(in);
    // Without this a connected player could pause or end the session for everyone, because on the
    // host the handlers below broadcast the change again.
    if (FollowsTheHost(head.type) && IsHost() && from > 0) {
        // The host sets the session's state and game; a player's machine only follows it.
        DebugPrintf("CSessionManager: ignoring session message %d from connection %d.\n", head.type, from);
        return true;
    }
    switch (head.type) {
        // The address field is a destination on the way to the host and a sender's connection on
        // the way out. The text length is bounded by the bytes left, so a text without a NUL is
        // not read past the message.
        case SESSION_MSG_CHAT: {
            const std::int32_t destination = in.I32();
            const std::uint8_t scope = in.U8();
            if (!in.Ok() || in.Remaining() == 0)
                return true;
            // Cut so that the text passed on, with its NUL, still fits a message.
            std::string text(reinterpret_cast<const char*>(in.Current()),
                             strnlen(reinterpret_cast<const char*>(in.Current()),
                                     std::min<std::size_t>(in.Remaining(), kMaxChatText)));
            CGameWorld* world = CGameWorld::GetInstance();
            // On the host, from == -1 means show the text instead of routing it. Without that test
            // the host would route every chat message and display none.
            if (world && world->GetNetworkMode() == NET_HOST && from != -1) {
                // Passed on with the sender's connection in the destination field.
                RouteChatMessage(destination, scope, BuildChatMessage(from, scope, text.c_str(), text.size()));
            } else if (CMessageOverlay* o = GetMessageOverlay()) {
                o->AddMessage(text.c_str(), 0);
            }
            return true;
        }
        case SESSION_MSG_JOIN_REQUEST:
            HandlePlayerJoin(from, message);
            return true;
        case SESSION_MSG_PLAYER_ID: {
            const std::int32_t playerId = in.I32();
            if (!in.Ok())
                return true;
            // Only a session with no state yet moves to waiting, so a state that has already
            // arrived is not overwritten.
            if (state == SESSION_NONE)
                state = SESSION_WAITING;
            // Stored even if the player object has not arrived; GetLocalPlayer looks it up again
            // at each call and finds it later.
            localPlayerId = playerId;
            if (CPlayerBase* player = GetLocalPlayer())
                DebugPrintf("Received Local Player ID = %d, Player = %s\n", playerId, player->PlayerName());
            else
                DebugPrintf("Received Local Player ID = %d, but Player Object Is Not Here!", playerId);
            return true;
        }
        case SESSION_MSG_RUNNING:
            StartRunning();
            return true;
        case SESSION_MSG_PAUSED:
            Pause();
            return true;
        case SESSION_MSG_WAITING:
            EnterWaiting();
            return true;
        // Sets the state only. Unlike the cases around it, nothing is sent on from here, even on
        // the host.
        case SESSION_MSG_GAME_ENDED:
            DebugPrintf("SessionManager: Ending Game.\n");
            state = SESSION_GAME_ENDED;
            return true;
        case SESSION_MSG_GAME_INFO: {
            const std::uint32_t size = in.U32();
            CGameWorld* world = CGameWorld::GetInstance();
            if (!in.Ok() || !world)
                return true;
            // A claimed size larger than what is left counts as zero instead of being cut: 200
            // claimed with 50 bytes left gives 0. The world is then still called, with null and 0.
            const std::uint32_t length = size <= in.Remaining() ? size : 0;
            if (length < 1)
                DebugPrintf("CSessionManager: Recived zero length GameInfo.\n");
            if (!world->SetGameInfo(length ? in.Current() : nullptr, length))
                DebugPrintf("CSessionManager: Error setting Game Info.\n");
            return true;
        }
        case SESSION_MSG_SESSION_ENDED:
            EndSession();
            return true;
        default:
            // Reads the message again from its start with its own reader, so the header consumed
            // above does not matter.
            return TakeStateHead(*this, message);
    }
}

CPlayerBase* CSessionManagerBase::GetLocalPlayer() {
    CGameWorld* world = CGameWorld::GetInstance();
    return world && localPlayerId > 0 ? dynamic_cast<CPlayerBase*>(world->FindObject(localPlayerId)) : nullptr;
}

bool CSessionManagerBase::HasTeamId(std::int32_t id) const {
    return std::find(teamIds.begin(), teamIds.end(), id) != teamIds.end();
}

// The index is a position in the sorted teamIds, not an object id. Null also covers an id whose
// object is gone.
CTeamBase* CSessionManagerBase::GetTeam(std::uint32_t index) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world || index >= teamIds.size())
        return nullptr;
    return dynamic_cast<CTeamBase*>(world->FindObject(teamIds[index]));
}

std::int32_t CSessionManagerBase::GetTeamId(std::uint32_t index) const {
    return index < teamIds.size() ? teamIds[index] : -1;
}

CMessageOverlay* CSessionManagerBase::GetMessageOverlay() const {
    // The overlay is a layer of the world: once it is gone its registration is too.
    return overlay && overlay == GetRegisteredMessageOverlay() ? overlay : nullptr;
}

void CSessionManagerBase::HandlePlayerDisconnect(std::uint32_t connection) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    // A copy, so that a change to playerIds while the messages are sent cannot invalidate the
    // loop.
    std::vector<std::int32_t> ids = playerIds;
    for (std::int32_t id : ids)
        if (auto* p = dynamic_cast<CPlayerBase*>(world->FindObject(id)); p && p->connectionId == connection) {
            // The player object stays, with its name and team, until its Update has counted out
            // the delay.
            p->disconnected = true;
            // Clears the match, so a later connection given the same number is not taken for this
            // player.
            p->connectionId = UNASSIGNED_CONNECTION;
            // Enough for a name set by Init: 7 + 31 + 20 characters and the NUL make 59 bytes.
            char text[96];
            std::snprintf(text, sizeof text, "Player %s has left the game.\n", p->PlayerName());
            SendChatText(-1, CHAT_TO_ALL, text);
        }
}

void CSessionManagerBase::AddTeamId(std::int32_t id) {
    if (HasTeamId(id))
        return;
    // Keeps the list in ascending order whatever the order of arrival: 7 arriving after 5 and 9
    // goes between them. Machines with the same teams thus agree on what an index means, which
    // join requests depend on.
    auto larger = std::upper_bound(teamIds.begin(), teamIds.end(), id);
    if (larger != teamIds.end())
        DebugPrintf("CSessionMan: Received Team ID %d Out Of Order!\n", id);
    teamIds.insert(larger, id);
}

void CSessionManagerBase::RemoveTeamId(std::int32_t id) {
    std::erase(teamIds, id);
}

void CSessionManagerBase::AddPlayerId(std::int32_t id) {
    // An id added again moves to the end instead of appearing twice.
    std::erase(playerIds, id);
    playerIds.push_back(id);
}

void CSessionManagerBase::RemovePlayerId(std::int32_t id) {
    std::erase(playerIds, id);
}

// Counts connected players other than the local one; connection 0 and players waiting out their
// disconnect delay are left out.
std::uint32_t CSessionManagerBase::CountRemotePlayers() {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return 0;
    std::uint32_t count = 0;
    for (std::int32_t id : playerIds)
        if (auto* p = dynamic_cast<CPlayerBase*>(world->FindObject(id));
            p && !p->disconnected && p->connectionId != 0 && p->id != localPlayerId)
            ++count;
    return count;
}

void CSessionManagerBase::CreateTeams(std::uint32_t count) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* team = dynamic_cast<CTeamBase*>(world->CreateObject(OBJECT_TYPE_TEAM));
        if (!team) {
            DebugPrintf("CSessionManager: no team class; the session has %u teams.\n", i);
            return;
        }
        // The first team is the neutral one, and ChooseTeamForNewPlayer skips index 0 for that
        // reason.
        if (i == 0) {
            team->SetNameCopy("Neutral");
            team->flags |= OBJ_DIRTY;
        }
        team->teamIndex = static_cast<std::int32_t>(i);
        // The name and index are set before the team enters the world. Its id is not put in
        // teamIds here; CTeamBase::Activate does that.
        world->AddObject(team, NEXT_OBJECT_ID);
    }
}

void CSessionManagerBase::StartSession(std::uint32_t teamCount, std::uint32_t players, bool acceptJoins, bool assign,
                                       bool passwordCheck, const char* name, const char* pass, bool startPaused,
                                       bool startWaiting) {
    // A session started again replaces the teams of the one before.
    if (CGameWorld* world = CGameWorld::GetInstance()) {
        // Iterates over a copy because a team's destructor calls RemoveTeamId, which would change
        // teamIds under the loop.
        std::vector<std::int32_t> old = teamIds;
        for (std::int32_t id : old)
            world->RemoveObject(id);
        // Drops ids left over from teams whose objects were already gone.
        teamIds.clear();
    }
    CreateTeams(teamCount);
    maxPlayers = players;
    acceptingJoins = acceptJoins;
    assignTeams = assign;
    checkPassword = passwordCheck;
    winner = -1;
    endGameValue = 0;
    if (name)
        CopySessionText(sessionName, name);
    // A null name or password keeps the one from before; an empty string clears it.
    if (pass)
        CopySessionText(password, pass);
    // Waiting takes precedence when both waiting and paused are asked for.
    if (startWaiting)
        EnterWaiting();
    else if (startPaused)
        Pause();
    else
        StartRunning();
}

void CSessionManagerBase::SendStateMessage(std::int32_t destination, std::uint8_t type) {
    // The temporary buffer lives until the end of this full expression, so the message pointer is
    // valid only during the call.
    if (CGameWorld* world = CGameWorld::GetInstance())
        world->SendMessage(destination, AsMessage(HeadOnly(SESSION_MANAGER_ID, type)), true, true);
}

// Used both by the host to change the state and by a follower on receiving the message. Only the
// host sends, so a follower does not echo the message back. Pause, StartRunning and EndSession
// work the same way.
void CSessionManagerBase::EnterWaiting() {
    DebugPrintf("SessionManager: Starting in Waiting Mode\n");
    state = SESSION_WAITING;
    if (IsHost()) {
        DebugPrintf("SessionManager: Sending the Waiting Message to everyone.\n");
        DebugPrintf("Initializing a Waiting session Message.\n");
        SendStateMessage(DEST_REMOTE, SESSION_MSG_WAITING);
    }
}

void CSessionManagerBase::Pause() {
    DebugPrintf("SessionManager: Pausing Session.\n");
    state = SESSION_PAUSED;
    if (IsHost()) {
        DebugPrintf("SessionManager: Sending the Pause Message to everyone.\n");
        DebugPrintf("Initializing a pause session Message.\n");
        SendStateMessage(DEST_REMOTE, SESSION_MSG_PAUSED);
    }
}

void CSessionManagerBase::StartRunning() {
    DebugPrintf("SessionManager: Starting Session.\n");
    state = SESSION_RUNNING;
    if (IsHost()) {
        DebugPrintf("SessionManager: Sending the Start Message to everyone.\n");
        DebugPrintf("Initializing a start session Message.\n");
        SendStateMessage(DEST_REMOTE, SESSION_MSG_RUNNING);
    }
}

void CSessionManagerBase::EndSession() {
    state = SESSION_ENDED;
    if (IsHost()) {
        DebugPrintf("SessionManager: Ending Session.\n");
        DebugPrintf("SessionManager: Sending Ending Session Message.\n");
        DebugPrintf("Initializing an End session Message.\n");
        SendStateMessage(DEST_REMOTE, SESSION_MSG_SESSION_ENDED);
    }
}

void CSessionManagerBase::SendJoinRequest(const char* name, std::uint32_t bitsPerSecond, std::int32_t team) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    ByteWriter out;
    // The fields must add up to the declared size: 7 + 4 + 4 + 32 + 32 = 79.
    MessageHeader{kJoinRequestSize, SESSION_MANAGER_ID, SESSION_MSG_JOIN_REQUEST}.Write(out);
    // An index into the host's team list, not an object id. A negative value leaves the choice to
    // the host.
    out.I32(team);
    out.U32(bitsPerSecond);
    out.FixedString(name ? name : "", kSessionTextSize);
    out.Zeros(kSessionTextSize); // no password
    world->SendMessage(DEST_LOCAL, AsMessage(out.Buffer()), true, true);
}

std::int32_t CSessionManagerBase::ChooseTeamForNewPlayer() {
    // With no team beyond the neutral one there is nothing to choose, and 0 stands for no team.
    if (teamIds.size() < 2)
        return 0;
    std::int32_t best = 0;
    std::size_t bestLoad = 0;
    for (std::uint32_t i = 1; i < teamIds.size(); ++i) {
        CTeamBase* team = GetTeam(i);
        if (!team)
            continue;
        // The load is the controlled objects plus the members that have no avatar yet. A team with
        // 3 objects and 1 such member weighs 4 and loses to one with 2 and 1, which weighs 3.
        std::size_t load = team->controlledObjects.size();
        CGameWorld* world = CGameWorld::GetInstance();
        for (std::int32_t member : team->memberPlayers)
            if (auto* p = world ? dynamic_cast<CPlayerBase*>(world->FindObject(member)) : nullptr;
                p && p->avatars.empty())
                ++load;
        // best == 0 means no candidate yet. The strict comparison leaves a tie with the team of
        // the lower index.
        if (best == 0 || load < bestLoad) {
            best = team->id;
            bestLoad = load;
        }
    }
    return best;
}

// Checks a join request, then creates the player, tells the sender its id and sends the session's
// state. A request too short to read is dropped without an answer; the refusals below do get one.
void CSessionManagerBase::HandlePlayerJoin(std::int32_t from, const MessageHeader* message) {
    DebugPrintf("CSessionManager: Handling Player Join...\n");
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    ByteReader in = MessageReader(message);
    // Read only to move past the header to the request's fields.
    MessageHeader::Read(in);
    const std::int32_t requestedTeam = in.I32();
    const std::uint32_t bitsPerSecond = in.U32();
    const std::string name = in.FixedString(kSessionTextSize);
    const std::string pass = in.FixedString(kSessionTextSize);
    if (!in.Ok()) {
        DebugPrintf("CSessionManager: dropping a join request of %u bytes.\n",
                    static_cast<unsigned>(ReadMessageHeader(message).size));
        return;
    }
    auto refuse = [&](std::uint16_t reason) {
        DebugPrintf("CSessionManager: Refusing a join (reason %u).\n", static_cast<unsigned>(reason));
        ByteWriter out;
        MessageHeader{kJoinRefusedSize, SESSION_MANAGER_ID, SESSION_MSG_JOIN_REFUSED}.Write(out);
        out.U16(reason);
        world->SendMessage(from, AsMessage(out.Buffer()), true, true);
    };
    if (!acceptingJoins)
        return refuse(JOIN_REFUSED_CLOSED);
    if (checkPassword && std::strncmp(password, pass.c_str(), kSessionTextSize) != 0)
        return refuse(JOIN_REFUSED_PASSWORD);
    // playerIds still holds disconnected players until they are deleted, so they keep their
    // places: with a limit of 8, seven active and one disconnected player refuse a newcomer.
    if (playerIds.size() >= maxPlayers)
        return refuse(JOIN_REFUSED_FULL);
    std::int32_t team = 0;
    // Turns the requested index into a team id. An index out of range leaves 0, which leads to the
    // automatic choice below, while index 0 gives the neutral team unless assignTeams is set.
    if (requestedTeam >= 0 && static_cast<std::size_t>(requestedTeam) < teamIds.size())
        team = teamIds[static_cast<std::size_t>(requestedTeam)];
    if (assignTeams || team == 0)
        team = ChooseTeamForNewPlayer();
    auto* player = dynamic_cast<CPlayerBase*>(world->CreateObject(OBJECT_TYPE_PLAYER));
    if (!player) {
        DebugPrintf("CSessionManager: no player class; the join is dropped.\n");
        return;
    }
    // Done before AddObject, because Activate needs the owner to find the team.
    player->Init(name.c_str(), team, static_cast<std::uint32_t>(from), bitsPerSecond);
    const std::int32_t playerId = world->AddObject(player, NEXT_OBJECT_ID);
    // The player pointer must not be used after a refusal, so the code from here on works with the
    // id and the local name.
    if (!IsNetworkedObjectId(playerId))
        return; // refused and destroyed by the world
    DebugPrintf("Sending New Player ID Message to Player %s, ID = %d\n", name.c_str(), playerId);
    ByteWriter out;
    MessageHeader{kPlayerIdSize, SESSION_MANAGER_ID, SESSION_MSG_PLAYER_ID}.Write(out);
    out.I32(playerId);
    world->SendMessage(from, AsMessage(out.Buffer()), true, true);
    // The newcomer missed the earlier broadcasts. The id message has moved it from no state to
    // waiting, and this message sets the real one.
    switch (state) {
        case SESSION_PAUSED:
            DebugPrintf("Sending Session Paused Message to new person.\n");
            SendStateMessage(from, SESSION_MSG_PAUSED);
            break;
        case SESSION_RUNNING:
            DebugPrintf("Sending Session Running Message to new person.\n");
            SendStateMessage(from, SESSION_MSG_RUNNING);
            break;
        case SESSION_GAME_ENDED:
            DebugPrintf("Sending recap Message to new person.\n");
            SendStateMessage(from, SESSION_MSG_GAME_ENDED);
            break;
        case SESSION_WAITING:
            DebugPrintf("Sending Session Waiting Message to new person.\n");
            SendStateMessage(from, SESSION_MSG_WAITING);
            break;
        case SESSION_ENDED:
            DebugPrintf("Sending Session over Message to new person.\n");
            SendStateMessage(from, SESSION_MSG_SESSION_ENDED);
            break;
        default:
            break;
    }
}

void CSessionManagerBase::SendChatText(std::int32_t destination, std::uint8_t scope, const char* text) {
    if (!text)
        return;
    // A text longer than 65522 characters is cut so that the message size fits its 16-bit field.
    RouteChatMessage(destination, scope, BuildChatMessage(destination, scope, text, strnlen(text, kMaxChatText)));
}

void CSessionManagerBase::RouteChatMessage(std::int32_t destination, std::uint8_t scope,
                                           const std::vector<std::uint8_t>& message) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    const MessageHeader* m = AsMessage(message);
    const std::int32_t mode = world->GetNetworkMode();
    // A client does not pick the recipients: the scope and the destination travel inside the
    // message, and the host routes it on arrival.
    if (mode == NET_CLIENT) {
        world->SendMessage(DEST_LOCAL, m, true, true); // to the host
        return;
    }
    // Neither client nor host, so there are no remote machines to send to.
    const bool single = mode != NET_HOST;
    if (scope == CHAT_TO_ALL) {
        if (!single)
            world->SendMessage(DEST_REMOTE, m, true, true);
        // The remote send does not replace this one, which is what a game without a network relies
        // on.
        world->SendMessage(DEST_LOCAL, m, true, true);
    } else if (scope == CHAT_TO_PLAYER) {
        // The destination is a player's object id; the connection to send to is looked up from it.
        // On the host a player who is disconnected or on connection 0 gets nothing this way.
        auto* player = dynamic_cast<CPlayerBase*>(world->FindObject(destination));
        if (player && ((!player->disconnected && player->connectionId != 0) || single))
            world->SendMessage(static_cast<std::int32_t>(player->connectionId), m, true, true);
    } else if (scope == CHAT_TO_TEAM) {
        // Here the destination is a team's object id, and each member found in the world gets a
        // message of its own. A scope other than these three sends nothing.
        if (auto* team = dynamic_cast<CTeamBase*>(world->FindObject(destination)))
            for (std::int32_t member : team->memberPlayers)
                if (auto* player = dynamic_cast<CPlayerBase*>(world->FindObject(member)))
                    world->SendMessage(static_cast<std::int32_t>(player->connectionId), m, true, true);
    }
}
