// The generals pool and the generals on the map, and the turn bookkeeping of the end-turn
// command.

#include "engine/core/debug.h"
#include "game/campaign/app_world.h"
#include "game/campaign/overview_map.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

// Keeps generals in two places: a pool of every general that can be bought, and a hash table of
// copies for those on the map, keyed by id. AddGeneral copies a free pool entry into the table and
// marks the entry in use; RemoveGeneral undoes both. A general's record and its location name each
// other, so placing, moving and removing update both sides together. StartTurn clears the moved
// marks, and UpdateRecruitStock runs the countdowns that fill the forts.
GeneralRecord* GeneralTable::Find(std::int32_t id) {
    if (id < 0)
        return nullptr;
    for (GeneralRecord& g : m_buckets[BucketOf(id)])
        if (g.id == id)
            return &g;
    return nullptr;
}

const GeneralRecord* GeneralTable::Find(std::int32_t id) const {
    return const_cast<GeneralTable*>(this)->Find(id);
}

// Overwrites in place when the id is already there, so earlier pointers see the new data. Ids must
// not be negative, because Find refuses them.
GeneralRecord* GeneralTable::Insert(const GeneralRecord& record) {
    if (GeneralRecord* existing = Find(record.id)) {
        *existing = record;
        return existing;
    }
    // Must come before the bucket is chosen, since the bucket of an id depends on how many buckets
    // there are.
    Grow(m_count + 1);
    std::list<GeneralRecord>& bucket = m_buckets[BucketOf(record.id)];
    bucket.push_back(record);
    ++m_count;
    return &bucket.back();
}

bool GeneralTable::Erase(std::int32_t id) {
    if (id < 0)
        return false;
    std::list<GeneralRecord>& bucket = m_buckets[BucketOf(id)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->id == id) {
            bucket.erase(it);
            --m_count;
            // Leaves at once: the iterator died with the erased node, and Insert keeps ids unique.
            return true;
        }
    }
    return false;
}

void GeneralTable::Clear() {
    for (auto& bucket : m_buckets)
        bucket.clear();
    m_count = 0;
}

// Doubles the bucket count until there is a bucket per record: with 8 buckets, the ninth record
// makes it 16. The table must already have at least one bucket, as doubling zero would never end.
void GeneralTable::Grow(std::size_t entries) {
    if (entries <= m_buckets.size())
        return;
    std::size_t buckets = m_buckets.size();
    while (buckets < entries)
        buckets *= 2;
    // Nodes move between lists by splicing, so records keep their addresses.
    std::vector<std::list<GeneralRecord>> grown(buckets);
    for (auto& bucket : m_buckets)
        while (!bucket.empty()) {
            // Has to give the same bucket as BucketOf will once the lists are swapped in, or Find
            // would miss moved records.
            const std::size_t to = static_cast<std::uint32_t>(bucket.front().id) % buckets;
            grown[to].splice(grown[to].end(), bucket, bucket.begin());
        }
    m_buckets.swap(grown);
}

// Bucket order changes as the table grows, so sorting by id gives an order that depends only on
// the ids present.
std::vector<GeneralRecord*> GeneralTable::Ordered() {
    std::vector<GeneralRecord*> out;
    out.reserve(m_count);
    for (auto& bucket : m_buckets)
        for (GeneralRecord& g : bucket)
            out.push_back(&g);
    std::sort(out.begin(), out.end(), [](const GeneralRecord* a, const GeneralRecord* b) { return a->id < b->id; });
    return out;
}

GeneralRecord* CAppWorld::FindGeneral(std::int32_t id) {
    return m_mapGenerals.Find(id);
}

// Returns a pool index, not a general's id. The last two entries are the extra generals and are
// left out; an empty pool gives a bound of -2, so the loop never runs.
std::int32_t CAppWorld::FindAvailableGeneral(std::int32_t side) const {
    const std::int32_t ordinary = static_cast<std::int32_t>(m_generalPool.size()) - 2;
    for (std::int32_t i = 0; i < ordinary; ++i) {
        const GeneralRecord& g = m_generalPool[static_cast<std::size_t>(i)];
        if (g.side == side && !g.inUse)
            return i;
    }
    return -1;
}

std::int32_t CAppWorld::AddGeneral(std::int32_t side, std::int32_t location, std::int32_t startIndex) {
    const std::int32_t n = static_cast<std::int32_t>(m_generalPool.size());
    Location* target = m_map ? m_map->GetLocation(location) : nullptr;
    if (n == 0 || !target) {
        DebugPrintf("CAppWorld: no general can go to location %d.\n", location);
        return -1;
    }
    // The search wraps round the pool; an extra general only answers to its own index.
    std::int32_t found = -1;
    // Counted wide: a start index near either end of the range must not overflow.
    for (std::int64_t i = startIndex; i < std::int64_t(startIndex) + n; ++i) {
        // Adding n before the second remainder keeps negative starts in range: with n = 6, -1
        // becomes 5.
        const std::int32_t j = static_cast<std::int32_t>(((i % n) + n) % n);
        const GeneralRecord& g = m_generalPool[static_cast<std::size_t>(j)];
        // With n = 6 and a start of 4, extra general 4 may be taken, 5 is passed over, and the
        // search goes on with 0 to 3.
        if (!g.inUse && g.side == side && (j < n - 2 || j == startIndex)) {
            found = j;
            break;
        }
    }
    if (found < 0)
        return -1;
    GeneralRecord& entry = m_generalPool[static_cast<std::size_t>(found)];
    // Copied before the entry is marked, so the in-use flag that counts is the pool's, not the one
    // in the map's copy.
    GeneralRecord copy = entry;
    copy.location = location;
    m_mapGenerals.Insert(copy);
    entry.inUse = 1;
    target->general = copy.id;
    return found;
}

void CAppWorld::MoveGeneral(std::int32_t id, std::int32_t toLocation) {
    GeneralRecord* g = m_mapGenerals.Find(id);
    Location* to = m_map ? m_map->GetLocation(toLocation) : nullptr;
    if (!g || !to) {
        DebugPrintf("CAppWorld: general %d cannot move to location %d.\n", id, toLocation);
        return;
    }
    // Clearing the old location before setting the new one keeps a move to the same location
    // correct. The id check spares another general who has since been put there.
    if (Location* from = m_map->GetLocation(g->location); from && from->general == id)
        from->general = -1;
    g->location = toLocation;
    to->general = id;
    g->moved = 1;
}

void CAppWorld::RemoveGeneral(std::int32_t id) {
    GeneralRecord* g = m_mapGenerals.Find(id);
    if (!g) {
        DebugPrintf("CAppWorld: general %d is not on the map.\n", id);
        return;
    }
    // Frees the pool entry, so the same general can be placed again.
    if (g->poolIndex >= 0 && static_cast<std::size_t>(g->poolIndex) < m_generalPool.size())
        m_generalPool[static_cast<std::size_t>(g->poolIndex)].inUse = 0;
    if (Location* at = m_map ? m_map->GetLocation(g->location) : nullptr; at && at->general == id)
        at->general = -1;
    // Comes last, because g points into the table and is dead after this.
    m_mapGenerals.Erase(id);
}

void CAppWorld::StartTurn() {
    m_mapGenerals.ForEach([](GeneralRecord& g) { g.moved = 0; });
    if (m_map)
        for (Location& l : m_map->locations)
            l.ResetMovableUnits();
}

void CAppWorld::UpdateRecruitStock() {
    if (!m_turnState)
        return;
    TurnState& turn = *m_turnState;
    for (std::int32_t& c : turn.spawnCountdowns)
        c = AddClamped(c, -1);
    // With TurnsPerGeneral at 3, the countdown runs 2, 1, 0 and the third call delivers. A setting
    // of 0 delivers on every call.
    turn.generalCountdown = AddClamped(turn.generalCountdown, -1);

    std::vector<Location*> forts;
    if (m_map)
        for (Location& l : m_map->locations)
            if (l.type == LOCATION_FORT)
                forts.push_back(&l);

    // A kind spawns only where a fort takes it; without one its countdown keeps falling.
    for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
        if (turn.spawnCountdowns[k] >= 1 || forts.empty())
            continue;
        for (Location* fort : forts)
            fort->fortStock[k] = AddClamped(fort->fortStock[k], unitsPerSpawn[k]);
        turn.spawnCountdowns[k] = turnsPerSpawn[k];
    }
    if (turn.generalCountdown < 1) {
        for (Location* fort : forts)
            fort->generalsInStock = AddClamped(fort->generalsInStock, 1);
        // Restarts even when there is no fort, unlike the unit countdowns above.
        turn.generalCountdown = turnsPerGeneral;
    }
}

int CAppWorld::GetCurrentPlayer() const {
    return m_turnState ? m_turnState->currentPlayer : -1;
}

int CAppWorld::GetSideOfPlayer(int playerIndex) const {
    const CTurnController* c = m_turnState ? m_turnState->GetController(playerIndex) : nullptr;
    return c ? c->GetSide() : -1;
}

int CAppWorld::GetPlayerIndexOfSide(int side) const {
    return m_turnState ? m_turnState->GetPlayerIndexOfSide(side) : -1;
}

int CAppWorld::GetMapIndex() const {
    return m_turnState ? m_turnState->mapIndex : 0;
}

// A general who is not on the map counts as not moved.
bool CAppWorld::IsGeneralMoved(int id) {
    const GeneralRecord* g = m_mapGenerals.Find(id);
    return g && g->moved;
}

void CAppWorld::SetGeneralMoved(int id) {
    if (GeneralRecord* g = m_mapGenerals.Find(id))
        g->moved = 1;
}

// An unknown kind costs 0, which a caller cannot tell from a kind that is free.
float CAppWorld::GetUnitCost(int kind) const {
    return kind >= 0 && kind < UNIT_KIND_COUNT ? static_cast<float>(unitCost[kind]) : 0.0f;
}

float CAppWorld::GetGeneralCost() const {
    return static_cast<float>(generalCost);
}
