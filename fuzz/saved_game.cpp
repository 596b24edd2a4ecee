// libs: brevolt_game
// Saved games from bytes: the whole checked parse into staging records. A refused file changes
// nothing outside the staging records (the general ID counter, the placement list); an accepted
// one holds what the campaign relies on and is written back to the bytes it was read from.
#include "game/campaign/saved_games.h"

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Seeds are small campaigns filled in field by field and passed through BuildSavedGame, so the
// mutations start from files whose parts refer to each other correctly. Each input is parsed into
// a local SavedCampaign, and the global ID counter and placement list are compared with copies
// taken beforehand, whatever the result. An accepted campaign then has its cross references
// checked: players, generals against locations and pool, then locations against the IDs gathered
// from those generals. Last, it is written again and compared with the input. Any broken rule
// aborts.
constexpr std::int32_t kMaps = 2;

// Names are cut to fit their fixed arrays and stay terminated. The links are indices into the
// campaign's location list, so they only make sense once the locations are pushed in the matching
// order.
Location MakeLocation(const char* name, std::int32_t owner, std::int32_t type, std::vector<std::int32_t> links) {
    Location l;
    std::snprintf(l.uniqueName, sizeof l.uniqueName, "%s", name);
    std::snprintf(l.displayName, sizeof l.displayName, "%s", name);
    std::snprintf(l.scenarioFile, sizeof l.scenarioFile, "data/scenario/testlevel.ini");
    l.region.bitmapPath = std::string("data/map0/") + name + ".qk";
    l.type = type;
    l.owner = owner;
    l.state = owner == 1 ? 16 : 2;
    l.adjacent = std::move(links);
    return l;
}

// The ID is kept apart from the pool index: pool entry 0 gets ID 40. A location refers to its
// general by ID, while the general refers to its pool entry by index.
GeneralRecord MakeGeneral(std::int32_t poolIndex, std::int32_t side, const char* icon) {
    GeneralRecord g;
    g.poolIndex = poolIndex;
    g.id = 40 + poolIndex;
    g.side = side;
    std::snprintf(g.name, sizeof g.name, "General %d", poolIndex);
    std::snprintf(g.iconSpriteName, sizeof g.iconSpriteName, "%s", icon);
    return g;
}

// A small campaign written through the writer: three locations, a general on the map, the
// controllers of each kind that can be made, a move pending or a placement running.
fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (std::int32_t second : {CONTROLLER_HUMAN, CONTROLLER_COMPUTER, CONTROLLER_NETWORK})
        for (bool placement : {false, true}) {
            SavedCampaign c;
            c.map.locations.push_back(MakeLocation("north", 0, LOCATION_FORT, {1}));
            c.map.locations.push_back(MakeLocation("middle", -1, LOCATION_OPEN, {0, 2}));
            c.map.locations.push_back(MakeLocation("south", 1, LOCATION_CITY, {1}));
            c.map.locations[0].units[UNIT_INFANTRY] = 12;
            c.map.locations[0].fortStock[UNIT_CANNON] = 2;
            // An empty bitmap path is legal, and this puts one in every seed; the path check on
            // accepted files skips it.
            c.map.locations[2].region.bitmapPath.clear();
            c.map.path = {1, 0};
            c.map.queue = {1};
            for (std::int32_t& p : c.map.predecessor)
                p = -1;
            // The search state agrees with the path set above: location 1 was reached from 0, so
            // walking back from 1 gives {1, 0}. The start itself holds -2, unlike the -1 of the
            // other entries.
            c.map.predecessor[0] = -2;
            c.map.predecessor[1] = 0;
            c.map.searchStart = 0;
            for (std::int32_t i = 0; i < 4; ++i)
                c.pool.push_back(MakeGeneral(i, i % 2, i % 2 ? "Lee" : "Grant"));
            c.pool[0].inUse = 1;
            // Copied after inUse is set, so both records carry it. Location and army are then
            // filled in on the map's copy alone.
            GeneralRecord onMap = c.pool[0];
            onMap.location = 0;
            onMap.army[UNIT_INFANTRY] = 12;
            c.mapGenerals.push_back(onMap);
            // Closes the circle the parser's result is checked for: general 40 names location 0,
            // and location 0 names general 40.
            c.map.locations[0].general = onMap.id;
            if (placement) {
                c.screen.mode = MAP_MODE_PLACEMENT;
                c.screen.placementPhase = 1;
                c.turn.placementList = {0, 10, 6, 6, -1};
                c.turn.placementItemsPerSide = 2;
            } else {
                c.screen.mode = MAP_MODE_MOVING;
                c.screen.unitsMove.first = 0;
                c.screen.unitsMove.destination = 1;
                c.screen.unitsMove.counts[UNIT_INFANTRY] = 4;
                c.screen.moveSource = 0;
                c.screen.moveDestination = 1;
                c.screen.moveProgress = 0.25f;
            }
            c.turn.mapIndex = placement ? 1 : 0;
            for (int p = 0; p < 2; ++p) {
                c.turn.players[p].cash = 1000 + p;
                c.turn.players[p].kind = p == 0 ? CONTROLLER_HUMAN : second;
                c.turn.players[p].controller.reset(CreateTurnController(c.turn.players[p].kind, p));
            }
            // A kind for which no controller can be created gives no seed, since an accepted file
            // must have a controller for both players.
            if (!c.turn.players[1].controller)
                continue;
            seeds.push_back(BuildSavedGame(c));
        }
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    const std::int32_t nextId = GeneralRecord::NextId();
    const std::vector<std::int32_t> placement = PlacementList();
    SavedGameChecks checks;
    checks.mapCount = kMaps;
    SavedCampaign c;
    const bool accepted = ParseSavedGame(std::span(data, size), c, checks);
    // Tested before looking at accepted, so even a successful parse must leave the globals alone.
    if (GeneralRecord::NextId() != nextId || PlacementList() != placement)
        std::abort();
    if (!accepted)
        return 0;

    const std::int32_t n = static_cast<std::int32_t>(c.map.locations.size());
    if (n > kMaxLocations || c.turn.currentPlayer < 0 || c.turn.currentPlayer > 1 || c.turn.mapIndex < 0 ||
        c.turn.mapIndex >= kMaps)
        std::abort();
    // Masking with ~1 leaves zero for sides 0 and 1 only; side -1 gives -2 and aborts.
    for (const SavedPlayer& p : c.turn.players)
        if (!p.controller || p.controller->GetKind() != p.kind || (p.controller->GetSide() & ~1) != 0)
            std::abort();
    std::set<std::int32_t> ids;
    for (const GeneralRecord& g : c.mapGenerals) {
        // The order matters: each index is range-checked before it is used. As IDs are unique and
        // a location names one general, two generals can't share a location.
        if (!ids.insert(g.id).second || g.location < 0 || g.location >= n ||
            c.map.locations[static_cast<std::size_t>(g.location)].general != g.id || g.poolIndex < 0 ||
            static_cast<std::size_t>(g.poolIndex) >= c.pool.size() ||
            !c.pool[static_cast<std::size_t>(g.poolIndex)].inUse)
            std::abort();
    }
    // The loop above goes from map to pool only. The count looks the other way: two pool entries
    // in use with one general on the map would abort.
    std::size_t inUse = 0;
    for (const GeneralRecord& g : c.pool)
        inUse += g.inUse ? 1 : 0;
    if (inUse != c.mapGenerals.size())
        std::abort();
    // Runs after the generals, because a location's general must be -1 or one of the IDs collected
    // there.
    for (const Location& l : c.map.locations) {
        if (l.owner < -1 || l.owner > 1 || l.state < -1 || l.state >= kStateCount || l.type < -1 || l.type > 2 ||
            (l.general != -1 && !ids.count(l.general)) || l.generalsInStock < 0)
            std::abort();
        for (int k = 0; k < kLocationUnitKinds; ++k)
            if (l.units[k] < 0 || l.movable[k] < 0 || l.fortStock[k] < 0)
                std::abort();
        for (std::int32_t a : l.adjacent)
            if (a < 0 || a >= n)
                std::abort();
        if (!l.region.bitmapPath.empty() && !IsSavedBitmapPath(l.region.bitmapPath.c_str()))
            std::abort();
        if (!IsSavedScenarioPath(l.scenarioFile))
            std::abort();
    }

    // Written again, the campaign gives the bytes it was read from (anything after it is not
    // part of it).
    const std::vector<std::uint8_t> again = BuildSavedGame(c);
    // The size is compared first, which keeps memcmp inside the input: 480 bytes written from a
    // 500-byte input compare 480, while 501 abort at once.
    if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
        std::abort();
    return 0;
}
