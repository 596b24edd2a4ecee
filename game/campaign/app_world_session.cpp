// Leaving a network game, and the interface sounds.

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "game/campaign/app_world.h"

namespace {
// The end-game value a session carries when the game was left.
constexpr std::int32_t kEndGameLeft = 6;
} // namespace

void CAppWorld::LeaveSession() {
    CSessionManagerBase* session = GetSessionManager();
    if (!session) {
        DebugPrintf("CAppWorld: no session to leave.\n");
        return;
    }
    CPlayerBase* local = session->GetLocalPlayer();
    if (CMessageOverlay* overlay = session->GetMessageOverlay())
        overlay->RemoveAllBoxes();
    if (local)
        session->RemovePlayerId(local->id);

    if (GetNetworkMode() != NET_CLIENT) {
        if (local)
            local->Destroy();
        // Copies: marking and resetting may change the session's lists.
        const std::vector<std::int32_t> players = session->playerIds;
        for (std::int32_t id : players)
            if (auto* player = dynamic_cast<CPlayerBase*>(FindObject(id)))
                player->MarkForDeletion();
        const std::vector<std::int32_t> teams = session->teamIds;
        for (std::int32_t id : teams)
            if (auto* team = dynamic_cast<CTeamBase*>(FindObject(id))) {
                team->Reset();
                team->MarkForDeletion();
            }
        session->teamIds.clear();
        session->endGameValue = kEndGameLeft;
        session->EndSession();
        // The matchmaking advertiser comes with the network game screens; a hosted game would
        // be unregistered here.
        if (GetNetworkMode() == NET_HOST)
            DebugPrintf("CAppWorld: no matchmaking advertiser to unregister.\n");
        return;
    }
    if (local) {
        // The host destroys a client's player only on its own connection's request.
        ByteWriter out;
        MessageHeader{MessageHeader::kSize, local->id, MSG_DESTROY}.Write(out);
        SendMessage(DEST_ALL, AsMessage(out.Buffer()), true, true);
    }
}

void CAppWorld::PlayUISound(const char* path, int) {
    ResourceRegistry* registry = GetResourceRegistry();
    const std::int32_t index = registry && path ? registry->Register(path) : -1;
    if (CSoundManagerInterface* sound = GetSoundManager())
        sound->PlayNonPositional(index, 0, false, 1.0f, -1);
}
