// libs: brevolt_game
// Session messages (joins, chat, player IDs, state changes, game information) arriving at a
// single-player world, a host and a client, and battle commands and results reaching a running
// battle layer and the result reader.
#include "engine/core/byte_io.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/offline_world.h"
#include "game/battle/battle_field_logic.h"
#include "game/battle/battle_messages.h"

#include <string>

namespace {

// Routes battle commands to the running battle, as the game's world does.
class FuzzWorld : public CGameWorld {
public:
    using CGameWorld::CGameWorld;
    bool ReceiveMessage(std::int32_t from, const MessageHeader* message) override {
        if (ReadMessageHeader(message).targetId == kBattleTargetId) {
            if (CBattleFieldLogic* battle = GetRunningBattle())
                battle->HandleBattleMessage(message);
            return true;
        }
        return CGameWorld::ReceiveMessage(from, message);
    }
};

CGameWorld& World() {
    return offlinefuzz::OfflineWorld<FuzzWorld>();
}

std::vector<std::uint8_t> Message(std::uint8_t control, std::int32_t target, std::uint8_t type,
                                  const std::vector<std::uint8_t>& payload) {
    ByteWriter w;
    w.U8(control);
    MessageHeader{static_cast<std::uint16_t>(MessageHeader::kSize + payload.size()), target, type}.Write(w);
    w.Bytes(payload.data(), payload.size());
    return w.Buffer();
}

std::vector<std::uint8_t> JoinPayload(std::int32_t team, const char* name) {
    ByteWriter w;
    w.I32(team);
    w.U32(32000);
    w.FixedString(name, 32);
    w.Zeros(32);
    return w.Buffer();
}

std::vector<std::uint8_t> ChatPayload(std::int32_t destination, std::uint8_t scope, const std::string& text) {
    ByteWriter w;
    w.I32(destination);
    w.U8(scope);
    w.Bytes(text.c_str(), text.size() + 1);
    return w.Buffer();
}

fuzzseeds::Seeds MakeSeeds() {
    BattleResultsMessage results{};
    results.attackerStands = 1;
    std::vector<std::uint8_t> resultBytes = WriteBattleResults(results);
    resultBytes.insert(resultBytes.begin(), std::uint8_t{0x08});
    std::vector<std::uint8_t> move = WriteBattleMove(1, 2, 1.0f, 2.0f, 3.0f, -1.0f);
    move.insert(move.begin(), std::uint8_t{0x08});
    return {
        Message(0x00, 1, SESSION_MSG_JOIN_REQUEST, JoinPayload(-1, "Ann")),
        Message(0x11, 1, SESSION_MSG_JOIN_REQUEST, JoinPayload(1, "Bob")),
        Message(0x00, 1, SESSION_MSG_CHAT, ChatPayload(-1, CHAT_TO_ALL, "hello\n")),
        Message(0x11, 1, SESSION_MSG_CHAT, ChatPayload(3, CHAT_TO_TEAM, "team\n")),
        Message(0x02, 1, SESSION_MSG_PLAYER_ID, {2, 0, 0, 0}),
        Message(0x02, 1, SESSION_MSG_SESSION_ENDED, {}),
        Message(0x00, 1, SESSION_MSG_GAME_INFO, {4, 0, 0, 0, 1, 2, 3, 4}),
        Message(0x00, 102, BF_MESSAGE_END_BATTLE, {}),
        resultBytes,
        move,
    };
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

// Input: one control byte (bit 0 host, else bit 1 client; bits 4-6 the sender; bit 3 a battle
// runs), then the bytes that arrived.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    CGameWorld& world = World();
    world.ResetSession(offlinefuzz::NetworkModeOf(data[0]));
    if (CSessionManagerBase* session = world.GetSessionManager())
        session->StartSession(3, 4, true, (data[0] & 0x80) != 0, false, "fuzz", nullptr, false, false);
    CBattleFieldLogic* battle = nullptr;
    if (data[0] & 8) {
        battle = new CBattleFieldLogic;
        world.PushLayer(battle);
    }
    DeliverReceivedMessage(&world, offlinefuzz::SenderOf(data[0]), data + 1, size - 1);
    if (size - 1 >= MessageHeader::kSize) {
        const auto* message = reinterpret_cast<const MessageHeader*>(data + 1); // packed: any address holds one
        if (ReadMessageHeader(message).size == size - 1) {
            BattleResultsMessage results{};
            ReadBattleResults(message, &results);
            BattleMoveMessage move{};
            ReadBattleMove(message, &move);
            BattleAttackMessage attack{};
            ReadBattleAttack(message, &attack);
        }
    }
    world.Tick(0.033f);
    world.Tick(0.033f);
    // Nothing may outlive the input: the battle, when still there, goes with the layers.
    if (battle && GetRunningBattle() == battle)
        battle->MarkForDeletion();
    world.Tick(0.033f);
    return 0;
}
