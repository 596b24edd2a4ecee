// libs: brevolt_game
// The map screen's record from saved games: the validating read into a staging record, then what
// it accepted installed into a screen and written back, which must give the same bytes.
#include "engine/core/byte_io.h"
#include "game/campaign/map_screen.h"

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLocations = 12;

// Gives one seed for each marker kind: the flag goes with the moving mode, the general with
// placement. The indices 2 and 3 lie below kLocations, so they pass the range check in the target.
fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (std::int32_t kind : {MAP_SPRITE_GENERAL, MAP_SPRITE_FLAG}) {
        CMapScreen screen(false, true);
        screen.SetMode(kind == MAP_SPRITE_FLAG ? MAP_MODE_MOVING : MAP_MODE_PLACEMENT);
        screen.storedUnitsMove.first = 2;
        screen.storedUnitsMove.destination = 3;
        screen.storedUnitsMove.counts[1] = 4;
        screen.movingMarker.Init(nullptr, kind);
        screen.movingMarker.visible = 1;
        screen.moveSource = 2;
        screen.moveDestination = 3;
        screen.moveProgress = 0.5f;
        std::vector<std::uint8_t> bytes;
        screen.WriteState(bytes);
        seeds.push_back(bytes);
    }
    return seeds;
}

// Accepts -1 for none and 0 to 11; 12 is already out of range.
bool IsLocationOrNone(std::int32_t index) {
    return index >= -1 && index < kLocations;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    ByteReader in(data, size);
    MapScreenState state;
    if (!CMapScreen::ParseState(in, state, kLocations))
        return 0;
    // An accepted record has to consume exactly kSize bytes. A longer input is allowed, and its
    // tail stays unread.
    if (in.Position() != MapScreenState::kSize)
        std::abort();
    const bool savedMode = state.mode == MAP_MODE_IDLE || state.mode == MAP_MODE_GENERAL_SELECTED ||
                           state.mode == MAP_MODE_UNITS_SELECTED || state.mode == MAP_MODE_GENERAL_ORDERED ||
                           state.mode == MAP_MODE_PLACEMENT || state.mode == MAP_MODE_MOVING;
    // Checks what ParseState must guarantee for a record it accepts, before InstallState gets to
    // use the values.
    if (!savedMode || state.generalMove.header.type != MESSAGE_MOVE_GENERAL ||
        state.unitsMove.header.type != MESSAGE_MOVE_UNITS || state.unitsMove.header.size != 35 ||
        state.generalMove.header.targetId != 101 || !IsLocationOrNone(state.unitsMove.first) ||
        !IsLocationOrNone(state.moveSource) || !IsLocationOrNone(state.moveDestination))
        std::abort();
    CMapScreen screen(false, true);
    screen.InstallState(state);
    // The marker refers to its textures by pointer, and after the install that has to be this
    // screen's own set, not whatever the staging record held.
    if (screen.movingMarker.owner != &screen.textures)
        std::abort();
    std::vector<std::uint8_t> again;
    screen.WriteState(again);
    // The size is compared first, so memcmp covers exactly kSize bytes; input beyond them does not
    // count.
    if (again.size() != MapScreenState::kSize || std::memcmp(again.data(), data, again.size()) != 0)
        std::abort();
    return 0;
}
