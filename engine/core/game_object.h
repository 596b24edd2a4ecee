#pragma once
// Every thing the world keeps, ticks, draws or addresses by message is a CGameObject; a layer
// of the world's stack is a CGameActionLayer; an interface screen is a CUIActionLayer.

#include <cstdint>

struct InputEvent;
struct MessageHeader;
struct PixelBufferDesc;
class CPlayerBase;
class CTeamBase;
class CSceneRendererInterface;
class CUIManagerInterface;
class CSpriteLibraryInterface;

// Flag bits of CGameObject::flags.
enum : std::uint32_t {
    OBJ_NETWORKED = 0x1,
    OBJ_STATE_TO_ALL = 0x2,
    OBJ_STATE_TO_OWNER = 0x4,
    OBJ_PERIODIC_STATE = 0x8,
    OBJ_NOTIFY_SERVER = 0x10,
    OBJ_BROADCAST_DESTROY = 0x20,
    OBJ_CURRENT_AVATAR = 0x40,
    OBJ_DIRTY = 0x80,
    OBJ_NON_CRITICAL = 0x100,
    OBJ_UPDATED = 0x200,
    OBJ_WORLD_TABLE = 0x400,
    OBJ_MARKED_FOR_DELETION = 0x10000,
};

// Object IDs. Networked objects are registered under positive IDs. Local objects carry -1;
// 0 is an object's ID before registration and the answer of a registration that failed.
enum : std::int32_t { INVALID_OBJECT_ID = 0, LOCAL_OBJECT_ID = -1 };
inline bool IsNetworkedObjectId(std::int32_t id) {
    return id > 0;
}

class CGameObject {
public:
    CGameObject() = default;
    virtual ~CGameObject();
    CGameObject(const CGameObject&) = delete;
    CGameObject& operator=(const CGameObject&) = delete;

    virtual void Activate(bool isNew);
    virtual bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message);
    virtual MessageHeader* GetStateMessage(bool full);
    virtual float GetUpdateInterval(const CPlayerBase* forPlayer);
    virtual void Update(float seconds);
    virtual void HandleInput(const InputEvent* event);
    virtual const char* GetName();

    void SetNetworkFlags(bool networked, bool stateToAll, bool periodicState, bool stateToOwner, bool broadcastDestroy,
                         bool keepUpdated, bool nonCritical);
    void SetOwnerId(std::int32_t id) { owner = id; }
    void MarkForDeletion() { flags |= OBJ_MARKED_FOR_DELETION; }
    bool IsMarkedForDeletion() const { return (flags & OBJ_MARKED_FOR_DELETION) != 0; }
    // Takes over a heap text allocated with new[] and frees the previous one.
    void SetName(char* heapText);
    // Copies the text into a name of the object's own.
    void SetNameCopy(const char* text);
    const char* Name() const { return name; }

    std::int32_t id = INVALID_OBJECT_ID;
    std::uint8_t reserved0 = 0;
    std::int32_t owner = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t flags = 0;
    std::uint8_t reserved2 = 0;

private:
    char* name = nullptr;
};

class CGameActionLayer : public CGameObject {
public:
    virtual bool CapturesInput();
    virtual bool PausesLayersBelow();
    // locked: the frame's locked colour buffer, null while not locked; layers lock as they need
    // and leave the lock for the next layer.
    virtual void Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked);

    bool active = true;
    bool inputBlocked = false;
};

class CUIActionLayer : public CGameActionLayer {
public:
    CUIActionLayer();
    ~CUIActionLayer() override;

    void Update(float seconds) override;
    void HandleInput(const InputEvent* event) override;
    void Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) override;

    virtual void PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown);
    virtual CUIManagerInterface* GetUIManager();
    virtual CSpriteLibraryInterface* GetSpriteLibrary();
    virtual void Reserved14(const char* text);
    virtual void Hide();
    virtual void Show();
    virtual bool IsHidden();
    virtual void Close();

    CUIManagerInterface* uiManager = nullptr;
    CSpriteLibraryInterface* spriteLibrary = nullptr;
    bool clearBeforeDraw = false;
    bool hidden = false;
};

// The ID of the first player above the object on its owner chain (starting with its owner),
// or -1.
std::int32_t OwningPlayerId(const CGameObject* object);

// Owner-chain operations of objects a player controls; they follow the owner field from
// object to object through the world.
class CControllableObject : public CGameObject {
public:
    CTeamBase* GetOwningTeam();
    std::int32_t GetOwningPlayerId();
    std::int32_t GetControllingPlayerId();
    void GiveControlTo(std::int32_t playerId);
    void RemoveControl();
    bool IsLocalAvatar();
};
