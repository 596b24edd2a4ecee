#pragma once
// What the engine core needs of the session objects: the session manager (always object 1),
// players and teams. The network subsystem derives the full classes from these; the bases
// alone make a working single-player session.

#include "engine/core/game_object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CGameObject;

// The message overlay that debug words and world keys report through.
class CMessageOverlay {
public:
    virtual ~CMessageOverlay() = default;
    // Appends a line to text box boxIndex; an empty text or a missing box is ignored.
    virtual void AddMessage(const char* text, std::int32_t boxIndex) = 0;
    // Empties every box, keeping the boxes.
    virtual void ClearAllBoxes() {}
    // Deletes every box; texts added afterwards are dropped until a box is made again.
    virtual void RemoveAllBoxes() {}
};

// The one overlay of the program: the overlay registers itself at construction when none is
// registered and clears the registration at destruction.
CMessageOverlay* GetRegisteredMessageOverlay();
// Registers the overlay when none is; false when another one is registered.
bool RegisterMessageOverlay(CMessageOverlay* overlay);
void UnregisterMessageOverlay(CMessageOverlay* overlay);

// LAN announcements carry this magic and version, and a listener requires both to match;
// the game's world sets its own at construction.
std::uint32_t& LanAnnouncementMagic();  // 0x91E5B7C4 until set
std::uint8_t& LanAnnouncementVersion(); // 100 until set
// Seconds after which the object of a player whose connection was lost is destroyed.
float& PlayerDisconnectDelay(); // 30.0 until set

// Session states.
enum : std::uint32_t {
    SESSION_NONE = 0,
    SESSION_WAITING = 1,
    SESSION_PAUSED = 2,
    SESSION_RUNNING = 3,
    SESSION_GAME_ENDED = 4,
    SESSION_ENDED = 5,
};

// Types of the session messages (addressed to object 1).
enum : std::uint8_t {
    SESSION_MSG_JOIN_REFUSED = 1,
    SESSION_MSG_CHAT = 12,
    SESSION_MSG_JOIN_REQUEST = 14,
    SESSION_MSG_PLAYER_ID = 15,
    SESSION_MSG_RUNNING = 19,
    SESSION_MSG_PAUSED = 20,
    SESSION_MSG_WAITING = 21,
    SESSION_MSG_GAME_ENDED = 22,
    SESSION_MSG_GAME_INFO = 23,
    SESSION_MSG_TEAM_SWITCH = 24,
    SESSION_MSG_SESSION_ENDED = 25,
};
// Chat scopes.
enum : std::uint8_t { CHAT_TO_PLAYER = 0, CHAT_TO_TEAM = 1, CHAT_TO_ALL = 2 };
// Why a join was refused.
enum : std::uint16_t { JOIN_REFUSED_FULL = 0, JOIN_REFUSED_PASSWORD = 1, JOIN_REFUSED_CLOSED = 2 };
// The name and password texts of players and sessions: 31 characters and a NUL.
constexpr std::size_t kSessionTextSize = 32;

class CPlayerBase : public CGameObject {
public:
    CPlayerBase();
    ~CPlayerBase() override;
    const char* GetName() override { return "<Player>"; }
    // Registers the player with the session (and its team) when the world adds it.
    void Activate(bool isNew) override;
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    // A player whose connection was lost is destroyed once PlayerDisconnectDelay has passed.
    void Update(float seconds) override;
    // Drops an object from the player's avatars.
    virtual void RemoveAvatar(std::int32_t objectId);
    virtual CGameObject* GetCurrentAvatar();
    // Name (31 characters at most), team (its owner), connection and speed.
    virtual void Init(const char* playerName, std::int32_t teamId, std::uint32_t connection,
                      std::uint32_t bitsPerSecond);
    // Releases the avatars and marks the player for deletion.
    virtual void Destroy();
    // The player's name text (NUL-terminated, up to 32 bytes).
    const char* PlayerName() const { return playerName; }

    std::uint32_t connectionId = 0; // UNASSIGNED_CONNECTION after a disconnect
    bool disconnected = false;
    std::vector<std::int32_t> avatars;
    char playerName[kSessionTextSize] = {};
    std::uint32_t bitsPerSecond = 0;
    float disconnectedSeconds = 0.0f;
};

class CTeamBase : public CGameObject {
public:
    CTeamBase();
    ~CTeamBase() override;
    const char* GetName() override { return "<Team>"; }
    // Registers the team with the session when the world adds it.
    void Activate(bool isNew) override;
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    virtual void AddStartPosition(const float transform[12], std::uint32_t flags);
    // Empties the member lists and clears the key objects.
    virtual void Reset();

    struct StartPosition {
        float transform[12];
        std::uint32_t flags;
    };
    std::vector<StartPosition> startPositions;
    std::int32_t teamIndex = -1;
    std::vector<std::int32_t> memberPlayers;     // player IDs
    std::vector<std::int32_t> controlledObjects; // object IDs
    std::vector<std::int32_t> keyObjects;        // object IDs the team must keep
};

// The session (always object 1). With every message delivered locally it makes a working
// single-player session: teams, the local player and the session state.
class CSessionManagerBase : public CGameObject {
public:
    // Takes the registered message overlay (clearing its boxes), or creates one with the
    // installed creator and pushes it as a layer of the world.
    CSessionManagerBase();
    const char* GetName() override { return "<Session Manager>"; }
    // Session messages (chat, join, player ID, state changes); create and state heads as
    // before; false for anything else.
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;

    virtual CPlayerBase* GetLocalPlayer();
    bool HasTeamId(std::int32_t id) const;
    virtual CTeamBase* GetTeam(std::uint32_t index);
    // -1 when out of range.
    std::int32_t GetTeamId(std::uint32_t index) const;
    virtual void HandlePlayerDisconnect(std::uint32_t connection);
    // The overlay while it still exists, else null.
    CMessageOverlay* GetMessageOverlay() const;

    // Creates the teams (team 0 "Neutral"), stores the limits and flags, and enters waiting,
    // paused or running.
    virtual void StartSession(std::uint32_t teamCount, std::uint32_t maxPlayers, bool acceptJoins, bool assignTeams,
                              bool checkPassword, const char* name, const char* password, bool startPaused,
                              bool startWaiting);
    virtual void CreateTeams(std::uint32_t count);
    // The join request to the host, delivered locally on the host and in single player; the
    // host answers by creating the player.
    virtual void SendJoinRequest(const char* playerName, std::uint32_t bitsPerSecond, std::int32_t requestedTeam);
    virtual void SendChatText(std::int32_t destination, std::uint8_t scope, const char* text);
    virtual void EnterWaiting();
    virtual void Pause();
    virtual void StartRunning();
    // State 5; a host tells every remote player.
    virtual void EndSession();
    std::uint32_t GetState() const { return state; }

    void AddTeamId(std::int32_t id);
    void AddPlayerId(std::int32_t id);
    void RemovePlayerId(std::int32_t id);
    void RemoveTeamId(std::int32_t id);
    // Players that exist, are connected, have a connection other than 0 and are not local.
    std::uint32_t CountRemotePlayers();

    std::uint32_t state = SESSION_NONE;
    std::uint32_t acceptingJoins = 0;
    std::uint32_t assignTeams = 0;
    std::uint32_t checkPassword = 0;
    std::uint32_t maxPlayers = 0;
    std::uint32_t chatFlag = 0;
    char sessionName[kSessionTextSize] = {};
    char password[kSessionTextSize] = {};
    std::int32_t winner = -1;
    // The end-game value: 0 when a session starts; the game's world sets 6 when it leaves.
    std::int32_t endGameValue = 0;
    std::vector<std::int32_t> playerIds;
    std::vector<std::int32_t> teamIds;
    CMessageOverlay* overlay = nullptr; // not owned
    std::int32_t localPlayerId = -1;

protected:
    virtual void HandlePlayerJoin(std::int32_t fromConnection, const MessageHeader* message);
    virtual std::int32_t ChooseTeamForNewPlayer();
    void RouteChatMessage(std::int32_t destination, std::uint8_t scope, const std::vector<std::uint8_t>& message);
    void SendStateMessage(std::int32_t destination, std::uint8_t type);
};
