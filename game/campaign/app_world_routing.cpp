// Routing of the world's messages: the campaign stream to the map screen, with what the other
// machine of a network game may send checked first, the battle stream to the running battle,
// everything else to the engine's world.

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"

bool CAppWorld::ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) {
    if (!message)
        return false;
    const MessageHeader head = ReadMessageHeader(message);
    if (head.targetId == CAMPAIGN_TARGET_ID)
        return RouteCampaignMessage(fromConnection, message);
    if (head.targetId == BATTLE_TARGET_ID)
        return RouteBattleMessage(message);
    return CGameWorld::ReceiveMessage(fromConnection, message);
}

bool CAppWorld::IsFromOtherMachine(std::int32_t fromConnection) const {
    if (m_networkMode == NET_HOST)
        return fromConnection > 0; // this machine's own deliveries carry -1
    // A client's own deliveries and the host's messages both carry connection 0: what arrives
    // while the network is pumped came from the host, unless it was sent from inside the
    // handling of another campaign message.
    if (m_networkMode == NET_CLIENT)
        return m_pumpDepth > 0 && m_campaignRoutingDepth == 0;
    return false;
}

bool CAppWorld::AcceptRemoteCampaignCommand(std::uint8_t code) const {
    switch (code) {
        case MESSAGE_END_TURN:
        case MESSAGE_BUY_GENERAL:
        case MESSAGE_BUY_UNITS:
        case MESSAGE_PLACE_GENERAL:
        case MESSAGE_PLACE_UNITS:
        case MESSAGE_MOVE_GENERAL:
        case MESSAGE_MOVE_UNITS:
        case MESSAGE_SELECT_LOCATION: {
            // Only on the other player's turn.
            const CTurnController* current =
                m_turnState ? m_turnState->GetController(m_turnState->currentPlayer) : nullptr;
            if (current && current->GetKind() == CONTROLLER_NETWORK)
                return true;
            DebugPrintf("CAppWorld: campaign command %u from the other machine ignored: it is not its turn.\n", code);
            return false;
        }
        case MESSAGE_REALLY_MOVE_GENERAL:
        case MESSAGE_REALLY_MOVE_UNITS:
        case MESSAGE_ZOOM_IN:
        case MESSAGE_ZOOM_OUT:
        case MESSAGE_FOCUS_CAMERA:
            DebugPrintf("CAppWorld: campaign command %u from the other machine ignored: each machine makes its own.\n",
                        code);
            return false;
        case MESSAGE_BATTLE_RESULTS:
        case MESSAGE_GAME_OVER:
            // The host decides battles and the end of the game; a client only follows.
            if (m_networkMode == NET_CLIENT)
                return true;
            DebugPrintf("CAppWorld: campaign command %u from a client ignored: the host makes its own.\n", code);
            return false;
        default:
            DebugPrintf("CAppWorld: campaign message of type %u from the other machine dropped.\n", code);
            return false;
    }
}

bool CAppWorld::RouteCampaignMessage(std::int32_t fromConnection, const MessageHeader* message) {
    const MessageHeader head = ReadMessageHeader(message);
    if (!m_mapScreen) {
        // Results of a battle ended by a reset, or a peer's command after the game closed.
        DebugPrintf("CAppWorld: campaign message %u dropped: there is no map screen.\n", head.type);
        return false;
    }
    if (IsFromOtherMachine(fromConnection) && !AcceptRemoteCampaignCommand(head.type))
        return false;
    auto* screen = dynamic_cast<CMapScreen*>(m_mapScreen);
    if (!screen) {
        // A screen that is not the campaign's map screen takes the command as an object message.
        return m_mapScreen->ReceiveMessage(fromConnection, message);
    }
    ++m_campaignRoutingDepth;
    screen->HandleCampaignMessage(message);
    --m_campaignRoutingDepth;
    return true;
}
