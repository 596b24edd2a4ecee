#pragma once
// Battle commands (messages to object 102) and the battle's result (campaign command 13 to
// object 101). Every machine of a battle carries out the same commands in the same order, so
// these layouts are the wire format: packed, little-endian, read and written field by field.
// Fields of the packed records may be unaligned: copy them out rather than binding references.

#include "engine/core/byte_io.h"
#include "engine/core/message.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The battle's and the campaign map screen's message targets.
constexpr std::int32_t kBattleTargetId = 102;
constexpr std::int32_t kCampaignTargetId = 101;

// Battle command codes (the message type byte).
enum : std::uint8_t {
    BF_MESSAGE_MOVE = 0,
    BF_MESSAGE_ATTACK = 1,
    BF_MESSAGE_SKIP_UNITS_TURN = 2,
    BF_MESSAGE_SNAP_TO_UNIT = 3,
    BF_MESSAGE_END_TURN = 4,
    BF_MESSAGE_END_BATTLE = 5,
    BF_MESSAGE_RETREAT = 6,
    BF_MESSAGE_LAST = BF_MESSAGE_RETREAT,
};

// The campaign command that carries a battle's result.
constexpr std::uint8_t MESSAGE_BATTLE_RESULTS = 13;

// Campaign unit kinds, the index of every array of five unit counts.
constexpr int kCampaignUnitKinds = 5;

#pragma pack(push, 1)
struct BattleMoveMessage {
    static constexpr std::uint16_t kSize = 25;
    MessageHeader header;
    std::uint8_t side;
    std::uint8_t unitIndex;
    float x, y, z;    // the destination
    float pathLength; // -1.0 when the computer chose the point
};
struct BattleAttackMessage {
    static constexpr std::uint16_t kSize = 14;
    MessageHeader header;
    std::uint8_t side;
    std::uint8_t unitIndex;   // the attacker
    std::uint8_t targetIndex; // in the other side's army; 255 when in none
    float distance;
};
struct BattleSkipMessage {
    static constexpr std::uint16_t kSize = 9;
    MessageHeader header;
    std::uint8_t side;
    std::uint8_t unitIndex;
};
struct BattleEndTurnMessage {
    static constexpr std::uint16_t kSize = 8;
    MessageHeader header;
    std::uint8_t side;
};
// END_BATTLE, SNAP_TO_UNIT and RETREAT are a head alone.
struct BattleEndBattleMessage {
    static constexpr std::uint16_t kSize = 7;
    MessageHeader header;
};
#pragma pack(pop)
// Its counts fall on 4-byte offsets, so it needs no packing (and its fields may be bound to
// references).
struct BattleResultsMessage {
    static constexpr std::uint16_t kSize = 48;
    MessageHeader header;
    std::uint8_t attackerStands; // 1 while the attacking side has a unit that is not dead
    std::int32_t attackerLosses[kCampaignUnitKinds];
    std::int32_t defenderLosses[kCampaignUnitKinds];
};
static_assert(sizeof(BattleMoveMessage) == BattleMoveMessage::kSize);
static_assert(sizeof(BattleAttackMessage) == BattleAttackMessage::kSize);
static_assert(sizeof(BattleSkipMessage) == BattleSkipMessage::kSize);
static_assert(sizeof(BattleEndTurnMessage) == BattleEndTurnMessage::kSize);
static_assert(sizeof(BattleEndBattleMessage) == BattleEndBattleMessage::kSize);
static_assert(sizeof(BattleResultsMessage) == BattleResultsMessage::kSize);
static_assert(offsetof(BattleResultsMessage, attackerStands) == 7);
static_assert(offsetof(BattleResultsMessage, attackerLosses) == 8);
static_assert(offsetof(BattleResultsMessage, defenderLosses) == 28);
static_assert(offsetof(BattleMoveMessage, pathLength) == 21);
static_assert(offsetof(BattleAttackMessage, distance) == 10);

// The bytes of each message, ready for CGameWorld::SendMessage (AsMessage).
std::vector<std::uint8_t> WriteBattleMove(std::uint8_t side, std::uint8_t unitIndex, float x, float y, float z,
                                          float pathLength);
std::vector<std::uint8_t> WriteBattleAttack(std::uint8_t side, std::uint8_t unitIndex, std::uint8_t targetIndex,
                                            float distance);
// A command that is a head alone (END_BATTLE, SNAP_TO_UNIT, RETREAT).
std::vector<std::uint8_t> WriteBattleCommand(std::uint8_t code);
std::vector<std::uint8_t> WriteBattleResults(const BattleResultsMessage& results);

// False for a message shorter than its layout, of another size or another code.
bool ReadBattleMove(const MessageHeader* message, BattleMoveMessage* out);
bool ReadBattleAttack(const MessageHeader* message, BattleAttackMessage* out);
bool ReadBattleResults(const MessageHeader* message, BattleResultsMessage* out);
