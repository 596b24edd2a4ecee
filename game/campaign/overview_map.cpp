/*
 * Holds the campaign's locations as a graph, reads them from a numbered profile file and finds
 * paths through them. LoadFile creates every location first, then resolves the names of the links
 * to indices, then has RebuildStateLists group the locations by state; the state functions work
 * from those groups. Questions about players, generals and costs go to the map's host, which a
 * location reaches through its map pointer. Both path finders share one breadth-first search,
 * whose result stays in path until the next search or Clear.
 */
#include "game/campaign/overview_map.h"

#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <strings.h>

// A position here is the state number used by the state lists and by the tables in
// AssignStartingStates. Reordering the names means renumbering those tables.
const char* const kStateNames[kStateCount] = {
    "Iowa",      "Missouri", "Illinois",       "Indiana",        "Ohio",    "Kentucky",
    "Tennessee", "Arkansas", "Louisiana",      "Mississippi",    "Alabama", "Pennsylvania",
    "Virginia",  "Maryland", "North Carolina", "South Carolina", "Georgia", "Florida",
};

int GetStateIndex(const char* name) {
    if (!name)
        return -1;
    for (int i = 0; i < kStateCount; ++i)
        if (strcasecmp(kStateNames[i], name) == 0)
            return i;
    return -1;
}

CampaignMapHost& DefaultCampaignMapHost() {
    static CampaignMapHost host;
    return host;
}

namespace {

// Gives a host in every case: a location outside a map, or a map without a host, falls back to the
// shared default, so callers need no null test.
CampaignMapHost& HostOf(const OverviewMap* map) {
    return map && map->GetHost() ? *map->GetHost() : DefaultCampaignMapHost();
}

bool ValidKind(int kind) {
    return kind >= 0 && kind < kLocationUnitKinds;
}

// Copies a value into a fixed field; an overlong value is cut to the field with a debug line.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& value, const char* key, const std::string& section) {
    std::size_t n = value.size();
    if (n > N - 1) {
        DebugPrintf("Map value too long, cut to %zu characters: [%s] %s\n", N - 1, section.c_str(), key);
        n = N - 1;
    }
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// The profile buffers of the map reader hold 1023 characters.
constexpr std::size_t kValueLimit = 1023;

std::string ReadValue(const platform::ProfileSnapshot& file, const std::string& section, const char* key,
                      const char* defaultValue) {
    std::string value = file.GetString(section, key, defaultValue);
    if (value.size() > kValueLimit) {
        DebugPrintf("Map value too long, cut to %zu characters: [%s] %s\n", kValueLimit, section.c_str(), key);
        value.resize(kValueLimit);
    }
    return value;
}

// For the last name comma is set to the end of the list, so start passes the size and the loop
// ends. In "a, ,b" the middle piece trims to nothing and is dropped. Names that no location bears
// are dropped as well, so the names must be resolved after the locations exist.
void SplitNames(const std::string& list, const OverviewMap& map, std::vector<std::int32_t>& out) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::size_t b = start, e = comma;
        while (b < e && (list[b] == ' ' || list[b] == '\t'))
            ++b;
        while (e > b && (list[e - 1] == ' ' || list[e - 1] == '\t'))
            --e;
        if (e > b) {
            const std::string token = list.substr(b, e - b);
            const int index = map.FindLocation(token.c_str());
            if (index >= 0)
                out.push_back(index);
        }
        start = comma + 1;
    }
}

} // namespace

// ---- Location ----------------------------------------------------------------------------------

bool Location::HasUnits() const {
    return std::any_of(std::begin(units), std::end(units), [](std::int32_t n) { return n > 0; });
}

bool Location::HasForces() const {
    return general != -1 || HasUnits();
}

bool Location::HasMovableUnits() const {
    return std::any_of(std::begin(movable), std::end(movable), [](std::int32_t n) { return n > 0; });
}

bool Location::HasUnmovedGeneral() const {
    return general != -1 && !HostOf(map).IsGeneralMoved(general);
}

std::int32_t ClampedInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

void Location::AddUnits(int kind, int count) {
    // Only units grows; movable keeps its value, so added units do not count as movable until
    // ResetMovableUnits copies the counts.
    if (ValidKind(kind))
        units[kind] = AddClamped(units[kind], count);
}

void Location::RemoveUnits(int kind, int count) {
    if (!ValidKind(kind))
        return;
    units[kind] = ClampedInt32(std::int64_t(units[kind]) - count);
    // Units that have already moved are taken first: with 5 units, 3 of them movable, removing 1
    // leaves 4 and 3, and removing 4 leaves 1 and 1.
    movable[kind] = std::min(movable[kind], units[kind]);
}

void Location::ResetMovableUnits() {
    std::copy(std::begin(units), std::end(units), std::begin(movable));
}

// The general's moved state lives in the host and the units' in movable, so both must be set.
void Location::MarkAllMoved() {
    if (general != -1)
        HostOf(map).SetGeneralMoved(general);
    std::fill(std::begin(movable), std::end(movable), 0);
}

void Location::ClearForces() {
    std::fill(std::begin(units), std::end(units), 0);
    std::fill(std::begin(movable), std::end(movable), 0);
    // The host needs the general's number, so the field is reset only after this call.
    if (general != -1)
        HostOf(map).RemoveGeneral(general);
    general = -1;
}

GeneralRecord* Location::GetGeneral() const {
    return general == -1 ? nullptr : HostOf(map).FindGeneral(general);
}

float Location::GetArmyValue() const {
    const CampaignMapHost& host = HostOf(map);
    float value = 0.0f;
    for (int kind = 0; kind < kLocationUnitKinds; ++kind)
        value += static_cast<float>(units[kind]) * host.GetUnitCost(kind);
    if (general != -1)
        value += host.GetGeneralCost();
    return value;
}

int Location::GetIndex() const {
    // The index is looked up by name, so two locations with the same name both give the first
    // one's index.
    return map ? map->FindLocation(uniqueName) : -1;
}

bool Location::IsOwnedByCurrentPlayer() const {
    return owner == HostOf(map).GetCurrentPlayer();
}

bool Location::IsOwnedByOpponent() const {
    const int current = HostOf(map).GetCurrentPlayer();
    return (current == 0 && owner == 1) || (current == 1 && owner == 0);
}

int Location::GetOwnerSide() const {
    return owner == -1 ? -1 : HostOf(map).GetSideOfPlayer(owner);
}

void Location::SetOwner(int playerIndex) {
    const int side = playerIndex == -1 ? -1 : HostOf(map).GetSideOfPlayer(playerIndex);
    DebugPrintf("Setting ownership of %s to: %s%s", uniqueName, playerIndex == 0 ? "PLAYER1 : " : "PLAYER2 : ",
                side == 0   ? "UNION\n"
                : side == 1 ? "CONFEDERATE\n"
                            : "NEUTRAL\n");
    owner = playerIndex;
}

bool Location::IsAdjacentTo(int index) const {
    // Only this location's own list is consulted, so adjacency runs one way unless both locations
    // name each other.
    if (std::find(adjacent.begin(), adjacent.end(), index) == adjacent.end())
        return false;
    const Location* other = map ? map->GetLocation(index) : nullptr;
    if (!other)
        return false;
    // Neutral counts as foreign: when player 0 is current, a station of owner -1 connects to one
    // of owner 1 but not to one of owner 0. FindLocationPath applies the same rule in code of its
    // own, so change both together.
    if (!IsStation() || !other->IsStation())
        return true;
    // A railway move stays inside own territory or inside foreign territory.
    return IsOwnedByCurrentPlayer() == other->IsOwnedByCurrentPlayer();
}

namespace {

// The search flags with the current player given, so that a search asks for it once.
std::uint32_t SearchFlagsOf(const Location& loc, int current) {
    std::uint32_t f = 0;
    if (loc.owner == -1)
        f |= SEARCH_NEUTRAL;
    if (loc.owner == current)
        f |= SEARCH_OWN;
    if ((current == 0 && loc.owner == 1) || (current == 1 && loc.owner == 0))
        f |= SEARCH_OPPONENT;
    if (loc.type == LOCATION_FORT)
        f |= SEARCH_FORT;
    if (loc.type == LOCATION_CITY)
        f |= SEARCH_CITY;
    if (loc.IsStation())
        f |= SEARCH_STATION;
    const bool hasUnits = loc.HasUnits();
    if (hasUnits)
        f |= SEARCH_UNITS;
    if (loc.general != -1)
        f |= SEARCH_GENERAL;
    if (loc.general == -1 && !hasUnits)
        f |= SEARCH_EMPTY;
    return f;
}

// Whether the location has every required flag, testing only those asked for.
bool HasSearchFlags(const Location& loc, int current, std::uint32_t required) {
    if ((required & SEARCH_NEUTRAL) && loc.owner != -1)
        return false;
    if ((required & SEARCH_OWN) && loc.owner != current)
        return false;
    if ((required & SEARCH_OPPONENT) && !((current == 0 && loc.owner == 1) || (current == 1 && loc.owner == 0)))
        return false;
    if ((required & SEARCH_FORT) && loc.type != LOCATION_FORT)
        return false;
    if ((required & SEARCH_CITY) && loc.type != LOCATION_CITY)
        return false;
    if ((required & SEARCH_STATION) && !loc.IsStation())
        return false;
    if ((required & SEARCH_GENERAL) && loc.general == -1)
        return false;
    if (required & (SEARCH_UNITS | SEARCH_EMPTY)) {
        const bool hasUnits = loc.HasUnits();
        if ((required & SEARCH_UNITS) && !hasUnits)
            return false;
        if ((required & SEARCH_EMPTY) && (hasUnits || loc.general != -1))
            return false;
    }
    // Bits above the table are never set.
    return (required & ~0x1FFu) == 0;
}

} // namespace

std::uint32_t Location::GetSearchFlags() const {
    return SearchFlagsOf(*this, HostOf(map).GetCurrentPlayer());
}

// ---- OverviewMap -------------------------------------------------------------------------------

OverviewMap::OverviewMap() {
    std::fill(std::begin(predecessor), std::end(predecessor), -1);
    // Never reallocated: the search start points into the vector.
    locations.reserve(kMaxLocations);
}

void OverviewMap::Clear() {
    // Clearing keeps the capacity reserved in the constructor, so refilling up to kMaxLocations
    // still moves no location.
    locations.clear();
    path.clear();
    searchQueue.clear();
    std::fill(std::begin(visited), std::end(visited), 0);
    std::fill(std::begin(predecessor), std::end(predecessor), -1);
    territoryRule = 0;
    searchStart = nullptr;
    for (auto& list : m_stateLocations)
        list.clear();
}

void OverviewMap::Load(int mapIndex) {
    char path[600];
    std::snprintf(path, sizeof(path), "%s/data/ini/overviewmap%i.ini", platform::WorkingDirectory().c_str(), mapIndex);
    LoadFile(path, mapIndex);
}

void OverviewMap::LoadFile(const std::string& path, int mapIndex) {
    Clear();
    // One reading of the file for every value.
    const platform::ProfileSnapshot file(path);
    if (!file.Exists())
        DebugPrintf("Campaign map file missing: %s\n", path.c_str());
    ResourceRegistry* resources = HostOf(this).GetResources();
    RegionBackgrounds backgrounds;
    // The first section without a name, or named "POOP", ends the list, so the sections must run
    // from 0 without gaps. A missing file gives an empty map in the same way.
    for (int i = 0;; ++i) {
        const std::string section = std::to_string(i);
        const std::string uniqueName = ReadValue(file, section, "unique_name", "POOP");
        if (strcasecmp(uniqueName.c_str(), "POOP") == 0)
            break;
        if (i >= kMaxLocations) {
            DebugPrintf("Campaign map has more than %d locations; the rest are left out: %s\n", kMaxLocations,
                        path.c_str());
            break;
        }
        Location loc;
        loc.map = this;
        CopyField(loc.uniqueName, uniqueName, "unique_name", section);
        loc.mapX = file.GetInt(section, "x", 0);
        loc.mapY = file.GetInt(section, "y", 0);
        CopyField(loc.displayName, ReadValue(file, section, "friendly_name", ""), "friendly_name", section);
        CopyField(loc.scenarioFile, ReadValue(file, section, "scenario", "data/scenario/testlevel.ini"), "scenario",
                  section);
        const std::string bitmap = ReadValue(file, section, "bitmap", "data/map0/iowa_b.qk");
        loc.region.Load(bitmap.c_str(), resources, mapIndex, backgrounds);
        loc.state = GetStateIndex(ReadValue(file, section, "state", "POOP").c_str());
        const std::string type = ReadValue(file, section, "type", "POOP");
        // The position in this table is stored as the type, so its order must match the LOCATION_
        // values. An unknown word leaves the type the location started with.
        static const char* const kTypes[] = {"open", "city", "fort"};
        for (int t = 0; t < 3; ++t)
            if (strcasecmp(type.c_str(), kTypes[t]) == 0) {
                loc.type = t;
                break;
            }
        if (file.GetInt(section, "station", 0) != 0)
            loc.flags |= kLocationStation;
        locations.push_back(std::move(loc));
    }
    // Links name locations further down the file, so they are read once all exist.
    for (std::size_t i = 0; i < locations.size(); ++i) {
        // Section number and location index agree because the first loop adds one location per
        // section, in order.
        const std::string section = std::to_string(i);
        SplitNames(ReadValue(file, section, "adjacencies", "POOP"), *this, locations[i].adjacent);
        SplitNames(ReadValue(file, section, "intersects_stations", "POOP"), *this, locations[i].intersectedStations);
    }
    RebuildStateLists();
}

int OverviewMap::FindLocation(const char* uniqueName) const {
    if (!uniqueName)
        return -1;
    for (std::size_t i = 0; i < locations.size(); ++i)
        if (strcasecmp(locations[i].uniqueName, uniqueName) == 0)
            return static_cast<int>(i);
    return -1;
}

Location* OverviewMap::GetLocation(int index) {
    return index < 0 || index >= GetLocationCount() ? nullptr : &locations[static_cast<std::size_t>(index)];
}

const Location* OverviewMap::GetLocation(int index) const {
    return index < 0 || index >= GetLocationCount() ? nullptr : &locations[static_cast<std::size_t>(index)];
}

bool OverviewMap::AddLocation(Location location) {
    // Search has arrays of kMaxLocations indexed by location number, and the vector must not grow
    // past its reserve, so both depend on this limit. The state lists do not include the new
    // location until RebuildStateLists runs.
    if (GetLocationCount() >= kMaxLocations) {
        DebugPrintf("Campaign map full: %d locations\n", kMaxLocations);
        return false;
    }
    location.map = this;
    locations.push_back(std::move(location));
    return true;
}

void OverviewMap::RebuildStateLists() {
    for (auto& list : m_stateLocations)
        list.clear();
    for (std::size_t i = 0; i < locations.size(); ++i) {
        // Covers locations placed straight into the vector: with a null map they would use the
        // default host and GetIndex would give -1.
        locations[i].map = this;
        const int state = locations[i].state;
        if (state >= 0 && state < kStateCount)
            m_stateLocations[static_cast<std::size_t>(state)].push_back(static_cast<std::int32_t>(i));
    }
}

const std::vector<std::int32_t>& OverviewMap::GetStateLocations(int state) const {
    static const std::vector<std::int32_t> kNone;
    return state >= 0 && state < kStateCount ? m_stateLocations[static_cast<std::size_t>(state)] : kNone;
}

void OverviewMap::SetStateOwner(int state, int playerIndex) {
    for (std::int32_t index : GetStateLocations(state))
        if (Location* loc = GetLocation(index))
            loc->SetOwner(playerIndex);
}

// One player must hold the whole state: with 2 of 3 locations owned by player 0 and one neutral,
// the result is -1. Without the early return an empty list would equal player 0's count of 0 and
// go to that player.
int OverviewMap::GetStateOwner(int state) const {
    const std::vector<std::int32_t>& list = GetStateLocations(state);
    // A state this map lacks belongs to nobody.
    if (list.empty())
        return -1;
    std::size_t owned[2] = {};
    for (std::int32_t index : list)
        if (const Location* loc = GetLocation(index); loc && (loc->owner == 0 || loc->owner == 1))
            ++owned[loc->owner];
    if (owned[0] == list.size())
        return 0;
    if (owned[1] == list.size())
        return 1;
    return -1;
}

void OverviewMap::AssignStartingStates(int gameStyle) {
    if (gameStyle != 0) {
        for (int state = 0; state < kStateCount; ++state)
            SetStateOwner(state, -1);
        return;
    }
    // The numbers are positions in kStateNames, 0 being Iowa and 8 Louisiana. The three tables
    // together hold each of the 18 names once, so no state keeps an earlier owner.
    static const int kNorth[] = {0, 2, 3, 4, 11, 13};
    static const int kSouth[] = {8, 9, 10, 15, 16, 17};
    static const int kBorder[] = {1, 5, 6, 7, 12, 14};
    const CampaignMapHost& host = HostOf(this);
    // The host turns sides into player indices, so either player may hold the North.
    const int north = host.GetPlayerIndexOfSide(0);
    const int south = host.GetPlayerIndexOfSide(1);
    for (int state : kNorth)
        SetStateOwner(state, north);
    for (int state : kSouth)
        SetStateOwner(state, south);
    for (int state : kBorder)
        SetStateOwner(state, -1);
}

// Breadth-first search: the queue is served in order of distance, so the first location that goal
// accepts is one with the fewest steps, ties going to the order of the adjacency lists. The start
// is tested too, which can give a path of one entry. pass judges a single link, so a location
// refused over one link can still be reached over another. On failure path and searchQueue stay
// empty.
template <typename Goal, typename Pass>
bool OverviewMap::Search(int from, Goal&& goal, Pass&& pass) {
    path.clear();
    searchQueue.clear();
    std::fill(std::begin(visited), std::end(visited), 0);
    std::fill(std::begin(predecessor), std::end(predecessor), -1);
    const int n = GetLocationCount();
    if (from < 0 || from >= n)
        return false;
    // Every location enters the queue at most once.
    std::int32_t queue[kMaxLocations];
    int head = 0, tail = 0;
    visited[from] = 1;
    // -2 marks the start and -1 a location not reached; BuildPath stops at the -2.
    predecessor[from] = -2;
    queue[tail++] = from;
    while (head < tail) {
        const int current = queue[head];
        if (goal(current)) {
            searchQueue.assign(queue + head, queue + tail);
            BuildPath(current);
            return true;
        }
        ++head;
        const Location& loc = locations[static_cast<std::size_t>(current)];
        for (std::int32_t a : loc.adjacent) {
            if (a < 0 || a >= n || visited[a] || !pass(loc, a))
                continue;
            queue[tail++] = a;
            // Marking on entry, not on leaving the queue, keeps a location from being queued twice
            // and the array within kMaxLocations.
            visited[a] = 1;
            predecessor[a] = current;
        }
    }
    return false;
}

// Follows the predecessors back, so path runs from goal to start: the route 3, 7, 5 is stored as
// 5, 7, 3. The step limit ends the walk even if the chain had a loop.
void OverviewMap::BuildPath(int found) {
    path.clear();
    int index = found;
    for (int steps = 0; index >= 0 && index < kMaxLocations && steps < kMaxLocations; ++steps) {
        path.push_back(index);
        if (predecessor[index] == -2)
            break;
        index = predecessor[index];
    }
}

bool OverviewMap::FindLocationPath(int from, int to, bool allowForeign) {
    territoryRule = allowForeign ? 0 : 1;
    searchStart = GetLocation(from);
    const int n = GetLocationCount();
    // The old path is cleared on refusal, so GetPathLength and GetNextPathStep give -1 and not an
    // earlier result. The return also comes before searchStart, null for a bad start, is used.
    if (from < 0 || from >= n || to < 0 || to >= n) {
        path.clear();
        searchQueue.clear();
        DebugPrintf("Path search between locations %d and %d refused: the map has %d.\n", from, to, n);
        return false;
    }
    const int current = HostOf(this).GetCurrentPlayer();
    const int startOwner = searchStart->owner;
    const bool rule = territoryRule != 0;
    auto pass = [&](const Location& here, int a) {
        const Location& there = locations[static_cast<std::size_t>(a)];
        // The railway rule: station to station only inside own or inside foreign territory.
        if (here.IsStation() && there.IsStation() && (here.owner == current) != (there.owner == current))
            return false;
        // With the territory rule on, a step may enter only neutral ground or that of the start's
        // owner. The destination is held to this as well, so with allowForeign false a destination
        // of another player is not found.
        return !(rule && there.owner != -1 && there.owner != startOwner);
    };
    if (!Search(
            from, [to](int i) { return i == to; }, pass)) {
        DebugPrintf("Path not found.\n");
        return false;
    }
    return true;
}

bool OverviewMap::FindPathToNearest(int from, std::uint32_t requiredFlags) {
    const int n = GetLocationCount();
    if (from < 0 || from >= n) {
        path.clear();
        searchQueue.clear();
        DebugPrintf("Nearest-location search from location %d refused: the map has %d.\n", from, n);
        return false;
    }
    const int current = HostOf(this).GetCurrentPlayer();
    // The start is tested first, so when it already has the flags the path is that one location.
    // Every link is open here: neither the territory rule nor the railway rule applies.
    return Search(
        from,
        [this, requiredFlags, current](int i) {
            return HasSearchFlags(locations[static_cast<std::size_t>(i)], current, requiredFlags);
        },
        [](const Location&, int) { return true; });
}

int OverviewMap::GetPathLength() const {
    // path holds both ends, so 5, 7, 3 is 2 steps; 0 means the start was the goal.
    return path.empty() ? -1 : static_cast<int>(path.size()) - 1;
}

int OverviewMap::GetNextPathStep() const {
    // The start is last in path, so the entry before it is the next step: 7 for the path 5, 7, 3.
    return path.size() < 2 ? -1 : path[path.size() - 2];
}
