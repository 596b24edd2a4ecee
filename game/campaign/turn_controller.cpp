// The controller base (saved records, the purchase questions) and the network controller.

#include "game/campaign/turn_controller.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "game/campaign/app_world.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"

namespace {

// The version byte that opens a record; false, with a debug line, for a missing or other one.
bool ReadRecordVersion(ByteReader& in) {
    // The read state is tested before the value, so a record that ends here is reported as cut
    // short and not as one with a wrong version.
    const std::uint8_t version = in.U8();
    if (!in.Ok()) {
        DebugPrintf("CTurnController: the record ends before its version\n");
        return false;
    }
    if (version != TurnControllerRecord::kVersion) {
        DebugPrintf("CTurnController: record version %u refused\n", static_cast<unsigned>(version));
        return false;
    }
    return true;
}

} // namespace

void CTurnController::Think(CMapScreen*, float) {}

void CTurnController::HandleInput(CMapScreen*, const InputEvent*) {}

// Both fields go into locals first and reach out only after every check has passed, so a refused
// record leaves the caller's staged values as they were.
bool CTurnController::ParseBaseRecord(ByteReader& in, TurnControllerRecord& out) const {
    if (!ReadRecordVersion(in))
        return false;
    // Side and kind are read whatever they hold, so a refused record is still passed over whole.
    const std::int32_t storedSide = in.I32();
    const std::int32_t storedKind = in.I32();
    // One test after the two reads covers both, which relies on the reader still reporting a
    // failed read after the next one.
    if (!in.Ok()) {
        DebugPrintf("CTurnController: the record is cut short\n");
        return false;
    }
    if (storedSide != SIDE_UNION && storedSide != SIDE_CONFEDERACY) {
        DebugPrintf("CTurnController: side %d refused\n", storedSide);
        return false;
    }
    // The stored kind never changes the controller. It only decides whether the record belongs to
    // one built with this kind.
    if (storedKind != kind) {
        DebugPrintf("CTurnController: a record of kind %d for a controller of kind %d\n", storedKind, kind);
        return false;
    }
    out.side = storedSide;
    out.kind = storedKind;
    return true;
}

void CTurnController::SaveBaseRecord(ByteWriter& out) const {
    out.U8(TurnControllerRecord::kVersion);
    out.I32(side);
    out.I32(kind);
}

// Both version bytes must equal kVersion. The whole form takes 1 + 9 = 10 bytes, the size
// kPrefixedSize states.
bool CTurnController::ParsePrefixedRecord(ByteReader& in, TurnControllerRecord& out) const {
    if (!ReadRecordVersion(in))
        return false;
    return ParseBaseRecord(in, out);
}

void CTurnController::SavePrefixedRecord(ByteWriter& out) const {
    out.U8(TurnControllerRecord::kVersion);
    SaveBaseRecord(out);
}

bool CTurnController::ParseRecord(ByteReader& in, TurnControllerRecord& out) const {
    return ParseBaseRecord(in, out);
}

// ParseRecord is virtual, so a derived controller's own record form is read here without
// overriding Load. The staged record keeps the present side intact when the parse fails.
bool CTurnController::Load(ByteReader& in) {
    TurnControllerRecord staged;
    if (!ParseRecord(in, staged))
        return false;
    side = staged.side;
    return true;
}

void CTurnController::Save(ByteWriter& out) const {
    SaveBaseRecord(out);
}

bool CTurnController::HasFortWithStock(std::int32_t unitKind) const {
    // The kind indexes fortStock below, so anything outside 0 to 4 is turned away before the loop.
    if (unitKind < 0 || unitKind >= UNIT_KIND_COUNT)
        return false;
    const CAppWorld* world = CAppWorld::Get();
    const OverviewMap* map = world ? world->GetMap() : nullptr;
    if (!map)
        return false;
    for (const Location& l : map->locations)
        if (l.type == LOCATION_FORT && l.IsOwnedByCurrentPlayer() && l.fortStock[unitKind] > 0)
            return true;
    return false;
}

bool CTurnController::CanAfford(std::int32_t unitKind, std::int32_t cash) const {
    const CAppWorld* world = CAppWorld::Get();
    if (!world || unitKind < 0 || unitKind >= UNIT_KIND_COUNT)
        return false;
    // A price equal to the cash still counts as affordable: cost 50 with cash 50 gives true, with
    // cash 49 false.
    return world->unitCost[unitKind] <= cash;
}

bool CNetTurnController::ParseRecord(ByteReader& in, TurnControllerRecord& out) const {
    return ParsePrefixedRecord(in, out);
}

// This has to write the same form that ParseRecord of this class reads. With the base form in one
// of them, side and kind would be read one byte out of place.
void CNetTurnController::Save(ByteWriter& out) const {
    SavePrefixedRecord(out);
}

bool CHumanTurnController::ParseRecord(ByteReader& in, TurnControllerRecord& out) const {
    return ParsePrefixedRecord(in, out);
}

void CHumanTurnController::Save(ByteWriter& out) const {
    SavePrefixedRecord(out);
}
