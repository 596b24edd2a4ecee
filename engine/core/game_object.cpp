/*
 * Gives world objects their default behaviour, runs an interface screen and answers who owns or
 * controls an object. Relations between objects are kept as IDs: the owner field names another
 * object, and a step up the chain is a lookup in the current world, so the answers follow whatever
 * is registered at that moment. A screen gets its widget manager and sprite library from the
 * engine services, and either may be absent. Pointer input reaches the widgets both polled in
 * Update and event by event in HandleInput; both ways go through PointerUpdate, which holds the
 * conditions that block it.
 */
#include "engine/core/game_object.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"

#include <cstring>

CGameObject::~CGameObject() {
    delete[] name;
}

void CGameObject::Activate(bool) {}
bool CGameObject::ReceiveMessage(std::int32_t, const MessageHeader*) {
    return false;
}
MessageHeader* CGameObject::GetStateMessage(bool) {
    return nullptr;
}
float CGameObject::GetUpdateInterval(const CPlayerBase*) {
    return 1.0f;
}
void CGameObject::Update(float) {}
void CGameObject::HandleInput(const InputEvent*) {}
const char* CGameObject::GetName() {
    return "<Game Object>";
}

void CGameObject::SetNetworkFlags(bool networked, bool stateToAll, bool periodicState, bool stateToOwner,
                                  bool broadcastDestroy, bool keepUpdated, bool nonCritical) {
    // Writes the bit either way, so a later call with false clears what an earlier one had set.
    // Bits not handled here, such as OBJ_DIRTY and OBJ_WORLD_TABLE, keep their value.
    auto setBit = [this](std::uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
    if (networked) {
        // A networked object is marked as updated in any case; keepUpdated counts only for a local
        // one.
        flags |= OBJ_NETWORKED | OBJ_UPDATED;
    } else {
        flags &= ~OBJ_NETWORKED;
        setBit(OBJ_UPDATED, keepUpdated);
    }
    setBit(OBJ_STATE_TO_ALL, stateToAll);
    setBit(OBJ_PERIODIC_STATE, periodicState);
    setBit(OBJ_STATE_TO_OWNER, stateToOwner);
    setBit(OBJ_BROADCAST_DESTROY, broadcastDestroy);
    setBit(OBJ_NON_CRITICAL, nonCritical);
}

void CGameObject::SetName(char* heapText) {
    // Handing back the pointer already held must not free it, or name would point at freed memory.
    if (heapText == name)
        return;
    delete[] name;
    name = heapText;
}

void CGameObject::SetNameCopy(const char* text) {
    if (!text) {
        SetName(nullptr);
        return;
    }
    std::size_t n = std::strlen(text);
    // The old name is still alive while the copy is made, so text may point into it. The extra
    // byte takes the terminator along: "abc" copies 4 bytes.
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    SetName(copy);
}

bool CGameActionLayer::CapturesInput() {
    return false;
}
bool CGameActionLayer::PausesLayersBelow() {
    return false;
}
void CGameActionLayer::Render(CSceneRendererInterface*, PixelBufferDesc**) {}

// ---- interface screens ----

CUIActionLayer::CUIActionLayer() {
    const EngineServices& services = GetEngineServices();
    if (services.createUIManager)
        uiManager = services.createUIManager();
    if (services.createSpriteLibrary)
        spriteLibrary = services.createSpriteLibrary();
}

CUIActionLayer::~CUIActionLayer() {
    // The widgets hold sprites of the art set: they go first.
    delete uiManager;
    delete spriteLibrary;
}

void CUIActionLayer::Update(float seconds) {
    if (hidden || IsMarkedForDeletion())
        return;
    // Without a world or an input manager the widgets see a pointer at 0, 0 with the button up.
    std::int32_t x = 0, y = 0;
    bool down = false;
    if (CGameWorld* world = CGameWorld::GetInstance())
        if (CInputMan* input = world->GetInputManager()) {
            input->GetMousePosition(x, y);
            down = input->IsLeftButtonDown();
        }
    PointerUpdate(x, y, down);
    // The manager counts in whole milliseconds and the fraction is cut off: 0.0167 seconds become
    // 16.
    if (uiManager)
        uiManager->Tick(static_cast<std::uint32_t>(seconds * 1000.0f));
}

void CUIActionLayer::PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) {
    CGameWorld* world = CGameWorld::GetInstance();
    // inputBlocked is set by CGameWorld::Tick on layers below one that captures input;
    // pointerSuppress is cleared there at the start of each step.
    if (hidden || (world && world->pointerSuppress) || inputBlocked || !uiManager)
        return;
    uiManager->Update(x, y, buttonDown);
}

void CUIActionLayer::HandleInput(const InputEvent* event) {
    if (hidden || !event)
        return;
    // The sign tells the two edges apart: a negative code is the press, a positive one the
    // release. With code 0 the x and y fields carry key data instead of a position.
    if (event->code == -INPUT_LEFT_BUTTON)
        PointerUpdate(static_cast<std::int32_t>(event->x), static_cast<std::int32_t>(event->y), true);
    else if (event->code == INPUT_LEFT_BUTTON)
        PointerUpdate(static_cast<std::int32_t>(event->x), static_cast<std::int32_t>(event->y), false);
    else if (event->code == 0 && uiManager)
        uiManager->HandleKey(static_cast<std::int32_t>(event->x), static_cast<std::int32_t>(event->y));
}

void CUIActionLayer::Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) {
    if (hidden)
        return;
    CRasterizerInterface* r = renderer ? renderer->GetRasterizer() : nullptr;
    if (clearBeforeDraw && r) {
        // The lock is shared with the layers drawn later, so the pointer is nulled together with
        // the unlock; otherwise they would write through a buffer no longer locked.
        if (locked && *locked) {
            *locked = nullptr;
            r->UnlockColorBuffer();
        }
        r->Clear(true, true, 0xFF000000);
    }
    if (!uiManager || !r || !locked)
        return;
    // A lock left by a lower layer is reused. It is not released here: RenderFrame unlocks the
    // buffer before presenting.
    if (!*locked || !(*locked)->bits)
        *locked = r->LockColorBuffer();
    if (!*locked || !(*locked)->bits)
        return;
    // 0x3E0 has five green bits and 0x7E0 six. With another mask the widgets are still drawn in
    // this format, while the sprite library gets the screen format stored earlier.
    const platform::PixelFormat format = PixelFormatOf(**locked);
    // Only the two 16-bit layouts say which one the screen uses.
    if ((*locked)->greenMask == 0x3E0 || (*locked)->greenMask == 0x7E0)
        ScreenPixelFormat() = format;
    if (spriteLibrary)
        spriteLibrary->Reload(platform::PixelFormatCode(ScreenPixelFormat()));
    uiManager->Draw(**locked, platform::PixelFormatCode(format), 0, 0);
}

CUIManagerInterface* CUIActionLayer::GetUIManager() {
    return uiManager;
}
CSpriteLibraryInterface* CUIActionLayer::GetSpriteLibrary() {
    return spriteLibrary;
}
void CUIActionLayer::Reserved14(const char*) {}
void CUIActionLayer::Hide() {
    hidden = true;
}
void CUIActionLayer::Show() {
    hidden = false;
}
bool CUIActionLayer::IsHidden() {
    return hidden;
}
void CUIActionLayer::Close() {
    // Only sets the flag; the layer is deleted when the walk in CGameWorld::Tick reaches it, so a
    // screen can close itself from its own input handler.
    MarkForDeletion();
}

// ---- owner chain ----

namespace {
// Owner links could form a loop in a damaged state; no real chain is this deep.
constexpr int kMaxChain = 256;
} // namespace

CTeamBase* CControllableObject::GetOwningTeam() {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return nullptr;
    // The search begins with the owner, not with this object. If the owner is player 12 and that
    // player's owner is team 5, the second turn returns team 5.
    CGameObject* o = world->FindObject(owner);
    for (int i = 0; o && i < kMaxChain; ++i) {
        if (auto* team = dynamic_cast<CTeamBase*>(o))
            return team;
        o = world->FindObject(o->owner);
    }
    return nullptr;
}

std::int32_t OwningPlayerId(const CGameObject* object) {
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world || !object)
        return -1;
    CGameObject* o = world->FindObject(object->owner);
    for (int i = 0; o && i < kMaxChain; ++i) {
        if (dynamic_cast<CPlayerBase*>(o))
            return o->id;
        o = world->FindObject(o->owner);
    }
    return -1;
}

std::int32_t CControllableObject::GetOwningPlayerId() {
    return OwningPlayerId(this);
}

namespace {
// The first link of the chain (starting with the object) whose owner is a team, or null;
// last receives the last object reached.
CGameObject* FindControllingLink(CGameObject* start, CGameObject** last) {
    CGameWorld* world = CGameWorld::GetInstance();
    // The session is asked about owner IDs, so a link can match without its owner being looked up.
    // Without a session nothing matches and the walk only finds the last object.
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    CGameObject* o = start;
    *last = start;
    for (int i = 0; o && i < kMaxChain; ++i) {
        *last = o;
        if (session && session->HasTeamId(o->owner))
            return o;
        o = world ? world->FindObject(o->owner) : nullptr;
    }
    return nullptr;
}
} // namespace

std::int32_t CControllableObject::GetControllingPlayerId() {
    CGameObject* last = nullptr;
    CGameObject* link = FindControllingLink(this, &last);
    // The result is the ID the session recognised, not the link's own. If 40 is owned by 12, 12 by
    // 5, and the session knows 5, the answer is 5.
    return link ? link->owner : -1;
}

void CControllableObject::GiveControlTo(std::int32_t playerId) {
    CGameObject* last = nullptr;
    CGameObject* link = FindControllingLink(this, &last);
    // One write at the top moves everything below it, and the lower links stay intact: in the
    // chain 40, 12, 5, giving control to 6 changes the owner of 12 while 40 still names 12. last
    // is never null here, as the walk starts with this object.
    CGameObject* target = link ? link : last;
    target->owner = playerId;
    target->flags |= OBJ_DIRTY;
}

void CControllableObject::RemoveControl() {
    CGameWorld* world = CGameWorld::GetInstance();
    // The player is found through owner, so its avatar entry has to go before owner is
    // overwritten.
    if (auto* player = world ? dynamic_cast<CPlayerBase*>(world->FindObject(owner)) : nullptr) {
        DebugPrintf("CControllableObject: Removing Control by Player ID %d! (this ID = %d)\n", player->id, id);
        player->RemoveAvatar(id);
    }
    owner = -1;
}

bool CControllableObject::IsLocalAvatar() {
    CGameWorld* world = CGameWorld::GetInstance();
    CSessionManagerBase* session = world ? world->GetSessionManager() : nullptr;
    CPlayerBase* local = session ? session->GetLocalPlayer() : nullptr;
    CGameObject* avatar = local ? local->GetCurrentAvatar() : nullptr;
    return avatar && avatar->id == id;
}
