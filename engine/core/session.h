#pragma once
// What the engine core needs of the session objects: the session manager (always object 1),
// players and teams. The network subsystem derives the full classes from these; the bases
// alone make a working single-player session.

#include "engine/core/game_object.h"

#include <cstdint>
#include <vector>

class CGameObject;

// The message overlay that debug words and world keys report through.
class CMessageOverlay {
public:
    virtual ~CMessageOverlay() = default;
    // Appends a line to text box boxIndex; an empty text or a missing box is ignored.
    virtual void AddMessage(const char* text, std::int32_t boxIndex) = 0;
};

class CPlayerBase : public CGameObject {
public:
    CPlayerBase();
    const char* GetName() override { return "<Player>"; }
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    // Drops an object from the player's avatars.
    virtual void RemoveAvatar(std::int32_t objectId);
    virtual CGameObject* GetCurrentAvatar();

    std::uint32_t connectionId = 0; // UNASSIGNED_CONNECTION after a disconnect
    bool disconnected = false;
    std::vector<std::int32_t> avatars;
};

class CTeamBase : public CGameObject {
public:
    CTeamBase();
    const char* GetName() override { return "<Team>"; }
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    virtual void AddStartPosition(const float transform[12], std::uint32_t flags);

    struct StartPosition {
        float transform[12];
        std::uint32_t flags;
    };
    std::vector<StartPosition> startPositions;
};

class CSessionManagerBase : public CGameObject {
public:
    CSessionManagerBase();
    const char* GetName() override { return "<Session Manager>"; }
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;

    virtual CPlayerBase* GetLocalPlayer();
    bool HasTeamId(std::int32_t id) const;
    virtual CTeamBase* GetTeam(std::uint32_t index);
    virtual void HandlePlayerDisconnect(std::uint32_t connection);
    CMessageOverlay* GetMessageOverlay() const { return overlay; }

    std::vector<std::int32_t> playerIds;
    std::vector<std::int32_t> teamIds;
    CMessageOverlay* overlay = nullptr; // not owned
    std::int32_t localPlayerId = -1;
};
