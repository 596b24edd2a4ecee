/*
 * Turns campaign commands into byte messages and back, and decides whether one may run. The free
 * Make functions go through Build, which writes a head with the size from kCodes and then the
 * payload. ParseCampaignCommand reads the same fields in the same order, so the two must change
 * together. CheckCampaignCommand picks a function from kChecks by the code; it only reads the
 * world and answers null for yes or a short reason. CheckCommandInMode is a separate question that
 * looks at the map's mode alone. Both tables are indexed by command code, so their rows must
 * follow the enum.
 */
#include "game/campaign/campaign_command.h"

#include "engine/core/game_world.h"
#include "game/campaign/app_world.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct CodeInfo {
    // Bytes of the whole message: the 7-byte head and the payload together.
    std::uint16_t size;
    const char* name;
    const char* trace;
};

// Each size is 7 for the head plus the payload. A purchase of units is 7 + 4 for the location + 5
// counts of 4 bytes = 31; battle results are 7 + 1 + 20 + 20 = 48, which is also the capacity of
// CampaignCommandBuffer. A row left out would shift the later ones and leave a zero size and null
// names at the end.
constexpr CodeInfo kCodes[CAMPAIGN_COMMAND_COUNT] = {
    {7, "MESSAGE_END_TURN", "MESSAGE_END_TURN\n"},
    {15, "MESSAGE_BUY_GENERAL", "MESSAGE_BUY_GENERAL\n"},
    {31, "MESSAGE_BUY_UNITS", "MESSAGE_BUY_UNITS\n"},
    {15, "MESSAGE_PLACE_GENERAL", "MESSAGE_PLACE_GENERAL\n"},
    {31, "MESSAGE_PLACE_UNITS", "MESSAGE_PLACE_UNITS\n"},
    {35, "MESSAGE_MOVE_GENERAL", "MESSAGE_MOVE_GENERAL\n"},
    {35, "MESSAGE_REALLY_MOVE_GENERAL", "MESSAGE_REALLY_MOVE_GENERAL\n"},
    {35, "MESSAGE_MOVE_UNITS", "MESSAGE_MOVE_UNITS\n"},
    {35, "MESSAGE_REALLY_MOVE_UNITS", "MESSAGE_REALLY_MOVE_UNITS\n"},
    {7, "MESSAGE_ZOOM_IN", "MESSAGE_ZOOM_IN\n"},
    {7, "MESSAGE_ZOOM_OUT", "MESSAGE_ZOOM_OUT\n"},
    {11, "MESSAGE_SELECT_LOCATION", "MESSAGE_SELECT_LOCATION\n"},
    {15, "MESSAGE_FOCUS_CAMERA", "MESSAGE_FOCUS_CAMERA\n"},
    {48, "MESSAGE_BATTLE_RESULTS", "MESSAGE_BATTLE_RESULTS\n"},
    {12, "MESSAGE_GAME_OVER", "MESSAGE_GAME_OVER\n"},
};

using Counts = std::int32_t[kCampaignUnitKinds];

// Writes the head of a command of its code and lets fill write the payload.
template <typename Fill>
CampaignCommandBuffer Build(std::uint8_t code, Fill&& fill) {
    ByteWriter out;
    const std::uint16_t size = CampaignCommandSize(code);
    MessageHeader{size, kCampaignTargetId, code}.Write(out);
    fill(out);
    // b.size comes from the table but the bytes come from the writer, so fill must write exactly
    // the size less the 7-byte head. For a selected location that is 11 - 7 = 4 bytes, one I32.
    // Writing less would send zero bytes as payload; writing more could run past the 48-byte
    // array.
    CampaignCommandBuffer b;
    b.size = size;
    std::memcpy(b.bytes.data(), out.Buffer().data(), out.Buffer().size());
    return b;
}

// The array length is part of the Counts type, so writer and reader agree on the number and order
// of the counts without sending a length.
void WriteCounts(ByteWriter& out, const Counts& counts) {
    for (std::int32_t n : counts)
        out.I32(n);
}

void ReadCounts(ByteReader& in, Counts& counts) {
    for (std::int32_t& n : counts)
        n = in.I32();
}

// The four move codes share one layout; first is a general's id for codes 5 and 6 and a source
// location for 7 and 8. The lambda may capture by reference because Build calls it before
// returning.
CampaignCommandBuffer BuildMove(std::uint8_t code, std::int32_t first, std::int32_t destination, const Counts& counts) {
    return Build(code, [&](ByteWriter& out) {
        out.I32(first);
        out.I32(destination);
        WriteCounts(out, counts);
    });
}

// A purchase or placement of a general: the pool entry and the location.
CampaignCommandBuffer BuildGeneralAt(std::uint8_t code, std::int32_t poolIndex, std::int32_t location) {
    return Build(code, [&](ByteWriter& out) {
        out.I32(poolIndex);
        out.I32(location);
    });
}

// A purchase or placement of units: the location and the counts.
CampaignCommandBuffer BuildUnitsAt(std::uint8_t code, std::int32_t location, const Counts& counts) {
    return Build(code, [&](ByteWriter& out) {
        out.I32(location);
        WriteCounts(out, counts);
    });
}

// ---- checks, one per code ----

using Check = const char* (*)(const ParsedCampaignCommand&, const CAppWorld&, std::int32_t mode);

// The map screen mode in which placements are accepted; CheckCommandInMode refuses orders in it.
constexpr std::int32_t kPlacementMode = 9;

// Null also when there is no map, so callers need a single test for both cases.
const Location* LocationAt(const CAppWorld& world, std::int32_t index) {
    const OverviewMap* map = world.GetMap();
    return map ? map->GetLocation(index) : nullptr;
}

// -1 stands for no turn state. It is also the owner value of a location nobody holds, which is why
// the ownership checks below rule out -1 besides comparing owners; otherwise an unowned location
// would count as the current player's when there is no turn.
std::int32_t CurrentPlayer(const CAppWorld& world) {
    const TurnState* turn = world.GetTurnState();
    return turn ? turn->currentPlayer : -1;
}

std::int64_t CurrentCash(const CAppWorld& world) {
    const TurnState* turn = world.GetTurnState();
    const std::int32_t p = CurrentPlayer(world);
    // The player number is tested before it indexes the two-element cash array. Without a valid
    // player the cash is 0.
    return turn && (p == 0 || p == 1) ? turn->cash[p] : 0;
}

bool OwnFort(const CAppWorld& world, const Location* l) {
    return l && l->type == LOCATION_FORT && l->owner == CurrentPlayer(world) && l->owner != -1;
}

// Adding the counts to the location keeps every count within range.
bool CountsFit(const Location& to, const Counts& counts) {
    // The sum is taken in 64 bits because it could overflow in 32. With 2147483640 units standing
    // there, 7 more just fit, while 8 more give 2147483648 and are refused.
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        if (counts[k] < 0 || std::int64_t(to.units[k]) + counts[k] > std::numeric_limits<std::int32_t>::max())
            return false;
    return true;
}

// Zero counts pass. Negative ones must be refused here: they are below any stock, and in
// CheckBuyUnits they would lower the total price.
bool CountsWithin(const Counts& counts, const std::int32_t (&limit)[kCampaignUnitKinds]) {
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        if (counts[k] < 0 || counts[k] > limit[k])
            return false;
    return true;
}

bool PoolIndexValid(const CAppWorld& world, std::int32_t poolIndex) {
    // -1 is accepted as well as a real index, so a pool of 4 entries allows -1 to 3. The cast to a
    // signed type is needed for that: compared with an unsigned size, -1 would turn into a huge
    // number and fail.
    return poolIndex >= -1 && poolIndex < static_cast<std::int64_t>(world.GeneralPool().size());
}

const char* CheckNothing(const ParsedCampaignCommand&, const CAppWorld&, std::int32_t) {
    return nullptr;
}

// The order of the tests decides which reason is reported, and the null test must come first
// because the later ones read the location.
const char* CheckBuyGeneral(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t) {
    const Location* l = LocationAt(world, c.location);
    if (!l)
        return "no such location";
    if (!OwnFort(world, l))
        return "not a fort of the current player";
    if (l->general != -1)
        return "a general stands there";
    if (!PoolIndexValid(world, c.poolIndex))
        return "pool index out of range";
    if (l->generalsInStock < 1)
        return "no general in stock";
    if (world.GetGeneralCost() > static_cast<float>(CurrentCash(world)))
        return "not enough cash";
    return nullptr;
}

const char* CheckBuyUnits(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t) {
    const Location* l = LocationAt(world, c.location);
    if (!l)
        return "no such location";
    if (!OwnFort(world, l))
        return "not a fort of the current player";
    // The counts are held against both the fort's stock and the room left in the location's own
    // unit counts; either failure gives the same text.
    if (!CountsWithin(c.counts, l->fortStock) || !CountsFit(*l, c.counts))
        return "counts outside the stock";
    // The price is summed in double, so large counts cannot overflow an integer. At prices of 100
    // and 250, three of the first kind and two of the second cost 800: cash of 800 is enough, 799
    // is not.
    double total = 0.0;
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        total += double(c.counts[k]) * world.GetUnitCost(k);
    if (total > double(CurrentCash(world)))
        return "not enough cash";
    return nullptr;
}

// The placement list's current entry: -1 for a general, else its unit kind with the count; -2
// for none (the end mark included).
std::int32_t CurrentPlacementKind(const CAppWorld& world, std::int32_t* count) {
    const TurnState* turn = world.GetTurnState();
    if (!turn)
        return -2;
    // A negative count marks a general, so it is tested before the entry is read as a unit kind.
    // In that case, and without a turn state, the caller's count is left as it was.
    const std::int32_t n = turn->GetPlacementCount();
    if (n < 0)
        return -1;
    *count = n;
    const std::int32_t kind = turn->GetPlacementEntry();
    return kind < 0 ? -2 : kind;
}

const char* CheckPlaceGeneral(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t mode) {
    const Location* l = LocationAt(world, c.location);
    if (!l)
        return "no such location";
    if (mode != kPlacementMode || !IsPlacementAllowed(world, c.location))
        return "placement not allowed there";
    // Needed only as the output argument; the kind alone decides here.
    std::int32_t count = 0;
    if (CurrentPlacementKind(world, &count) != -1)
        return "the placement entry is not a general";
    if (l->general != -1)
        return "a general stands there";
    if (!PoolIndexValid(world, c.poolIndex))
        return "pool index out of range";
    return nullptr;
}

const char* CheckPlaceUnits(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t mode) {
    const Location* l = LocationAt(world, c.location);
    if (!l)
        return "no such location";
    if (mode != kPlacementMode || !IsPlacementAllowed(world, c.location))
        return "placement not allowed there";
    std::int32_t count = 0;
    const std::int32_t kind = CurrentPlacementKind(world, &count);
    if (kind < 0 || kind >= kCampaignUnitKinds)
        return "the placement entry is not a group of units";
    // A placement must match the entry exactly, not just stay within it. For an entry of kind 2
    // with count 10 only the counts 0, 0, 10, 0, 0 pass, so a group can be neither split nor
    // mixed.
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        if (c.counts[k] != (k == kind ? count : 0))
            return "counts other than the placement entry's";
    if (!CountsFit(*l, c.counts))
        return "counts out of range";
    return nullptr;
}

// Codes 5 and 6: the general stands at a location of the current player and takes no more
// units than stand there.
const char* CheckGeneralMove(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t) {
    const GeneralRecord* g = world.MapGenerals().Find(c.generalId);
    if (!g)
        return "no such general";
    const Location* from = LocationAt(world, g->location);
    // The general's record and the location must name each other. A general whose record points to
    // a location that holds another general, or none, cannot move.
    if (!from || from->general != g->id || from->owner != CurrentPlayer(world) || from->owner == -1)
        return "the general does not stand at a location of the current player";
    const Location* to = LocationAt(world, c.destination);
    if (!to)
        return "no such destination";
    if (to == from)
        return "the destination is the source";
    // The counts are limited by the units at the source and must also fit on top of those at the
    // destination. All zeros pass, so a general may move alone.
    if (!CountsWithin(c.counts, from->units) || !CountsFit(*to, c.counts))
        return "counts outside the units at the source";
    return nullptr;
}

// Codes 7 and 8.
const char* CheckUnitsMove(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t) {
    const Location* from = LocationAt(world, c.source);
    const Location* to = LocationAt(world, c.destination);
    if (!from || !to)
        return "no such location";
    if (from == to)
        return "the destination is the source";
    // Only the source must belong to the current player; the destination's owner is not tested, so
    // a move may enter an opposing or unowned location.
    if (from->owner != CurrentPlayer(world) || from->owner == -1)
        return "the source is not the current player's";
    if (!CountsWithin(c.counts, from->units) || !CountsFit(*to, c.counts))
        return "counts outside the units at the source";
    return nullptr;
}

const char* CheckSelect(const ParsedCampaignCommand& c, const CAppWorld& world, std::int32_t) {
    // -1 means no location and is accepted without a lookup, even when there is no map.
    if (c.location == -1 || LocationAt(world, c.location))
        return nullptr;
    return "no such location";
}

const char* CheckFocus(const ParsedCampaignCommand& c, const CAppWorld&, std::int32_t) {
    return std::isfinite(c.x) && std::isfinite(c.y) ? nullptr : "coordinates not finite";
}

const char* CheckBattleResults(const ParsedCampaignCommand& c, const CAppWorld&, std::int32_t mode) {
    // Modes 3 to 7 are the same range in which CheckCommandInMode refuses orders and the end of a
    // turn, so the two must be changed together.
    if (mode < 3 || mode > 7)
        return "no battle is running";
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        if (c.attackerLosses[k] < 0 || c.defenderLosses[k] < 0)
            return "negative losses";
    return nullptr;
}

const char* CheckGameOver(const ParsedCampaignCommand& c, const CAppWorld&, std::int32_t) {
    return c.winner == GAME_OVER_PLAYER0_WINS || c.winner == GAME_OVER_PLAYER1_WINS ? nullptr : "winner not 1 or 2";
}

// Indexed by command code. The two stages of each kind of move share a check, and codes 0, 9 and
// 10 carry nothing to test. A missing row would leave a null function pointer at the end, which
// CheckCampaignCommand would call.
constexpr Check kChecks[CAMPAIGN_COMMAND_COUNT] = {
    CheckNothing,     CheckBuyGeneral,  CheckBuyUnits,  CheckPlaceGeneral,  CheckPlaceUnits,
    CheckGeneralMove, CheckGeneralMove, CheckUnitsMove, CheckUnitsMove,     CheckNothing,
    CheckNothing,     CheckSelect,      CheckFocus,     CheckBattleResults, CheckGameOver,
};

} // namespace

std::uint16_t CampaignCommandSize(std::uint8_t code) {
    return code < CAMPAIGN_COMMAND_COUNT ? kCodes[code].size : 0;
}

const char* CampaignCommandName(std::uint8_t code) {
    return code < CAMPAIGN_COMMAND_COUNT ? kCodes[code].name : nullptr;
}

const char* CampaignCommandTrace(std::uint8_t code) {
    return code < CAMPAIGN_COMMAND_COUNT ? kCodes[code].trace : nullptr;
}

bool IsStateChangingCommand(std::uint8_t code) {
    // Relies on codes 0 to 8 all changing the campaign. A new code of that kind with a higher
    // number has to be named here.
    return code <= MESSAGE_REALLY_MOVE_UNITS || code == MESSAGE_BATTLE_RESULTS || code == MESSAGE_GAME_OVER;
}

CampaignCommand CampaignCommand::Make(std::uint8_t code) {
    CampaignCommand c;
    c.header = MessageHeader{kSize, kCampaignTargetId, code};
    return c;
}

bool CampaignCommand::Read(const MessageHeader* message, CampaignCommand& out) {
    if (!message)
        return false;
    ByteReader in = MessageReader(message);
    CampaignCommand c;
    c.header = MessageHeader::Read(in);
    // Only the size is compared; target and code are taken as they come, so the caller must
    // already know that the message is a move.
    if (c.header.size != kSize)
        return false;
    c.first = in.I32();
    c.destination = in.I32();
    ReadCounts(in, c.counts);
    if (!in.Ok())
        return false;
    out = c;
    return true;
}

void CampaignCommand::Write(ByteWriter& out) const {
    header.Write(out);
    out.I32(first);
    out.I32(destination);
    WriteCounts(out, counts);
}

CampaignCommandBuffer CampaignCommand::ToBuffer() const {
    ByteWriter out;
    Write(out);
    CampaignCommandBuffer b;
    b.size = kSize;
    // Write produces 7 + 4 + 4 + 20 = 35 bytes, exactly kSize. A field added to Write needs kSize
    // and the table sizes of codes 5 to 8 raised with it.
    std::memcpy(b.bytes.data(), out.Buffer().data(), kSize);
    return b;
}

bool ParseCampaignCommand(const MessageHeader* message, ParsedCampaignCommand& out) {
    if (!message)
        return false;
    const MessageHeader head = ReadMessageHeader(message);
    // The code is tested before its size is looked up, and the payload is read only once the size
    // field equals the one its code demands.
    if (head.targetId != kCampaignTargetId || head.type >= CAMPAIGN_COMMAND_COUNT ||
        head.size != CampaignCommandSize(head.type))
        return false;
    ByteReader in = MessageReader(message);
    // The reader starts at the head, so this read is made only to step past it to the payload.
    MessageHeader::Read(in);
    // Fields are gathered in a local command and copied to out at the very end, so a failed parse
    // leaves the caller's value unchanged. Fields the code does not use keep their defaults, such
    // as -1 for indices.
    ParsedCampaignCommand c;
    c.code = head.type;
    c.size = head.size;
    switch (c.code) {
        case MESSAGE_BUY_GENERAL:
        case MESSAGE_PLACE_GENERAL:
            c.poolIndex = in.I32();
            c.location = in.I32();
            break;
        case MESSAGE_BUY_UNITS:
        case MESSAGE_PLACE_UNITS:
            c.location = in.I32();
            ReadCounts(in, c.counts);
            break;
        case MESSAGE_MOVE_GENERAL:
        case MESSAGE_REALLY_MOVE_GENERAL:
        case MESSAGE_MOVE_UNITS:
        case MESSAGE_REALLY_MOVE_UNITS:
            // A general's move names the general, a move of units its source.
            (c.code <= MESSAGE_REALLY_MOVE_GENERAL ? c.generalId : c.source) = in.I32();
            c.destination = in.I32();
            ReadCounts(in, c.counts);
            break;
        case MESSAGE_SELECT_LOCATION:
            c.location = in.I32();
            break;
        case MESSAGE_FOCUS_CAMERA:
            c.x = in.F32();
            c.y = in.F32();
            break;
        case MESSAGE_BATTLE_RESULTS:
            c.attackerWon = in.U8();
            ReadCounts(in, c.attackerLosses);
            ReadCounts(in, c.defenderLosses);
            break;
        case MESSAGE_GAME_OVER:
            c.winner = in.U8();
            c.reason = in.U32();
            break;
        // Codes 0, 9 and 10 consist of the head alone.
        default:
            break;
    }
    if (!in.Ok())
        return false;
    out = c;
    return true;
}

CampaignCommandBuffer MakeEndTurn() {
    return Build(MESSAGE_END_TURN, [](ByteWriter&) {});
}

// The pool index comes before the location here, while the unit builders start with the location.
// Both are plain 32-bit integers, so the compiler will not notice a swap.
CampaignCommandBuffer MakeBuyGeneral(std::int32_t poolIndex, std::int32_t location) {
    return BuildGeneralAt(MESSAGE_BUY_GENERAL, poolIndex, location);
}

CampaignCommandBuffer MakeBuyUnits(std::int32_t location, const Counts& counts) {
    return BuildUnitsAt(MESSAGE_BUY_UNITS, location, counts);
}

CampaignCommandBuffer MakePlaceGeneral(std::int32_t poolIndex, std::int32_t location) {
    return BuildGeneralAt(MESSAGE_PLACE_GENERAL, poolIndex, location);
}

CampaignCommandBuffer MakePlaceUnits(std::int32_t location, const Counts& counts) {
    return BuildUnitsAt(MESSAGE_PLACE_UNITS, location, counts);
}

CampaignCommandBuffer MakeMoveGeneral(std::int32_t generalId, std::int32_t destination, const Counts& counts) {
    return BuildMove(MESSAGE_MOVE_GENERAL, generalId, destination, counts);
}

// Same payload as MakeMoveGeneral; only the code differs, so CampaignCommand can hold either.
CampaignCommandBuffer MakeReallyMoveGeneral(std::int32_t generalId, std::int32_t destination, const Counts& counts) {
    return BuildMove(MESSAGE_REALLY_MOVE_GENERAL, generalId, destination, counts);
}

CampaignCommandBuffer MakeMoveUnits(std::int32_t source, std::int32_t destination, const Counts& counts) {
    return BuildMove(MESSAGE_MOVE_UNITS, source, destination, counts);
}

CampaignCommandBuffer MakeReallyMoveUnits(std::int32_t source, std::int32_t destination, const Counts& counts) {
    return BuildMove(MESSAGE_REALLY_MOVE_UNITS, source, destination, counts);
}

CampaignCommandBuffer MakeZoomIn() {
    return Build(MESSAGE_ZOOM_IN, [](ByteWriter&) {});
}

CampaignCommandBuffer MakeZoomOut() {
    return Build(MESSAGE_ZOOM_OUT, [](ByteWriter&) {});
}

CampaignCommandBuffer MakeSelectLocation(std::int32_t location) {
    return Build(MESSAGE_SELECT_LOCATION, [&](ByteWriter& out) { out.I32(location); });
}

CampaignCommandBuffer MakeFocusCamera(float x, float y) {
    return Build(MESSAGE_FOCUS_CAMERA, [&](ByteWriter& out) {
        out.F32(x);
        out.F32(y);
    });
}

CampaignCommandBuffer MakeBattleResults(bool attackerWon, const Counts& attackerLosses, const Counts& defenderLosses) {
    return Build(MESSAGE_BATTLE_RESULTS, [&](ByteWriter& out) {
        // The flag is at offset 7, the attacker's losses at 8 to 27 and the defender's at 28 to
        // 47. Swapping the two arrays would keep the size valid and go unnoticed by the parser.
        out.U8(attackerWon ? 1 : 0);
        WriteCounts(out, attackerLosses);
        WriteCounts(out, defenderLosses);
    });
}

CampaignCommandBuffer MakeGameOver(std::uint8_t winner, std::uint32_t reason) {
    return Build(MESSAGE_GAME_OVER, [&](ByteWriter& out) {
        out.U8(winner);
        out.U32(reason);
    });
}

// The message pointer refers to the bytes inside command, so the buffer must stay alive until the
// send returns.
void SendCampaignCommand(const CampaignCommandBuffer& command) {
    if (CGameWorld* world = CGameWorld::GetInstance())
        world->SendMessage(DEST_ALL, command.Message(), true, true);
}

bool IsPlacementAllowed(const CAppWorld& world, std::int32_t location) {
    const Location* l = LocationAt(world, location);
    const TurnState* turn = world.GetTurnState();
    if (!l || !turn)
        return false;
    const std::int32_t current = turn->currentPlayer;
    // The rules below need a real player. With -1, the free-for-all test would compare owners with
    // 1 - (-1) = 2, and the other would match unowned locations.
    if (current != 0 && current != 1)
        return false;
    // 1 - current is the opponent: for player 0 only owner 1 is refused, so the player's own and
    // unowned locations (-1) are both open. Every style other than 0 follows this rule.
    if (turn->gameStyle != 0)
        return l->owner != 1 - current;
    return l->owner == current;
}

const char* CheckCommandInMode(std::uint8_t code, std::int32_t mapMode) {
    // The second-stage moves, codes 6 and 8, are left out and so pass in any mode. Placements are
    // not listed either, since their own checks demand mode 9.
    const bool order = code == MESSAGE_BUY_GENERAL || code == MESSAGE_BUY_UNITS || code == MESSAGE_MOVE_GENERAL ||
                       code == MESSAGE_MOVE_UNITS;
    if (mapMode >= 3 && mapMode <= 7 && (order || code == MESSAGE_END_TURN))
        return "a battle is being fought";
    if (mapMode == kPlacementMode && order)
        return "the sides are still placing their forces";
    return nullptr;
}

const char* CheckCampaignCommand(const ParsedCampaignCommand& command, const CAppWorld& world, std::int32_t mapMode) {
    if (command.code >= CAMPAIGN_COMMAND_COUNT)
        return "unknown code";
    // A parsed command has passed this already. The test catches one filled in by hand, whose size
    // is 0 by default.
    if (command.size != CampaignCommandSize(command.code))
        return "wrong size";
    return kChecks[command.code](command, world, mapMode);
}
