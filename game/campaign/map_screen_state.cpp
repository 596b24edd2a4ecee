// The map screen's part of a saved game: 155 bytes, little-endian, packed. The read checks the
// whole record into a staging record first, so a loader can check a whole file before it
// installs anything.

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"

#include <cmath>

namespace {

// Written twice, at the start of the record and again after the placement phase. ParseState
// requires both to match.
constexpr std::uint8_t kStateVersion = 0;

void WriteCommand(ByteWriter& out, const CampaignCommand& command) {
    command.Write(out);
}

// The fields must be read in the order CampaignCommand::Write puts them out. Nothing is judged
// here; CheckStoredMove does that once the whole record is read.
CampaignCommand ReadCommand(ByteReader& in) {
    CampaignCommand c;
    c.header = MessageHeader::Read(in);
    c.first = in.I32();
    c.destination = in.I32();
    for (std::int32_t& n : c.counts)
        n = in.I32();
    return c;
}

// A location index, or -1 for none.
bool IsLocationOrNone(std::int32_t index, int locationCount) {
    // With a count of 0 only -1 passes, so a record that names a location is refused when there is
    // no map.
    return index == -1 || (index >= 0 && index < locationCount);
}

// A stored move: its code, the size and target of a move command, and places on this map.
const char* CheckStoredMove(const CampaignCommand& c, std::uint8_t code, bool firstIsLocation, int locationCount) {
    // Returns the name of the fault for the log, or null when the move is good. In a general's
    // move the first field is the general and not a place, so its caller passes false for
    // firstIsLocation.
    if (c.header.size != CampaignCommand::kSize || c.header.targetId != CAMPAIGN_TARGET_ID || c.header.type != code)
        return "stored move header";
    if ((firstIsLocation && !IsLocationOrNone(c.first, locationCount)) ||
        !IsLocationOrNone(c.destination, locationCount))
        return "stored move location";
    for (std::int32_t n : c.counts)
        if (n < 0)
            return "stored move count";
    return nullptr;
}

} // namespace

// A mode read from a file can be any integer, so only the listed ones are let in. The battle modes
// are not among them: a record cannot resume in the middle of a battle.
bool CMapScreen::IsSavedMode(std::int32_t mode) {
    switch (mode) {
        case MAP_MODE_IDLE:
        case MAP_MODE_GENERAL_SELECTED:
        case MAP_MODE_UNITS_SELECTED:
        case MAP_MODE_GENERAL_ORDERED:
        case MAP_MODE_PLACEMENT:
        case MAP_MODE_MOVING:
            return true;
        default:
            return false;
    }
}

// The camera position, the zoom and the selected location are not part of this record. A field
// added here also needs its place in WriteState, ParseState and InstallState.
MapScreenState CMapScreen::CaptureState() const {
    MapScreenState s;
    s.generalMove = storedGeneralMove;
    s.unitsMove = storedUnitsMove;
    s.battleMusic = battleMusic;
    s.placementPhase = placementPhase;
    s.mode = mode;
    s.modeStep = modeStep;
    s.scrollVelocityX = scrollVelocityX;
    s.scrollVelocityY = scrollVelocityY;
    s.tilt = tilt;
    s.cheatBattle = cheatBattle;
    s.brightness = brightness;
    s.updatedOnce = updatedOnce;
    s.spare = spare;
    s.movingMarker = movingMarker;
    s.moveSource = moveSource;
    s.moveDestination = moveDestination;
    s.moveProgress = moveProgress;
    s.sourceKeepsUnits = sourceKeepsUnits;
    s.moveIsGeneral = moveIsGeneral;
    return s;
}

void CMapScreen::WriteState(std::vector<std::uint8_t>& bytes) const {
    WriteState(CaptureState(), bytes);
}

// Appends to the bytes, so parts of the save written earlier stay in front. The order of the calls
// is the file format: ParseState reads the same sequence back, and moving one line shifts every
// field after it.
void CMapScreen::WriteState(const MapScreenState& s, std::vector<std::uint8_t>& bytes) {
    ByteWriter out;
    out.U8(kStateVersion);
    WriteCommand(out, s.generalMove);
    WriteCommand(out, s.unitsMove);
    out.U8(s.battleMusic);
    out.U8(s.placementPhase);
    out.U8(kStateVersion);
    out.I32(s.mode);
    out.I32(s.modeStep);
    out.F32(s.scrollVelocityX);
    out.F32(s.scrollVelocityY);
    out.F32(s.tilt);
    out.U8(s.cheatBattle);
    out.F32(s.brightness);
    out.U8(s.updatedOnce);
    out.U8(s.spare);
    // The kind goes ahead of the marker because the reader must initialise the marker with it
    // before reading the rest.
    out.I32(s.movingMarker.kind);
    s.movingMarker.Write(out);
    out.I32(s.moveSource);
    out.I32(s.moveDestination);
    out.F32(s.moveProgress);
    out.U8(s.sourceKeepsUnits);
    out.U8(s.moveIsGeneral);
    bytes.insert(bytes.end(), out.Buffer().begin(), out.Buffer().end());
}

// A negative locationCount means the count of the current campaign's map, or 0 without one. Pass a
// count to check a record against a map that is not installed yet.
bool CMapScreen::ParseState(ByteReader& in, MapScreenState& out, int locationCount) {
    if (locationCount < 0) {
        const CAppWorld* world = CAppWorld::Get();
        locationCount = world && world->GetMap() ? world->GetMap()->GetLocationCount() : 0;
    }
    // The length is checked once for the whole record, so the field reads below need no checks of
    // their own. A short record also uses up the remaining bytes, leaving nothing for a later read
    // to misread.
    if (!in.Has(MapScreenState::kSize)) {
        DebugPrintf("Map screen record refused: %zu bytes left, %zu needed\n", in.Remaining(), MapScreenState::kSize);
        in.Skip(in.Remaining());
        return false;
    }
    MapScreenState s;
    const std::uint8_t version = in.U8();
    s.generalMove = ReadCommand(in);
    s.unitsMove = ReadCommand(in);
    s.battleMusic = in.U8();
    s.placementPhase = in.U8();
    const std::uint8_t version2 = in.U8();
    s.mode = in.I32();
    s.modeStep = in.I32();
    s.scrollVelocityX = in.F32();
    s.scrollVelocityY = in.F32();
    s.tilt = in.F32();
    s.cheatBattle = in.U8();
    s.brightness = in.F32();
    s.updatedOnce = in.U8();
    s.spare = in.U8();
    const std::int32_t markerKind = in.I32();
    // The marker's own read checks its record against the kind stored before it.
    s.movingMarker.Init(nullptr, markerKind);
    const bool markerOk = s.movingMarker.Read(in);
    s.moveSource = in.I32();
    s.moveDestination = in.I32();
    s.moveProgress = in.F32();
    s.sourceKeepsUnits = in.U8();
    s.moveIsGeneral = in.U8();

    // The first fault found ends the chain and is the one logged. Both stored moves are checked in
    // every mode, even when none is under way. Non-finite numbers are refused because a NaN scroll
    // velocity would reach the camera in ScrollView, and ClampCamera's comparisons, false for NaN,
    // would never bring it back.
    const char* fault = nullptr;
    if (version != kStateVersion || version2 != kStateVersion)
        fault = "version";
    else if (!markerOk)
        fault = "moving marker";
    else if (markerKind != MAP_SPRITE_GENERAL && markerKind != MAP_SPRITE_FLAG)
        fault = "moving marker kind";
    else if (markerKind == MAP_SPRITE_FLAG && s.movingMarker.setIndex >= FLAG_SET_COUNT)
        fault = "moving marker set";
    else if (!IsSavedMode(s.mode))
        fault = "mode";
    else if ((fault = CheckStoredMove(s.generalMove, MESSAGE_MOVE_GENERAL, false, locationCount)) ||
             (fault = CheckStoredMove(s.unitsMove, MESSAGE_MOVE_UNITS, true, locationCount)))
        ;
    else if (!IsLocationOrNone(s.moveSource, locationCount) || !IsLocationOrNone(s.moveDestination, locationCount))
        fault = "move location";
    else if (!std::isfinite(s.moveProgress) || !std::isfinite(s.scrollVelocityX) || !std::isfinite(s.scrollVelocityY) ||
             !std::isfinite(s.tilt) || !std::isfinite(s.brightness))
        fault = "number";
    if (fault) {
        DebugPrintf("Map screen record refused: bad %s\n", fault);
        return false;
    }
    // The caller's record is written only here, after every check, so a refusal leaves it
    // untouched.
    out = s;
    return true;
}

// Nothing is checked here, so the state must come from CaptureState or a successful ParseState.
// The mode is assigned directly, without going through SetMode.
void CMapScreen::InstallState(const MapScreenState& s) {
    storedGeneralMove = s.generalMove;
    storedUnitsMove = s.unitsMove;
    battleMusic = s.battleMusic;
    placementPhase = s.placementPhase;
    mode = s.mode;
    modeStep = s.modeStep;
    scrollVelocityX = s.scrollVelocityX;
    scrollVelocityY = s.scrollVelocityY;
    tilt = s.tilt;
    cheatBattle = s.cheatBattle;
    brightness = s.brightness;
    updatedOnce = s.updatedOnce;
    spare = s.spare;
    movingMarker = s.movingMarker;
    // A parsed marker was initialised with a null owner, so it is tied to this screen's textures
    // here, and frames carried over from the staged copy are dropped.
    movingMarker.owner = &textures;
    movingMarker.ownFrames.clear();
    moveSource = s.moveSource;
    moveDestination = s.moveDestination;
    moveProgress = s.moveProgress;
    sourceKeepsUnits = s.sourceKeepsUnits;
    moveIsGeneral = s.moveIsGeneral;
}

// Parsing into a staged record first means a refused one leaves the screen exactly as it was.
bool CMapScreen::ReadState(ByteReader& in) {
    MapScreenState staged;
    if (!ParseState(in, staged))
        return false;
    InstallState(staged);
    return true;
}
