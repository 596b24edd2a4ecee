#pragma once
// Saved games: the whole campaign in one binary file, data/savedgames/<name>.sav. Every record
// is written field by field into a growing buffer and read back through a bounded cursor,
// little-endian and packed, each beginning with a version byte that must be 0.
//
// Loading parses the whole file into staging records and checks them all (counts against the
// bytes left, indices against the map, names and paths against their fields and folders) before
// anything is touched; only a file that passed replaces the campaign. A refused file leaves the
// campaign, the layer stack and the files on disk as they were, with a debug line naming the
// record and the offset. Saving builds the file in memory and writes it through a temporary file
// and a rename, so an old save survives a failed or interrupted one.

#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class ByteReader;
class ByteWriter;
class CAppWorld;
class CTurnController;

// The file's head: the magic (no terminating zero), a constant and a zero byte.
constexpr char kSavedGameMagic[9] = {'Q', 'K', '_', 'B', 'R', 'E', 'V', 'L', 'T'};
constexpr std::uint32_t kSavedGameConstant = 0x7B2E4C91;
constexpr std::size_t kSavedGameHeadSize = 14;
constexpr std::uint8_t kSavedRecordVersion = 0;
// Where saves live, and the most a save file may hold (a 128-location campaign is far smaller).
constexpr const char* kSavedGamesFolder = "data/savedgames";
constexpr std::uint64_t kMaxSavedGameBytes = 16u << 20;
// The longest save name kept, in letters and digits.
constexpr std::size_t kMaxSaveNameLength = 64;

// The campaign map as a save holds it. The search start is the index of its location.
struct SavedMap {
    std::vector<Location> locations; // regions hold only their bitmap path (empty: none)
    std::vector<std::int32_t> path;
    std::vector<std::int32_t> queue;
    std::uint8_t visited[kMaxLocations] = {};
    std::int32_t predecessor[kMaxLocations] = {};
    std::uint8_t territoryRule = 0;
    std::int32_t searchStart = -1;
};

// One player of the turn state: cash, the controller kind and, for kinds 0..2, a controller
// that has read its record but belongs to no campaign yet.
struct SavedPlayer {
    std::int32_t cash = 0;
    std::int32_t kind = -1;
    std::unique_ptr<CTurnController> controller;
};

struct SavedTurnState {
    std::int32_t placementIndex = 0;
    std::int32_t gameStyle = 0;
    std::int32_t mapIndex = 0;
    std::int32_t currentPlayer = 0;
    std::int32_t turnCounter = 1;
    SavedPlayer players[2];
    std::vector<std::int32_t> placementList;
    std::int32_t placementItemsPerSide = 0;
    std::int32_t spawnCountdowns[UNIT_KIND_COUNT] = {};
    std::int32_t generalCountdown = 0;
};

// A whole campaign as a save holds it, checked and waiting to be installed.
struct SavedCampaign {
    SavedMap map;
    std::vector<GeneralRecord> mapGenerals; // in the file's order
    MapScreenState screen;
    SavedTurnState turn;
    std::vector<GeneralRecord> pool;
    std::uint32_t aiDifficulty = 1;
};

// What a parse checks against besides the bytes. The map index must name a campaign map: with
// mapCount -1 data/ini/overviewmap<N>.ini must exist, else N must be below mapCount.
struct SavedGameChecks {
    std::int32_t mapCount = -1;
};

// ---- writing ----

// The records, as the file lays them out.
void WriteLocationRecord(ByteWriter& out, const Location& location);
void WriteGeneralRecord(ByteWriter& out, const GeneralRecord& general);
void WriteMapRecord(ByteWriter& out, const OverviewMap& map);
// The turn state with the program's placement list and items per side. A missing controller is
// written as kind -1 (which no load accepts).
void WriteTurnStateRecord(ByteWriter& out, const TurnState& turn);
// The campaign state: map, map generals (in the table's order), the map screen's record, turn
// state, pool, AI difficulty. A world without a map screen writes has-map-screen 0.
void WriteCampaignState(const CAppWorld& world, ByteWriter& out);
// The same from staging records (tests, fuzzing): what a parse accepted writes the same bytes.
void WriteCampaignState(const SavedCampaign& campaign, ByteWriter& out);
// The head and the campaign state: the whole file.
std::vector<std::uint8_t> BuildSavedGame(const CAppWorld& world);
std::vector<std::uint8_t> BuildSavedGame(const SavedCampaign& campaign);

// Whether the campaign can be saved now: a map, a map screen out of battle, two controllers.
bool CanSaveCampaign(const CAppWorld& world);
// Builds the file and writes it atomically (the folder is created when missing). False, with
// "Error Creating File: '<path>' - Check Path and File Attributes!", when the campaign cannot be
// saved now or any step of the write fails; the file that was there is then unchanged.
bool SaveGame(const CAppWorld& world, const char* path);

// ---- reading ----

// Parses and checks a campaign state from the cursor into staging records; nothing outside
// `out` changes (the program's general ID counter included). False with a debug line naming
// the record and the offset. Bytes after the campaign state are left unread.
bool ParseCampaignState(ByteReader& in, SavedCampaign& out, const SavedGameChecks& checks = {});
// The head, then the campaign state.
bool ParseSavedGame(std::span<const std::uint8_t> bytes, SavedCampaign& out, const SavedGameChecks& checks = {});
// Replaces the world's campaign by a parsed one: the campaign reset, the map index first (the
// regions' owner textures come from data/map<N>/), the map and its regions, the generals, the
// turn state with its controllers (not told that a turn starts), then a new map screen for a
// loaded game is pushed and given its record. The staging records are taken over.
void InstallCampaign(CAppWorld& world, SavedCampaign&& campaign);
// ParseCampaignState, then InstallCampaign when it passed; false leaves the world as it was.
bool ReadCampaignState(CAppWorld& world, ByteReader& in);
// Reads the file (at most kMaxSavedGameBytes) and ReadCampaignState over it. False when the file
// cannot be read ("Error Loading File: '<path>' - Check Path and File Exists!" and the working
// directory), has another head, or is refused; the campaign is then untouched.
bool LoadGame(CAppWorld& world, const char* path);

// data/savedgames/<name>.sav for a name reduced to its ASCII letters and digits (at most
// kMaxSaveNameLength of them); empty when none is left.
std::string SavedGamePath(const char* name);

// The path rules for names a save carries: a region bitmap is a relative path below data/
// ending in ".qk", a battle scenario one below data/scenario/, neither with a ".." component, a
// root or a drive (either separator); an icon set is one name without separators, ".." or drive.
bool IsSavedBitmapPath(const char* path);
bool IsSavedScenarioPath(const char* path);
bool IsSavedIconSetName(const char* name);
