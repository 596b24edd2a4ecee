/*
 * Turns battle commands and the battle result into flat byte messages and back. A writer puts out
 * the head with the layout's fixed size, the target and the code, then the fields one by one; a
 * reader passes through Open, which checks the head, and then takes the fields in that same order.
 * Nothing but this shared order ties the two halves together, so a change to a field must reach
 * writer, reader, record and kSize at once.
 */
#include "game/battle/battle_messages.h"

namespace {

void WriteHead(ByteWriter& out, std::uint16_t size, std::int32_t target, std::uint8_t type) {
    MessageHeader{size, target, type}.Write(out);
}

// The reader over a message of exactly this size and code, or false.
bool Open(const MessageHeader* message, std::uint16_t size, std::uint8_t code, ByteReader* in, MessageHeader* head) {
    // On success the reader stands just behind the 7-byte head, so the caller goes on with the
    // first field. The size must match exactly: a move whose head says 24 instead of 25 is
    // refused.
    if (!message)
        return false;
    *in = MessageReader(message);
    *head = MessageHeader::Read(*in);
    return in->Ok() && head->size == size && head->type == code;
}

} // namespace

std::vector<std::uint8_t> WriteBattleMove(std::uint8_t side, std::uint8_t unitIndex, float x, float y, float z,
                                          float pathLength) {
    ByteWriter out;
    WriteHead(out, BattleMoveMessage::kSize, kBattleTargetId, BF_MESSAGE_MOVE);
    out.U8(side);
    out.U8(unitIndex);
    out.F32(x);
    out.F32(y);
    out.F32(z);
    // The bytes add up to the size in the head: 7 for the head, 2 for side and unit, 4 times 4 for
    // the floats, 25 in all.
    out.F32(pathLength);
    return out.Buffer();
}

std::vector<std::uint8_t> WriteBattleAttack(std::uint8_t side, std::uint8_t unitIndex, std::uint8_t targetIndex,
                                            float distance) {
    ByteWriter out;
    WriteHead(out, BattleAttackMessage::kSize, kBattleTargetId, BF_MESSAGE_ATTACK);
    out.U8(side);
    out.U8(unitIndex);
    out.U8(targetIndex);
    out.F32(distance);
    return out.Buffer();
}

std::vector<std::uint8_t> WriteBattleCommand(std::uint8_t code) {
    ByteWriter out;
    WriteHead(out, BattleEndBattleMessage::kSize, kBattleTargetId, code);
    return out.Buffer();
}

std::vector<std::uint8_t> WriteBattleResults(const BattleResultsMessage& results) {
    ByteWriter out;
    WriteHead(out, BattleResultsMessage::kSize, kCampaignTargetId, MESSAGE_BATTLE_RESULTS);
    out.U8(results.attackerStands);
    for (std::int32_t loss : results.attackerLosses)
        out.I32(loss);
    for (std::int32_t loss : results.defenderLosses)
        out.I32(loss);
    return out.Buffer();
}

bool ReadBattleMove(const MessageHeader* message, BattleMoveMessage* out) {
    ByteReader in;
    MessageHeader head{};
    if (!out || !Open(message, BattleMoveMessage::kSize, BF_MESSAGE_MOVE, &in, &head))
        return false;
    // From here on out is overwritten before the last check, so its fields count only when the
    // result is true.
    out->header = head;
    out->side = in.U8();
    out->unitIndex = in.U8();
    out->x = in.F32();
    out->y = in.F32();
    out->z = in.F32();
    out->pathLength = in.F32();
    return in.Ok();
}

bool ReadBattleAttack(const MessageHeader* message, BattleAttackMessage* out) {
    ByteReader in;
    MessageHeader head{};
    if (!out || !Open(message, BattleAttackMessage::kSize, BF_MESSAGE_ATTACK, &in, &head))
        return false;
    out->header = head;
    out->side = in.U8();
    out->unitIndex = in.U8();
    out->targetIndex = in.U8();
    out->distance = in.F32();
    return in.Ok();
}

bool ReadBattleResults(const MessageHeader* message, BattleResultsMessage* out) {
    ByteReader in;
    MessageHeader head{};
    if (!out || !Open(message, BattleResultsMessage::kSize, MESSAGE_BATTLE_RESULTS, &in, &head))
        return false;
    out->header = head;
    out->attackerStands = in.U8();
    for (std::int32_t& loss : out->attackerLosses)
        loss = in.I32();
    for (std::int32_t& loss : out->defenderLosses)
        loss = in.I32();
    return in.Ok();
}
