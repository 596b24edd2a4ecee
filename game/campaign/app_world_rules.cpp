// The rules files: the campaign economy and interface sounds (globals.ini), the generals that
// can be bought (Generals.ini) and the battle unit types (MilitaryUnits.ini).

#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "game/campaign/app_world.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fills the world's rule tables from three ini files, each read through a snapshot with a default
// for every key, so a missing file or key still leaves usable values. LoadGlobals sets the economy
// and also starts the turn state's countdowns, so a new turn state must exist before it runs.
// LoadGenerals rebuilds the pool that the placement code searches and ends it with two extra
// generals. LoadMilitaryUnits fills one record per unit type, and the lookups at the end check
// their index before using these tables.
constexpr const char* kGlobalsFile = "data/ini/globals.ini";
constexpr const char* kGeneralsFile = "data/ini/Generals.ini";
constexpr const char* kMilitaryUnitsFile = "data/ini/MilitaryUnits.ini";
// The most generals a pool may hold from the file: the extras take the two last indices a
// byte can carry in the commands and records that name pool entries.
constexpr std::int32_t kMaxFileGenerals = 254;

// Indexed by unit type, Confederate 0 to 4 and Union 5 to 9. Mortar stands before cannon here,
// while the tables by unit kind have cannon first, so an index for one must not be used in the
// other.
constexpr const char* kUnitSections[UNIT_TYPE_COUNT] = {
    "CONFEDERATE_MUSKETEER", "CONFEDERATE_RIFLEMEN", "CONFEDERATE_CAVALRY", "CONFEDERATE_MORTAR", "CONFEDERATE_CANNON",
    "UNION_MUSKETEER",       "UNION_RIFLEMEN",       "UNION_CAVALRY",       "UNION_MORTAR",       "UNION_CANNON",
};

// The order is the index into m_globalSounds; moving a key changes which sound an index plays.
constexpr const char* kSoundKeys[CAppWorld::kGlobalSoundCount] = {
    "GLOBAL_SOUND_ERROR",
    "GLOBAL_SOUND_SHELL_UI_ROLLOVER",
    "GLOBAL_SOUND_SHELL_UI_DOWNCLICK",
    "GLOBAL_SOUND_INGAME_UI_ROLLOVER",
    "GLOBAL_SOUND_INGAME_UI_DOWNCLICK",
    "GLOBAL_SOUND_SHELL_UI_ROLLOVER_ARROW",
};

// One look at the disk for all the keys a loader reads. A missing rules file is no error
// (every value has its default), but it is worth a line.
platform::ProfileSnapshot OpenRules(const std::string& path) {
    platform::ProfileSnapshot file(path);
    if (!file.Exists())
        DebugPrintf("CAppWorld: rules file %s not found; its values take their defaults.\n", path.c_str());
    return file;
}

// Copies a value into a fixed text field, cut to the field (with a debug line) when too long.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& value, const char* section, const char* key) {
    // One place is kept for the terminator: a field of 8 takes 7 characters of a longer value.
    const std::size_t kept = std::min(value.size(), N - 1);
    std::memcpy(field, value.data(), kept);
    field[kept] = '\0';
    if (kept < value.size())
        DebugPrintf("CAppWorld: [%s] %s has %zu characters; cut to %zu.\n", section, key, value.size(), kept);
}

// Ties one section to an open snapshot so the loader names only keys. It holds the snapshot by
// reference, so it must not outlive it.
struct UnitReader {
    const char* section;
    const platform::ProfileSnapshot& file;

    std::string Text(const char* key, const char* fallback) const { return file.GetString(section, key, fallback); }
    float Float(const char* key, const char* fallback) const {
        // The fallback is text because it goes through the same parser as a value from the file.
        return static_cast<float>(platform::ParseProfileDouble(Text(key, fallback)));
    }
    std::int32_t Int(const char* key, std::int32_t fallback) const { return file.GetInt(section, key, fallback); }
    template <std::size_t N>
    void Field(char (&field)[N], const char* key, const char* fallback) const {
        CopyField(field, Text(key, fallback), section, key);
    }
};

} // namespace

// Returns null for a type outside the table, so the caller must check before using it as text.
const char* UnitTypeSectionName(std::int32_t type) {
    return type >= 0 && type < UNIT_TYPE_COUNT ? kUnitSections[type] : nullptr;
}

// The working directory is asked on each call, so a change of directory between loads changes
// which file is read.
std::string CAppWorld::RulesPath(const char* relative) {
    return platform::WorkingDirectory() + "/" + relative;
}

// Amounts, costs and turn counts fall back to 0, the battle turn limit to 24. That limit is also
// the return value.
std::int32_t CAppWorld::LoadGlobals() {
    const platform::ProfileSnapshot file = OpenRules(RulesPath(kGlobalsFile));
    const auto get = [&](const char* key, std::int32_t fallback) { return file.GetInt("Globals", key, fallback); };
    initialCash = get("InitialCash", 0);
    bonusPerCityOwned = get("BonusPerCityOwned", 0);
    bonusPerLocationOwned = get("BonusPerLocationOwned", 0);
    bonusPerStateOwned = get("BonusPerStateOwned", 0);
    // Must keep the same kind order as the cost and per-spawn tables below, since one index k
    // serves all three and the fort stock.
    static constexpr const char* kTurnsPer[UNIT_KIND_COUNT] = {"TurnsPerInfantry", "TurnsPerRifleman",
                                                               "TurnsPerCavalry", "TurnsPerCannon", "TurnsPerMortar"};
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        turnsPerSpawn[k] = get(kTurnsPer[k], 0);
    turnsPerGeneral = get("TurnsPerGeneral", 0);
    // The first spawns come after the configured number of turns.
    if (m_turnState) {
        // Overwrites countdowns already running, so loading again in the middle of a campaign
        // starts the wait afresh.
        std::copy(std::begin(turnsPerSpawn), std::end(turnsPerSpawn), m_turnState->spawnCountdowns);
        m_turnState->generalCountdown = turnsPerGeneral;
    }
    static constexpr const char* kCostPer[UNIT_KIND_COUNT] = {"CostPerInfantry", "CostPerRifleman", "CostPerCavalry",
                                                              "CostPerCannon", "CostPerMortar"};
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        unitCost[k] = get(kCostPer[k], 0);
    generalCost = get("CostPerGeneral", 0);
    static constexpr const char* kPerSpawn[UNIT_KIND_COUNT] = {
        "NumInfantryPerSpawn", "NumRiflemenPerSpawn", "NumCavalryPerSpawn", "NumCannonsPerSpawn", "NumMortarsPerSpawn"};
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        unitsPerSpawn[k] = get(kPerSpawn[k], 0);
    turnLimitPerBattle = get("TurnLimitPerBattle", 24);
    return turnLimitPerBattle;
}

void CAppWorld::LoadGlobalSounds() {
    const platform::ProfileSnapshot file(platform::WorkingDirectory() + "\\data\\ini\\globals.ini");
    ResourceRegistry* registry = GetResourceRegistry();
    m_globalSounds.clear();
    for (const char* key : kSoundKeys) {
        char value[256];
        file.GetString("GlobalSounds", key, "ERROR", value, sizeof value);
        // Pushes -1 when there is no registry, so every key still has its place in the list.
        m_globalSounds.push_back(registry ? registry->Register(value) : -1);
    }
}

// Replaces the whole pool, including its in-use marks, but leaves the generals on the map alone.
// ResetCampaign clears those first, so that no map record refers to an entry of the old pool.
void CAppWorld::LoadGenerals() {
    const platform::ProfileSnapshot file = OpenRules(RulesPath(kGeneralsFile));
    std::int32_t n = file.GetInt("global", "numTotalGenerals", 0);
    if (n < 0 || n > kMaxFileGenerals) {
        // A count of 300 is read as 254, which puts the extras at 254 and 255; -5 is read as 0 and
        // leaves a pool of just the two extras.
        const std::int32_t clamped = std::clamp(n, 0, kMaxFileGenerals);
        DebugPrintf("CAppWorld: numTotalGenerals %d read as %d.\n", n, clamped);
        n = clamped;
    }
    m_generalPool.clear();
    m_generalPool.reserve(static_cast<std::size_t>(n) + 2);
    for (std::int32_t i = 0; i < n; ++i) {
        // Sections are named by plain numbers from 0, so the section number is also the pool
        // index.
        const std::string section = std::to_string(i);
        GeneralRecord g;
        g.poolIndex = i;
        // Only a value above 0 makes a Union general; a missing key gives a Confederate one.
        g.side = file.GetInt(section, "union", 0) > 0 ? SIDE_UNION : SIDE_CONFEDERACY;
        GeneralRecord::CopyName(g.name, file.GetString(section, "name", "ERROR").c_str(), "name");
        GeneralRecord::CopyName(g.iconSpriteName, file.GetString(section, "IconSpriteName", "ERROR").c_str(),
                                "IconSpriteName");
        m_generalPool.push_back(g);
    }
    // These two must stay last: FindAvailableGeneral and AddGeneral recognise extra generals
    // purely by their place at the end of the pool.
    for (std::int32_t side : {SIDE_UNION, SIDE_CONFEDERACY}) {
        GeneralRecord g;
        // Taken from the side's value, while the real place comes from the order of the loop. The
        // two must agree, because RemoveGeneral frees the entry that poolIndex names.
        g.poolIndex = n + side;
        g.side = side;
        GeneralRecord::CopyName(g.name, kExtraGeneralName, "name");
        GeneralRecord::CopyName(g.iconSpriteName, kExtraGeneralIcons[side], "IconSpriteName");
        m_generalPool.push_back(g);
    }
}

void CAppWorld::LoadMilitaryUnits() {
    DebugPrintf("Reading Military Unit info from INI...\n");
    const platform::ProfileSnapshot file = OpenRules(RulesPath(kMilitaryUnitsFile));
    for (int i = 0; i < UNIT_TYPE_COUNT; ++i) {
        const UnitReader in{kUnitSections[i], file};
        UnitTypeRecord& u = unitTypes[i];
        in.Field(u.meshName, "mesh_name", "xxx.mesh");
        u.description = in.Text("description", "");
        // The first mesh name is the fallback for the other two, so it has to be read before them.
        // They inherit it as stored, already cut to its field.
        in.Field(u.meshName2, "mesh_name2", u.meshName);
        in.Field(u.meshName3, "mesh_name3", u.meshName);
        in.Field(u.friendlyName, "FriendlyName", "0.0");
        in.Field(u.attachName, "attach_name", "0.0");
        u.isUnion = in.Int("IsUnion", 0) != 0 ? 1 : 0;
        u.walkingSpeed = in.Float("WalkingSpeed", "0.0");
        // Reads the leading whole number and ignores the rest: "3.5" gives 3, and text with no
        // number gives 0 rather than the default of 1.
        u.movesPerTurn = static_cast<std::int32_t>(std::strtol(in.Text("MovesPerTurn", "1").c_str(), nullptr, 10));
        u.runningSpeed = in.Float("RunningSpeed", "0.0");
        // The file gives degrees and the record holds radians: 90 becomes about 1.5708.
        u.fov = in.Float("FOV", "0.0") * 0.01745328f;
        u.sightDistance = in.Float("SightDistance_Crawling_Enemy", "0.0");
        u.infantryDamage = in.Float("InfantryDamage", "10.0");
        u.cavalryDamage = in.Float("CavalryDamage", "10.0");
        u.artilleryDamage = in.Float("ArtilleryDamage", "10.0");
        u.infantryResistance = in.Float("InfantryResistance", "0.0");
        u.cavalryResistance = in.Float("CavalryResistance", "0.0");
        u.artilleryResistance = in.Float("ArtilleryResistance", "0.0");
        u.moveRange = in.Float("MoveRange", "10.0");
        u.maxFiringRange = in.Float("MaxFiringRange", "0.0");
        // Kept in step with the range only here, so code that changes maxFiringRange later must
        // square it again; a range of 12 gives 144. The minimum range below follows the same rule.
        u.maxFiringRangeSquared = u.maxFiringRange * u.maxFiringRange;
        u.minFiringRange = in.Float("MinFiringRange", "0.0");
        u.minFiringRangeSquared = u.minFiringRange * u.minFiringRange;
        u.weaponDamageMin = in.Int("WeaponDamageMin", 0);
        u.weaponDamageMax = in.Int("WeaponDamageMax", 0);
        u.baseHitPoints = in.Int("BaseHitPoints", 0);
        u.reloadTime = in.Float("ReloadTime", "0.0");
        u.moveAcceptedSound = in.Text("SOUND_ACCEPTED_COMMAND_TO_MOVE", "");
    }
}

// Takes a unit kind from 0 to 4 without a side, not an index into unitTypes.
const char* CAppWorld::GetUnitTypeName(std::int32_t type) {
    static constexpr const char* kNames[UNIT_KIND_COUNT] = {"Musketeer", "Rifleman", "Cavalry", "Cannon", "Mortar"};
    if (type >= 0 && type < UNIT_KIND_COUNT)
        return kNames[type];
    // -1 is an empty slot; anything else is no kind at all.
    return type == -1 ? "Empty" : "";
}

// Points into the world's own array, so a later LoadMilitaryUnits changes the record under a
// caller who kept the pointer.
const UnitTypeRecord* CAppWorld::GetUnitType(std::int32_t type) const {
    return type >= 0 && type < UNIT_TYPE_COUNT ? &unitTypes[type] : nullptr;
}
